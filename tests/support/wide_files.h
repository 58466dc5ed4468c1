// Whole files written and read with the system's wide functions in their \\?\ form, so that
// Windows tests can set a scene at any depth and with any name without going through the host.
#ifndef TOLVAR_TESTS_SUPPORT_WIDE_FILES_H_
#define TOLVAR_TESTS_SUPPORT_WIDE_FILES_H_

#include <string>
#include <string_view>

#include "support/temp_dir.h"

namespace tolvar::test {

// wide as UTF-8.
std::string Narrow(std::wstring_view wide);

// The system's own \\?\ form of an absolute path, which no length limits.
std::wstring Long(const std::wstring& absolute);

// The file at absolute made anew with bytes; a failure fails the test.
void WriteWide(const std::wstring& absolute, const Bytes& bytes);

// The whole file at absolute; empty when unreadable.
Bytes ReadWide(const std::wstring& absolute);

}  // namespace tolvar::test

#endif  // TOLVAR_TESTS_SUPPORT_WIDE_FILES_H_
