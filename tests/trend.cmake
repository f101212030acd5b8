# The level history as the trend view draws and exports it, and the alarm list.
zentar_add_test(NAME tst_trend_series SOURCES tst_trend_series.cpp LIBS zentar_ui)
# Also a week of a busy history read while a simulated device is polled.
zentar_add_test(NAME tst_trend_view LIVE SOURCES tst_trend_view.cpp
  LIBS zentar_ui zentar_simulator zentar_resources zentar_translations TIMEOUT 60)
zentar_add_test(NAME tst_alarm_list SOURCES tst_alarm_list.cpp LIBS zentar_ui)
# Also the alarms of an earlier run as a simulated device's configuration names them.
zentar_add_test(NAME tst_main_window_history LIVE SOURCES tst_main_window_history.cpp
  LIBS zentar_ui zentar_simulator zentar_resources)
