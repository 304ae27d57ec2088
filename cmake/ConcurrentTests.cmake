# The tests of code that runs on several threads at once. scripts/test.sh
# builds them (the target concurrent_tests) and runs them (the CTest label
# "concurrent") a second time in a ThreadSanitizer build.
#
#   xb_concurrent_test(TARGET)   after the target's gtest_discover_tests
#
# gtest_discover_tests gives the tests it finds the label through
# PROPERTIES LABELS concurrent; this records the target for the build.
function(xb_concurrent_test target)
  set_property(GLOBAL APPEND PROPERTY XB_CONCURRENT_TESTS ${target})
endfunction()
