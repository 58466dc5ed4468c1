// Running the LLVM tools that tests use as oracles, and requiring them (support/oracle.h): a
// missing one skips the test on a developer's machine and fails it under CI.
#ifndef TOLVAR_TESTS_SUPPORT_TOOLS_H_
#define TOLVAR_TESTS_SUPPORT_TOOLS_H_

#include <filesystem>
#include <initializer_list>
#include <string>

#include "support/oracle.h"

namespace tolvar::test {

// Runs command through the shell; its exit status, or -1 when it did not exit.
int Shell(const std::string& command);

// The first of tools that is not on the PATH, or "" when all are.
std::string MissingTool(std::initializer_list<const char*> tools);

// Runs command with standard output to a file and returns that output; *status gets the exit
// status and *errors the standard error.
std::string Capture(const std::string& command, int* status = nullptr,
                    std::string* errors = nullptr);

// The objects below are compiled by clang for i686-pc-windows-msvc once per build tree, into
// TOLVAR_TEST_OUTPUT_DIR, and shared by the tests of that build, which may run in parallel
// processes; each is an empty path when the compiler fails or is missing.

// The large i386 object of the big form that clang writes by itself: C++ with 35,000 inline
// functions, each referenced from a table, compiled with -g -gcodeview -ffunction-sections, so
// that every function has a COMDAT .text section and an associative .debug$S section: about
// 70,000 sections and 18 MB (large_big_form.obj).
std::filesystem::path LargeBigFormObject();

// A C program of 17,000 functions, each in a COMDAT section of its own with an associative
// .debug$S (-ffunction-sections -g -gcodeview) and each using a variable in a section of its own
// (-fdata-sections): an object of more than 51,000 sections, 34,000 of which stay after -d, so
// that section numbers above 32,767 are in use before and after (clang_many_sections.obj).
std::filesystem::path ManySectionsObject();

}  // namespace tolvar::test

// Ends the test when one of the tools is missing: a failure under CI, a skip elsewhere.
#define TOLVAR_REQUIRE_TOOLS(...)                                                     \
  do {                                                                                \
    const std::string tolvarMissingTool = ::tolvar::test::MissingTool({__VA_ARGS__}); \
    TOLVAR_REQUIRE_ORACLE(tolvarMissingTool.empty(), tolvarMissingTool);              \
  } while (false)

#endif  // TOLVAR_TESTS_SUPPORT_TOOLS_H_
