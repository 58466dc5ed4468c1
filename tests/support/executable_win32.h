// The built tolvar.exe run as a process of its own by the Windows tests, as a user's shell or a
// build would start it, with its standard output and standard error going to a file; and a
// watchdog for what the tests wait for.
#ifndef TOLVAR_TESTS_SUPPORT_EXECUTABLE_WIN32_H_
#define TOLVAR_TESTS_SUPPORT_EXECUTABLE_WIN32_H_

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolvar::test {

// A run of tolvar.exe, started by the constructor in directory with arguments (each put in
// quotes, so none may hold a quote or end in a backslash), its output written to outputFile (made
// anew, and best kept outside directory). Destroying it ends a run that still goes and waits for
// it.
class ExecutableRun {
 public:
  ExecutableRun(const std::filesystem::path& directory, const std::vector<std::string>& arguments,
                const std::filesystem::path& outputFile);
  ~ExecutableRun();
  ExecutableRun(const ExecutableRun&) = delete;
  ExecutableRun& operator=(const ExecutableRun&) = delete;

  bool started() const { return process_ != nullptr; }
  // The exit status once the run has ended, or nothing when it still goes after milliseconds.
  std::optional<DWORD> Wait(DWORD milliseconds);
  bool Ended() { return Wait(0).has_value(); }
  // What it wrote, once it has ended.
  std::string Output() const;

 private:
  HANDLE process_ = nullptr;
  std::filesystem::path outputFile_;
};

// What a whole run gave: its exit status (nothing when it did not start or end within the
// watchdog's minute) and its output.
struct ExecutableResult {
  std::optional<DWORD> status;
  std::string output;
};
ExecutableResult RunExecutable(const std::filesystem::path& directory,
                               const std::vector<std::string>& arguments,
                               const std::filesystem::path& outputFile);

// Calls done every millisecond until it is true or milliseconds have passed; whether it became
// true. A watchdog, not a measure.
bool WaitUntil(const std::function<bool()>& done, DWORD milliseconds);

}  // namespace tolvar::test

#endif  // TOLVAR_TESTS_SUPPORT_EXECUTABLE_WIN32_H_
