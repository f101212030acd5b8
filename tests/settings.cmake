# The helper outlives its QCoreApplication the way the application's settings do.
add_executable(settings_exit_helper settings_exit_helper.cpp)
target_link_libraries(settings_exit_helper PRIVATE zentar_app)

zentar_add_test(NAME tst_settings SOURCES tst_settings.cpp LIBS zentar_app)
add_dependencies(tst_settings settings_exit_helper)
target_compile_definitions(tst_settings PRIVATE
  ZENTAR_SETTINGS_EXIT_HELPER="$<TARGET_FILE:settings_exit_helper>")
