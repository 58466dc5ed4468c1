// A second process for the Windows tests: this test program itself, started to run one of the
// disabled Win32HostChild tests. The child finds a file name and the names of two events in its
// environment; it sets "ready" once it is in place, then waits for "release".
#ifndef TOLVAR_TESTS_SUPPORT_CHILD_PROCESS_WIN32_H_
#define TOLVAR_TESTS_SUPPORT_CHILD_PROCESS_WIN32_H_

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <optional>
#include <string>

namespace tolvar::test {

// How long either side waits for the other at most: a watchdog, never a measure.
inline constexpr DWORD kChildTimeout = 60000;

// The child's side; valid() is false when the test runs without a parent.
class ChildSide {
 public:
  ChildSide();
  ~ChildSide();
  ChildSide(const ChildSide&) = delete;
  ChildSide& operator=(const ChildSide&) = delete;

  bool valid() const { return ready_ != nullptr && release_ != nullptr; }
  const std::string& file() const { return file_; }
  void Ready();
  bool WaitForRelease();

 private:
  std::string file_;
  HANDLE ready_ = nullptr;
  HANDLE release_ = nullptr;
};

// The parent's side: starts Win32HostChild.DISABLED_<test> in a process group of its own and
// waits until it is ready (or has ended). Destroying it releases the child and waits for it.
class ChildTest {
 public:
  ChildTest(const std::string& test, const std::string& file);
  ~ChildTest();
  ChildTest(const ChildTest&) = delete;
  ChildTest& operator=(const ChildTest&) = delete;

  DWORD id() const { return process_.dwProcessId; }
  // Sends a console interrupt (CTRL_C_EVENT or CTRL_BREAK_EVENT) to the child through its
  // console, which this process joins for the moment. The interrupt reaches this process as
  // well, later than the call returns: it is ignored until the child has ended.
  bool Interrupt(DWORD event);
  // Ends the child at once, as a kill from outside does: no handler of its own runs.
  bool Terminate();
  void Release();
  // The child's exit code once it has ended, or nothing when it still runs after milliseconds.
  std::optional<DWORD> Wait(DWORD milliseconds);

  bool ready = false;

 private:
  HANDLE ready_ = nullptr;
  HANDLE release_ = nullptr;
  PROCESS_INFORMATION process_ = {};
  bool ignoring_ = false;
};

}  // namespace tolvar::test

#endif  // TOLVAR_TESTS_SUPPORT_CHILD_PROCESS_WIN32_H_
