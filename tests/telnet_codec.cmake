zentar_add_test(NAME tst_telnet_codec SOURCES tst_telnet_codec.cpp LIBS zentar_device)
