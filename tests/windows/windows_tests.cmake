# The tests of a Windows cross build, run under Wine (cmake/wine.cmake makes the emulator).
# One persistent Wine server serves the whole suite: a setup fixture starts it, a cleanup
# fixture stops it. The win64 and win32 test presets run a failed test once more: now and then,
# under a full suite, wine ends at once without running the test (no output, in 0.03 s, less
# than any test takes); a fault of the code fails both runs.
add_test(NAME wine_server_start
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/windows/wineserver.sh start ${TOLVAR_WINE_PREFIX}
          ${TOLVAR_WINE_PROGRAM})
add_test(NAME wine_server_stop
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/windows/wineserver.sh stop ${TOLVAR_WINE_PREFIX})
set_tests_properties(wine_server_start PROPERTIES FIXTURES_SETUP wine TIMEOUT 120)
set_tests_properties(wine_server_stop PROPERTIES FIXTURES_CLEANUP wine)

gtest_discover_tests(tolvar_tests
  DISCOVERY_TIMEOUT 60
  TEST_FILTER -*.Unprivileged*
  PROPERTIES TIMEOUT 600 FIXTURES_REQUIRED wine)

# The tests that need the read-only attribute enforced run as an unprivileged user, with a Wine
# prefix of their own; the main run leaves them out.
add_test(NAME win32_unprivileged
  COMMAND ${CMAKE_COMMAND} -E env ${TOLVAR_WINE_LOCALE} sh ${CMAKE_CURRENT_SOURCE_DIR}/windows/as_nobody.sh ${CMAKE_BINARY_DIR}/wine/nobody
          ${TOLVAR_WINE_PROGRAM} $<TARGET_FILE:tolvar_tests> --gtest_filter=*.Unprivileged*)
set_tests_properties(win32_unprivileged PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)

# The real fixtures through the Windows executable, against the POSIX build and the LLVM tools.
set(TOLVAR_POSIX_BINARY ${CMAKE_SOURCE_DIR}/build/default/tolvar
  CACHE FILEPATH "The POSIX build's tolvar, whose output the Windows build's must equal")
add_test(NAME windows_fixtures
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/windows/fixtures_under_wine.sh ${TOLVAR_WINE_PROGRAM}
          $<TARGET_FILE:tolvar> ${TOLVAR_POSIX_BINARY} ${CMAKE_CURRENT_SOURCE_DIR}/fixtures)
set_tests_properties(windows_fixtures PROPERTIES
  FIXTURES_REQUIRED wine
  SKIP_RETURN_CODE 77
  TIMEOUT 600
  ENVIRONMENT "${TOLVAR_WINE_ENVIRONMENT}")
