# The window in each language it speaks: translated, and nothing cut off.
zentar_add_test(NAME tst_translated_window SOURCES tst_translated_window.cpp
  LIBS zentar_ui zentar_resources zentar_translations)
