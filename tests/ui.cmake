# The window's widgets, its form, the about box and the whole window.
zentar_add_test(NAME tst_about_dialog SOURCES tst_about_dialog.cpp
  LIBS zentar_ui zentar_resources)
zentar_add_test(NAME tst_widgets SOURCES tst_widgets.cpp
  LIBS zentar_ui zentar_resources)
zentar_add_test(NAME tst_main_window_form SOURCES tst_main_window_form.cpp
  LIBS zentar_ui zentar_resources)
set_target_properties(tst_main_window_form PROPERTIES
  AUTOUIC_SEARCH_PATHS ${CMAKE_SOURCE_DIR}/ui)
# The channel names again at the font resolution of a high-density screen.
add_test(NAME tst_main_window_form_144dpi
  COMMAND tst_main_window_form chanelSelectorsShowTheWholeUnknownName
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/work/tst_main_window_form)
set_tests_properties(tst_main_window_form_144dpi PROPERTIES TIMEOUT 30
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_FONT_DPI=144;QT_LOGGING_RULES=qt.qpa.*=false;ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan-offscreen.supp:print_suppressions=0")
# The port menu's entries: details and stable names over a folder of links.
zentar_add_test(NAME tst_port_choices SOURCES tst_port_choices.cpp
  LIBS zentar_ui)
# What the event and traffic docks show, fed directly.
zentar_add_test(NAME tst_log_views SOURCES tst_log_views.cpp
  LIBS zentar_ui)
# «Сравнить с файлом…»: the modules a file differs in, taken into the editor.
zentar_add_test(NAME tst_compare_dialog SOURCES tst_compare_dialog.cpp
  LIBS zentar_ui zentar_resources zentar_translations)
