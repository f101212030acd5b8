# The component registry end to end, with the simulator on a pseudo-terminal.
zentar_add_test(NAME tst_components SOURCES tst_components.cpp
  LIBS zentar_core zentar_simulator zentar_resources TIMEOUT 120)
