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

// The large i386 object of the big form that clang writes by itself: C++ with 35,000 inline
// functions, each referenced from a table, compiled with -g -gcodeview -ffunction-sections, so
// that every function has a COMDAT .text section and an associative .debug$S section: about
// 70,000 sections and 18 MB. Made once into the build tree (TOLVAR_TEST_OUTPUT_DIR) and shared
// by the tests of one build; an empty path when clang++ fails or is missing.
std::filesystem::path LargeBigFormObject();

// Compiles, with clang for i686-pc-windows-msvc, a C program of `functions` functions, each in a
// COMDAT section of its own with an associative .debug$S (-ffunction-sections -g -gcodeview)
// and each using a variable in a section of its own (-fdata-sections), into dir/name. 17,000
// functions make an object of more than 51,000 sections, 34,000 of which stay after -d: section
// numbers above 32,767 are in use before and after. False when the compiler fails.
bool MakeManySectionsObject(const std::filesystem::path& dir, const std::string& name,
                            int functions);

}  // namespace tolvar::test

// Ends the test when one of the tools is missing: a failure under CI, a skip elsewhere.
#define TOLVAR_REQUIRE_TOOLS(...)                                                     \
  do {                                                                                \
    const std::string tolvarMissingTool = ::tolvar::test::MissingTool({__VA_ARGS__}); \
    TOLVAR_REQUIRE_ORACLE(tolvarMissingTool.empty(), tolvarMissingTool);              \
  } while (false)

#endif  // TOLVAR_TESTS_SUPPORT_TOOLS_H_
