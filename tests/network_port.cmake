# The COM port manager over TCP, against the device simulator and misbehaving
# servers on 127.0.0.1.
zentar_add_test(NAME tst_network_port LIVE SOURCES tst_network_port.cpp manager_recorder.h
  LIBS zentar_device zentar_simulator TIMEOUT 180)
