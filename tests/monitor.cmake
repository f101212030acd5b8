# The headless monitor, run as its own process against simulated devices on
# pseudo-terminals in the test process.
if(TARGET zentar4-monitor)
  zentar_add_test(NAME tst_monitor LIVE SOURCES tst_monitor.cpp tst_monitor_support.h
    LIBS zentar_monitor zentar_simulator TIMEOUT 300)
  add_dependencies(tst_monitor zentar4-monitor)
  target_compile_definitions(tst_monitor PRIVATE
    ZENTAR_MONITOR_EXECUTABLE="$<TARGET_FILE:zentar4-monitor>")
endif()
