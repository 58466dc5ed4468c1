// The child-process helpers of the POSIX tests.
#include "support/child_process.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include "cli/run.h"

namespace tolvar::test {
namespace {

bool IsTemporaryName(const std::string& name) {
  return name.size() > 5 && name[0] == '~' && name.compare(name.size() - 4, 4, ".tmp") == 0;
}

}  // namespace

ChildEnd WaitFor(pid_t child) {
  ChildEnd end;
  end.status = -1;
  if (child < 0) return end;
  int status = 0;
  pid_t waited = 0;
  while ((waited = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
  }
  if (waited != child) return end;
  end.exited = WIFEXITED(status);
  end.status = end.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  return end;
}

ChildEnd RunTolvarInChild(Host& host, const std::filesystem::path& dir) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) _exit(126);
    RunTolvar(host);
    _exit(kCompletedStatus);
  }
  return WaitFor(child);
}

pid_t StartBinary(const std::filesystem::path& dir, const std::vector<std::string>& arguments,
                  int out, int err) {
  std::vector<std::string> storage = {TOLVAR_BINARY};
  storage.insert(storage.end(), arguments.begin(), arguments.end());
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
    if (out > STDERR_FILENO) ::close(out);
    if (err > STDERR_FILENO && err != out) ::close(err);
    // The test runner may hold or ignore the signals a test sends.
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(argv[0], argv.data());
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
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      std::error_code error;
      if (IsTemporaryName(entry.path().filename().string()) &&
          std::filesystem::file_size(entry.path(), error) > 0 && !error) {
        run.whileWriting = true;
      }
    }
    if (run.whileWriting) break;
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) {
      run.end.exited = WIFEXITED(status);
      run.end.status = run.end.exited ? WEXITSTATUS(status) : WTERMSIG(status);
      return run;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  ::kill(child, signal);
  run.end = WaitFor(child);
  return run;
}

void SignallingHost::CountWrite() {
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

Status SignallingHost::Rename(const std::string& from, const std::string& to) {
  if (at_ == At::kFirstRename && !renamed_) {
    renamed_ = true;
    std::raise(signal_);
  }
  if (at_ == At::kFailingTemporaryRename &&
      IsTemporaryName(std::filesystem::path(from).filename().string())) {
    std::raise(signal_);
    return Status::Error(ErrorCode::kAccessDenied);
  }
  return CapturingHost::Rename(from, to);
}

}  // namespace tolvar::test

#endif  // _WIN32
