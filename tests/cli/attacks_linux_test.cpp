// Attacks on a rewrite in place by another user, run as root with the attacker as user 65534:
// a symbolic link planted under the object's name in a sticky directory, a directory of the path
// exchanged for a link to a directory that only root may read, a FIFO or /dev/stdin under the
// backup name; and a path through ".." behind a symbolic link, which puts nothing in the
// directory the text of the path names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli/run.h"
#include "support/child_process.h"
#include "support/fault_host.h"
#include "support/forwarding_host.h"
#include "support/oracle.h"
#include "support/temp_dir.h"
#include "support/unprivileged_linux.h"

namespace tolvar::test {
namespace {

namespace fs = std::filesystem;

// An attacker beside the test: a process of user 65534 that repeats an attempt until told to
// stop, and then exits with the number of attempts that succeeded (at most 250).
class Attacker {
 public:
  // attempt returns whether it succeeded.
  explicit Attacker(const std::function<bool()>& attempt) {
    if (::pipe(stop_) != 0) return;
    pid_ = StartUnprivileged([this, &attempt] {
      ::close(stop_[1]);
      int wins = 0;
      for (long round = 0;; ++round) {
        if (round % 16 == 0) {
          struct pollfd ended = {stop_[0], POLLIN, 0};
          if (::poll(&ended, 1, 0) > 0) break;
        }
        if (attempt() && wins < 250) ++wins;
      }
      return wins;
    });
    ::close(stop_[0]);
  }
  ~Attacker() { Stop(); }
  Attacker(const Attacker&) = delete;
  Attacker& operator=(const Attacker&) = delete;

  // Stops it and returns its wins, or -1 when it could not run as user 65534.
  int Stop() {
    if (pid_ <= 0) return -1;
    ::close(stop_[1]);
    const ChildEnd end = WaitFor(pid_);
    pid_ = 0;
    if (!end.exited || end.status == kCannotDropRoot) return -1;
    return end.status;
  }

 private:
  int stop_[2] = {-1, -1};
  pid_t pid_ = 0;
};

bool IsTemporaryName(const std::string& name) {
  return name.size() > 5 && name[0] == '~' && name.compare(name.size() - 4, 4, ".tmp") == 0;
}

// Writes bytes under path in one step (a file beside it renamed over it), so that the name is
// never empty while the test puts a fresh object there.
void PutInOneStep(const fs::path& path, const Bytes& bytes) {
  const fs::path fresh = path.string() + ".new";
  WriteFileBytes(fresh, bytes);
  fs::rename(fresh, path);
}

#define REQUIRE_ROOT() TOLVAR_REQUIRE_ORACLE(::geteuid() == 0, "running as root")

// Another user of a sticky directory tries to plant a symbolic link under the object's name
// throughout the runs: the name is never free, so the link never takes it, and every run succeeds.
TEST(Attack, LinkPlantedInAStickyDirectory) {
  REQUIRE_ROOT();
  ScopedTempDir dir;
  fs::permissions(dir.path(), static_cast<fs::perms>(01777));
  const Bytes original = Fixture("clang_c_debug.obj");
  WriteFileBytes(dir.File("foo.obj"), original);
  const std::string target = dir.File("foo.obj");
  Attacker attacker([&target] { return ::symlink("/etc/passwd", target.c_str()) == 0; });
  int succeeded = 0;
  constexpr int kRuns = 200;
  for (int run = 0; run < kRuns; ++run) {
    std::vector<std::string> arguments = {"-q", "-d", "foo.obj"};
    if (run % 2 == 1) arguments.insert(arguments.begin(), "-n");
    if (RunIn(dir.path(), arguments).output == "Tolvar: foo.obj modified successfully\n") {
      ++succeeded;
    }
    struct stat st;
    ASSERT_EQ(::lstat(target.c_str(), &st), 0);
    ASSERT_TRUE(S_ISREG(st.st_mode)) << "the planted link took the name at run " << run;
    PutInOneStep(dir.path() / "foo.obj", original);
  }
  const int wins = attacker.Stop();
  TOLVAR_REQUIRE_ORACLE(wins >= 0, "a way to run the attacker as user 65534");
  EXPECT_EQ(wins, 0);
  EXPECT_EQ(succeeded, kRuns);
  EXPECT_EQ(ListDirectory(dir.path()), (std::vector<std::string>{"foo.BAK", "foo.obj"}));
}

// A user who owns a directory of root's path exchanges it, over and over, for a symbolic link to
// a directory only root may read, while root strips shared/d/foo.obj: each run works in the one
// directory it opened, so nothing in the other directory is created, changed or removed.
TEST(Attack, DirectoryExchangedForALink) {
  REQUIRE_ROOT();
  ScopedTempDir base;
  const fs::path shared = base.path() / "shared";
  const fs::path secret = base.path() / "secret";
  fs::create_directory(shared);
  fs::create_directory(secret);
  fs::permissions(shared, static_cast<fs::perms>(01777));
  fs::permissions(secret, static_cast<fs::perms>(0700));
  WriteFileBytes(secret / "foo.BAK", Fixture("clang_c_plain.obj"));
  WriteFileBytes(secret / "keep.txt", {'r', 'o', 'o', 't'});
  const auto secretBefore = Snapshot(secret);
  // The attacker's directory and link, both its own.
  const fs::path real = shared / "d";
  fs::create_directory(real);
  const Bytes original = Fixture("clang_c_debug.obj");
  WriteFileBytes(real / "foo.obj", original);
  fs::create_directory_symlink(secret, shared / "x");
  for (const fs::path& path : {real, real / "foo.obj", shared / "x"}) {
    ASSERT_EQ(::lchown(path.c_str(), kNobody, kNobody), 0);
  }
  // Root's handle on the real directory, wherever the attacker moves it.
  const int realFd = ::open(real.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(realFd, 0);
  const std::string sharedPath = shared.string();
  Attacker attacker([&sharedPath] {
    static const int sharedFd = ::open(sharedPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return ::renameat2(sharedFd, "d", sharedFd, "x", RENAME_EXCHANGE) == 0;
  });
  int succeeded = 0;
  for (int run = 0; run < 200; ++run) {
    std::vector<std::string> arguments = {"-q", "-d", "shared/d/foo.obj"};
    if (run % 2 == 1) arguments.insert(arguments.begin(), "-n");
    if (RunIn(base.path(), arguments).output == "Tolvar: foo.obj modified successfully\n") {
      ++succeeded;
    }
    // A fresh object in the real directory, in one step.
    const std::string fresh = "/proc/self/fd/" + std::to_string(realFd) + "/foo.obj";
    PutInOneStep(fresh, original);
  }
  const int wins = attacker.Stop();
  ::close(realFd);
  TOLVAR_REQUIRE_ORACLE(wins >= 0, "a way to run the attacker as user 65534");
  std::printf("[ attack ] %d of 200 runs stripped the object, %d exchanges\n", succeeded, wins);
  EXPECT_EQ(Snapshot(secret), secretBefore);
  for (const fs::path& dir : {shared / "d", shared / "x"}) {
    if (!fs::is_symlink(dir)) {
      for (const std::string& name : ListDirectory(dir)) {
        EXPECT_TRUE(name == "foo.obj" || name == "foo.BAK") << name << " left in the directory";
      }
    }
  }
  for (const std::string& name : ListDirectory(shared)) {
    EXPECT_TRUE(name == "d" || name == "x") << name << " left in shared";
  }
}

// Waits for the child pid, failing the test (and killing the child) when it has not ended after
// 30 seconds: a watchdog, not a measure of time.
ChildEnd WaitWithWatchdog(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    const pid_t waited = ::waitpid(pid, &status, WNOHANG);
    if (waited == pid) {
      ChildEnd end;
      end.exited = WIFEXITED(status);
      end.status = end.exited ? WEXITSTATUS(status) : WTERMSIG(status);
      return end;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ADD_FAILURE() << "the run has not ended after 30 seconds";
  ::kill(pid, SIGKILL);
  return WaitFor(pid);
}

std::string Text(const fs::path& path) {
  const Bytes bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Under the backup name another user puts a FIFO that it holds open for writing (itself, or
// behind a symbolic link), or a link to /dev/stdin where the run's standard input is a pipe that
// nobody writes: nothing under the name is opened that could wait, so the run refuses it at once,
// and it can be interrupted at any moment.
TEST(Attack, WhatCouldBlockUnderTheBackupName) {
  REQUIRE_ROOT();
  struct Case {
    const char* name;
    bool fifo;         // foo.BAK is a FIFO (else a symbolic link)
    const char* link;  // what the link leads to
  };
  const Case kCases[] = {
      {"a FIFO", true, nullptr},
      {"a link to a FIFO", false, "pipe"},
      {"a link to /dev/stdin", false, "/dev/stdin"},
  };
  const Bytes original = Fixture("clang_c_debug.obj");
  for (const Case& c : kCases) {
    for (const bool interrupted : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (interrupted ? ", interrupted" : ""));
      ScopedTempDir dir;
      ScopedTempDir logs;
      fs::permissions(dir.path(), static_cast<fs::perms>(01777));
      WriteFileBytes(dir.File("foo.obj"), original);
      const std::string fifo = dir.File(c.fifo ? "foo.BAK" : "pipe");
      const std::string backup = dir.File("foo.BAK");
      const std::string link = c.link ? c.link : "";
      int ready[2];
      ASSERT_EQ(::pipe(ready), 0);
      // The attacker makes the names and holds its FIFO open for writing without writing.
      Attacker holder([&] {
        static bool made = false;
        if (!made) {
          made = true;
          const bool ok = ::mkfifo(fifo.c_str(), 0666) == 0 &&
                          (link.empty() || ::symlink(link.c_str(), backup.c_str()) == 0) &&
                          ::open(fifo.c_str(), O_RDWR | O_CLOEXEC) >= 0;
          const char sign = ok ? 'y' : 'n';
          if (::write(ready[1], &sign, 1) != 1) return false;
        }
        ::usleep(1000);
        return false;
      });
      ::close(ready[1]);
      char sign = 0;
      ASSERT_EQ(::read(ready[0], &sign, 1), 1);
      ::close(ready[0]);
      ASSERT_EQ(sign, 'y');
      // The run's standard input: a pipe whose write end the test holds.
      int input[2];
      ASSERT_EQ(::pipe(input), 0);
      const int out = ::open(logs.File("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(out, 0);
      const int savedIn = ::dup(STDIN_FILENO);
      ::dup2(input[0], STDIN_FILENO);
      const pid_t run = StartBinary(dir.path(), {"-q", "-d", "foo.obj"}, out);
      ::dup2(savedIn, STDIN_FILENO);
      ::close(savedIn);
      ::close(input[0]);
      ::close(out);
      if (interrupted) ::kill(run, SIGTERM);
      const ChildEnd end = WaitWithWatchdog(run);
      ::close(input[1]);
      holder.Stop();
      EXPECT_EQ(ReadFileBytes(dir.File("foo.obj")), original);
      if (!end.exited) {
        EXPECT_EQ(end.status, SIGTERM);
      } else {
        EXPECT_EQ(end.status, 1);
        EXPECT_EQ(Text(logs.File("out")),
                  "foo.BAK is not an older backup of foo.obj\n"
                  "Tolvar: binary not modified due to warnings!\n");
      }
      for (const std::string& name : ListDirectory(dir.path())) {
        EXPECT_FALSE(IsTemporaryName(name)) << name;
      }
    }
  }
}

// A path through ".." behind a symbolic link to a directory elsewhere names, for the system, the
// parent of the link's target: the object there is replaced, its temporary file and backup are
// made beside it, and the object of the same name in the directory the text names is untouched.
TEST(Attack, DotDotBehindALink) {
  ScopedTempDir base;
  fs::create_directories(base.path() / "elsewhere" / "sub");
  fs::create_directory_symlink(base.path() / "elsewhere" / "sub", base.path() / "link");
  const Bytes there = Fixture("clang_c_debug.obj");
  const Bytes here = Fixture("nasm_cv8.obj");
  WriteFileBytes(base.path() / "elsewhere" / "foo.obj", there);
  WriteFileBytes(base.path() / "foo.obj", here);
  for (const bool noBackup : {false, true}) {
    SCOPED_TRACE(noBackup ? "-n" : "with backup");
    std::vector<std::string> arguments = {"-q", "-d", "link/../foo.obj"};
    if (noBackup) arguments.insert(arguments.begin(), "-n");
    EXPECT_EQ(RunIn(base.path(), arguments).output, "Tolvar: foo.obj modified successfully\n");
    EXPECT_EQ(ReadFileBytes(base.path() / "foo.obj"), here);
    EXPECT_EQ(ListDirectory(base.path()),
              (std::vector<std::string>{"elsewhere", "foo.obj", "link"}));
    const Bytes stripped = ReadFileBytes(base.path() / "elsewhere" / "foo.obj");
    EXPECT_NE(stripped, there);
    EXPECT_LT(stripped.size(), there.size());
    if (!noBackup) {
      EXPECT_EQ(ReadFileBytes(base.path() / "elsewhere" / "foo.BAK"), there);
    }
    EXPECT_EQ(ListDirectory(base.path() / "elsewhere"),
              (std::vector<std::string>{"foo.BAK", "foo.obj", "sub"}));
    WriteFileBytes(base.path() / "elsewhere" / "foo.obj", there);
  }
}

// The messages name the temporary file where it is made, beside the object that link/.. leads to,
// not in the directory the text of the path would name.
TEST(Attack, DotDotBehindALinkNamesTheTemporaryFileWhereItIs) {
  ScopedTempDir base;
  fs::create_directories(base.path() / "elsewhere" / "sub");
  fs::create_directory_symlink(base.path() / "elsewhere" / "sub", base.path() / "link");
  WriteFileBytes(base.path() / "elsewhere" / "foo.obj", Fixture("clang_c_debug.obj"));
  ScopedCurrentDir cwd(base.path());
  std::uint64_t createCall = 0;
  {
    FaultHost host({"-q", "-d", "-n", "link/../foo.obj"});
    ASSERT_EQ(RunTolvar(host), 1);
    for (std::size_t i = 0; i < host.log().size(); ++i) {
      if (host.log()[i].service == Service::kCreateTemporaryFileAt) createCall = i + 1;
    }
  }
  ASSERT_NE(createCall, 0u);
  WriteFileBytes(base.path() / "elsewhere" / "foo.obj", Fixture("clang_c_debug.obj"));
  FaultHost host({"-q", "-d", "-n", "link/../foo.obj"});
  host.Arm(Fault{createCall, FaultKind::kFail, ErrorCode::kAccessDenied});
  EXPECT_EQ(RunTolvar(host), 1);
  const std::string shown = fs::canonical(base.path() / "elsewhere").string() + "/~";
  EXPECT_EQ(host.output().rfind("Couldn't create temporary file " + shown, 0), 0u)
      << host.output();
}

}  // namespace
}  // namespace tolvar::test
