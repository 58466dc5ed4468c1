// --exit-code: the status a build can trust, over whole runs: 0 when every match was handled as
// asked, 1 when a pass failed, was refused or left its object as it was, 2 for a bad command
// line or a file_spec that matched nothing; and without the option, the status as it always was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/run.h"
#include "support/fault_host.h"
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

std::string Join(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& a : arguments) text += "'" + a + "' ";
  return text;
}

// An object that -d refuses: its .text has a relocation to the section symbol of .debug$S.
Bytes RefusedObject() { return TextAndDebugSObject(Bytes(16, 0x90), Bytes(8, 0), {{0, 2}}); }

// A directory of every kind of match: an object with .debug$S, one without, one that -d
// refuses, a file that is no object, a library with .debug$S in its members, a library with a
// member that does not decode, and a directory.
void MakeScene(const fs::path& dir) {
  WriteFileBytes(dir / "good.obj", Fixture("clang_c_debug.obj"));
  WriteFileBytes(dir / "plain.obj", Fixture("clang_c_plain.obj"));
  WriteFileBytes(dir / "refused.obj", RefusedObject());
  const std::string text = "not an object file\n";
  WriteFileBytes(dir / "text.obj", Bytes(text.begin(), text.end()));
  WriteFileBytes(dir / "code.lib", Fixture("lib/code.lib"));
  Bytes cut = SmallObject("_cut");
  cut.resize(30);  // inside the section table
  WriteFileBytes(dir / "cut.lib", LibraryBuilder(LibraryForm::kLlvm)
                                      .Member({"good.obj", SmallObject("_good"), {"_good"}})
                                      .Member({"cut.obj", cut, {"_cut"}})
                                      .Build());
  fs::create_directory(dir / "sub.obj");
}

TEST(ExitCode, StatusOfWholeRuns) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;  // --exit-code is added at the front, and at the end
    int status;                          // with --exit-code
    int statusWithout;                   // the same line without it
  };
  const Case kCases[] = {
      {"objects listed", {"good.obj", "plain.obj"}, 0, 1},
      {"a library listed", {"-r", "-l", "code.lib"}, 0, 1},
      {"a library with a bad member, listed", {"-q", "code.lib", "cut.lib"}, 1, 1},
      {"a library with a bad member, with -d", {"-q", "-d", "cut.lib"}, 1, 1},
      {"a file that is no object, listed", {"good.obj", "text.obj"}, 1, 1},
      {"objects modified", {"-q", "-d", "good.obj", "code.lib"}, 0, 1},
      {"an object unchanged", {"-d", "plain.obj"}, 0, 1},
      {"modified and unchanged", {"-q", "-d", "-n", "good.obj", "plain.obj"}, 0, 1},
      {"one refused among several", {"-q", "-d", "good.obj", "refused.obj", "plain.obj"}, 1, 1},
      {"one refused, in verbose mode", {"-d", "refused.obj"}, 1, 1},
      {"a refused object listed only", {"refused.obj"}, 0, 1},
      {"a pattern over every kind", {"-q", "-d", "*.obj"}, 1, 1},
      {"a file that is no object, with -d", {"-q", "-d", "text.obj"}, 1, 1},
      {"nothing matched", {"none.obj"}, 2, 0},
      {"nothing matched in a missing directory", {"-d", "missing/*.obj"}, 2, 0},
      {"one of two matched nothing", {"-q", "good.obj", "none.obj"}, 2, 1},
      {"nothing matched and a pass refused", {"-q", "-d", "refused.obj", "none.obj"}, 2, 1},
      {"only a directory matched", {"sub.obj"}, 2, 1},
      {"only directories matched", {"-d", "sub*"}, 2, 1},
      {"a directory and files matched", {"-q", "s*", "good.obj"}, 2, 1},
      {"a bad command line", {"-x", "good.obj"}, 2, 1},
      {"no file_spec", {"-d", "-q"}, 2, 1},
      {"-o without -d", {"-o", "out.obj", "good.obj"}, 2, 1},
      {"-o twice", {"-d", "-o", "a.obj", "-o", "b.obj", "good.obj"}, 2, 1},
      {"-o written", {"-q", "-d", "-o", "out.obj", "good.obj"}, 0, 1},
      {"-o written where nothing is removed", {"-q", "-d", "-o", "out.obj", "plain.obj"}, 0, 1},
      {"-o refused", {"-q", "-d", "-o", "out.obj", "refused.obj"}, 1, 1},
      {"-o onto the input", {"-q", "-d", "-o", "good.obj", "good.obj"}, 1, 1},
      {"-o of several matches", {"-q", "-d", "-o", "out.obj", "*.lib"}, 2, 1},
      {"-o of nothing", {"-q", "-d", "-o", "out.obj", "none.obj"}, 2, 0},
      {"--help", {"--help", "-x"}, 0, 0},
      {"--version", {"--version"}, 0, 0},
  };
  for (const Case& c : kCases) {
    for (const bool atFront : {true, false}) {
      std::vector<std::string> arguments = c.arguments;
      arguments.insert(atFront ? arguments.begin() : arguments.end(), "--exit-code");
      SCOPED_TRACE(std::string(c.name) + ": " + Join(arguments));
      ScopedTempDir dir;
      MakeScene(dir.path());
      ScopedCurrentDir cwd(dir.path());
      const RunResult r = RunTolvarWith(arguments);
      EXPECT_EQ(r.status, c.status) << r.output;

      // Without the option: today's status, and the same output and files.
      ScopedTempDir plain;
      MakeScene(plain.path());
      ScopedCurrentDir plainCwd(plain.path());
      const RunResult without = RunTolvarWith(c.arguments);
      EXPECT_EQ(without.status, c.statusWithout) << without.output;
      EXPECT_EQ(without.output, r.output);
      EXPECT_EQ(ListDirectory(plain.path()), ListDirectory(dir.path()));
    }
  }
}

// The status of a pass whose write, or whose replacement, fails: the object stays, and the run
// says 1.
TEST(ExitCode, AFailedWriteOrRenameIsAFailedPass) {
  const Bytes original = Fixture("clang_c_debug.obj");
  const std::vector<std::string> arguments = {"--exit-code", "-q", "-d", "t.obj", "plain.obj"};
  std::vector<Call> log;
  {
    ScopedTempDir dir;
    WriteFileBytes(dir.File("t.obj"), original);
    WriteFileBytes(dir.File("plain.obj"), Fixture("clang_c_plain.obj"));
    ScopedCurrentDir cwd(dir.path());
    FaultHost clean(arguments);
    EXPECT_EQ(RunTolvar(clean), 0);
    EXPECT_EQ(clean.output(), "Tolvar: t.obj modified successfully\nTolvar: plain.obj unchanged\n");
    log = clean.log();
  }
  struct Case {
    const char* name;
    Service service;
    int nth;              // the call of that service that fails, from 1
    std::uint32_t error;  // how it fails (0: as the fault host would have it)
    const char* line;     // a line of the output
    std::vector<std::string> files;
  };
  const Case kCases[] = {
      {"write",
       Service::kWriteGather,
       1,
       0,
       "Couldn't write temporary file ",
       {"plain.obj", "t.obj"}},
      {"backup name of the object",
       Service::kLinkAt,
       1,
       ErrorCode::kAccessDenied,
       "couldn't rename original file\n",
       {"plain.obj", "t.obj"}},
      // The backup name is taken again, and the object stays as it was.
      {"replacement of the object",
       Service::kReplaceAt,
       1,
       0,
       "couldn't rename original file\n",
       {"plain.obj", "t.obj"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto first = log.begin();
    for (int k = 0; k < c.nth && first != log.end(); ++k) {
      if (k != 0) ++first;
      first = std::find_if(first, log.end(),
                           [&c](const Call& call) { return call.service == c.service; });
    }
    ASSERT_NE(first, log.end());
    ScopedTempDir dir;
    WriteFileBytes(dir.File("t.obj"), original);
    WriteFileBytes(dir.File("plain.obj"), Fixture("clang_c_plain.obj"));
    ScopedCurrentDir cwd(dir.path());
    FaultHost host(arguments);
    host.Arm(Fault{static_cast<std::uint64_t>(first - log.begin()) + 1, FaultKind::kFail, c.error});
    EXPECT_EQ(RunTolvar(host), 1) << host.output();
    EXPECT_TRUE(host.struck());
    EXPECT_NE(host.output().find(c.line), std::string::npos) << host.output();
    std::vector<std::string> files = ListDirectory(dir.path());
    for (std::string& name : files) {
      if (name.front() == '~') name = "~";
    }
    EXPECT_EQ(files, c.files);
    EXPECT_EQ(ReadFileBytes(dir.File(c.files[1] == "t.BAK" ? "t.BAK" : "t.obj")), original);
  }
}

#ifndef _WIN32
// The built binary as an unprivileged user in a directory it may not write: the object may be
// written, but no temporary file can be made beside it; the statuses as the table has them.
TEST(ExitCode, UnprivilegedRunThatCannotWriteItsDirectory) {
  const std::string asNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  TOLVAR_REQUIRE_TOOLS("setpriv");
  TOLVAR_REQUIRE_ORACLE(Shell(asNobody + "test -x " TOLVAR_BINARY " >/dev/null 2>&1") == 0,
                        "a way to run " TOLVAR_BINARY " as user 65534");
  ScopedTempDir dir;
  ScopedTempDir results;
  const Bytes original = Fixture("clang_c_debug.obj");
  WriteFileBytes(dir.File("t.obj"), original);
  fs::permissions(dir.path() / "t.obj", static_cast<fs::perms>(0666));
  fs::permissions(dir.path(), static_cast<fs::perms>(0755));
  const std::string output = results.File("output");
  struct Case {
    std::string options;
    int status;
  };
  const Case kCases[] = {
      {"--exit-code -q -d", 1},
      {"-q -d", 1},
      {"--exit-code -q", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.options);
    const int status = Shell("cd " + dir.path().string() + " && " + asNobody + TOLVAR_BINARY + " " +
                             c.options + " t.obj >" + output + " 2>&1");
    EXPECT_EQ(status, c.status);
    const Bytes text = ReadFileBytes(output);
    const std::string printed(text.begin(), text.end());
    if (c.options.find("-d") != std::string::npos) {
      EXPECT_EQ(printed.rfind("Couldn't create temporary file ", 0), 0u) << printed;
      EXPECT_NE(printed.find(" [5]\n"), std::string::npos) << printed;
    } else {
      EXPECT_EQ(printed, "");
    }
    EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{"t.obj"});
    EXPECT_EQ(ReadFileBytes(dir.File("t.obj")), original);
  }
}
#endif  // _WIN32

}  // namespace
}  // namespace tolvar::test
