# The component registry end to end, with the simulator on a pseudo-terminal.
zentar_add_test(NAME tst_components LIVE SOURCES tst_components.cpp
  LIBS zentar_app zentar_simulator zentar_resources)

# The application as a process, from start-up to a clean exit.
if(TARGET zentar4)
  zentar_add_test(NAME tst_startup LIVE SOURCES tst_startup.cpp LIBS zentar_simulator)
  add_dependencies(tst_startup zentar4)
  target_compile_definitions(tst_startup PRIVATE ZENTAR4_EXECUTABLE="$<TARGET_FILE:zentar4>")
endif()
