// Tests of the POSIX host on real files in temporary directories.
#include "platform/host_posix.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/oracle.h"
#include "support/temp_dir.h"

namespace tolvar {
namespace {

using test::Bytes;
using test::FileExists;
using test::ReadFileBytes;
using test::ScopedCurrentDir;
using test::ScopedTempDir;
using test::WriteFileBytes;

constexpr std::uint32_t kOpened = 0;

void WriteText(const std::string& name, std::string_view text) {
  WriteFileBytes(name, Bytes(text.begin(), text.end()));
}

std::string ReadText(const std::string& name) {
  Bytes bytes = ReadFileBytes(name);
  return std::string(bytes.begin(), bytes.end());
}

// The name is looked up with lstat, so a symbolic link gives its own bits and not its target's.
// The mask keeps the permission bits with setuid, setgid and sticky and drops the file type. On
// failure the result is all ones, which no masked mode can equal, so a comparison with an expected
// mode fails.
mode_t PermissionsOf(const std::string& name) {
  struct stat st;
  if (::lstat(name.c_str(), &st) != 0) return static_cast<mode_t>(-1);
  return st.st_mode & 07777;
}

// Names in delivery order; directories carry a trailing '/'.
std::vector<std::string> Collect(DirectorySearch* search) {
  std::vector<std::string> names;
  // One entry serves the whole walk: Next fills it again, and its false ends the loop. The added
  // slash is the test's own mark and not part of the name delivered.
  DirectoryEntry entry;
  while (search->Next(&entry)) names.push_back(entry.name + (entry.isDirectory ? "/" : ""));
  return names;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that contains the searched text
  // is not replaced again and the loop ends. from must not be empty, as an empty string is found
  // at any position.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Every test runs inside its own temporary directory, which is the current directory.
class PosixHostTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_.File(name); }

  ScopedTempDir dir_;
  // The order of these members matters. cwd_ is built from dir_ and must come after it; on the way
  // out it is destroyed first, so the test has left the temporary directory before that goes.
  ScopedCurrentDir cwd_{dir_.path()};
  std::unique_ptr<Host> host_ = MakePosixHost(0, nullptr);
};

TEST(PosixHostErrorTable, MapsErrnoValuesToWin32Codes) {
  struct Case {
    const char* name;
    int err;
    std::uint32_t code;
  };
  const Case kCases[] = {
      {"ENOENT", ENOENT, 2},   {"ENOTDIR", ENOTDIR, 3},
      {"EACCES", EACCES, 5},   {"EISDIR", EISDIR, 5},
      {"EEXIST", EEXIST, 80},  {"EWOULDBLOCK", EWOULDBLOCK, 32},
      {"ENOSPC", ENOSPC, 112}, {"ENAMETOOLONG", ENAMETOOLONG, 206},
      {"ELOOP", ELOOP, 1921},  {"EPROTO (unlisted)", EPROTO, 31},
      {"zero", 0, 31},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Win32ErrorFromErrno(c.err), c.code);
  }
}

TEST(PosixHostWildcard, DotsAreOrdinaryCharacters) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // The rows fix the rules: '*' takes any run of bytes, also none, '?' takes exactly one, and
  // brackets and backslashes stand for themselves. "*.*" matches "." because both stars may be
  // empty, but not "noext". "*aab" against "aaab" needs a second try: the star first takes
  // nothing, fails at the third letter, and then takes one.
  const Case kCases[] = {
      {"*", "", true},
      {"*", ".hidden", true},
      {"*", "..", true},
      {"", "", true},
      {"", "a", false},
      {"?", "", false},
      {"?", "a", true},
      {"?", "ab", false},
      {"*.obj", "a.obj", true},
      {"*.obj", ".obj", true},
      {"*.obj", "a.OBJ", false},
      {"*.obj", "a.obj.bak", false},
      {"*.*", "noext", false},
      {"*.*", ".", true},
      {"a?c.obj", "abc.obj", true},
      {"a?c.obj", "ac.obj", false},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "acb", false},
      {"*xy", "xxy", true},
      {"*aab", "aaab", true},
      {"a*", "ba", false},
      {"**", "x", true},
      {"*?", "", false},
      {"?*?", "ab", true},
      {"?*?", "a", false},
      {"a*?b", "ab", false},
      {"m*iss*ppi", "mississippi", true},
      {"*ss*ss*ss*", "mississippi", false},
      {"a?c", "a*c", true},
      {"[ab]", "a", false},
      {"[ab]", "[ab]", true},
      {"a\\*", "a\\b", true},
      {"\xC3\xA9*", "\xC3\xA9t\xC3\xA9", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.pattern) + " vs " + c.name);
    EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.matches);
  }
}

TEST(PosixHostWildcard, PathologicalPatternFinishesQuickly) {
  // A backtracking matcher without the single resume point takes years on these.
  std::string name(250, 'a');
  // The steady clock is used because changes to the system's time do not move it. The first
  // pattern is the hard one, since the name has no b and the match must fail; the second shows the
  // same stars succeeding.
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(WildcardMatch("*a*a*a*a*a*a*a*a*a*b", name));
  EXPECT_TRUE(WildcardMatch("*a*a*a*a*a*a*a*a*a*", name));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

class PosixHostSearchTest : public PosixHostTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir("sub", 0777), 0);
    for (const char* name :
         {"a.obj", "abc.obj", "axc.obj", "b.OBJ", "readme", ".hidden", "sub/x.obj", "sub/y.txt"}) {
      WriteText(name, name);
    }
    ASSERT_EQ(::symlink("sub", "link_to_sub"), 0);
    ASSERT_EQ(::symlink("nowhere", "dangling"), 0);
  }
};

TEST_F(PosixHostSearchTest, DeliversSortedMatchesWithBareNames) {
  struct Case {
    std::string pattern;  // "@" stands for the absolute path of the test directory
    std::vector<std::string> expected;
  };
  // The expected order is by bytes: '.' comes before the letters, so "./", "../" and ".hidden"
  // lead. "a?c.obj" wants exactly one character in the middle, which leaves out a.obj, and b.OBJ
  // does not match "*.obj" because case counts. Names come without the directory of the pattern.
  const Case kCases[] = {
      {"*",
       {"./", "../", ".hidden", "a.obj", "abc.obj", "axc.obj", "b.OBJ", "dangling", "link_to_sub/",
        "readme", "sub/"}},
      {"*.obj", {"a.obj", "abc.obj", "axc.obj"}},
      {"a?c.obj", {"abc.obj", "axc.obj"}},
      {"*.*", {"./", "../", ".hidden", "a.obj", "abc.obj", "axc.obj", "b.OBJ"}},
      {"*sub", {"link_to_sub/", "sub/"}},
      {".*", {"./", "../", ".hidden"}},
      {"readme", {"readme"}},
      {"sub", {"sub/"}},
      {"link_to_sub", {"link_to_sub/"}},
      {"dangling", {"dangling"}},
      {".", {"./"}},
      {"sub/*.obj", {"x.obj"}},
      {"sub/x.obj", {"x.obj"}},
      {"link_to_sub/*", {"./", "../", "x.obj", "y.txt"}},
      {"@/sub/*", {"./", "../", "x.obj", "y.txt"}},
      {"@/a*.obj", {"a.obj", "abc.obj", "axc.obj"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pattern);
    std::string pattern = ReplaceAll(c.pattern, "@", dir_.path().string());
    std::unique_ptr<DirectorySearch> search = host_->StartSearch(pattern);
    ASSERT_NE(search, nullptr) << host_->LastError();
    EXPECT_EQ(Collect(search.get()), c.expected);
    for (const std::string& name : c.expected) {
      std::string bare = name.back() == '/' ? name.substr(0, name.size() - 1) : name;
      EXPECT_TRUE(FileExists(host_->DirectoryPart(pattern) + bare)) << bare;
    }
  }
}

TEST_F(PosixHostSearchTest, ReportsMissingFilesAndDirectories) {
  struct Case {
    std::string pattern;
    std::uint32_t error;
  };
  // The code tells which part is missing: 2 if the directory is there but nothing in it matches, 3
  // if the directory part does not exist or is a file, as in "readme/x". The empty pattern counts
  // as a name not found.
  const Case kCases[] = {
      {"missing.obj", 2},    {"*.none", 2},      {"sub/missing", 2}, {"", 2},
      {"nodir/*.obj", 3},    {"nodir/x.obj", 3}, {"readme/*", 3},    {"readme/x", 3},
      {"nodir/deeper/*", 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(host_->StartSearch(c.pattern), nullptr);
    EXPECT_EQ(host_->LastError(), c.error);
  }
}

TEST(PosixHostDirectoryPart, EndsWithTheLastSeparator) {
  struct Case {
    const char* name;
    const char* directory;
  };
  // The answer comes from the text alone, so none of these directories has to exist. The slash
  // stays on the result, which lets a name be appended directly, and a name without a slash gives
  // the empty string.
  const Case kCases[] = {
      {"*.obj", ""}, {"sub/*.obj", "sub/"}, {"/a/b/c.obj", "/a/b/"}, {"/x", "/"}, {"a/b/", "a/b/"},
  };
  std::unique_ptr<Host> host = MakePosixHost(0, nullptr);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host->DirectoryPart(c.name), c.directory);
  }
}

TEST_F(PosixHostTest, FullPathIsLexical) {
  ASSERT_EQ(::mkdir("work", 0777), 0);
  // "deep/../x" has to come out as {cwd}/x; following the link would lead to /usr/x.
  ASSERT_EQ(::symlink("/usr/lib", "work/deep"), 0);
  ScopedCurrentDir inWork(dir_.path() / "work");
  char buffer[PATH_MAX];
  // getcwd is asked after the change of directory and gives the path with links resolved, so the
  // expected paths still hold if the temporary directory is itself reached through a link.
  ASSERT_NE(::getcwd(buffer, sizeof buffer), nullptr);
  std::string cwd = buffer;
  std::string parent = cwd.substr(0, cwd.rfind('/'));
  const std::string longest = "/" + std::string(PATH_MAX - 2, 'a');

  struct Case {
    std::string label;
    std::string name;
    std::string expected;  // {cwd} and {parent} are replaced
  };
  // The limit applies to the result and not to the name given: 5004 characters that end in "/.."
  // shrink to "/" and are accepted. A trailing slash is kept, while a final "." goes away together
  // with its slash, so "/a/./b/." gives "/a/b". At the root ".." has no effect.
  const Case kCases[] = {
      {"relative", "x.obj", "{cwd}/x.obj"},
      {"dot", "./x.obj", "{cwd}/x.obj"},
      {"dot-dot inside", "a/../b.obj", "{cwd}/b.obj"},
      {"parent", "../x.obj", "{parent}/x.obj"},
      {"symbolic link not resolved", "deep/../x", "{cwd}/x"},
      {"absolute", "/abs/dir/p.obj", "/abs/dir/p.obj"},
      {"repeated slashes", "//abs///dir//p.obj", "/abs/dir/p.obj"},
      {"dot segments", "/a/./b/.", "/a/b"},
      {"dot-dot at the root", "/../../x", "/x"},
      {"root", "/", "/"},
      {"trailing slash", "dir/", "{cwd}/dir/"},
      {"long name with short result", "/" + std::string(5000, 'a') + "/..", "/"},
      {"exactly at the limit", longest, longest},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    std::string expected = ReplaceAll(ReplaceAll(c.expected, "{cwd}", cwd), "{parent}", parent);
    std::string path;
    std::size_t fileNameStart = 0;
    ASSERT_TRUE(host_->FullPath(c.name, &path, &fileNameStart)) << host_->LastError();
    EXPECT_EQ(path, expected);
    // The index points behind the last slash: 1 for "/", 3 for "/a/b". When the path ends in a
    // slash it equals the path's length, and the file name is empty.
    EXPECT_EQ(fileNameStart, expected.rfind('/') + 1);
  }
}

TEST_F(PosixHostTest, FullPathFailures) {
  struct Case {
    std::string label;
    std::string name;
    std::uint32_t error;
  };
  const Case kCases[] = {
      {"one past the limit", "/" + std::string(PATH_MAX - 1, 'a'), 206},
      {"relative and too long", std::string(PATH_MAX, 'a'), 206},
      {"empty", "", 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    std::string path = "untouched";
    std::size_t fileNameStart = 0;
    EXPECT_FALSE(host_->FullPath(c.name, &path, &fileNameStart));
    EXPECT_EQ(host_->LastError(), c.error);
  }
}

TEST_F(PosixHostTest, TemporaryNamesHaveTheirFormatAndAreEmptyPrivateFiles) {
  ASSERT_EQ(::mkdir("out", 0777), 0);
  struct Case {
    std::string directory;
    std::string prefix;
    std::string expectedStart;
  };
  // A prefix is cut to three characters, so "tolvar" gives "tol". A directory gets a slash only if
  // it lacks one, so "out" and "out/" both give "out/~", and an empty directory puts nothing
  // before the prefix.
  const Case kCases[] = {
      {"", "~", "~"},
      {"", "", ""},
      {"", "ab", "ab"},
      {"", "tolvar", "tol"},
      {"out/", "~", "out/~"},
      {"out", "~", "out/~"},
      {dir_.File("out") + "/", "~", dir_.File("out") + "/~"},
  };
  // The number is in upper-case hexadecimal without leading zeros, and as its first digit is not 0
  // it cannot be zero.
  const std::regex kNumber("^[1-9A-F][0-9A-F]*\\.tmp$");
  for (const Case& c : kCases) {
    SCOPED_TRACE("directory '" + c.directory + "', prefix '" + c.prefix + "'");
    std::string name;
    const FileHandle file = host_->CreateTemporaryFile(c.directory, c.prefix, &name);
    ASSERT_NE(file, kNoFile) << host_->LastError();
    host_->Close(file);
    // This has to be an ASSERT: with a name shorter than the expected start the substr below would
    // throw.
    ASSERT_EQ(name.compare(0, c.expectedStart.size(), c.expectedStart), 0) << name;
    EXPECT_TRUE(std::regex_match(name.substr(c.expectedStart.size()), kNumber)) << name;
    struct stat st;
    ASSERT_EQ(::lstat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

TEST_F(PosixHostTest, TemporaryNamesNeverReuseAFile) {
  std::set<std::string> names;
  for (int i = 0; i < 50; ++i) {
    std::string name;
    const FileHandle file = host_->CreateTemporaryFile("", "~", &name);
    ASSERT_NE(file, kNoFile);
    host_->Close(file);
    ASSERT_TRUE(names.insert(name).second) << name;
    ASSERT_TRUE(ReadFileBytes(name).empty()) << name;
    // Filling the file makes a reuse visible: a later call that returned it again would give a
    // name already in the set, and one that emptied it on the way would fail the final loop, which
    // expects the content to be the name.
    WriteText(name, name);
  }
  for (const std::string& name : names) EXPECT_EQ(ReadText(name), name);
}

TEST_F(PosixHostTest, TemporaryNamesSkipTakenNumbers) {
  struct Case {
    const char* label;
    std::uint32_t first;
    std::vector<std::string> taken;
    bool takenAsLinks;  // dangling links to "victim", which must not come into being
    std::string expected;
  };
  // The starting number is fixed here, so the outcome can be foretold. From 0x1A with 1A and 1B
  // taken the third try gives 1C. From FFFFFFFF the next number wraps to 0, which is skipped, so 1
  // is used.
  const Case kCases[] = {
      {"free", 0xABC, {}, false, "~ABC.tmp"},
      {"no leading zeros", 0x9, {}, false, "~9.tmp"},
      {"two taken", 0x1A, {"~1A.tmp", "~1B.tmp"}, false, "~1C.tmp"},
      {"wraps past the top, skipping zero", 0xFFFFFFFF, {"~FFFFFFFF.tmp"}, false, "~1.tmp"},
      {"links are not followed", 0x50, {"~50.tmp", "~51.tmp"}, true, "~52.tmp"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    ScopedTempDir scratch;
    ScopedCurrentDir inScratch(scratch.path());
    for (const std::string& taken : c.taken) {
      if (c.takenAsLinks) {
        // The links point to a file that does not exist. An open that followed one would create
        // "victim"; the test wants the name treated as taken and the next number tried.
        ASSERT_EQ(::symlink("victim", taken.c_str()), 0);
      } else {
        WriteText(taken, "keep " + taken);
      }
    }
    std::string name;
    std::uint32_t error = 0;
    ASSERT_TRUE(CreateTemporaryFileFrom(c.first, "", "~", &name, &error)) << error;
    EXPECT_EQ(name, c.expected);
    EXPECT_TRUE(ReadFileBytes(name).empty());
    for (const std::string& taken : c.taken) {
      if (!c.takenAsLinks) {
        EXPECT_EQ(ReadText(taken), "keep " + taken);
      }
    }
    EXPECT_FALSE(FileExists("victim"));
  }
}

TEST_F(PosixHostTest, TemporaryNameFailureTellsTheNameTried) {
  std::string name;
  EXPECT_EQ(host_->CreateTemporaryFile("nodir/", "~x", &name), kNoFile);
  EXPECT_EQ(host_->LastError(), 3u);
  // name is filled in although the call failed, so that a message can tell which file could not be
  // made. The number cannot be foreseen here, hence the regular expression.
  EXPECT_TRUE(std::regex_match(name, std::regex("^nodir/~x[0-9A-F]+\\.tmp$"))) << name;
}

// What a pass relies on before it replaces an object: the name still names the file it read.
TEST_F(PosixHostTest, IdentityFollowsTheFileNotTheName) {
  WriteText("a.obj", "first");
  WriteText("b.obj", "other");
  // The file stays open through the comparisons, so the system cannot give its inode to the file
  // created later under the old name.
  const FileHandle file = host_->Open("a.obj", OpenMode::kReadWriteDenyWrite);
  ASSERT_NE(file, kNoFile);
  FileIdentity opened;
  ASSERT_TRUE(host_->IdentifyFile(file, &opened));
  EXPECT_EQ(opened.size, 5);

  FileIdentity named;
  ASSERT_TRUE(host_->IdentifyName("a.obj", &named));
  EXPECT_EQ(named, opened);
  ASSERT_TRUE(host_->IdentifyName("b.obj", &named));
  EXPECT_NE(named, opened);

  // Renamed, the open file keeps its identity under the new name, and the old name is free.
  ASSERT_TRUE(host_->Rename("a.obj", "a.BAK"));
  ASSERT_TRUE(host_->IdentifyName("a.BAK", &named));
  EXPECT_EQ(named, opened);
  EXPECT_FALSE(host_->IdentifyName("a.obj", &named));
  EXPECT_EQ(host_->LastError(), 2u);

  // Another file put under the name, even of the same size, is another file.
  WriteText("a.obj", "fir5t");
  ASSERT_TRUE(host_->IdentifyName("a.obj", &named));
  EXPECT_NE(named, opened);
  // The same file grown is not the file that was read either.
  WriteText("a.BAK", "first and more");
  // WriteText goes around the host, so the deny-write hold does not stop it. The size went from 5
  // to 14 bytes, which is enough to make the identity differ.
  ASSERT_TRUE(host_->IdentifyName("a.BAK", &named));
  EXPECT_NE(named, opened);
  host_->Close(file);

  EXPECT_TRUE(host_->SameName("a.obj", "a.obj"));
  EXPECT_FALSE(host_->SameName("a.obj", "A.OBJ"));
  EXPECT_TRUE(host_->SlashStartsPath());
}

// An interrupt while a temporary file exists deletes it and still ends the process as the
// signal would; one that arrives while interrupts are held waits, and once the file has been
// forgotten it is left alone.
TEST_F(PosixHostTest, InterruptDeletesTheTemporaryFileUntilItIsForgotten) {
  struct Case {
    const char* label;
    int signal;
    bool forget;  // ForgetTemporaryFile before the signal
    bool held;    // the signal is sent while interrupts are held, and released after forgetting
    bool fileRemains;
  };
  // The first three rows differ only in the signal. In "forgotten" the file is given up before the
  // signal comes, and in the last row while the signal waits; in both the file must survive,
  // though the process still dies.
  const Case kCases[] = {
      {"SIGINT", SIGINT, false, false, false},
      {"SIGTERM", SIGTERM, false, false, false},
      {"SIGHUP", SIGHUP, false, false, false},
      {"forgotten", SIGTERM, true, false, true},
      {"held, then forgotten", SIGINT, true, true, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    ScopedTempDir scratch;
    const std::string directory = scratch.path().string() + "/";
    // The signal is meant to kill, so each row sends it in a child. The child leaves by _exit or
    // by the signal, neither of which runs destructors, so its copy of scratch does not delete the
    // parent's directory.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::unique_ptr<Host> host = MakePosixHost(0, nullptr);
      std::string name;
      const FileHandle file = host->CreateTemporaryFile(directory, "~", &name);
      if (file == kNoFile) ::_exit(3);
      host->Write(file, "data", 4);
      if (c.held) host->HoldInterrupts(true);
      if (c.forget && !c.held) host->ForgetTemporaryFile();
      ::raise(c.signal);
      if (c.held) {
        // The file is forgotten first and the interrupts are released second. The other way round
        // the waiting signal would be delivered while the file is still known, and would delete
        // it.
        host->ForgetTemporaryFile();
        host->HoldInterrupts(false);
      }
      ::_exit(4);  // not reached: the signal ends the process
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The parent sees a death by signal only if the cleanup passes the signal on; a handler that
    // deleted the file and then called exit would fail here.
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), c.signal);
    EXPECT_EQ(test::ListDirectory(scratch.path()).size(), c.fileRemains ? 1u : 0u);
  }
}

// Another program cuts a mapped object short while it is read: the fault still ends the
// process, but the temporary file goes first.
TEST_F(PosixHostTest, FaultOnAMappedFileCutShortDeletesTheTemporaryFile) {
  ScopedTempDir scratch;
  const std::string directory = scratch.path().string() + "/";
  const std::string object = scratch.File("cut.obj");
  WriteFileBytes(object, Bytes(64 * 1024, 0x5A));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::unique_ptr<Host> host = MakePosixHost(0, nullptr);
    const FileHandle file = host->Open(object, OpenMode::kReadOnly);
    if (file == kNoFile) ::_exit(3);
    std::unique_ptr<FileView> view = host->MapFile(file, 64 * 1024);
    if (view == nullptr) ::_exit(4);
    std::string name;
    // The temporary file has to exist before the fault, or the final listing would prove nothing.
    if (host->CreateTemporaryFile(directory, "~", &name) == kNoFile) ::_exit(5);
    if (::truncate(object.c_str(), 0) != 0) ::_exit(6);
    // After the cut no byte of the mapping lies within the file, and touching such a page raises
    // SIGBUS. volatile keeps the compiler from dropping a read whose value is not used.
    volatile std::uint8_t last = view->data()[64 * 1024 - 1];
    static_cast<void>(last);
    ::_exit(7);  // not reached: reading past the file's new end faults
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGBUS);
  EXPECT_EQ(test::ListDirectory(scratch.path()), std::vector<std::string>{"cut.obj"});
}

TEST_F(PosixHostTest, RenameNeverReplaces) {
  ASSERT_EQ(::mkdir("sub", 0777), 0);
  struct State {
    const char* name;
    const char* content;  // nullptr: absent
  };
  struct Case {
    const char* label;
    std::vector<State> before;
    const char* from;
    const char* to;
    std::uint32_t error;  // 0: succeeds
    std::vector<State> after;
  };
  // Each row gives the files before and after. A plain rename() would silently replace an existing
  // b; here the call must fail with 80 and leave both files as they were. A missing source gives
  // 2, a missing directory on either side 3.
  const Case kCases[] = {
      {"moves", {{"a", "A"}}, "a", "b", 0, {{"a", nullptr}, {"b", "A"}}},
      {"into a directory", {{"a", "A"}}, "a", "sub/b", 0, {{"a", nullptr}, {"sub/b", "A"}}},
      {"existing target", {{"a", "A"}, {"b", "B"}}, "a", "b", 80, {{"a", "A"}, {"b", "B"}}},
      {"missing source", {}, "a", "b", 2, {{"b", nullptr}}},
      {"missing source directory", {}, "nodir/a", "b", 3, {{"b", nullptr}}},
      {"missing target directory", {{"a", "A"}}, "a", "nodir/b", 3, {{"a", "A"}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    for (const State& s : c.before) WriteText(s.name, s.content);
    bool renamed = host_->Rename(c.from, c.to);
    EXPECT_EQ(renamed ? 0u : host_->LastError(), c.error);
    for (const State& s : c.after) {
      SCOPED_TRACE(s.name);
      if (s.content == nullptr) {
        EXPECT_FALSE(FileExists(s.name));
      } else {
        EXPECT_EQ(ReadText(s.name), s.content);
      }
    }
    // Clears what the row left, so that the next one starts without these files. unlink fails for
    // the names that do not exist, which does not matter, and the directory sub stays.
    for (const char* name : {"a", "b", "sub/b"}) ::unlink(name);
  }
}

TEST_F(PosixHostTest, DeleteRefusesReadOnlyFiles) {
  enum class Kind { kNone, kFile, kDirectory, kLinkToReadOnly };
  struct Case {
    const char* label;
    const char* name;
    Kind kind;
    mode_t mode;
    std::uint32_t error;  // 0: deleted
  };
  // unlink goes by the directory's permissions, so refusing a file without write bits takes a
  // check by the host. One write bit for anybody is enough to allow the deletion, and for a link
  // the target's bits do not count.
  const Case kCases[] = {
      {"writable file", "f1", Kind::kFile, 0644, 0},
      {"owner write bit only", "f2", Kind::kFile, 0200, 0},
      {"group write bit only", "f3", Kind::kFile, 0020, 0},
      {"read-only file", "f4", Kind::kFile, 0444, 5},
      {"no permissions", "f5", Kind::kFile, 0000, 5},
      {"directory", "d1", Kind::kDirectory, 0755, 5},
      {"link to a read-only file", "l1", Kind::kLinkToReadOnly, 0, 0},
      {"missing", "missing", Kind::kNone, 0, 2},
      {"missing directory", "nodir/x", Kind::kNone, 0, 3},
  };
  WriteText("target", "t");
  ASSERT_EQ(::chmod("target", 0444), 0);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    switch (c.kind) {
      case Kind::kNone:
        break;
      case Kind::kFile:
        WriteText(c.name, "data");
        // The mode is set after the text is written, since an ordinary user could not write to a
        // file of mode 0444 or 0000. chmod also sets the bits without the umask.
        ASSERT_EQ(::chmod(c.name, c.mode), 0);
        break;
      case Kind::kDirectory:
        ASSERT_EQ(::mkdir(c.name, c.mode), 0);
        break;
      case Kind::kLinkToReadOnly:
        ASSERT_EQ(::symlink("target", c.name), 0);
        break;
    }
    bool deleted = host_->Delete(c.name);
    EXPECT_EQ(deleted ? 0u : host_->LastError(), c.error);
    if (c.kind != Kind::kNone) {
      EXPECT_EQ(FileExists(c.name), !deleted);
    }
  }
  EXPECT_EQ(ReadText("target"), "t");
}

TEST_F(PosixHostTest, OpenErrors) {
  ASSERT_EQ(::mkdir("sub", 0777), 0);
  WriteText("readme", "r");
  WriteText("locked", "l");
  ASSERT_EQ(::chmod("locked", 0444), 0);
  struct Case {
    std::string name;
    OpenMode mode;
    std::uint32_t error;
  };
  // The last name is given with its length of 8, for without it the string would end at the null
  // byte. Passed on as a C string it would read "readme", an existing file, so the host has to
  // notice the null and refuses with 123.
  const Case kCases[] = {
      {"missing", OpenMode::kReadOnly, 2},
      {"missing", OpenMode::kReadWrite, 2},
      {"nodir/x", OpenMode::kReadOnly, 3},
      {"readme/x", OpenMode::kReadOnly, 3},
      {"sub", OpenMode::kReadOnly, 5},
      {"sub", OpenMode::kReadWrite, 5},
      {"sub", OpenMode::kReadWriteDenyWrite, 5},
      {"locked", OpenMode::kReadWrite, 5},
      {"locked", OpenMode::kReadWriteDenyWrite, 5},
      {"locked", OpenMode::kReadOnly, kOpened},
      {std::string("readme\0x", 8), OpenMode::kReadOnly, 123},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name + " mode " + std::to_string(static_cast<int>(c.mode)));
    FileHandle file = host_->Open(c.name, c.mode);
    if (c.error == kOpened) {
      EXPECT_NE(file, kNoFile) << host_->LastError();
    } else {
      EXPECT_EQ(file, kNoFile);
      EXPECT_EQ(host_->LastError(), c.error);
    }
    host_->Close(file);
  }
}

TEST_F(PosixHostTest, DenyWriteExcludesOtherWriters) {
  WriteText("file", "contents");
  struct Case {
    const char* label;
    OpenMode first;
    OpenMode second;
    std::uint32_t secondError;
  };
  // The conflict works in both orders: if both want to write and at least one denies it, the
  // second open is refused with 32, while readers pass. Both opens come from one process, so a
  // lock owned by the process as a whole would not show the conflict.
  const Case kCases[] = {
      {"deny-write twice", OpenMode::kReadWriteDenyWrite, OpenMode::kReadWriteDenyWrite, 32},
      {"writer after deny-write", OpenMode::kReadWriteDenyWrite, OpenMode::kReadWrite, 32},
      {"deny-write after writer", OpenMode::kReadWrite, OpenMode::kReadWriteDenyWrite, 32},
      {"reader after deny-write", OpenMode::kReadWriteDenyWrite, OpenMode::kReadOnly, kOpened},
      {"deny-write after reader", OpenMode::kReadOnly, OpenMode::kReadWriteDenyWrite, kOpened},
      {"two writers", OpenMode::kReadWrite, OpenMode::kReadWrite, kOpened},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    FileHandle first = host_->Open("file", c.first);
    ASSERT_NE(first, kNoFile) << host_->LastError();
    FileHandle second = host_->Open("file", c.second);
    if (c.secondError == kOpened) {
      EXPECT_NE(second, kNoFile) << host_->LastError();
    } else {
      EXPECT_EQ(second, kNoFile);
      EXPECT_EQ(host_->LastError(), c.secondError);
    }
    host_->Close(second);
    host_->Close(first);
    // Opening again shows that the refusal came from the first handle and that closing it gives up
    // the hold; a hold that outlived its handle would be seen here.
    second = host_->Open("file", c.second);
    EXPECT_NE(second, kNoFile) << "still refused after the first handle closed";
    host_->Close(second);
  }
  EXPECT_EQ(ReadText("file"), "contents");
}

TEST_F(PosixHostTest, DenyWriteConflictsAcrossProcesses) {
  WriteText("file", "contents");
  FileHandle held = host_->Open("file", OpenMode::kReadWriteDenyWrite);
  ASSERT_NE(held, kNoFile);
  // The child gets a copy of the stdio buffers, so they are emptied first and text waiting in them
  // cannot come out twice.
  std::fflush(nullptr);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::unique_ptr<Host> host = MakePosixHost(0, nullptr);
    FileHandle file = host->Open("file", OpenMode::kReadWriteDenyWrite);
    ::_exit(file == kNoFile ? static_cast<int>(host->LastError()) : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 32);
  host_->Close(held);
}

TEST_F(PosixHostTest, CreateTruncatesButNeverFollowsALink) {
  WriteText("existing", "old contents");
  FileHandle file = host_->Create("existing");
  ASSERT_NE(file, kNoFile);
  EXPECT_EQ(host_->FileSize(file), 0);
  EXPECT_EQ(host_->Write(file, "new", 3), 3);
  host_->Close(file);
  EXPECT_EQ(ReadText("existing"), "new");

  ASSERT_EQ(::mkdir("sub", 0777), 0);
  WriteText("victim", "v");
  ASSERT_EQ(::symlink("victim", "link"), 0);
  ASSERT_EQ(::symlink("absent", "dangling"), 0);
  struct Case {
    const char* name;
    std::uint32_t error;
  };
  // A symbolic link as the last part is refused with 1921, the code of ELOOP in the errno table,
  // whether or not it leads to a file. Following "link" would empty victim, and following
  // "dangling" would create absent.
  const Case kCases[] = {{"nodir/x", 3}, {"sub", 5}, {"link", 1921}, {"dangling", 1921}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host_->Create(c.name), kNoFile);
    EXPECT_EQ(host_->LastError(), c.error);
  }
  EXPECT_EQ(ReadText("victim"), "v");
  EXPECT_FALSE(FileExists("absent"));
}

TEST_F(PosixHostTest, FilePositionsSizesAndBadHandles) {
  WriteText("ten", "0123456789");
  FileHandle file = host_->Open("ten", OpenMode::kReadWrite);
  ASSERT_NE(file, kNoFile);
  char buffer[64] = {};
  EXPECT_EQ(host_->FileSize(file), 10);
  // From position 4 of ten bytes a request for 64 gives the remaining 6, and the next one 0, the
  // mark of the end. Three back from 10 is 7; the five bytes written there replace "789" and grow
  // the file to 12.
  EXPECT_EQ(host_->Seek(file, 4, SeekOrigin::kStart), 4);
  EXPECT_EQ(host_->Read(file, buffer, sizeof buffer), 6);
  EXPECT_EQ(std::string(buffer, 6), "456789");
  EXPECT_EQ(host_->Read(file, buffer, sizeof buffer), 0);
  EXPECT_EQ(host_->Seek(file, -3, SeekOrigin::kCurrent), 7);
  EXPECT_EQ(host_->Write(file, "abcde", 5), 5);
  EXPECT_EQ(host_->FileSize(file), 12);
  EXPECT_EQ(host_->Seek(file, -1, SeekOrigin::kStart), -1);
  EXPECT_EQ(host_->LastError(), 87u);
  EXPECT_TRUE(host_->Flush(file));
  host_->Close(file);
  EXPECT_EQ(ReadText("ten"), "0123456abcde");

  EXPECT_EQ(host_->Read(kNoFile, buffer, 1), -1);
  EXPECT_EQ(host_->LastError(), 6u);
  EXPECT_EQ(host_->Write(file, "x", 1), -1);
  EXPECT_EQ(host_->LastError(), 6u);
}

TEST_F(PosixHostTest, ReadRetriesShortTransfersUntilTheEnd) {
  struct Case {
    const char* label;
    std::vector<std::size_t> chunks;
    std::size_t asked;
    std::size_t expected;
  };
  const Case kCases[] = {
      {"three pieces fill the request", {100, 100, 100}, 300, 300},
      {"end before the request is full", {100, 150}, 300, 250},
      {"nothing at all", {}, 10, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread writer([&c, fd = fds[1]] {
      for (std::size_t chunk : c.chunks) {
        std::string piece(chunk, 'p');
        if (::write(fd, piece.data(), piece.size()) < 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      ::close(fd);
    });
    std::vector<char> buffer(c.asked);
    EXPECT_EQ(host_->Read(fds[0], buffer.data(), buffer.size()),
              static_cast<std::int64_t>(c.expected));
    // After the join the write end is closed, so the next Read finds the end of the pipe and
    // returns 0 at once.
    writer.join();
    EXPECT_EQ(host_->Read(fds[0], buffer.data(), buffer.size()), 0);
    host_->Close(fds[0]);
  }
}

TEST_F(PosixHostTest, CopyPermissionsCopiesTheModeBits) {
  WriteText("source", "s");
  WriteText("target", "t");
  for (mode_t mode : {mode_t{0640}, mode_t{0444}, mode_t{0751}, mode_t{0600}}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod("source", mode), 0);
    ASSERT_EQ(::chmod("target", 0600), 0);
    FileHandle source = host_->Open("source", OpenMode::kReadOnly);
    FileHandle target = host_->Open("target", OpenMode::kReadWrite);
    ASSERT_NE(source, kNoFile);
    ASSERT_NE(target, kNoFile);
    EXPECT_TRUE(host_->CopyPermissions(source, target));
    host_->Close(source);
    host_->Close(target);
    EXPECT_EQ(PermissionsOf("target"), mode);
  }
}

TEST(PosixHostAllocate, FailsCleanlyWhenTheSizeCannotBeHad) {
  std::unique_ptr<Host> host = MakePosixHost(0, nullptr);
  std::vector<std::uint8_t> buffer(5, 1);
  EXPECT_TRUE(host->Allocate(16, &buffer));
  EXPECT_EQ(buffer.size(), 16u);
  EXPECT_TRUE(host->Allocate(0, &buffer));
  EXPECT_TRUE(buffer.empty());
  // The buffer is refilled so that the check below shows the failing call emptying it, and not one
  // that was empty before. No vector of bytes can have SIZE_MAX elements, so the failure is
  // certain.
  buffer.assign(5, 1);
  EXPECT_FALSE(host->Allocate(SIZE_MAX, &buffer));
  EXPECT_TRUE(buffer.empty());
  EXPECT_EQ(host->LastError(), 8u);
}

// Points standard output at fd until destroyed.
class StdoutRedirect {
 public:
  explicit StdoutRedirect(int fd) {
    // Text still in the stdio buffer was written for the old standard output; without the flush it
    // would come out on fd.
    std::fflush(stdout);
    saved_ = ::dup(1);
    ::dup2(fd, 1);
  }
  ~StdoutRedirect() {
    ::dup2(saved_, 1);
    ::close(saved_);
  }
  StdoutRedirect(const StdoutRedirect&) = delete;
  StdoutRedirect& operator=(const StdoutRedirect&) = delete;

 private:
  int saved_;
};

// Runs body with standard output on a packet socket and returns each write() it made.
std::vector<std::string> CaptureWrites(const std::function<void()>& body) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0) return {"socketpair failed"};
  // Asks for 4 MiB, since a packet has to fit into the send buffer as a whole and the largest
  // messages have 100000 bytes. The kernel may grant less.
  int sendBuffer = 4 << 20;
  ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
  std::vector<std::string> records;
  // The reader runs alongside body, which could otherwise block once the socket's buffer is full.
  // records belongs to this thread until the join, so it needs no lock.
  std::thread reader([&records, fd = fds[0]] {
    std::vector<char> buffer(std::size_t{1} << 20);
    for (;;) {
      // MSG_TRUNC makes recv return the packet's real length even when the buffer is shorter,
      // hence the min below. A result of 0 comes after the shutdown of the other end.
      ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_TRUNC);
      if (n <= 0) break;
      records.emplace_back(buffer.data(), std::min(static_cast<std::size_t>(n), buffer.size()));
    }
  });
  {
    StdoutRedirect redirect(fds[1]);
    body();
  }
  ::shutdown(fds[1], SHUT_WR);
  reader.join();
  ::close(fds[0]);
  ::close(fds[1]);
  return records;
}

TEST(PosixHostOutput, CollectsMessagesButNeverSplitsOne) {
  struct Case {
    const char* label;
    std::vector<std::size_t> sizes;
    std::size_t maxWrites;
    bool flushByDestroying;
  };
  const Case kCases[] = {
      {"many small messages", std::vector<std::size_t>(1000, 10), 1, false},
      {"two that do not fit together", {40000, 40000}, 2, false},
      {"exactly the buffer", {65536}, 1, false},
      {"larger than the buffer", {100000}, 1, false},
      {"large between small", {5, 100000, 7}, 3, false},
      {"mixed", {30000, 20000, 20000, 70000, 1, 65535, 2}, 7, false},
      {"destroying the host flushes", {10, 20}, 1, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> messages;
    std::string all;
    std::vector<std::size_t> messageEnds;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      // Neighbouring messages use different letters, so swapped or torn messages change the total;
      // after 26 messages the letters start again at 'a'.
      messages.emplace_back(c.sizes[i], static_cast<char>('a' + i % 26));
      all += messages.back();
      // These running totals are the places where a write may end: for sizes 5, 100000 and 7 they
      // are 5, 100005 and 100012.
      messageEnds.push_back(all.size());
    }
    std::vector<std::string> writes = CaptureWrites([&] {
      std::unique_ptr<Host> host = MakePosixHost(0, nullptr);
      for (const std::string& message : messages) host->WriteOutput(message);
      if (!c.flushByDestroying) host->FlushOutput();
    });
    std::string received;
    for (const std::string& write : writes) {
      received += write;
      EXPECT_NE(std::find(messageEnds.begin(), messageEnds.end(), received.size()),
                messageEnds.end())
          << "a write ends inside a message, at byte " << received.size();
    }
    EXPECT_EQ(received, all);
    EXPECT_LE(writes.size(), c.maxWrites);
  }
}

TEST(PosixHostOutput, FailedWritesAreDropped) {
  std::unique_ptr<Host> host = MakePosixHost(0, nullptr);
  // Writing to a descriptor open for reading only fails with EBADF, which makes the failure
  // certain and needs no full disk.
  int readOnly = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(readOnly, 0);
  {
    StdoutRedirect redirect(readOnly);
    host->WriteOutput("lost\n");
    host->WriteOutput(std::string(100000, 'L'));
    host->FlushOutput();
  }
  ::close(readOnly);
  std::vector<std::string> writes = CaptureWrites([&] {
    host->WriteOutput("kept\n");
    host->FlushOutput();
  });
  EXPECT_EQ(writes, std::vector<std::string>{"kept\n"});
}

// Runs action in a child process as user and group 65534 (as the current user when that is not
// root) and returns the child's exit status, or nothing when it could not give up root.
std::optional<int> RunUnprivileged(const std::function<int(Host&)>& action) {
  // This exit status is reserved, so an action must not return it. An exit status keeps only the
  // low eight bits, so results have to lie between 0 and 255.
  constexpr int kCannotDropRoot = 254;
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    // The supplementary groups go first, then the group, then the user, because after giving up
    // user 0 the process may no longer change its groups. The calls set the real, effective and
    // saved ids, so root cannot be taken back.
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
         ::setresuid(65534, 65534, 65534) != 0)) {
      ::_exit(kCannotDropRoot);
    }
    std::unique_ptr<Host> host = MakePosixHost(0, nullptr);
    ::_exit(action(*host));
  }
  int status = 0;
  // A child that was killed or could not be waited for gives -1, which no exit status can equal,
  // so the caller's comparison with an expected code fails.
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  if (WEXITSTATUS(status) == kCannotDropRoot) return std::nullopt;
  return WEXITSTATUS(status);
}

// The host comes by reference and LastError is read in the body, after the call in the first
// argument has been made. Passing the error itself as an argument would leave the order of the two
// open.
int ErrorOf(bool ok, Host& host) { return ok ? 0 : static_cast<int>(host.LastError()); }

TEST_F(PosixHostTest, AccessDeniedForAnUnprivilegedUser) {
  bool root = ::geteuid() == 0;
  // As root the files belong to root, so user 65534 meets ordinary permissions; otherwise the
  // modes alone must keep the owner out.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(::mkdir("locked", 0777), 0);
  WriteText("locked/file", "secret");
  ASSERT_EQ(::chmod("locked/file", root ? 0644 : 0444), 0);
  ASSERT_EQ(::chmod("locked", 0555), 0);
  ASSERT_EQ(::mkdir("unlisted", 0777), 0);
  WriteText("unlisted/a.obj", "a");
  ASSERT_EQ(::chmod("unlisted", 0311), 0);
  ASSERT_EQ(::mkdir("open", 0777), 0);
  // The umask may have cut the mode given to mkdir. Everyone must be able to write to this
  // directory, so that the refused rename can only be due to the directory the file would leave.
  ASSERT_EQ(::chmod("open", 0777), 0);

  struct Case {
    const char* label;
    std::function<int(Host&)> action;
    int expected;
  };
  const Case kCases[] = {
      {"open for reading",
       [](Host& h) {
         FileHandle f = h.Open("locked/file", OpenMode::kReadOnly);
         h.Close(f);
         return ErrorOf(f != kNoFile, h);
       },
       0},
      {"open for writing",
       [](Host& h) { return ErrorOf(h.Open("locked/file", OpenMode::kReadWrite) != kNoFile, h); },
       5},
      {"open deny-write",
       [](Host& h) {
         return ErrorOf(h.Open("locked/file", OpenMode::kReadWriteDenyWrite) != kNoFile, h);
       },
       5},
      {"create in the directory",
       [](Host& h) { return ErrorOf(h.Create("locked/new") != kNoFile, h); }, 5},
      {"temporary name in the directory",
       [](Host& h) {
         std::string name;
         const FileHandle file = h.CreateTemporaryFile("locked/", "~", &name);
         h.Close(file);
         return ErrorOf(file != kNoFile, h);
       },
       5},
      {"delete from the directory", [](Host& h) { return ErrorOf(h.Delete("locked/file"), h); }, 5},
      {"rename out of the directory",
       [](Host& h) { return ErrorOf(h.Rename("locked/file", "open/moved"), h); }, 5},
      {"search an unreadable directory",
       [](Host& h) { return ErrorOf(h.StartSearch("unlisted/*") != nullptr, h); }, 5},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    std::optional<int> status = RunUnprivileged(c.action);
    TOLVAR_REQUIRE_ORACLE(status.has_value(), "a way to switch to user 65534");
    EXPECT_EQ(*status, c.expected);
  }
  EXPECT_EQ(ReadText(Path("locked/file")), "secret");
  EXPECT_FALSE(FileExists(Path("open/moved")));
}

// A pattern that shows where every byte came from.
Bytes Pattern(std::size_t size, std::uint32_t seed) {
  Bytes bytes(size);
  std::uint32_t state = seed;
  for (std::uint8_t& byte : bytes) {
    // The unsigned arithmetic wraps at 32 bits, which this kind of generator relies on. The top
    // byte is taken because the low bits repeat after short periods. The same seed gives the same
    // bytes, and a shifted, lost or doubled block shows in a comparison.
    state = state * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}

// Drains the read end of a pipe on a thread of its own, pausing now and then, so that the writer
// keeps finding the pipe full.
class SlowPipeReader {
 public:
  SlowPipeReader() {
    if (::pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
    // The thread starts with SIGALRM blocked, so that a timer's signals interrupt the writer.
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &alarm, &before);
    thread_ = std::thread([this] {
      std::vector<std::uint8_t> buffer(4096);
      for (int round = 0;; ++round) {
        const ssize_t n = ::read(fds_[0], buffer.data(), buffer.size());
        if (n <= 0) break;
        received_.insert(received_.end(), buffer.begin(), buffer.begin() + n);
        if (round % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  ~SlowPipeReader() { Finish(); }
  int writeEnd() const { return fds_[1]; }
  // Closes the write end and waits for everything to be read.
  const Bytes& Finish() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
    if (thread_.joinable()) thread_.join();
    if (fds_[0] >= 0) ::close(fds_[0]);
    fds_[0] = -1;
    return received_;
  }

 private:
  int fds_[2];
  Bytes received_;
  std::thread thread_;
};

TEST_F(PosixHostTest, MapFileShowsTheFileAndOutlivesTheHandle) {
  // 3 * 4096 + 17 is 12305 bytes, which does not end on a page border, and the view of 4097 bytes
  // below ends one byte behind one. Sizes that are not whole pages are covered that way.
  const Bytes content = Pattern(3 * 4096 + 17, 1);
  WriteFileBytes(Path("mapped"), content);
  FileHandle file = host_->Open("mapped", OpenMode::kReadOnly);
  ASSERT_NE(file, kNoFile);
  std::unique_ptr<FileView> whole = host_->MapFile(file, content.size());
  std::unique_ptr<FileView> front = host_->MapFile(file, 4097);
  // mmap refuses a length of 0, so the host has to answer this request with a view that maps
  // nothing.
  std::unique_ptr<FileView> empty = host_->MapFile(file, 0);
  host_->Close(file);
  ASSERT_TRUE(whole && front && empty);
  ASSERT_EQ(whole->size(), content.size());
  EXPECT_TRUE(std::equal(content.begin(), content.end(), whole->data()));
  ASSERT_EQ(front->size(), 4097u);
  EXPECT_TRUE(std::equal(content.begin(), content.begin() + 4097, front->data()));
  EXPECT_EQ(empty->size(), 0u);
  // Mapping does not move the position.
  file = host_->Open("mapped", OpenMode::kReadOnly);
  ASSERT_EQ(host_->Seek(file, 5, SeekOrigin::kStart), 5);
  EXPECT_NE(host_->MapFile(file, 10), nullptr);
  EXPECT_EQ(host_->Seek(file, 0, SeekOrigin::kCurrent), 5);
  host_->Close(file);
}

// Discarding parts of a view (whole pages, parts of pages, past the end, nothing, everything)
// never changes what it shows.
TEST_F(PosixHostTest, DiscardedPartsOfAViewReadAsTheFile) {
  const Bytes content = Pattern(4 * 4096 + 17, 3);
  WriteFileBytes(Path("mapped"), content);
  const FileHandle file = host_->Open("mapped", OpenMode::kReadOnly);
  ASSERT_NE(file, kNoFile);
  std::unique_ptr<FileView> view = host_->MapFile(file, content.size());
  host_->Close(file);
  ASSERT_TRUE(view);
  ASSERT_TRUE(std::equal(content.begin(), content.end(), view->data()));
  // With pages of 4096 bytes, 100 and 12288 cover two whole pages and parts of two others, while 5
  // and 10 cover no whole page. For 4096 and SIZE_MAX the sum wraps to 4095, so the end of the
  // part cannot be found by a plain addition.
  const std::pair<std::size_t, std::size_t> parts[] = {
      {4096, 4096},        {100, 3 * 4096},         {5, 10},          {0, content.size()}, {0, 0},
      {content.size(), 0}, {content.size() - 1, 2}, {SIZE_MAX, 4096}, {4096, SIZE_MAX},
  };
  for (const auto& [offset, size] : parts) {
    SCOPED_TRACE(std::to_string(offset) + " " + std::to_string(size));
    view->Discard(offset, size);
    EXPECT_TRUE(std::equal(content.begin(), content.end(), view->data()));
  }
}

TEST_F(PosixHostTest, MapFileFailsForWhatCannotBeMapped) {
  EXPECT_EQ(host_->MapFile(kNoFile, 10), nullptr);
  EXPECT_EQ(host_->LastError(), ErrorCode::kInvalidHandle);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_EQ(host_->MapFile(fds[0], 10), nullptr);
  EXPECT_NE(host_->LastError(), ErrorCode::kSuccess);
  ::close(fds[0]);
  ::close(fds[1]);
}

// Buffers of every size from none to a few pages, more of them than one writev takes.
std::vector<ConstBuffer> Pieces(const Bytes& bytes, std::size_t count) {
  std::vector<ConstBuffer> pieces;
  std::size_t at = 0;
  for (std::size_t i = 0; i < count && at < bytes.size(); ++i) {
    // The remainder makes the sizes jump about: 0, 2919, 838 and 3757 for the first four, so the
    // list starts with an empty buffer. The min cuts a buffer to the bytes that are left, and the
    // loop then ends, perhaps before count is reached.
    const std::size_t size = std::min<std::size_t>((i * 7919) % 5000, bytes.size() - at);
    pieces.push_back({bytes.data() + at, size});
    at += size;
  }
  // What the count did not cover goes into one last buffer, so the pieces make up the bytes in
  // full and there may be count + 1 of them. They point into bytes, which has to outlive them.
  if (at < bytes.size()) pieces.push_back({bytes.data() + at, bytes.size() - at});
  return pieces;
}

TEST_F(PosixHostTest, WriteGatherWritesMoreBuffersThanOneCallTakes) {
  const Bytes content = Pattern(std::size_t{9} << 20, 2);
  const std::vector<ConstBuffer> pieces = Pieces(content, 3 * IOV_MAX + 5);
  ASSERT_GT(pieces.size(), std::size_t{3} * IOV_MAX);
  FileHandle file = host_->Create("gathered");
  ASSERT_NE(file, kNoFile);
  // These four bytes make the gather start at position 4, so a write from the start of the file
  // would destroy them. The position checked afterwards is the content's size plus 4.
  ASSERT_EQ(host_->Write(file, "head", 4), 4);
  EXPECT_EQ(host_->WriteGather(file, pieces.data(), pieces.size()),
            static_cast<std::int64_t>(content.size()));
  EXPECT_EQ(host_->Seek(file, 0, SeekOrigin::kCurrent),
            static_cast<std::int64_t>(content.size() + 4));
  EXPECT_EQ(host_->WriteGather(file, nullptr, 0), 0);
  host_->Close(file);
  Bytes expected = {'h', 'e', 'a', 'd'};
  expected.insert(expected.end(), content.begin(), content.end());
  EXPECT_TRUE(ReadFileBytes(Path("gathered")) == expected);
  EXPECT_EQ(host_->WriteGather(kNoFile, pieces.data(), 1), -1);
  EXPECT_EQ(host_->LastError(), ErrorCode::kInvalidHandle);
}

// volatile sig_atomic_t is a type that a signal handler may write while the interrupted code reads
// it.
volatile sig_atomic_t gTimerTicks = 0;
void CountTick(int) { gTimerTicks = gTimerTicks + 1; }

// Into a pipe that a slow reader drains while a timer keeps interrupting the writer, writev
// returns after part of its buffers (or fails with EINTR before the first byte): every byte must
// still arrive once, in order.
TEST_F(PosixHostTest, WriteGatherGoesOnAfterPartialWrites) {
  const Bytes content = Pattern(std::size_t{24} << 20, 3);
  // Over 5000 pieces the size formula takes each value from 0 to 4999 once, together 12497500
  // bytes; the remaining 12668324 of the 24 MiB go into one last buffer. A partial write can
  // therefore stop between small buffers or deep inside a large one.
  const std::vector<ConstBuffer> pieces = Pieces(content, 5000);
  struct sigaction tick = {};
  tick.sa_handler = CountTick;
  sigemptyset(&tick.sa_mask);  // no SA_RESTART: the interrupted write returns what it did
  struct sigaction previous;
  ASSERT_EQ(::sigaction(SIGALRM, &tick, &previous), 0);
  gTimerTicks = 0;
  SlowPipeReader reader;
  const itimerval every = {{0, 300}, {0, 300}};
  ASSERT_EQ(::setitimer(ITIMER_REAL, &every, nullptr), 0);
  const std::int64_t written = host_->WriteGather(reader.writeEnd(), pieces.data(), pieces.size());
  const itimerval stop = {};
  ::setitimer(ITIMER_REAL, &stop, nullptr);
  ::sigaction(SIGALRM, &previous, nullptr);
  EXPECT_EQ(written, static_cast<std::int64_t>(content.size()));
  EXPECT_TRUE(reader.Finish() == content);
  EXPECT_GT(gTimerTicks, 0) << "the timer never interrupted the write";
}

// A file size limit makes writev stop part of the way; the host reports the failure of the next
// call, and what went out is right.
TEST_F(PosixHostTest, WriteGatherReportsAFailureAfterAPartialWrite) {
  const Bytes content = Pattern(100000, 4);
  const std::vector<ConstBuffer> pieces = Pieces(content, 40);
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {30000, 30000};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    std::unique_ptr<Host> host = MakePosixHost(0, nullptr);
    FileHandle file = host->Create("limited");
    const bool failed = host->WriteGather(file, pieces.data(), pieces.size()) == -1;
    // The exit status tells the outcomes apart: 0 for a reported failure, 1 for a claimed success,
    // and 2 if the limit could not be set.
    _exit(failed ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the cut-off write was not reported as failed";
  EXPECT_TRUE(ReadFileBytes(Path("limited")) == Bytes(content.begin(), content.begin() + 30000));
}

TEST_F(PosixHostTest, CopyFromFileCopiesAnAreaAndLeavesTheSourcePosition) {
  const Bytes content = Pattern((std::size_t{3} << 20) + 333, 5);
  WriteFileBytes(Path("source"), content);
  struct Case {
    const char* label;
    std::uint64_t offset;
    std::uint64_t size;
    std::uint64_t expected;
  };
  // An area is cut at the end of the file: from 100 bytes before the end a request for 1000 gives
  // 100. One that starts behind the end gives 0 and is not an error.
  const Case kCases[] = {
      {"a large area", 1000, std::uint64_t{2} << 20, std::uint64_t{2} << 20},
      {"a small unaligned area", 4093, 7, 7},
      {"the whole file", 0, content.size(), content.size()},
      {"an area running past the end", content.size() - 100, 1000, 100},
      {"an area behind the end", content.size() + 5, 10, 0},
      {"nothing", 10, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    FileHandle source = host_->Open("source", OpenMode::kReadOnly);
    FileHandle target = host_->Create("target");
    ASSERT_NE(source, kNoFile);
    ASSERT_NE(target, kNoFile);
    // The source is put at 123, which no row uses as its offset, so a copy that went by the
    // position or moved it would be noticed. The target stands at 5 after "front", and the copied
    // bytes must go there.
    ASSERT_EQ(host_->Seek(source, 123, SeekOrigin::kStart), 123);
    ASSERT_EQ(host_->Write(target, "front", 5), 5);
    EXPECT_EQ(host_->CopyFromFile(source, c.offset, c.size, target),
              static_cast<std::int64_t>(c.expected));
    EXPECT_EQ(host_->Seek(source, 0, SeekOrigin::kCurrent), 123);
    EXPECT_EQ(host_->Seek(target, 0, SeekOrigin::kCurrent),
              static_cast<std::int64_t>(5 + c.expected));
    // "back" must land right behind the copied bytes, which shows that the target can be written
    // on from where the copy stopped.
    ASSERT_EQ(host_->Write(target, "back", 4), 4);
    host_->Close(source);
    host_->Close(target);
    Bytes expected = {'f', 'r', 'o', 'n', 't'};
    // For the area behind the end, begin() + offset would lie outside content, which is not
    // allowed even for an empty range.
    if (c.expected != 0) {
      expected.insert(expected.end(), content.begin() + static_cast<std::ptrdiff_t>(c.offset),
                      content.begin() + static_cast<std::ptrdiff_t>(c.offset + c.expected));
    }
    expected.insert(expected.end(), {'b', 'a', 'c', 'k'});
    EXPECT_TRUE(ReadFileBytes(Path("target")) == expected);
  }
}

// The kernel copies only between regular files: into a pipe the host reads and writes itself.
TEST_F(PosixHostTest, CopyFromFileFallsBackToReadingAndWriting) {
  const Bytes content = Pattern((std::size_t{5} << 20) + 77, 6);
  WriteFileBytes(Path("source"), content);
  FileHandle source = host_->Open("source", OpenMode::kReadOnly);
  ASSERT_NE(source, kNoFile);
  ASSERT_EQ(host_->Seek(source, 99, SeekOrigin::kStart), 99);
  SlowPipeReader reader;
  const std::uint64_t size = content.size() - 11;
  EXPECT_EQ(host_->CopyFromFile(source, 11, size, reader.writeEnd()),
            static_cast<std::int64_t>(size));
  EXPECT_EQ(host_->Seek(source, 0, SeekOrigin::kCurrent), 99);
  host_->Close(source);
  EXPECT_TRUE(reader.Finish() == Bytes(content.begin() + 11, content.end()));
}

TEST_F(PosixHostTest, CopyFromFileFailures) {
  WriteFileBytes(Path("source"), Pattern(100, 7));
  FileHandle source = host_->Open("source", OpenMode::kReadOnly);
  FileHandle target = host_->Create("target");
  // Each missing handle is paired with a good one, so the source and the target are checked
  // separately.
  EXPECT_EQ(host_->CopyFromFile(kNoFile, 0, 10, target), -1);
  EXPECT_EQ(host_->LastError(), ErrorCode::kInvalidHandle);
  EXPECT_EQ(host_->CopyFromFile(source, 0, 10, kNoFile), -1);
  EXPECT_EQ(host_->LastError(), ErrorCode::kInvalidHandle);
  // A target open for reading only cannot take the bytes.
  FileHandle readOnly = host_->Open("target", OpenMode::kReadOnly);
  EXPECT_EQ(host_->CopyFromFile(source, 0, 10, readOnly), -1);
  EXPECT_NE(host_->LastError(), ErrorCode::kSuccess);
  host_->Close(readOnly);
  host_->Close(source);
  host_->Close(target);
}

}  // namespace
}  // namespace tolvar
