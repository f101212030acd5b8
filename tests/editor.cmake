zentar_add_test(NAME tst_preset_manager SOURCES tst_preset_manager.cpp
  LIBS zentar_editor zentar_resources)
zentar_add_test(NAME tst_zero_config SOURCES tst_zero_config.cpp LIBS zentar_editor)
zentar_add_test(NAME tst_chanel_table SOURCES tst_chanel_table.cpp
  LIBS zentar_editor zentar_resources)
zentar_add_test(NAME tst_editor SOURCES tst_editor.cpp LIBS zentar_editor)
zentar_add_test(NAME tst_editor_observers SOURCES tst_editor_observers.cpp
  LIBS zentar_editor zentar_resources)
