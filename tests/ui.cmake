# The window's widgets, its form and the about box. The module widgets reach
# the editor through the component registry, so their tests wait for it.
if(TARGET zentar_ui)
  zentar_add_test(NAME tst_about_dialog SOURCES tst_about_dialog.cpp
    LIBS zentar_ui zentar_resources)
  if(TARGET zentar_core AND EXISTS ${CMAKE_SOURCE_DIR}/core/components.h)
    zentar_add_test(NAME tst_widgets SOURCES tst_widgets.cpp
      LIBS zentar_ui zentar_resources)
    zentar_add_test(NAME tst_main_window_form SOURCES tst_main_window_form.cpp
      LIBS zentar_ui zentar_resources)
    set_target_properties(tst_main_window_form PROPERTIES
      AUTOUIC_SEARCH_PATHS ${CMAKE_SOURCE_DIR}/ui)
  endif()
endif()
