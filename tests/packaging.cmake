# What gets installed, and that it is valid for the desktop; the translation
# being up to date and complete.
set(install_root ${CMAKE_CURRENT_BINARY_DIR}/install-root)
set(installed_files
  bin/zentar4
  bin/zentar4-sim
  share/applications/example.kordis.Zentar4.desktop
  share/metainfo/example.kordis.Zentar4.metainfo.xml
  share/icons/hicolor/48x48/apps/example.kordis.Zentar4.png
  share/icons/hicolor/64x64/apps/example.kordis.Zentar4.png
  share/icons/hicolor/128x128/apps/example.kordis.Zentar4.png
  share/icons/hicolor/256x256/apps/example.kordis.Zentar4.png
  share/icons/hicolor/scalable/apps/example.kordis.Zentar4.svg
  share/man/man1/zentar4.1.gz
  share/man/man1/zentar4-sim.1.gz
  share/doc/zentar4/copyright
  share/doc/zentar4/changelog.gz)
if(TARGET zentar4-monitor)
  list(APPEND installed_files
    bin/zentar4-monitor
    share/man/man1/zentar4-monitor.1.gz
    lib/systemd/system/zentar4-monitor.service
    lib/sysusers.d/zentar4-monitor.conf
    share/doc/zentar4/examples/monitor.ini
    share/doc/zentar4/examples/web-config.yml
    share/doc/zentar4/examples/snmpd.conf.example
    share/snmp/mibs/ZENTAR4-MIB.txt
    share/zentar4/snmp/SNMPv2-SMI.txt
    share/zentar4/snmp/SNMPv2-TC.txt
    share/zentar4/snmp/SNMPv2-CONF.txt
    share/zentar4/prometheus/prometheus.yml
    share/zentar4/prometheus/zentar4-alerts.yml)
endif()
string(REPLACE ";" "|" installed_files "${installed_files}")
add_test(NAME tst_install_files COMMAND ${CMAKE_COMMAND}
  -DBUILD_DIR=${CMAKE_BINARY_DIR} -DPREFIX=${install_root} -DEXPECTED=${installed_files}
  -DPROGRAM=bin/zentar4 -DVERSION=${PROJECT_VERSION}
  -DDESKTOP_ENTRY=share/applications/example.kordis.Zentar4.desktop
  -P ${CMAKE_CURRENT_SOURCE_DIR}/scripts/check_install.cmake)
set_tests_properties(tst_install_files PROPERTIES FIXTURES_SETUP installed RESOURCE_LOCK install-root
  TIMEOUT 60)

find_program(DESKTOP_FILE_VALIDATE desktop-file-validate)
find_program(APPSTREAMCLI appstreamcli)
if(DESKTOP_FILE_VALIDATE AND APPSTREAMCLI)
  add_test(NAME tst_desktop_entry COMMAND ${DESKTOP_FILE_VALIDATE}
    ${install_root}/share/applications/example.kordis.Zentar4.desktop)
  add_test(NAME tst_metainfo COMMAND ${APPSTREAMCLI} validate --no-net
    ${install_root}/share/metainfo/example.kordis.Zentar4.metainfo.xml)
  # Both print their findings; a warning is as good as an error here.
  set_tests_properties(tst_desktop_entry tst_metainfo PROPERTIES
    FIXTURES_REQUIRED installed RESOURCE_LOCK install-root TIMEOUT 30
    FAIL_REGULAR_EXPRESSION "error|warning|W:|E:")
else()
  message(WARNING "desktop-file-validate or appstreamcli missing (scripts/install-deps installs them): "
    "the desktop entry and the metainfo are not checked")
endif()

string(REPLACE ";" "|" ts_files "${ZENTAR_TS_FILES}")
string(REPLACE ";" "|" lupdate_options "${ZENTAR_LUPDATE_OPTIONS}")
string(REPLACE ";" "|" lupdate_sources "${ZENTAR_LUPDATE_SOURCES}")
add_test(NAME tst_translations COMMAND ${CMAKE_COMMAND}
  -DLUPDATE=$<TARGET_FILE:Qt5::lupdate> -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
  -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/translations-check -DTS_FILES=${ts_files}
  "-DOPTIONS=${lupdate_options}" -DSOURCES=${lupdate_sources}
  -P ${CMAKE_CURRENT_SOURCE_DIR}/scripts/check_translations.cmake)
set_tests_properties(tst_translations PROPERTIES TIMEOUT 60)
