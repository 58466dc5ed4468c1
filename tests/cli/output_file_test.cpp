// -o FILE: the new object or library goes to FILE, the input is only read. Onto a new name and
// onto an older FILE, with and without anything to remove, the input's bytes and modification
// time unchanged every time; FILE that is the input by another name; more than one match, none,
// a missing directory of FILE, one the user may not write; the statuses with --exit-code.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "cli/run.h"
#include "support/forwarding_host.h"
#include "support/library_builder.h"
#include "support/object_builder.h"
#include "support/temp_dir.h"
#ifndef _WIN32
#include "support/tools.h"
#endif

namespace tolvar::test {
namespace {

namespace fs = std::filesystem;

const Bytes kOlder = {'a', 'n', ' ', 'o', 'l', 'd', 'e', 'r', ' ', 'o', 'u', 't', 'p', 'u', 't'};

// What -d leaves of bytes named name, as a rewrite in place without backup makes it.
Bytes StrippedInPlace(const Bytes& bytes, const std::string& name) {
  ScopedTempDir scratch;
  WriteFileBytes(scratch.File(name), bytes);
  const RunResult r = RunIn(scratch.path(), {"-q", "-d", "-n", name});
  EXPECT_EQ(r.output, "Tolvar: " + name + " modified successfully\n");
  return ReadFileBytes(scratch.File(name));
}

// The input as the run found it, to show that the run left it alone.
struct Input {
  fs::path path;
  Bytes bytes;
  fs::file_time_type time;
};

Input Remember(const fs::path& path) {
  return {path, ReadFileBytes(path), fs::last_write_time(path)};
}

void ExpectUntouched(const Input& input) {
  EXPECT_EQ(ReadFileBytes(input.path), input.bytes) << input.path;
  EXPECT_EQ(fs::last_write_time(input.path), input.time) << input.path;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

TEST(OutputFile, WritesTheNewFileAndLeavesTheInput) {
  const Bytes debug = Fixture("clang_c_debug.obj");
  const Bytes plain = Fixture("clang_c_plain.obj");
  const Bytes library = Fixture("lib/code.lib");
  const Bytes imports = Fixture("lib/kernel32.lib");
  const Bytes strippedDebug = StrippedInPlace(debug, "a.obj");
  const Bytes strippedLibrary = StrippedInPlace(library, "a.lib");
  struct Case {
    const char* name;
    std::string input;  // its path, below the test's directory
    const Bytes* bytes;
    std::vector<std::string> options;
    std::string output;  // FILE as typed
    bool older;          // an older FILE is there
    const Bytes* expected;
    std::string result;  // the end of what the run prints
  };
  const Case kCases[] = {
      {"an object onto a new name",
       "a.obj",
       &debug,
       {"-q"},
       "out.obj",
       false,
       &strippedDebug,
       "Tolvar: out.obj written\n"},
      {"onto an older FILE",
       "a.obj",
       &debug,
       {"-q"},
       "out.obj",
       true,
       &strippedDebug,
       "Tolvar: out.obj written\n"},
      {"-n changes nothing",
       "a.obj",
       &debug,
       {"-q", "-n"},
       "out.obj",
       true,
       &strippedDebug,
       "Tolvar: out.obj written\n"},
      {"nothing to remove: the input's bytes",
       "a.obj",
       &plain,
       {"-q"},
       "out.obj",
       true,
       &plain,
       "Tolvar: out.obj written\n"},
      {"a library",
       "a.lib",
       &library,
       {"-q"},
       "out.lib",
       true,
       &strippedLibrary,
       "Tolvar: out.lib written\n"},
      {"a library without .debug$S",
       "a.lib",
       &imports,
       {"-q"},
       "out.lib",
       false,
       &imports,
       "Tolvar: out.lib written\n"},
      {"into another directory",
       "in/a.obj",
       &debug,
       {"-q"},
       "out/x.obj",
       true,
       &strippedDebug,
       "Tolvar: out/x.obj written\n"},
      {"verbose: no backup line",
       "a.obj",
       &debug,
       {},
       "out.obj",
       true,
       &strippedDebug,
       "writing string table [63] to temporary file...\n"
       "renaming temporary file to out.obj...\n"
       "Tolvar: out.obj written\n"},
      {"verbose, nothing to remove",
       "a.obj",
       &plain,
       {},
       "out.obj",
       false,
       &plain,
       "renaming temporary file to out.obj...\nTolvar: out.obj written\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    fs::create_directories((dir.path() / c.input).parent_path());
    fs::create_directories((dir.path() / c.output).parent_path());
    WriteFileBytes(dir.path() / c.input, *c.bytes);
    if (c.older) WriteFileBytes(dir.path() / c.output, kOlder);
    const Input input = Remember(dir.path() / c.input);
    std::vector<std::string> arguments = c.options;
    for (const std::string& more : {std::string("-d"), std::string("-o"), c.output, c.input}) {
      arguments.push_back(more);
    }
    const RunResult r = RunIn(dir.path(), arguments);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(EndsWith(r.output, c.result)) << r.output;
    EXPECT_EQ(r.output.find("renaming " + fs::path(c.input).filename().string()), std::string::npos)
        << r.output;
    EXPECT_EQ(ReadFileBytes(dir.path() / c.output), *c.expected);
    ExpectUntouched(input);
    // No backup, no temporary file, in either directory.
    EXPECT_EQ(
        ListDirectory((dir.path() / c.input).parent_path()).size(),
        (dir.path() / c.input).parent_path() == (dir.path() / c.output).parent_path() ? 2u : 1u);
    EXPECT_EQ(
        ListDirectory((dir.path() / c.output).parent_path()).size(),
        (dir.path() / c.input).parent_path() == (dir.path() / c.output).parent_path() ? 2u : 1u);
    // With --exit-code the written pass is one handled as asked.
    arguments.insert(arguments.begin(), "--exit-code");
    EXPECT_EQ(RunIn(dir.path(), arguments).status, 0);
    ExpectUntouched(input);
  }
}

// A pass that is refused or fails leaves an older FILE as it was and no temporary file.
TEST(OutputFile, RefusedOrFailedPassLeavesAnOlderFile) {
  struct Case {
    const char* name;
    Bytes input;
    std::string last;  // the last line printed
  };
  Bytes cut = Fixture("clang_c_debug.obj");
  cut.resize(100);
  const Case kCases[] = {
      // .text has a relocation to the section symbol of .debug$S.
      {"refused", TextAndDebugSObject(Bytes(16, 0x90), Bytes(8, 0), {{0, 2}}),
       "Tolvar: binary not modified due to warnings!\n"},
      {"no object", Bytes(kOlder.rbegin(), kOlder.rend()), "a.obj is not a valid object module\n"},
      {"cut short", cut, "Couldn't read section table\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    WriteFileBytes(dir.File("a.obj"), c.input);
    WriteFileBytes(dir.File("out.obj"), kOlder);
    const Input input = Remember(dir.path() / "a.obj");
    const RunResult r = RunIn(dir.path(), {"--exit-code", "-q", "-d", "-o", "out.obj", "a.obj"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(EndsWith(r.output, c.last)) << r.output;
    EXPECT_EQ(ReadFileBytes(dir.File("out.obj")), kOlder);
    ExpectUntouched(input);
    EXPECT_EQ(ListDirectory(dir.path()), (std::vector<std::string>{"a.obj", "out.obj"}));
  }
}

// FILE that is the input itself, by its own name or another, is a refusal of the pass: nothing
// is written, nothing changes.
TEST(OutputFile, TheInputItselfIsRefused) {
  struct Case {
    const char* name;
    std::string output;
    bool hardLink;  // output is a hard link to the input
    bool symbolic;  // output is a symbolic link to the input
  };
  std::vector<Case> cases = {
      {"its own name", "a.obj", false, false},
      {"its own name by another path", "./sub/../a.obj", false, false},
      {"a hard link", "link.obj", true, false},
  };
#ifndef _WIN32
  cases.push_back({"a symbolic link", "link.obj", false, true});
#endif
  const Bytes object = Fixture("clang_c_debug.obj");
  for (const Case& c : cases) {
    for (const bool quiet : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (quiet ? ", quiet" : ""));
      ScopedTempDir dir;
      fs::create_directory(dir.path() / "sub");
      WriteFileBytes(dir.File("a.obj"), object);
      if (c.hardLink) fs::create_hard_link(dir.path() / "a.obj", dir.path() / "link.obj");
      if (c.symbolic) fs::create_symlink("a.obj", dir.path() / "link.obj");
      const Input input = Remember(dir.path() / "a.obj");
      const std::vector<std::string> before = ListDirectory(dir.path());
      std::vector<std::string> arguments = {"--exit-code", "-d", "-o", c.output, "a.obj"};
      if (quiet) arguments.insert(arguments.begin(), "-q");
      const RunResult r = RunIn(dir.path(), arguments);
      EXPECT_EQ(r.status, 1);
      const std::string refusal =
          c.output + " is the input file\nTolvar: binary not modified due to warnings!\n";
      if (quiet) {
        EXPECT_EQ(r.output, refusal);
      } else {
        EXPECT_TRUE(
            EndsWith(r.output, "writing string table [63] to temporary file...\n" + refusal))
            << r.output;
      }
      ExpectUntouched(input);
      EXPECT_EQ(ListDirectory(dir.path()), before);
#ifndef _WIN32
      if (c.symbolic) {
        EXPECT_TRUE(fs::is_symlink(dir.path() / "link.obj"));
      }
#endif
    }
  }
}

// The one file_spec must match exactly one file: several are counted (directories
// aside) before any is opened, and the run ends as a bad command line does; none gives the usual
// line.
TEST(OutputFile, ExactlyOneMatch) {
  struct Case {
    const char* name;
    std::vector<std::string> specs;
    std::string output;
    int status;          // without --exit-code
    int statusWithCode;  // with it
    bool written;
  };
  const Case kCases[] = {
      {"a pattern of three",
       {"*.obj"},
       "-o needs exactly one object; '*.obj' matches 3\n",
       1,
       2,
       false},
      {"two names",
       {"a.obj", "b.obj"},
       "-o needs exactly one object; 'a.obj b.obj' matches 2\n",
       1,
       2,
       false},
      {"a pattern of one file and a directory", {"a*"}, "Tolvar: out.obj written\n", 1, 0, true},
      {"nothing", {"none.obj"}, "nothing found for arg 'none.obj' [2]\n", 0, 2, false},
      {"only a directory", {"adir"}, "", 1, 2, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    const Bytes object = Fixture("clang_c_debug.obj");
    for (const char* name : {"a.obj", "b.obj", "c.obj"}) WriteFileBytes(dir.File(name), object);
    fs::create_directory(dir.path() / "adir");
    const auto before = Snapshot(dir.path());
    for (const bool exitCode : {false, true}) {
      std::vector<std::string> arguments = {"-q", "-d", "-o", "out.obj"};
      if (exitCode) arguments.insert(arguments.begin(), "--exit-code");
      arguments.insert(arguments.end(), c.specs.begin(), c.specs.end());
      const RunResult r = RunIn(dir.path(), arguments);
      EXPECT_EQ(r.output, c.output);
      EXPECT_EQ(r.status, exitCode ? c.statusWithCode : c.status);
      EXPECT_EQ(FileExists(dir.path() / "out.obj"), c.written);
      std::error_code error;
      fs::remove(dir.path() / "out.obj", error);
      EXPECT_EQ(Snapshot(dir.path()), before);
    }
  }
}

// A directory of FILE that does not exist: the temporary file cannot be made there, with the
// system's code.
TEST(OutputFile, MissingDirectoryOfTheOutput) {
  ScopedTempDir dir;
  WriteFileBytes(dir.File("a.obj"), Fixture("clang_c_debug.obj"));
  const Input input = Remember(dir.path() / "a.obj");
  const RunResult r =
      RunIn(dir.path(), {"--exit-code", "-q", "-d", "-o", "missing/x.obj", "a.obj"});
  EXPECT_EQ(r.status, 1);
  const std::regex line("Couldn't create temporary file (.*)~[0-9A-F]+\\.tmp \\[3\\]\n");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(r.output, match, line)) << r.output;
  EXPECT_EQ(fs::path(match[1].str()), dir.path() / "missing" / "") << "shown in " << match[1];
  ExpectUntouched(input);
  EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{"a.obj"});
}

#ifndef _WIN32
// Root ignores modes, so the tool runs as an unprivileged user: it may read the input but not
// write the directory of FILE, whose older file stays. The permission bits of a written FILE are
// the input's.
TEST(OutputFile, DirectoryTheUserMayNotWrite) {
  const std::string asNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  TOLVAR_REQUIRE_TOOLS("setpriv");
  TOLVAR_REQUIRE_ORACLE(Shell(asNobody + "test -x " TOLVAR_BINARY " >/dev/null 2>&1") == 0,
                        "a way to run " TOLVAR_BINARY " as user 65534");
  ScopedTempDir dir;
  ScopedTempDir results;
  fs::permissions(dir.path(), static_cast<fs::perms>(0755));
  fs::create_directory(dir.path() / "closed");
  fs::create_directory(dir.path() / "open");
  fs::permissions(dir.path() / "closed", static_cast<fs::perms>(0755));
  fs::permissions(dir.path() / "open", static_cast<fs::perms>(0777));
  WriteFileBytes(dir.File("a.obj"), Fixture("clang_c_debug.obj"));
  fs::permissions(dir.path() / "a.obj", static_cast<fs::perms>(0444));
  WriteFileBytes(dir.File("closed/out.obj"), kOlder);
  const Input input = Remember(dir.path() / "a.obj");
  const std::string output = results.File("output");
  const auto run = [&](const std::string& file) {
    const int status = Shell("cd " + dir.path().string() + " && " + asNobody + TOLVAR_BINARY +
                             " --exit-code -q -d -o " + file + " a.obj >" + output + " 2>&1");
    const Bytes text = ReadFileBytes(output);
    return std::make_pair(status, std::string(text.begin(), text.end()));
  };
  const auto [closedStatus, closedText] = run("closed/out.obj");
  EXPECT_EQ(closedStatus, 1);
  EXPECT_TRUE(
      std::regex_match(closedText, std::regex("Couldn't create temporary file .*/closed/~[0-9A-F]+"
                                              "\\.tmp \\[5\\]\n")))
      << closedText;
  EXPECT_EQ(ReadFileBytes(dir.File("closed/out.obj")), kOlder);
  EXPECT_EQ(ListDirectory(dir.path() / "closed"), std::vector<std::string>{"out.obj"});

  // A read-only input is read all the same, and its mode goes with it.
  const auto [openStatus, openText] = run("open/out.obj");
  EXPECT_EQ(openStatus, 0) << openText;
  EXPECT_EQ(openText, "Tolvar: open/out.obj written\n");
  struct stat st;
  ASSERT_EQ(::stat(dir.File("open/out.obj").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  EXPECT_EQ(st.st_uid, 65534u);
  ExpectUntouched(input);
}
#endif  // _WIN32

}  // namespace
}  // namespace tolvar::test
