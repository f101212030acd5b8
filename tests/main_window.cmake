# The whole main window, driven like an operator would, against the device
# simulator on a pseudo-terminal.
zentar_add_test(NAME tst_main_window LIVE SOURCES tst_main_window.cpp
  LIBS zentar_ui zentar_simulator zentar_resources TIMEOUT 120)
# The window on a screen too low for its form and on one with room, in each
# language, against the device simulator.
zentar_add_test(NAME tst_small_screen LIVE SOURCES tst_small_screen.cpp
  LIBS zentar_ui zentar_simulator zentar_resources zentar_translations)
