# Running the Windows executables of a cross build under Wine: every run (test discovery at build
# time and every test) gets the same Wine prefix inside the build tree and no Wine debug output.
# Included after project() by the top-level CMakeLists.txt for cross builds for Windows.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  if(TOLVAR_BUILD_TESTS)
    message(FATAL_ERROR "Wine is needed to run the tests of a Windows build (tools/install-windows-deps.sh "
                        "installs it); configure with -DTOLVAR_BUILD_TESTS=OFF to build only")
  endif()
  return()
endif()

set(TOLVAR_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine/prefix)
# Wine makes a missing prefix, but not the directories above it.
file(MAKE_DIRECTORY ${TOLVAR_WINE_PREFIX})
# The wine program the toolchain found; the tests start and stop its server around the suite.
list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 TOLVAR_WINE_PROGRAM)
# A UTF-8 locale: Wine turns Unix file names and arguments into the programs' UTF-16 names by
# the locale's character set, and only UTF-8 carries every name the tests use. The tests run as
# an unprivileged user (tests/windows/windows_tests.cmake) take only this: they have a prefix of
# their own.
set(TOLVAR_WINE_LOCALE LC_ALL=C.UTF-8)
# The environment of every run in the build's prefix, a list of NAME=VALUE. mscoree and mshtml
# off: a new prefix then does not ask to install Mono and Gecko.
set(TOLVAR_WINE_ENVIRONMENT WINEPREFIX=${TOLVAR_WINE_PREFIX} WINEDEBUG=-all
  "WINEDLLOVERRIDES=mscoree,mshtml=" ${TOLVAR_WINE_LOCALE})
set(CMAKE_CROSSCOMPILING_EMULATOR
  ${CMAKE_COMMAND} -E env ${TOLVAR_WINE_ENVIRONMENT} ${TOLVAR_WINE_PROGRAM})
