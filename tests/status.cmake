# What the window says about the line, on its own over a scripted port manager.
zentar_add_test(NAME tst_link_status SOURCES tst_link_status.cpp
  LIBS zentar_ui zentar_resources)
zentar_add_test(NAME tst_event_log_file SOURCES tst_event_log_file.cpp
  LIBS zentar_ui)
