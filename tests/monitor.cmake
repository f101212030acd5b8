# The headless monitor, run as its own process against simulated devices on
# pseudo-terminals in the test process.
if(TARGET zentar4-monitor)
  zentar_add_test(NAME tst_monitor LIVE SOURCES tst_monitor.cpp tst_monitor_support.h
    LIBS zentar_monitor zentar_simulator TIMEOUT 150)
  add_dependencies(tst_monitor zentar4-monitor)
  target_compile_definitions(tst_monitor PRIVATE
    ZENTAR_MONITOR_EXECUTABLE="$<TARGET_FILE:zentar4-monitor>")
endif()

# A real Prometheus scraping the monitor, and promtool on what it serves and
# on the shipped rules; skipped where Prometheus is not installed.
if(TARGET zentar4-monitor)
  zentar_add_test(NAME tst_monitor_prometheus LIVE SOURCES tst_monitor_prometheus.cpp
    tst_monitor_support.h LIBS zentar_simulator)
  add_dependencies(tst_monitor_prometheus zentar4-monitor)
  target_compile_definitions(tst_monitor_prometheus PRIVATE
    ZENTAR_MONITOR_EXECUTABLE="$<TARGET_FILE:zentar4-monitor>"
    ZENTAR_DEPLOY_DIR="${PROJECT_SOURCE_DIR}/deploy")
endif()

# The monitor sharing its device's line: managers, the check command and raw
# clients of the test on a share of 127.0.0.1, the device on a pseudo-terminal.
if(TARGET zentar4-monitor)
  zentar_add_test(NAME tst_monitor_share LIVE SOURCES tst_monitor_share.cpp tst_monitor_support.h
    LIBS zentar_monitor zentar_simulator TIMEOUT 90)
  add_dependencies(tst_monitor_share zentar4-monitor)
  target_compile_definitions(tst_monitor_share PRIVATE
    ZENTAR_MONITOR_EXECUTABLE="$<TARGET_FILE:zentar4-monitor>")
endif()

# The web configuration as read, and the passwords checked, without a process.
zentar_add_test(NAME tst_web_config SOURCES tst_web_config.cpp LIBS zentar_monitor)
target_compile_definitions(tst_web_config PRIVATE ZENTAR_DEPLOY_DIR="${PROJECT_SOURCE_DIR}/deploy")

# The endpoint behind TLS and passwords: curl as the client, certificates and
# hashes made by the test, and a real Prometheus scraping over HTTPS.
if(TARGET zentar4-monitor)
  zentar_add_test(NAME tst_monitor_web LIVE SOURCES tst_monitor_web.cpp tst_monitor_support.h
    LIBS zentar_simulator TIMEOUT 120)
  add_dependencies(tst_monitor_web zentar4-monitor)
  target_compile_definitions(tst_monitor_web PRIVATE
    ZENTAR_MONITOR_EXECUTABLE="$<TARGET_FILE:zentar4-monitor>")
endif()

# Each device's configuration kept on disk, version by version.
zentar_add_test(NAME tst_config_backup SOURCES tst_config_backup.cpp
  LIBS zentar_monitor zentar_simulator)

# The monitor keeping configurations against a simulated device.
if(TARGET zentar4-monitor)
  zentar_add_test(NAME tst_monitor_backups LIVE SOURCES tst_monitor_backups.cpp
    tst_monitor_support.h LIBS zentar_monitor zentar_simulator TIMEOUT 90)
  add_dependencies(tst_monitor_backups zentar4-monitor)
  target_compile_definitions(tst_monitor_backups PRIVATE
    ZENTAR_MONITOR_EXECUTABLE="$<TARGET_FILE:zentar4-monitor>")
endif()

# The monitor as an AgentX subagent of a real snmpd of the test's own on
# 127.0.0.1, with a real snmptrapd receiving its notifications; skipped where
# net-snmp's daemons are not installed.
if(TARGET zentar4-monitor)
  zentar_add_test(NAME tst_monitor_snmp LIVE SOURCES tst_monitor_snmp.cpp tst_monitor_support.h
    LIBS zentar_simulator TIMEOUT 180)
  add_dependencies(tst_monitor_snmp zentar4-monitor)
  target_compile_definitions(tst_monitor_snmp PRIVATE
    ZENTAR_MONITOR_EXECUTABLE="$<TARGET_FILE:zentar4-monitor>"
    ZENTAR_SNMP_DIR="${PROJECT_SOURCE_DIR}/deploy/snmp")
endif()

# The reading of /proc/<pid>/stat the monitor and the benchmarks share.
zentar_add_test(NAME tst_process_stat SOURCES tst_process_stat.cpp LIBS Qt5::Core)

# The endpoint against hostile clients while a scraper keeps scraping: heads
# sent a byte a second, more of them than workers, bodies it never reads,
# ranges, encodings, pipelining, methods it does not serve, and a stop among
# dripping clients.
if(TARGET zentar4-monitor)
  find_package(ZLIB REQUIRED)
  zentar_add_test(NAME tst_http_guard LIVE SOURCES tst_http_guard.cpp tst_monitor_support.h
    LIBS ZLIB::ZLIB TIMEOUT 90)
  add_dependencies(tst_http_guard zentar4-monitor)
  target_compile_definitions(tst_http_guard PRIVATE
    ZENTAR_MONITOR_EXECUTABLE="$<TARGET_FILE:zentar4-monitor>")
endif()

# The configuration commands (get, put, diff) run as the operator runs them,
# against simulated devices on pseudo-terminals and serial servers of 127.0.0.1.
if(TARGET zentar4-monitor)
  zentar_add_test(NAME tst_config_command LIVE SOURCES tst_config_command.cpp
    LIBS zentar_simulator zentar_editor TIMEOUT 120)
  add_dependencies(tst_config_command zentar4-monitor)
  target_compile_definitions(tst_config_command PRIVATE
    ZENTAR_MONITOR_EXECUTABLE="$<TARGET_FILE:zentar4-monitor>")
endif()
