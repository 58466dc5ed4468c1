// The child-process helpers of the POSIX tests.
#include "support/child_process.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include "cli/run.h"

namespace tolvar::test {
namespace {

// Runs the tool in a forked child, either on a test host or as the built binary, and turns the
// child's wait status into a ChildEnd. For the binary, the parent polls the child's open
// descriptors until a temporary file has bytes, then sends the signal and reaps the child.
// SignallingHost works from inside instead, raising the signal in its own process just before a
// chosen host call is forwarded.
bool IsTemporaryName(const std::string& name) {
  return name.size() > 5 && name[0] == '~' && name.compare(name.size() - 4, 4, ".tmp") == 0;
}

// Whether a temporary file that child holds open in dir holds a byte: a named one ("~...tmp"),
// or an unnamed one (O_TMPFILE), which /proc shows as "dir/#inode (deleted)".
bool WritesTemporaryFile(pid_t child, const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  // With an error code, a /proc directory that cannot be opened gives an empty loop, and a link
  // that cannot be read is skipped.
  std::error_code error;
  const fs::path fds = fs::path("/proc") / std::to_string(child) / "fd";
  // The links show resolved paths, so dir is resolved too; the final slash keeps "/tmp/a" from
  // matching "/tmp/ab/~x.tmp".
  const std::string prefix = fs::canonical(dir, error).string() + "/";
  for (const auto& entry : fs::directory_iterator(fds, error)) {
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (error || target.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string name = target.substr(prefix.size());
    if (!IsTemporaryName(name) && name.rfind('#', 0) != 0) continue;
    struct stat st;
    // stat follows the /proc link to the open file itself, so it also works for a file without a
    // name.
    if (::stat(entry.path().c_str(), &st) == 0 && st.st_size > 0) return true;
  }
  return false;
}

}  // namespace

ChildEnd WaitFor(pid_t child) {
  ChildEnd end;
  // -1 with exited false stands for a failed fork or wait; no signal has that number.
  end.status = -1;
  if (child < 0) return end;
  int status = 0;
  pid_t waited = 0;
  while ((waited = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
  }
  if (waited != child) return end;
  end.exited = WIFEXITED(status);
  // Read status together with exited: exit code 2 gives true and 2, death by SIGINT gives false
  // and 2.
  end.status = end.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  return end;
}

ChildEnd RunTolvarInChild(Host& host, const std::filesystem::path& dir) {
  const pid_t child = ::fork();
  // The child works on its own copy of host, so the caller's host records nothing of the run.
  if (child == 0) {
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) _exit(126);
    RunTolvar(host);
    // _exit skips the exit handlers and unflushed stdio buffers inherited from the test runner.
    // The status says only that RunTolvar returned, not its result.
    _exit(kCompletedStatus);
  }
  return WaitFor(child);
}

pid_t StartBinary(const std::filesystem::path& dir, const std::vector<std::string>& arguments,
                  int out, int err) {
  std::vector<std::string> storage = {TOLVAR_BINARY};
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  // These pointers lead into storage, which must not change from here on.
  std::vector<char*> argv;
  for (std::string& argument : storage) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const std::string directory = dir.string();
  const pid_t child = ::fork();
  if (child == 0) {
    if ((out >= 0 && ::dup2(out, STDOUT_FILENO) < 0) ||
        (err >= 0 && ::dup2(err, STDERR_FILENO) < 0) || ::chdir(directory.c_str()) != 0) {
      _exit(126);
    }
    // Only descriptors above the standard three are closed, or the stream just set up would be
    // lost; one shared by both streams is closed once.
    if (out > STDERR_FILENO) ::close(out);
    if (err > STDERR_FILENO && err != out) ::close(err);
    // The test runner may hold or ignore the signals a test sends.
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    // A blocked signal mask survives execv, so it is emptied here.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(argv[0], argv.data());
    // Reached only when execv fails.
    _exit(127);
  }
  return child;
}

InterruptedRun InterruptWhileWriting(const std::filesystem::path& dir,
                                     const std::vector<std::string>& arguments, int signal,
                                     int out) {
  InterruptedRun run;
  const pid_t child = StartBinary(dir, arguments, out);
  if (child < 0) {
    run.end.status = -1;
    return run;
  }
  // After 20 seconds the signal is sent anyway, with whileWriting still false.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (WritesTemporaryFile(child, dir)) {
      run.whileWriting = true;
      break;
    }
    int status = 0;
    // This call reaps a child that ended early, so its pid must not be signalled or waited for
    // again.
    if (::waitpid(child, &status, WNOHANG) == child) {
      run.end.exited = WIFEXITED(status);
      run.end.status = run.end.exited ? WEXITSTATUS(status) : WTERMSIG(status);
      return run;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  ::kill(child, signal);
  // A child that ends just before the kill stays a zombie until this wait, so its pid cannot be
  // reused; whileWriting may then be true with a normal exit.
  run.end = WaitFor(child);
  return run;
}

void SignallingHost::CountWrite() {
  // The three write overrides share this count. With nth_ 2 the first call passes and the second
  // raises, once, before its bytes are written.
  if (at_ == At::kWrite && ++writes_ == nth_) std::raise(signal_);
}

Result<std::size_t> SignallingHost::Write(FileHandle file, const void* data, std::size_t count) {
  CountWrite();
  return CapturingHost::Write(file, data, count);
}

Result<std::uint64_t> SignallingHost::WriteGather(FileHandle file, const ConstBuffer* buffers,
                                                  std::size_t count) {
  CountWrite();
  return CapturingHost::WriteGather(file, buffers, count);
}

Result<std::uint64_t> SignallingHost::CopyFromFile(FileHandle source, std::uint64_t offset,
                                                   std::uint64_t size, FileHandle target) {
  CountWrite();
  return CapturingHost::CopyFromFile(source, offset, size, target);
}

void SignallingHost::NameChange() {
  if (at_ == At::kFirstNameChange && !renamed_) {
    renamed_ = true;
    std::raise(signal_);
  }
}

Status SignallingHost::DeleteAt(DirectoryHandle directory, const std::string& name) {
  NameChange();
  return CapturingHost::DeleteAt(directory, name);
}

Status SignallingHost::LinkAt(DirectoryHandle directory, const std::string& existing,
                              const std::string& newName) {
  NameChange();
  return CapturingHost::LinkAt(directory, existing, newName);
}

Status SignallingHost::RenameAt(DirectoryHandle directory, const std::string& from,
                                const std::string& to) {
  NameChange();
  return CapturingHost::RenameAt(directory, from, to);
}

Status SignallingHost::ReplaceAt(DirectoryHandle directory, FileHandle temp, std::string* tempName,
                                 const std::string& name, FileHandle* held) {
  NameChange();
  // The replacement is never forwarded, so the pass sees a failure with the signal already raised.
  if (at_ == At::kFailingReplacement) {
    std::raise(signal_);
    return Status::Error(ErrorCode::kAccessDenied);
  }
  return CapturingHost::ReplaceAt(directory, temp, tempName, name, held);
}

}  // namespace tolvar::test

#endif  // _WIN32
