zentar_add_test(NAME tst_device_config SOURCES tst_device_config.cpp LIBS zentar_device)
zentar_add_test(NAME tst_protocol SOURCES tst_protocol.cpp LIBS zentar_device)
zentar_add_test(NAME tst_port_lock SOURCES tst_port_lock.cpp LIBS zentar_device)
