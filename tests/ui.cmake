# The window's widgets, its form, the about box and the whole window.
zentar_add_test(NAME tst_about_dialog SOURCES tst_about_dialog.cpp
  LIBS zentar_ui zentar_resources)
zentar_add_test(NAME tst_widgets SOURCES tst_widgets.cpp
  LIBS zentar_ui zentar_resources)
zentar_add_test(NAME tst_main_window_form SOURCES tst_main_window_form.cpp
  LIBS zentar_ui zentar_resources)
set_target_properties(tst_main_window_form PROPERTIES
  AUTOUIC_SEARCH_PATHS ${CMAKE_SOURCE_DIR}/ui)
