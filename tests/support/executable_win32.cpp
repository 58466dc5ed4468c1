/*
 * Starts the built program with its output redirected to a file, then lets a test poll it, wait
 * for its exit status and read the file back. The constructor leaves the process handle null when
 * the file or the process cannot be made, and the other methods take that null as "not started".
 * RunExecutable joins these steps into one bounded run.
 */
#include "support/executable_win32.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tolvar::test {
namespace {

// How long a whole run may take before the test gives up on it.
constexpr DWORD kRunWatchdog = 60000;

}  // namespace

ExecutableRun::ExecutableRun(const std::filesystem::path& directory,
                             const std::vector<std::string>& arguments,
                             const std::filesystem::path& outputFile)
    : outputFile_(outputFile) {
  // The handle must be inheritable, and CreateProcessW must be told to inherit, for the child to
  // write through it.
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  const HANDLE output = ::CreateFileW(outputFile.wstring().c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(output, INVALID_HANDLE_VALUE) << outputFile.string() << ": " << ::GetLastError();
  if (output == INVALID_HANDLE_VALUE) return;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  // Both streams share one handle and so one file position: neither overwrites the other.
  startup.hStdOutput = output;
  startup.hStdError = output;
  // CreateProcessW may modify the command line, so it is built in a mutable string.
  std::wstring command = L"\"" + std::filesystem::path(TOLVAR_BINARY).wstring() + L"\"";
  for (const std::string& argument : arguments) {
    command += L" \"" + std::filesystem::path(argument).wstring() + L"\"";
  }
  PROCESS_INFORMATION process = {};
  const bool created =
      ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                       directory.wstring().c_str(), &startup, &process) != 0;
  EXPECT_TRUE(created) << ::GetLastError();
  ::CloseHandle(output);
  if (!created) return;
  ::CloseHandle(process.hThread);
  process_ = process.hProcess;
}

ExecutableRun::~ExecutableRun() {
  if (process_ == nullptr) return;
  // Termination only begins with the call, so a second wait lets the process really end before its
  // handle is closed.
  if (!Wait(0)) {
    ::TerminateProcess(process_, 1);
    Wait(kRunWatchdog);
  }
  ::CloseHandle(process_);
}

std::optional<DWORD> ExecutableRun::Wait(DWORD milliseconds) {
  if (process_ == nullptr) return std::nullopt;
  if (::WaitForSingleObject(process_, milliseconds) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  if (!::GetExitCodeProcess(process_, &code)) return std::nullopt;
  return code;
}

std::string ExecutableRun::Output() const {
  const Bytes bytes = ReadFileBytes(outputFile_);
  return std::string(bytes.begin(), bytes.end());
}

ExecutableResult RunExecutable(const std::filesystem::path& directory,
                               const std::vector<std::string>& arguments,
                               const std::filesystem::path& outputFile) {
  ExecutableRun run(directory, arguments, outputFile);
  ExecutableResult result;
  result.status = run.Wait(kRunWatchdog);
  EXPECT_TRUE(result.status.has_value()) << "tolvar.exe did not end within a minute";
  if (result.status) result.output = run.Output();
  return result;
}

bool WaitUntil(const std::function<bool()>& done, DWORD milliseconds) {
  // The condition is tested before the clock, so done runs at least once even with a limit of 0.
  const ULONGLONG end = ::GetTickCount64() + milliseconds;
  while (!done()) {
    if (::GetTickCount64() >= end) return false;
    ::Sleep(1);
  }
  return true;
}

}  // namespace tolvar::test
