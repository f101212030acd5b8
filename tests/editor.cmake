zentar_add_test(NAME tst_preset_manager SOURCES tst_preset_manager.cpp
  LIBS zentar_editor zentar_resources)
zentar_add_test(NAME tst_zero_config SOURCES tst_zero_config.cpp LIBS zentar_editor)
zentar_add_test(NAME tst_chanel_table SOURCES tst_chanel_table.cpp
  LIBS zentar_editor zentar_resources)
zentar_add_test(NAME tst_editor SOURCES tst_editor.cpp LIBS zentar_editor)
zentar_add_test(NAME tst_editor_observers SOURCES tst_editor_observers.cpp
  LIBS zentar_editor zentar_resources)

# Saves as another user: the tests run it as an unprivileged one.
add_executable(preset_save_helper preset_save_helper.cpp)
target_link_libraries(preset_save_helper PRIVATE zentar_editor)
add_dependencies(tst_preset_manager preset_save_helper)
target_compile_definitions(tst_preset_manager PRIVATE
  ZENTAR_PRESET_SAVE_HELPER="$<TARGET_FILE:preset_save_helper>")
