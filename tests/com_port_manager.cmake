# The COM port manager and the device simulator, over real pseudo-terminals.
add_executable(com_port_manager_teardown com_port_manager_teardown.cpp)
target_link_libraries(com_port_manager_teardown PRIVATE zentar_device zentar_simulator)

zentar_add_test(NAME tst_com_port_manager LIVE SOURCES tst_com_port_manager.cpp
  LIBS zentar_device zentar_simulator TIMEOUT 100)
add_dependencies(tst_com_port_manager com_port_manager_teardown)
target_compile_definitions(tst_com_port_manager PRIVATE
  ZENTAR_TEARDOWN_HELPER="$<TARGET_FILE:com_port_manager_teardown>")

zentar_add_test(NAME tst_simulator SOURCES tst_simulator.cpp
  LIBS zentar_device zentar_simulator TIMEOUT 120)
add_dependencies(tst_simulator zentar4-sim)
target_compile_definitions(tst_simulator PRIVATE
  ZENTAR_SIM_EXECUTABLE="$<TARGET_FILE:zentar4-sim>")
