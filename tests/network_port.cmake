# The COM port manager over TCP, against the device simulator and misbehaving
# servers on 127.0.0.1.
zentar_add_test(NAME tst_network_port LIVE SOURCES tst_network_port.cpp manager_recorder.h
  LIBS zentar_device zentar_simulator TIMEOUT 160)
add_dependencies(tst_network_port zentar4-sim)
target_compile_definitions(tst_network_port PRIVATE
  ZENTAR_SIM_EXECUTABLE="$<TARGET_FILE:zentar4-sim>")

# Through a real ser2net (skipped where it is not installed).
zentar_add_test(NAME tst_ser2net LIVE SOURCES tst_ser2net.cpp manager_recorder.h
  LIBS zentar_device zentar_simulator)

# A serial server far away: the device behind a relay that delays every byte.
# Not run alone: the time-outs it tests must hold on a busy machine too.
zentar_add_test(NAME tst_far_server SOURCES tst_far_server.cpp
  LIBS zentar_device zentar_simulator TIMEOUT 460)
if(ZENTAR_SANITIZE)
  set_property(TEST tst_far_server APPEND PROPERTY ENVIRONMENT ZENTAR_FAR_SERVER_SECONDS=30)
endif()
