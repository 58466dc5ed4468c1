// The object's name is never empty: a reader that opens the object by name in a tight loop, in a
// process of its own, while runs of -d and of -d -n replace it one after the other, always finds
// it, and only ever reads the original or the whole new object.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/forwarding_host.h"
#include "support/reader_tally.h"
#include "support/temp_dir.h"

namespace tolvar::test {
namespace {

namespace fs = std::filesystem;

// Reads path whole through a fresh open, as another program would.
int ReadWhole(const char* path, Bytes* bytes) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st;
  int result = 0;
  if (::fstat(fd, &st) != 0) {
    result = errno;
  } else {
    bytes->resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < bytes->size()) {
      const ssize_t n = ::read(fd, bytes->data() + done, bytes->size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        result = n < 0 ? errno : EIO;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  return result;
}

// A process that reads path in a tight loop until the write end of the pipe stop is closed, then
// writes what it saw into the pipe report.
pid_t StartReader(const fs::path& path, const Bytes& original, const Bytes& fresh,
                  const int (&stopPipe)[2], const int (&reportPipe)[2]) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  ::close(stopPipe[1]);
  ::close(reportPipe[0]);
  const int stop = stopPipe[0];
  const int report = reportPipe[1];
  Reads reads;
  Bytes bytes;
  for (long round = 0;; ++round) {
    if (round % 64 == 0) {
      struct pollfd ended = {stop, POLLIN, 0};
      if (::poll(&ended, 1, 0) > 0) break;
    }
    const int error = ReadWhole(path.c_str(), &bytes);
    const ReadOutcome outcome = error == ENOENT ? ReadOutcome::kMissing
                                : error != 0    ? ReadOutcome::kFailed
                                                : ReadOutcome::kRead;
    reads.Count(outcome, bytes, original, fresh);
  }
  const ssize_t written = ::write(report, &reads, sizeof reads);
  ::_exit(written == static_cast<ssize_t>(sizeof reads) ? 0 : 1);
}

TEST(NameNeverEmpty, AReaderInATightLoopAlwaysFindsTheObjectWhole) {
  const Bytes original = Fixture("clang_c_debug.obj");
  const Bytes fresh = NewObjectOf(original);
  ASSERT_FALSE(fresh.empty());
  constexpr int kRuns = 500;
  for (const bool noBackup : {false, true}) {
    SCOPED_TRACE(noBackup ? "-d -n" : "-d");
    ScopedTempDir dir;
    WriteFileBytes(dir.File("t.obj"), original);
    int stop[2];
    int report[2];
    ASSERT_EQ(::pipe(stop), 0);
    ASSERT_EQ(::pipe(report), 0);
    const pid_t reader = StartReader(dir.path() / "t.obj", original, fresh, stop, report);
    ASSERT_GT(reader, 0);
    ::close(stop[0]);
    ::close(report[1]);

    int replaced = 0;
    {
      ScopedCurrentDir cwd(dir.path());
      std::vector<std::string> arguments = {"-q", "-d", "t.obj"};
      if (noBackup) arguments.insert(arguments.begin(), "-n");
      for (int run = 0; run < kRuns; ++run) {
        if (RunTolvarWith(arguments).output == "Tolvar: t.obj modified successfully\n") {
          ++replaced;
        }
        // The original back under the name for the next run, in one step too.
        WriteFileBytes(dir.File("t.new"), original);
        fs::rename(dir.path() / "t.new", dir.path() / "t.obj");
      }
    }
    ::close(stop[1]);
    Reads reads;
    const ssize_t got = ::read(report[0], &reads, sizeof reads);
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(reader, &status, 0), reader);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof reads));
    std::printf("[ reader ] %s: %s\n", noBackup ? "-d -n" : "-d", Describe(reads).c_str());
    EXPECT_EQ(replaced, kRuns);
    ExpectObjectAlwaysWhole(reads, false);
    const std::vector<std::string> expected =
        noBackup ? std::vector<std::string>{"t.obj"} : std::vector<std::string>{"t.BAK", "t.obj"};
    EXPECT_EQ(ListDirectory(dir.path()), expected);
  }
}

}  // namespace
}  // namespace tolvar::test

#endif  // _WIN32
