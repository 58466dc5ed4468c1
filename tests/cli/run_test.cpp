// The run: usage text, the directory search, one pass per matching file, the exit status; in
// process on a real temporary directory, and once through the built binary.
#include "cli/run.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/forwarding_host.h"
#include "support/library_builder.h"
#include "support/object_builder.h"
#include "support/temp_dir.h"
#ifndef _WIN32
#include "support/child_process.h"
#include "support/tools.h"
#endif

namespace tolvar::test {
namespace {

namespace fs = std::filesystem;

const char kUsage[] =
    "Tolvar v0.9\n"
    "displays/modifies COFF object modules.\n"
    "usage: tolvar <-d -q -n -r -l> file_spec\n"
    "  -d: delete '.debug$S' section\n"
    "  -q: be quiet\n"
    "  -n: no backup of original object module\n"
    "  -r: display relocations\n"
    "  -l: display line numbers\n";

// The usage text and the lines of the options that it does not name.
std::string HelpText() {
  return std::string(kUsage) +
         "  -o FILE: write the new object to FILE, leaving the input as it is (with -d)\n"
         "  --exit-code: exit 0 if all went well, 1 if a file failed,\n"
         "               2 if the command line was bad or a file_spec matched nothing\n"
         "  @FILE: read more arguments from FILE\n"
         "  --help: display this text\n"
         "  --version: display the version\n";
}

// Not an object: its first two bytes make Machine 0x6F6E.
const char kNotAnObject[] = "not an object file, just some text\n";

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Counts the calls that look at or touch files.
class WatchingHost : public CapturingHost {
 public:
  using CapturingHost::CapturingHost;
  int fileCalls() const { return fileCalls_; }

  Result<std::unique_ptr<DirectorySearch>> StartSearch(const std::string& p) override {
    ++fileCalls_;
    return CapturingHost::StartSearch(p);
  }
  Result<FileHandle> Open(const std::string& n, OpenMode m) override {
    ++fileCalls_;
    return CapturingHost::Open(n, m);
  }
  Result<DirectoryHandle> OpenDirectory(const std::string& p) override {
    ++fileCalls_;
    return CapturingHost::OpenDirectory(p);
  }
  Result<FileHandle> OpenAt(DirectoryHandle d, const std::string& n, OpenMode m) override {
    ++fileCalls_;
    return CapturingHost::OpenAt(d, n, m);
  }
  Result<FileHandle> CreateTemporaryFileAt(DirectoryHandle d, const std::string& p,
                                           std::string* n) override {
    ++fileCalls_;
    return CapturingHost::CreateTemporaryFileAt(d, p, n);
  }
  Status LinkAt(DirectoryHandle d, const std::string& e, const std::string& n) override {
    ++fileCalls_;
    return CapturingHost::LinkAt(d, e, n);
  }
  Status ReplaceAt(DirectoryHandle d, FileHandle t, std::string* tn, const std::string& n,
                   FileHandle* held) override {
    ++fileCalls_;
    return CapturingHost::ReplaceAt(d, t, tn, n, held);
  }
  Status RenameAt(DirectoryHandle d, const std::string& f, const std::string& t) override {
    ++fileCalls_;
    return CapturingHost::RenameAt(d, f, t);
  }
  Status DeleteAt(DirectoryHandle d, const std::string& n) override {
    ++fileCalls_;
    return CapturingHost::DeleteAt(d, n);
  }

 private:
  int fileCalls_ = 0;
};

std::string Join(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& a : arguments) text += "'" + a + "' ";
  return text;
}

TEST(Run, BadCommandLinePrintsUsageAndTouchesNothing) {
  ScopedTempDir dir;
  WriteFileBytes(dir.File("a.obj"), Fixture("clang_c_debug.obj"));
  WriteFileBytes(dir.File("b.obj"), Fixture("clang_c_plain.obj"));
  fs::create_directory(dir.path() / "objs");
  WriteFileBytes(dir.File("objs/a.obj"), Fixture("clang_c_debug.obj"));
  const auto before = Snapshot(dir.path());

  const std::vector<std::vector<std::string>> kCommandLines = {
      {},
      {"-q"},
      {"-d"},
      {"-d", "-n", "-r", "-l", "-q"},
      {"-dq", "a.obj"},
      {"-x", "a.obj"},
      {"--", "a.obj"},
      {"/?", "a.obj"},
      {"-", "a.obj"},
      {"/", "a.obj"},
      {"--d", "a.obj"},
      {"-dx", "-d", "a.obj"},
      {"-d", "a.obj", "-x"},
      {"-d", "a.obj", "b.obj", "-x"},
      {"-o", "x.obj", "a.obj"},
      {"-d", "-o", "x.obj", "-o", "y.obj", "a.obj"},
      {"-d", "a.obj", "-o"},
  };
  for (const std::vector<std::string>& arguments : kCommandLines) {
    SCOPED_TRACE(Join(arguments));
    ScopedCurrentDir cwd(dir.path());
    WatchingHost host(arguments);
    EXPECT_EQ(RunTolvar(host), 1);
    EXPECT_EQ(host.output(), kUsage);
    EXPECT_EQ(host.fileCalls(), 0);
  }
  EXPECT_EQ(Snapshot(dir.path()), before);
}

// --help and -h wherever they stand, whatever else the line holds: the help text, status 0, with
// --exit-code too, and no file looked at.
TEST(Run, HelpTouchesNothing) {
  const std::vector<std::vector<std::string>> kCommandLines = {
      {"--help"},
      {"-h"},
      {"-d", "a.obj", "--help"},
      {"-x", "-o", "--help", "-h"},
      {"--exit-code", "a.obj", "b.obj", "-dq", "--help"},
  };
  for (const std::vector<std::string>& arguments : kCommandLines) {
    SCOPED_TRACE(Join(arguments));
    WatchingHost host(arguments);
    EXPECT_EQ(RunTolvar(host), 0);
    EXPECT_EQ(host.output(), HelpText());
    EXPECT_EQ(host.fileCalls(), 0);
  }
}

TEST(Run, QuietOptionInEveryForm) {
  ScopedTempDir dir;
  WriteFileBytes(dir.File("a.obj"), Fixture("clang_c_debug.obj"));
  WriteFileBytes(dir.File("bad.obj"), Text(kNotAnObject));

  const RunResult verbose = RunIn(dir.path(), {"-r", "*.obj"});
  EXPECT_NE(verbose.output.find("\nFile a.obj\n\nFileHeader: sections=7"), std::string::npos);

  // Quiet: the relocation listing and the error, nothing of the verbose listing.
  const RunResult quiet = RunIn(dir.path(), {"-q", "-r", "*.obj"});
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.output.rfind("\nrelocations for section 1\n\n", 0), 0u) << quiet.output;
  EXPECT_EQ(quiet.output.find("File "), std::string::npos);
  EXPECT_EQ(quiet.output.find("FileHeader"), std::string::npos);
  const std::string error = "bad.obj is not a 386 COFF object module\n";
  ASSERT_GE(quiet.output.size(), error.size());
  EXPECT_EQ(quiet.output.substr(quiet.output.size() - error.size()), error);

  for (const char* option : {"-Q", "/q", "/Q"}) {
    SCOPED_TRACE(option);
    const RunResult r = RunIn(dir.path(), {option, "-r", "*.obj"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, quiet.output);
    const RunResult plain = RunIn(dir.path(), {option, "a.obj"});
    EXPECT_EQ(plain.status, 1);
    EXPECT_EQ(plain.output, "");
  }
}

TEST(Run, OptionsAfterTheFileSpecificationTakeEffect) {
  ScopedTempDir dir;
  const Bytes original = Fixture("clang_c_debug.obj");
  WriteFileBytes(dir.File("a.obj"), original);

  EXPECT_EQ(RunIn(dir.path(), {"a.obj", "-q"}).output, "");
  EXPECT_EQ(RunIn(dir.path(), {"a.obj", "-q", "-r"}).output,
            RunIn(dir.path(), {"-q", "-r", "a.obj"}).output);
  EXPECT_NE(RunIn(dir.path(), {"a.obj", "-q", "-l", "-r"}).output, "");

  const RunResult rewrite = RunIn(dir.path(), {"a.obj", "-d", "-n", "-q"});
  EXPECT_EQ(rewrite.status, 1);
  EXPECT_EQ(rewrite.output, "Tolvar: a.obj modified successfully\n");
  EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{"a.obj"});
  EXPECT_LT(ReadFileBytes(dir.File("a.obj")).size(), original.size());
}

TEST(Run, NothingFound) {
  ScopedTempDir dir;
  WriteFileBytes(dir.File("a.obj"), Fixture("clang_c_plain.obj"));
  fs::create_directory(dir.path() / "objs");
  const auto before = Snapshot(dir.path());

  struct Case {
    const char* spec;
    const char* expected;
  };
  const Case kCases[] = {
      {"none.obj", "nothing found for arg 'none.obj' [2]\n"},
      {"*.xyz", "nothing found for arg '*.xyz' [2]\n"},
      {"a.ob?x", "nothing found for arg 'a.ob?x' [2]\n"},
      {"objs/a.obj", "nothing found for arg 'objs/a.obj' [2]\n"},
      {"objs/*.obj", "nothing found for arg 'objs/*.obj' [2]\n"},
      {"missing/a.obj", "nothing found for arg 'missing/a.obj' [3]\n"},
      {"missing/*.obj", "nothing found for arg 'missing/*.obj' [3]\n"},
      {"", "nothing found for arg '' [2]\n"},
  };
  for (const Case& c : kCases) {
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, {"-q"}, {"-d", "-r", "-l"}}) {
      std::vector<std::string> arguments = options;
      arguments.push_back(c.spec);
      SCOPED_TRACE(Join(arguments));
      const RunResult r = RunIn(dir.path(), arguments);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.output, c.expected);
    }
  }
  EXPECT_EQ(Snapshot(dir.path()), before);
}

TEST(Run, OnlyDirectoriesPrintNothing) {
  ScopedTempDir dir;
  fs::create_directory(dir.path() / "d1");
  fs::create_directory(dir.path() / "d2.obj");
  WriteFileBytes(dir.File("d1/a.obj"), Fixture("clang_c_debug.obj"));
  const auto before = Snapshot(dir.path());

  const std::vector<std::vector<std::string>> kCommandLines = {
      {"*"},        {"*.obj"},   {"d?"},
      {"d1"},       {"."},       {"d1/.."},
      {"d2.obj/*"}, {"-d", "*"}, {"-d", "-r", "-l", "*"},
  };
  for (const std::vector<std::string>& arguments : kCommandLines) {
    SCOPED_TRACE(Join(arguments));
    ScopedCurrentDir cwd(dir.path());
    WatchingHost host(arguments);
    EXPECT_EQ(RunTolvar(host), 1);
    EXPECT_EQ(host.output(), "");
    EXPECT_EQ(host.fileCalls(), 1);  // the search, nothing else
  }
  EXPECT_EQ(Snapshot(dir.path()), before);
}

TEST(Run, HiddenFilesAreProcessed) {
  ScopedTempDir dir;
  WriteFileBytes(dir.File(".hidden.obj"), Fixture("clang_c_debug.obj"));
  fs::create_directory(dir.path() / "sub");

  const RunResult direct = RunIn(dir.path(), {".hidden.obj"});
  EXPECT_EQ(direct.output.rfind("\nFile .hidden.obj\n\nFileHeader: sections=7", 0), 0u);
  const RunResult matched = RunIn(dir.path(), {"*"});
  EXPECT_EQ(matched.status, 1);
  EXPECT_EQ(matched.output, direct.output);

  const RunResult rewrite = RunIn(dir.path(), {"-d", "-q", "*"});
  EXPECT_EQ(rewrite.output, "Tolvar: .hidden.obj modified successfully\n");
  EXPECT_EQ(ListDirectory(dir.path()),
            (std::vector<std::string>{".hidden.BAK", ".hidden.obj", "sub"}));
}

// The matches of objs/*.obj are read, renamed and backed up inside objs, even when the current
// directory holds another file of the same name; messages show the bare name.
TEST(Run, PatternWithADirectoryPart) {
  ScopedTempDir dir;
  const Bytes object = Fixture("clang_c_debug.obj");
  fs::create_directory(dir.path() / "objs");
  WriteFileBytes(dir.File("objs/a.obj"), object);
  WriteFileBytes(dir.File("a.obj"), Text(kNotAnObject));

  const RunResult inside = RunIn(dir.path() / "objs", {"-r", "-l", "a.obj"});
  ASSERT_EQ(inside.output.rfind("\nFile a.obj\n\nFileHeader: sections=7", 0), 0u);
  for (const char* spec : {"objs/*.obj", "objs/a.obj", "objs/?.obj", "./objs/a.obj"}) {
    SCOPED_TRACE(spec);
    const RunResult r = RunIn(dir.path(), {"-r", "-l", spec});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, inside.output);
  }

  const RunResult rewrite = RunIn(dir.path(), {"-d", "objs/*.obj"});
  EXPECT_NE(rewrite.output.find("renaming a.obj to a.BAK...\n"), std::string::npos);
  EXPECT_NE(rewrite.output.find("Tolvar: a.obj modified successfully\n"), std::string::npos);
  EXPECT_EQ(rewrite.output.find("objs"), std::string::npos);
  EXPECT_EQ(ListDirectory(dir.path()), (std::vector<std::string>{"a.obj", "objs"}));
  EXPECT_EQ(ReadFileBytes(dir.File("a.obj")), Text(kNotAnObject));
  EXPECT_EQ(ListDirectory(dir.path() / "objs"), (std::vector<std::string>{"a.BAK", "a.obj"}));
  EXPECT_EQ(ReadFileBytes(dir.File("objs/a.BAK")), object);
  EXPECT_LT(ReadFileBytes(dir.File("objs/a.obj")).size(), object.size());
}

// A failing object ends only its own pass: the run goes on, and the status stays 1.
TEST(Run, ValidAndInvalidObjectsInOneRun) {
  ScopedTempDir listed;
  WriteFileBytes(listed.File("a.obj"), Fixture("clang_cpp_o1.obj"));
  const std::string listing = RunIn(listed.path(), {"a.obj"}).output;
  const std::string error = "\nFile b.obj\n\nb.obj is not a 386 COFF object module\n";

  {
    ScopedTempDir dir;
    WriteFileBytes(dir.File("a.obj"), Fixture("clang_cpp_o1.obj"));
    WriteFileBytes(dir.File("b.obj"), Text(kNotAnObject));
    const RunResult r = RunIn(dir.path(), {"*.obj"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, listing + error);
  }
  {
    ScopedTempDir dir;
    WriteFileBytes(dir.File("b.obj"), Text(kNotAnObject));
    WriteFileBytes(dir.File("c.obj"), Fixture("clang_cpp_o1.obj"));
    const RunResult r = RunIn(dir.path(), {"*.obj"});
    EXPECT_EQ(r.status, 1);
    std::string second = listing;
    second.replace(0, 12, "\nFile c.obj\n");
    ASSERT_EQ(listing.substr(0, 12), "\nFile a.obj\n");
    EXPECT_EQ(r.output, error + second);
  }
}

TEST(Run, QuietListingOfValidObjectsPrintsNothing) {
  ScopedTempDir dir;
  for (const auto& entry : fs::directory_iterator(TOLVAR_FIXTURES_DIR)) {
    if (entry.path().extension() == ".obj")
      fs::copy_file(entry.path(), dir.path() / entry.path().filename());
  }
  fs::create_directory(dir.path() / "sub");
  for (const char* spec : {"*.obj", "*"}) {
    SCOPED_TRACE(spec);
    const RunResult r = RunIn(dir.path(), {"-q", spec});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output, "");
    EXPECT_NE(RunIn(dir.path(), {spec}).output, "");
  }
}

TEST(Run, MatchesProcessedInNameOrder) {
  ScopedTempDir dir;
  for (const char* name : {"c.obj", "a.obj", "d.o", "b.obj", "ab.obj"}) {
    WriteFileBytes(dir.File(name), Text(kNotAnObject));
  }
  const RunResult r = RunIn(dir.path(), {"-q", "*.obj"});
  EXPECT_EQ(r.output,
            "a.obj is not a 386 COFF object module\n"
            "ab.obj is not a 386 COFF object module\n"
            "b.obj is not a 386 COFF object module\n"
            "c.obj is not a 386 COFF object module\n");
}

// The built binary as a child process on a pipe; the Windows builds run it under Wine from a
// test of their own.
#ifndef _WIN32
struct ProcessResult {
  int status = -1;
  std::string output;
};

// Runs the built tool in dir with standard output on a pipe and reads it to the end, or only
// its first readLimit bytes before closing the pipe, as `| head` does.
ProcessResult RunBinary(const fs::path& dir, const std::vector<std::string>& arguments,
                        std::size_t readLimit = SIZE_MAX) {
  ProcessResult result;
  int fds[2];
  if (pipe(fds) != 0) {
    ADD_FAILURE() << "pipe failed";
    return result;
  }
  const pid_t pid = StartBinary(dir, arguments, fds[1]);
  close(fds[1]);
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    close(fds[0]);
    return result;
  }
  char buffer[4096];
  while (result.output.size() < readLimit) {
    const ssize_t n =
        read(fds[0], buffer, std::min(sizeof buffer, readLimit - result.output.size()));
    if (n <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  const ChildEnd end = WaitFor(pid);
  if (!end.exited) {
    ADD_FAILURE() << "tool did not run or exit normally";
    return result;
  }
  result.status = end.status;
  return result;
}

TEST(Run, BuiltBinaryExitStatusAndPipedOutput) {
  ScopedTempDir dir;
  WriteFileBytes(dir.File("a.obj"), Fixture("clang_cpp_o0.obj"));
  WriteFileBytes(dir.File("b.obj"), Fixture("clang_many_relocs.obj"));
  const fs::path fixtures = TOLVAR_FIXTURES_DIR;

  struct Case {
    fs::path dir;
    std::vector<std::string> arguments;
    int status;
    // Output of many pipe buffers shows whether anything still held at exit is lost.
    std::size_t minOutput;
  };
  const Case kCases[] = {
      {dir.path(), {}, 1, 0},
      {dir.path(), {"-x", "a.obj"}, 1, 0},
      {dir.path(), {"none.obj"}, 0, 0},
      {fixtures, {"clang_cpp_o0.obj"}, 1, 0},
      {fixtures, {"-r", "-l", "clang_cpp_o0.obj"}, 1, 0},
      {dir.path(), {"-r", "-l", "*.obj"}, 1, 1000000},
      {dir.path(), {"-q", "-r", "*.obj"}, 1, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(Join(c.arguments));
    const ProcessResult process = RunBinary(c.dir, c.arguments);
    const RunResult inProcess = RunIn(c.dir, c.arguments);
    EXPECT_EQ(process.status, c.status);
    EXPECT_EQ(inProcess.status, c.status);
    EXPECT_EQ(process.output, inProcess.output);
    EXPECT_GE(process.output.size(), c.minOutput);
    if (c.arguments.empty()) {
      EXPECT_EQ(process.output, kUsage);
    }
  }
}

// The ways a POSIX shell names files: an unquoted pattern the shell expanded into several
// names, absolute paths, specifications of which some match nothing. Each is processed in turn;
// the status is 0 only when none matched anything.
TEST(Run, SeveralFileSpecificationsOnTheBuiltBinary) {
  ScopedTempDir dir;
  const Bytes debug = Fixture("clang_c_debug.obj");
  const Bytes plain = Fixture("clang_c_plain.obj");
  WriteFileBytes(dir.File("a.obj"), debug);
  WriteFileBytes(dir.File("b.obj"), debug);
  fs::create_directory(dir.path() / "objs");
  WriteFileBytes(dir.File("objs/c.obj"), plain);

  const std::string absoluteA = dir.File("a.obj");
  struct Case {
    const char* label;
    std::vector<std::string> arguments;
    int status;
    std::string output;
  };
  const Case kCases[] = {
      {"expanded pattern", {"-q", "a.obj", "b.obj"}, 1, ""},
      {"none match",
       {"x.obj", "-q", "y/*.obj"},
       0,
       "nothing found for arg 'x.obj' [2]\nnothing found for arg 'y/*.obj' [3]\n"},
      {"one of two matches", {"-q", "x.obj", "a.obj"}, 1, "nothing found for arg 'x.obj' [2]\n"},
      {"absolute path", {"-q", absoluteA}, 1, ""},
      {"absolute pattern and a miss",
       {dir.File("*.obj"), "-q", dir.File("none")},
       1,
       "nothing found for arg '" + dir.File("none") + "' [2]\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    const ProcessResult process = RunBinary(dir.path(), c.arguments);
    EXPECT_EQ(process.status, c.status);
    EXPECT_EQ(process.output, c.output);
  }

  // Verbose, the objects appear in the order their names were given, each banner once.
  const ProcessResult listed = RunBinary(dir.path(), {"b.obj", "objs/c.obj", "a.obj"});
  EXPECT_EQ(listed.status, 1);
  const std::size_t b = listed.output.find("\nFile b.obj\n");
  const std::size_t c = listed.output.find("\nFile c.obj\n");
  const std::size_t a = listed.output.find("\nFile a.obj\n");
  EXPECT_TRUE(b != std::string::npos && c != std::string::npos && a != std::string::npos);
  EXPECT_TRUE(b < c && c < a) << listed.output.substr(0, 400);

  // -d through an absolute path and an expanded pattern rewrites each object once.
  const ProcessResult stripped = RunBinary(dir.path(), {"-q", "-d", absoluteA, "b.obj"});
  EXPECT_EQ(stripped.status, 1);
  EXPECT_EQ(stripped.output,
            "Tolvar: a.obj modified successfully\nTolvar: b.obj modified successfully\n");
  EXPECT_EQ(ReadFileBytes(dir.File("a.BAK")), debug);
  EXPECT_EQ(ReadFileBytes(dir.File("b.BAK")), debug);
  EXPECT_LT(ReadFileBytes(dir.File("a.obj")).size(), debug.size());
}

TEST(Run, VersionAndHelp) {
  ScopedTempDir dir;
  const ProcessResult version = RunBinary(dir.path(), {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, "tolvar " TOLVAR_VERSION "\n");
  // The help text, wherever --help stands and whatever else the line holds (but as the FILE
  // of an -o), and never a file touched.
  WriteFileBytes(dir.File("a.obj"), Fixture("clang_c_debug.obj"));
  const std::vector<std::vector<std::string>> kHelpLines = {
      {"--help"},
      {"-h"},
      {"-d", "a.obj", "--help"},
      {"-h", "a.obj"},
      {"-x", "--help"},
      {"--version", "--help"},
      {"--exit-code", "-d", "a.obj", "b.obj", "-h"},
      {"-o", "x.obj", "--help", "a.obj"},
  };
  for (const std::vector<std::string>& arguments : kHelpLines) {
    SCOPED_TRACE(Join(arguments));
    const ProcessResult help = RunBinary(dir.path(), arguments);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.output, HelpText());
  }
  EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{"a.obj"});
  // --help as the FILE of an -o is a name: the line is then a rewrite into that file, or a bad
  // command line without -d.
  const ProcessResult named = RunBinary(dir.path(), {"-o", "--help", "a.obj"});
  EXPECT_EQ(named.status, 1);
  EXPECT_EQ(named.output, kUsage);
  EXPECT_EQ(RunBinary(dir.path(), {"--exit-code", "-o", "--help", "a.obj"}).status, 2);
}

// A reader that stops early must not stop a rewrite between its renames: every object is
// replaced and backed up as if the whole output had been read.
TEST(Run, ClosedOutputPipeDoesNotInterruptRewrites) {
  ScopedTempDir dir;
  const Bytes first = Fixture("clang_cpp_o0.obj");
  const Bytes second = Fixture("nasm_safeseh.obj");
  WriteFileBytes(dir.File("a.obj"), first);
  WriteFileBytes(dir.File("b.obj"), second);

  const ProcessResult process = RunBinary(dir.path(), {"-d", "-r", "-l", "*.obj"}, 64);
  EXPECT_EQ(process.status, 1);
  EXPECT_EQ(ListDirectory(dir.path()),
            (std::vector<std::string>{"a.BAK", "a.obj", "b.BAK", "b.obj"}));
  EXPECT_EQ(ReadFileBytes(dir.File("a.BAK")), first);
  EXPECT_EQ(ReadFileBytes(dir.File("b.BAK")), second);
  EXPECT_LT(ReadFileBytes(dir.File("a.obj")).size(), first.size());
  EXPECT_LT(ReadFileBytes(dir.File("b.obj")).size(), second.size());
}

// A build folder where an object and a library named after its main source, or an object and
// a DLL's export object, share a backup name: in one run or in two, in either order, every
// original survives under a name, the refused pass says why, and the status stays 1. (An export
// object has no .debug$S and is left alone.)
TEST(Run, ObjectAndLibraryOfOneBackupNameLoseNothing) {
  TOLVAR_REQUIRE_TOOLS("i686-w64-mingw32-dlltool");
  ScopedTempDir scratch;
  WriteFileBytes(scratch.File("foo.def"), Text("LIBRARY foo.dll\nEXPORTS\n  foo_add\n"));
  ASSERT_EQ(Shell("cd " + scratch.path().string() +
                  " && i686-w64-mingw32-dlltool -m i386 -d foo.def -e foo.exp"),
            0);
  const Bytes object = Fixture("clang_c_debug.obj");
  const Bytes library = Fixture("lib/code.lib");
  const Bytes exportObject = ReadFileBytes(scratch.File("foo.exp"));
  ASSERT_FALSE(exportObject.empty());

  const std::string kObjectDone = "Tolvar: foo.obj modified successfully\n";
  const std::string kLibraryDone = "Tolvar: foo.lib modified successfully\n";
  const auto refused = [](const std::string& name) {
    return "foo.BAK is not an older backup of " + name +
           "\nTolvar: binary not modified due to warnings!\n";
  };
  using Runs = std::vector<std::vector<std::string>>;
  struct Case {
    const char* label;
    std::string other;  // the file beside foo.obj
    Runs runs;
    std::string output;   // of all runs, one after the other
    bool objectBackedUp;  // foo.BAK holds foo.obj's original, else the other file's
  };
  const Case kCases[] = {
      {"object and library in one run",
       "foo.lib",
       {{"-q", "-d", "foo.obj", "foo.lib"}},
       kObjectDone + refused("foo.lib"),
       true},
      {"library and object in one run",
       "foo.lib",
       {{"-q", "-d", "foo.lib", "foo.obj"}},
       kLibraryDone + refused("foo.obj"),
       false},
      {"object, then library",
       "foo.lib",
       {{"-q", "-d", "foo.obj"}, {"-q", "-d", "foo.lib"}},
       kObjectDone + refused("foo.lib"),
       true},
      {"library, then object",
       "foo.lib",
       {{"-q", "-d", "foo.lib"}, {"-q", "-d", "foo.obj"}},
       kLibraryDone + refused("foo.obj"),
       false},
      {"object and export object in one run",
       "foo.exp",
       {{"-q", "-d", "foo.obj", "foo.exp"}},
       kObjectDone + "Tolvar: foo.exp unchanged\n",
       true},
      {"export object and object in one run",
       "foo.exp",
       {{"-q", "-d", "foo.exp", "foo.obj"}},
       "Tolvar: foo.exp unchanged\n" + kObjectDone,
       true},
      {"object, then export object",
       "foo.exp",
       {{"-q", "-d", "foo.obj"}, {"-q", "-d", "foo.exp"}},
       kObjectDone + "Tolvar: foo.exp unchanged\n",
       true},
      {"export object, then object",
       "foo.exp",
       {{"-q", "-d", "foo.exp"}, {"-q", "-d", "foo.obj"}},
       "Tolvar: foo.exp unchanged\n" + kObjectDone,
       true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    ScopedTempDir dir;
    const Bytes& other = c.other == "foo.lib" ? library : exportObject;
    WriteFileBytes(dir.File("foo.obj"), object);
    WriteFileBytes(dir.File(c.other), other);
    std::string output;
    for (const std::vector<std::string>& arguments : c.runs) {
      const ProcessResult process = RunBinary(dir.path(), arguments);
      EXPECT_EQ(process.status, 1);
      output += process.output;
    }
    EXPECT_EQ(output, c.output);
    std::vector<std::string> files = {"foo.BAK", c.other, "foo.obj"};
    std::sort(files.begin(), files.end());
    EXPECT_EQ(ListDirectory(dir.path()), files);
    // Every original under a name: the backup, or the file left as it was.
    const Bytes backup = ReadFileBytes(dir.File("foo.BAK"));
    EXPECT_TRUE(backup == (c.objectBackedUp ? object : other));
    if (c.objectBackedUp) {
      EXPECT_TRUE(ReadFileBytes(dir.File(c.other)) == other);
      EXPECT_LT(ReadFileBytes(dir.File("foo.obj")).size(), object.size());
    } else {
      EXPECT_TRUE(ReadFileBytes(dir.File("foo.obj")) == object);
      EXPECT_LT(ReadFileBytes(dir.File(c.other)).size(), other.size());
    }
  }
}

// Every shipped object without .debug$S, the shipped import library and a library of those
// objects are left byte for byte, with their modification time, by -d in quiet and verbose
// mode: no temporary file, no backup, the result line of an unchanged pass.
TEST(Run, FilesWithoutDebugSAreLeftAlone) {
  std::vector<std::pair<std::string, Bytes>> files;
  LibraryBuilder builder(LibraryForm::kLlvm);
  for (const auto& entry : fs::recursive_directory_iterator(TOLVAR_FIXTURES_DIR)) {
    if (entry.path().extension() != ".obj") continue;
    const Bytes bytes = ReadFileBytes(entry.path());
    if (CountDebugS(bytes) != 0) continue;
    const std::string name = entry.path().filename().string();
    files.emplace_back(name, bytes);
    builder.Member({name, bytes, {}});
  }
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 3u) << "clang_c_plain.obj, driver.obj, import_driver.obj";
  files.emplace_back("plain.lib", builder.Build());
  files.emplace_back("kernel32.lib", Fixture("lib/kernel32.lib"));

  const auto longAgo = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  for (const auto& [name, bytes] : files) {
    for (const bool quiet : {true, false}) {
      SCOPED_TRACE(name + (quiet ? " quiet" : " verbose"));
      ScopedTempDir dir;
      WriteFileBytes(dir.File(name), bytes);
      fs::last_write_time(dir.path() / name, longAgo);
      const RunResult r = RunIn(dir.path(), quiet ? std::vector<std::string>{"-q", "-d", name}
                                                  : std::vector<std::string>{"-d", name});
      EXPECT_EQ(r.status, 1);
      const std::string result = "Tolvar: " + name + " unchanged\n";
      ASSERT_GE(r.output.size(), result.size());
      EXPECT_EQ(r.output.substr(r.output.size() - result.size()), result) << r.output;
      EXPECT_EQ(r.output.find("modified"), std::string::npos);
      if (!quiet) {
        EXPECT_NE(r.output.find("writing section content to temporary file...\n"),
                  std::string::npos);
      }
      EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{name});
      EXPECT_TRUE(ReadFileBytes(dir.File(name)) == bytes);
      EXPECT_EQ(fs::last_write_time(dir.path() / name), longAgo);
    }
  }
}

// An interrupt during the write of a large object, with standard output going to a file: the
// file holds the banner and the listings printed before the write began, the object is as it
// was, and no temporary file is left.
TEST(Run, InterruptDuringTheWriteKeepsTheLog) {
  ScopedTempDir dir;
  ScopedTempDir logs;
  TestSection data;
  data.name = ".data";
  data.characteristics = 0xC0300040;
  data.data = Bytes(std::size_t{96} << 20, 0x5A);
  TestSection debug;
  debug.name = ".debug$S";
  debug.characteristics = 0x42100040;
  debug.data = Bytes(64, 0x11);
  const Bytes original = ObjectBuilder()
                             .Section(debug)
                             .Section(data)
                             .SectionSymbol(".debug$S", 1)
                             .SectionSymbol(".data", 2)
                             .Build();
  WriteFileBytes(dir.File("big.obj"), original);
  const std::string log = logs.File("out");
  bool interrupted = false;
  for (int attempt = 0; attempt < 10 && !interrupted; ++attempt) {
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(out, 0);
    const InterruptedRun run = InterruptWhileWriting(dir.path(), {"-d", "big.obj"}, SIGINT, out);
    ::close(out);
    if (run.whileWriting && !run.end.exited && run.end.status == SIGINT) {
      interrupted = true;
    } else {
      // The run ended before the interrupt: start again with the original.
      for (const std::string& name : ListDirectory(dir.path())) fs::remove(dir.path() / name);
      WriteFileBytes(dir.File("big.obj"), original);
    }
  }
  ASSERT_TRUE(interrupted) << "no run was interrupted while it wrote";
  const Bytes bytes = ReadFileBytes(log);
  const std::string output(bytes.begin(), bytes.end());
  EXPECT_EQ(output.rfind("\nFile big.obj\n\nFileHeader: sections=2", 0), 0u) << output;
  for (const char* line : {"section table\n", ".debug$S section deleted\n",
                           "writing symbols to temporary file...\n"}) {
    EXPECT_NE(output.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(output.find("Tolvar:"), std::string::npos);
  EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{"big.obj"});
  EXPECT_TRUE(ReadFileBytes(dir.File("big.obj")) == original);
}

#endif  // _WIN32

}  // namespace
}  // namespace tolvar::test
