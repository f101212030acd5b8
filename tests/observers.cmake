# Observers of widgets, and windows that go before the components they
# subscribed to.
zentar_add_test(NAME tst_connected_modules_observer SOURCES tst_connected_modules_observer.cpp
  LIBS zentar_ui)
zentar_add_test(NAME tst_observer_lifetime SOURCES tst_observer_lifetime.cpp
  LIBS zentar_ui zentar_resources)
