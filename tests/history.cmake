# The level history and the alarms.
zentar_add_test(NAME tst_alarm_rules SOURCES tst_alarm_rules.cpp LIBS zentar_history)
zentar_add_test(NAME tst_history_store SOURCES tst_history_store.cpp LIBS zentar_history)
zentar_add_test(NAME tst_history_settings SOURCES tst_history_settings.cpp LIBS zentar_app)
# The polling path feeding the history and the alarms, end to end.
zentar_add_test(NAME tst_history_components LIVE SOURCES tst_history_components.cpp
  LIBS zentar_app zentar_simulator zentar_resources)
