# The command line, the settings file in use and the language, with zentar4
# started as a process (one case against the simulator on a pseudo-terminal).
if(TARGET zentar4)
  zentar_add_test(NAME tst_command_line LIVE SOURCES tst_command_line.cpp
    LIBS zentar_app zentar_simulator)
  add_dependencies(tst_command_line zentar4)
  target_compile_definitions(tst_command_line PRIVATE
    ZENTAR4_EXECUTABLE="$<TARGET_FILE:zentar4>")
endif()
