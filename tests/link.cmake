# The account of the link, shared by the window and the monitor: no display,
# no widgets linked.
zentar_add_test(NAME tst_link_status SOURCES tst_link_status.cpp LIBS zentar_link)
zentar_add_test(NAME tst_event_log_file SOURCES tst_event_log_file.cpp LIBS zentar_link)
# The same account over real lines: pseudo-terminals and TCP servers of the
# simulator, each way of losing the link.
zentar_add_test(NAME tst_link_account LIVE SOURCES tst_link_account.cpp
  LIBS zentar_monitor zentar_simulator TIMEOUT 60)

# Lines of random bytes, which must never count as a device. Run alone: the
# TCP row reads as fast as the simulator can write.
zentar_add_test(NAME tst_random_bytes LIVE SOURCES tst_random_bytes.cpp
  LIBS zentar_link zentar_simulator TIMEOUT 60)
zentar_add_test(NAME tst_module_errors SOURCES tst_module_errors.cpp LIBS zentar_link)
