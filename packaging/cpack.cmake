# The Debian package: cmake --build build --target package gives
# zentar4_<version>_<arch>.deb, installing under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zentar4)
set(CPACK_PACKAGE_VENDOR "Kordis Ltd")
set(CPACK_PACKAGE_CONTACT "Kordis Ltd <support@kordis.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "control program of the ZENTAR-4 TV demodulator")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://kordis.example")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt loads its SQLite driver as a plugin, which the library scan cannot see;
# without it the level history and the alarms are not kept.
set(CPACK_DEBIAN_PACKAGE_DEPENDS libqt5sql5-sqlite)
# Qt's own texts (standard buttons, file dialogs) in Russian.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qttranslations5-l10n)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# CPack puts the summary above it as the synopsis and indents it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "zentar4 controls the ZENTAR-4 television demodulator, a device with sixteen
demodulator modules used at TV head-ends, over a serial port: it shows the
signal level and state of every module live, edits the configuration
(frequency, channel, diagnostics, control module) with undo and redo, writes
it to the device and reads it back, and keeps configurations as CSV files.

The package also holds zentar4-sim, a simulator of the device on a
pseudo-terminal or a serial port.")

include(CPack)
