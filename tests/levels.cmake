zentar_add_test(NAME tst_levels_indicator SOURCES tst_levels_indicator.cpp LIBS zentar_levels)
# Widgets need a QApplication; full stacks let the suppression match the
# offscreen plugin's own leak and nothing else.
set_property(TEST tst_levels_indicator APPEND PROPERTY ENVIRONMENT
  "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan-offscreen.supp:fast_unwind_on_malloc=0")
