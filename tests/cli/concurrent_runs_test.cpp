// Several runs of the built binary at once over one directory, as a parallel build starts them:
// every object is stripped once, every backup is the original, nothing is left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace tolvar::test {
namespace {

namespace fs = std::filesystem;

// Takes its expected results from the binary itself: one undisturbed run over a copy of each
// fixture gives the stripped bytes. Each round then fills a fresh directory with numbered copies,
// starts all the runs before waiting for the first, and waits for them all before reading
// anything. The logs show how often each object was reported modified, and the directory shows
// what was really left on disk. Both are checked against the reference bytes, which are found by
// fixture index.
constexpr int kRuns = 8;
constexpr int kObjects = 300;
constexpr int kRounds = 3;

// Starts the binary in dir with its standard output and standard error going to files.
pid_t Start(const fs::path& dir, const std::vector<std::string>& arguments, const fs::path& out,
            const fs::path& err) {
  const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Nothing is started unless both files opened; the result is then -1.
  const pid_t pid = outFd < 0 || errFd < 0 ? -1 : StartBinary(dir, arguments, outFd, errFd);
  ::close(outFd);
  ::close(errFd);
  return pid;
}

std::string Text(const fs::path& path) {
  const Bytes bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

TEST(ConcurrentRuns, EightRewritesOverOneDirectoryLoseNothing) {
  const std::vector<std::string> fixtures = {
      "clang_c_debug.obj", "clang_c_plain.obj", "clang_cpp_o0.obj", "clang_cpp_o1.obj",
      "nasm_cv8.obj",      "nasm_safeseh.obj",  "yasm_cv8.obj"};
  // Each fixture as a rewrite leaves it.
  std::vector<Bytes> originals;
  // Runs parallel to originals and fixtures: the same index means the same fixture in all three.
  std::vector<Bytes> stripped;
  {
    ScopedTempDir scratch;
    for (const std::string& name : fixtures) {
      originals.push_back(ReadFileBytes(fs::path(TOLVAR_FIXTURES_DIR) / name));
      WriteFileBytes(scratch.File(name), originals.back());
    }
    ScopedTempDir logs;
    const pid_t pid =
        Start(scratch.path(), {"-q", "-d", "-n", "*.obj"}, logs.File("out"), logs.File("err"));
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    for (const std::string& name : fixtures) stripped.push_back(ReadFileBytes(scratch.File(name)));
  }

  // Group 1 is the object and group 2 the outcome. Both stay unmatched for a "cannot open" line,
  // which is tolerated but counts as no modification.
  const std::regex kLine(
      "Tolvar: (o[0-9]+\\.obj) (modified successfully|unchanged)|"
      "cannot open file (o[0-9]+\\.obj) \\[(20|2)\\]");
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ScopedTempDir dir;
    ScopedTempDir logs;
    std::vector<std::string> names;
    // Fixtures repeat every seven objects: o0.obj and o7.obj both hold clang_c_debug.obj, o6.obj
    // holds yasm_cv8.obj.
    for (int i = 0; i < kObjects; ++i) {
      std::ostringstream name;
      name << "o" << i << ".obj";
      names.push_back(name.str());
      WriteFileBytes(dir.File(names.back()),
                     originals[static_cast<std::size_t>(i) % fixtures.size()]);
    }
    std::vector<pid_t> pids;
    // Waiting inside this loop would run the processes one after another and test no overlap.
    for (int run = 0; run < kRuns; ++run) {
      pids.push_back(Start(dir.path(), {"-q", "-d", "*.obj"},
                           logs.File("out" + std::to_string(run)),
                           logs.File("err" + std::to_string(run))));
    }
    for (const pid_t pid : pids) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      // Status 1 is the normal result without --exit-code, even when every object was handled.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    }

    // Summed over the output of all runs, so an object that two runs both claim to have modified
    // counts 2 and fails below.
    std::map<std::string, int> modified;
    for (int run = 0; run < kRuns; ++run) {
      EXPECT_EQ(Text(logs.File("err" + std::to_string(run))), "");
      std::istringstream out(Text(logs.File("out" + std::to_string(run))));
      for (std::string line; std::getline(out, line);) {
        std::smatch match;
        if (!std::regex_match(line, match, kLine)) {
          ADD_FAILURE() << "run " << run << ": " << line;
          continue;
        }
        if (match[2] == "modified successfully") ++modified[match[1]];
      }
    }
    std::set<std::string> expectedFiles;
    for (int i = 0; i < kObjects; ++i) {
      const std::string& name = names[static_cast<std::size_t>(i)];
      const std::size_t fixture = static_cast<std::size_t>(i) % fixtures.size();
      const std::string backup = name.substr(0, name.size() - 4) + ".BAK";
      // An object without .debug$S is left alone by every run: no backup.
      const bool strips = stripped[fixture] != originals[fixture];
      expectedFiles.insert(name);
      // An object that no log reported as modified gets a count of 0 here from operator[].
      EXPECT_EQ(modified[name], strips ? 1 : 0) << name;
      EXPECT_TRUE(ReadFileBytes(dir.File(name)) == stripped[fixture]) << name << " not stripped";
      if (!strips) continue;
      expectedFiles.insert(backup);
      // A run that backed up an object already stripped by another would leave the stripped bytes
      // here.
      EXPECT_TRUE(ReadFileBytes(dir.File(backup)) == originals[fixture])
          << backup << " is not the original";
    }
    const std::vector<std::string> files = ListDirectory(dir.path());
    // Compares the whole listing, so a leftover temporary file or a backup of an object that
    // needed no stripping fails too.
    EXPECT_EQ(std::set<std::string>(files.begin(), files.end()), expectedFiles);
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace tolvar::test
