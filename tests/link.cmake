# The account of the link, shared by the window and the monitor: no display,
# no widgets linked.
zentar_add_test(NAME tst_link_status SOURCES tst_link_status.cpp LIBS zentar_link)
zentar_add_test(NAME tst_event_log_file SOURCES tst_event_log_file.cpp LIBS zentar_link)
zentar_add_test(NAME tst_module_errors SOURCES tst_module_errors.cpp LIBS zentar_link)
