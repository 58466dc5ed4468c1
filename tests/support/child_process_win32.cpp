/*
 * Pairs a parent test with a second run of the same program through named events and environment
 * variables. The parent creates both events, passes their names and a file name through its own
 * environment, starts itself filtered to one test, and then clears the variables. The child opens
 * the events by name, signals that it is in place and blocks; meanwhile the parent may interrupt
 * or kill it, and finally lets it go and collects its exit code.
 */
#include "support/child_process_win32.h"

#include <cstdlib>
#include <iostream>

namespace tolvar::test {
namespace {

constexpr char kChildFileVariable[] = "TOLVAR_TEST_CHILD_FILE";
constexpr char kReadyEventVariable[] = "TOLVAR_TEST_CHILD_READY";
constexpr char kReleaseEventVariable[] = "TOLVAR_TEST_CHILD_RELEASE";

BOOL WINAPI IgnoreInterrupt(DWORD) { return TRUE; }

}  // namespace

ChildSide::ChildSide() {
  const char* file = std::getenv(kChildFileVariable);
  const char* ready = std::getenv(kReadyEventVariable);
  const char* release = std::getenv(kReleaseEventVariable);
  // Leaves both handles null, which is how valid() tells a run without a parent.
  if (file == nullptr || ready == nullptr || release == nullptr) return;
  file_ = file;
  ready_ = ::OpenEventA(EVENT_MODIFY_STATE, FALSE, ready);
  release_ = ::OpenEventA(SYNCHRONIZE, FALSE, release);
}

ChildSide::~ChildSide() {
  if (ready_ != nullptr) ::CloseHandle(ready_);
  if (release_ != nullptr) ::CloseHandle(release_);
}

void ChildSide::Ready() { ::SetEvent(ready_); }

bool ChildSide::WaitForRelease() {
  return ::WaitForSingleObject(release_, kChildTimeout) == WAIT_OBJECT_0;
}

ChildTest::ChildTest(const std::string& test, const std::string& file) {
  // Process id and tick count keep the names of concurrent test programs apart: id 1234 at tick
  // 5000 gives "tolvar-ready-1234-5000".
  const std::string tag =
      std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(::GetTickCount64());
  const std::string readyName = "tolvar-ready-" + tag;
  const std::string releaseName = "tolvar-release-" + tag;
  // Manual-reset events stay set, so a release sent before the child starts to wait is not lost.
  ready_ = ::CreateEventA(nullptr, TRUE, FALSE, readyName.c_str());
  release_ = ::CreateEventA(nullptr, TRUE, FALSE, releaseName.c_str());
  ::SetEnvironmentVariableA(kChildFileVariable, file.c_str());
  ::SetEnvironmentVariableA(kReadyEventVariable, readyName.c_str());
  ::SetEnvironmentVariableA(kReleaseEventVariable, releaseName.c_str());
  char self[MAX_PATH];
  const DWORD length = ::GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string command = "\"" + std::string(self, length) +
                        "\" --gtest_filter=Win32HostChild.DISABLED_" + test +
                        " --gtest_also_run_disabled_tests";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  if (::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE,
                       nullptr, nullptr, &startup, &process_)) {
    ::CloseHandle(process_.hThread);
    HANDLE waits[] = {ready_, process_.hProcess};
    // Index 0 is the ready event. A child that ends without setting it gives WAIT_OBJECT_0 + 1,
    // and ready stays false, as it does on a timeout.
    ready = ::WaitForMultipleObjects(2, waits, FALSE, kChildTimeout) == WAIT_OBJECT_0;
  }
  ::SetEnvironmentVariableA(kChildFileVariable, nullptr);
  ::SetEnvironmentVariableA(kReadyEventVariable, nullptr);
  ::SetEnvironmentVariableA(kReleaseEventVariable, nullptr);
}

ChildTest::~ChildTest() {
  // The release comes before the wait, or a child blocked in WaitForRelease would hold this up.
  Release();
  Wait(kChildTimeout);
  if (ignoring_) ::SetConsoleCtrlHandler(IgnoreInterrupt, FALSE);
  if (process_.hProcess != nullptr) ::CloseHandle(process_.hProcess);
  ::CloseHandle(ready_);
  ::CloseHandle(release_);
}

bool ChildTest::Interrupt(DWORD event) {
  // Group 0 addresses every process on the console, this one included once it attaches, so the
  // handler goes in first.
  ignoring_ = ::SetConsoleCtrlHandler(IgnoreInterrupt, TRUE) != 0;
  ::FreeConsole();
  bool sent = ::AttachConsole(id()) != 0;
  if (!sent) std::cerr << "AttachConsole: " << ::GetLastError() << "\n";
  sent = sent && ::GenerateConsoleCtrlEvent(event, 0) != 0;
  if (!sent) std::cerr << "GenerateConsoleCtrlEvent: " << ::GetLastError() << "\n";
  ::FreeConsole();
  return sent;
}

bool ChildTest::Terminate() {
  return process_.hProcess != nullptr && ::TerminateProcess(process_.hProcess, 1) != 0;
}

void ChildTest::Release() { ::SetEvent(release_); }

std::optional<DWORD> ChildTest::Wait(DWORD milliseconds) {
  if (process_.hProcess == nullptr) return std::nullopt;
  if (::WaitForSingleObject(process_.hProcess, milliseconds) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD code = 0;
  ::GetExitCodeProcess(process_.hProcess, &code);
  return code;
}

}  // namespace tolvar::test
