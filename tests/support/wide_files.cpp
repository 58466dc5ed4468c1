/*
 * Writes and reads whole files on Windows through CreateFileW, with each path first prefixed by
 * Long. WriteWide reports trouble as a test failure, naming the path through Narrow, while
 * ReadWide just returns the bytes it got.
 */
#include "support/wide_files.h"

#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/wide_names.h"

namespace tolvar::test {

std::string Narrow(std::wstring_view wide) {
  return Utf16ToUtf8(std::u16string(wide.begin(), wide.end()));
}

// The prefix turns off path normalization, so absolute needs a drive letter and backslashes,
// without "." or ".." parts: C:\a becomes \\?\C:\a.
std::wstring Long(const std::wstring& absolute) { return L"\\\\?\\" + absolute; }

void WriteWide(const std::wstring& absolute, const Bytes& bytes) {
  HANDLE file = ::CreateFileW(Long(absolute).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << Narrow(absolute) << ": " << ::GetLastError();
  DWORD written = 0;
  // EXPECT, unlike the ASSERT above, does not return, so the handle is closed even after a failed
  // write.
  EXPECT_TRUE(::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  EXPECT_EQ(written, bytes.size());
  ::CloseHandle(file);
}

Bytes ReadWide(const std::wstring& absolute) {
  Bytes bytes;
  HANDLE file = ::CreateFileW(Long(absolute).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  char buffer[65536];
  DWORD n = 0;
  while (::ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) {
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  ::CloseHandle(file);
  return bytes;
}

}  // namespace tolvar::test
