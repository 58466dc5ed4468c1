// Replacing the original after -d: backup names, outcomes on disk, multi-object runs, modes.
#include "cli/replace.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/run.h"
#include "coff/format.h"
#include "support/child_process.h"
#include "support/fault_host.h"
#include "support/forwarding_host.h"
#include "support/library_builder.h"
#include "support/object_builder.h"
#include "support/oracle.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace tolvar::test {
namespace {

namespace fs = std::filesystem;

TEST(MakeBackupName, Table) {
  struct Case {
    const char* fileName;
    const char* backup;
  };
  const Case kCases[] = {
      {"foo.obj", "foo.BAK"},  {"FOO.OBJ", "FOO.BAK"},
      {"a.obj", "a.BAK"},      {"foo.asm.obj", "foo.asm.BAK"},
      {"foo.o", "foo.o_"},     {"foo.objx", "foo.objx_"},
      {".obj", ".obj_"},       {"module", "module_"},
      {"foo.BAK", "foo.BAK_"},
  };
  const std::unique_ptr<Host> host = MakeRealHost();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.fileName);
    EXPECT_EQ(MakeBackupName(*host, c.fileName), c.backup);
  }
}

// A small object with a .debug$S section; seed makes objects of the same shape differ.
Bytes SampleObject(std::uint8_t seed = 1) {
  return TextAndDebugSObject(Bytes(16, seed), Bytes(24, static_cast<std::uint8_t>(seed + 1)),
                             {{1, 4, 0x14}});
}

std::uint16_t SectionCount(const Bytes& object) {
  return object.size() < 20 ? 0 : Read16(object, 2);
}

// The object as -d leaves it: the same file, one section (the .debug$S) fewer.
void ExpectRewritten(const Bytes& actual, const Bytes& original) {
  EXPECT_NE(actual, original);
  ASSERT_GE(actual.size(), 20u);
  EXPECT_EQ(Read16(actual, 0), coff::kMachineI386);
  EXPECT_EQ(SectionCount(actual), SectionCount(original) - 1);
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

#ifndef _WIN32
unsigned ModeOf(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0u;
}
#endif

// An older backup of t.obj: an i386 object of its own, as an earlier -d over an earlier t.obj
// left it.
const Bytes kOlderBackupBytes = SampleObject(9);

enum class Content { kOriginal, kRewritten, kOlderBackup };

struct FileState {
  std::string name;
  Content content;
};

struct OutcomeCase {
  const char* name;
  std::vector<std::string> options;
  bool areaPastEnd;                     // a section's raw data lies beyond the end of the file
  std::optional<unsigned> olderBackup;  // an older t.BAK, with this mode
  std::string output;                   // the end of the output, or all of it
  bool wholeOutput;
  std::vector<FileState> files;  // everything in the directory afterwards, by name
};

const char kBackedUp[] =
    "renaming t.obj to t.BAK...\n"
    "renaming temporary file to t.obj...\n"
    "Tolvar: t.obj modified successfully\n";
const char kDeleted[] =
    "deleting t.obj...\n"
    "renaming temporary file to t.obj...\n"
    "Tolvar: t.obj modified successfully\n";
const char kRenameFailed[] =
    "couldn't rename original file\n"
    "make sure to delete file t.BAK first\n";
const char kWarnings[] = "Tolvar: binary not modified due to warnings!\n";

const OutcomeCase kOutcomeCases[] = {
    {"backup",
     {"-d"},
     false,
     std::nullopt,
     kBackedUp,
     false,
     {{"t.BAK", Content::kOriginal}, {"t.obj", Content::kRewritten}}},
    {"an older backup is replaced",
     {"-d"},
     false,
     0644,
     kBackedUp,
     false,
     {{"t.BAK", Content::kOriginal}, {"t.obj", Content::kRewritten}}},
    {"-n", {"-d", "-n"}, false, std::nullopt, kDeleted, false, {{"t.obj", Content::kRewritten}}},
    {"-n does not touch a file of the backup name",
     {"-d", "-n"},
     false,
     0444,
     kDeleted,
     false,
     {{"t.BAK", Content::kOlderBackup}, {"t.obj", Content::kRewritten}}},
    {"a read-only older backup makes the rename fail",
     {"-d"},
     false,
     0444,
     std::string("renaming t.obj to t.BAK...\n") + kRenameFailed,
     false,
     {{"t.BAK", Content::kOlderBackup}, {"t.obj", Content::kOriginal}}},
    {"a read-only older backup, quiet",
     {"-d", "-q"},
     false,
     0444,
     kRenameFailed,
     true,
     {{"t.BAK", Content::kOlderBackup}, {"t.obj", Content::kOriginal}}},
    {"warnings leave the object and the older backup",
     {"-d"},
     true,
     0644,
     kWarnings,
     false,
     {{"t.BAK", Content::kOlderBackup}, {"t.obj", Content::kOriginal}}},
    {"warnings, quiet",
     {"-d", "-q"},
     true,
     std::nullopt,
     std::string("section table read error\n") + kWarnings,
     true,
     {{"t.obj", Content::kOriginal}}},
    {"warnings with -n",
     {"-d", "-n", "-q"},
     true,
     std::nullopt,
     std::string("section table read error\n") + kWarnings,
     true,
     {{"t.obj", Content::kOriginal}}},
    {"quiet success prints one line",
     {"-d", "-q"},
     false,
     std::nullopt,
     "Tolvar: t.obj modified successfully\n",
     true,
     {{"t.BAK", Content::kOriginal}, {"t.obj", Content::kRewritten}}},
};

TEST(ReplaceOriginal, OutcomesOnDisk) {
  for (const OutcomeCase& c : kOutcomeCases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    Bytes original = SampleObject();
    if (c.areaPastEnd) {
      Patch32(&original, SectionHeaderOffset(original, 1) + 20, 0x10000);
    }
    WriteFileBytes(dir.path() / "t.obj", original);
    if (c.olderBackup) {
      WriteFileBytes(dir.path() / "t.BAK", kOlderBackupBytes);
      fs::permissions(dir.path() / "t.BAK", static_cast<fs::perms>(*c.olderBackup));
    }

    ScopedCurrentDir cwd(dir.path());
    std::vector<std::string> arguments = c.options;
    arguments.push_back("t.obj");
    const RunResult r = RunTolvarWith(arguments);
    EXPECT_EQ(r.status, 1);
    if (c.wholeOutput) {
      EXPECT_EQ(r.output, c.output);
    } else {
      EXPECT_TRUE(EndsWith(r.output, c.output)) << r.output;
    }
    if (c.areaPastEnd) {
      EXPECT_NE(r.output.find("section table read error\n"), std::string::npos) << r.output;
    }

    std::vector<std::string> names;
    for (const FileState& f : c.files) names.push_back(f.name);
    EXPECT_EQ(ListDirectory(dir.path()), names);
    for (const FileState& f : c.files) {
      SCOPED_TRACE(f.name);
      const Bytes bytes = ReadFileBytes(dir.path() / f.name);
      switch (f.content) {
        case Content::kOriginal:
          EXPECT_EQ(bytes, original);
          break;
        case Content::kRewritten:
          ExpectRewritten(bytes, original);
          break;
        case Content::kOlderBackup:
          EXPECT_EQ(bytes, kOlderBackupBytes);
          break;
      }
    }
  }
}

// The part of a run's output that belongs to one object: its banner up to the next banner.
std::string OutputOf(const std::string& output, const std::string& fileName) {
  const std::size_t start = output.find("\nFile " + fileName + "\n\n");
  if (start == std::string::npos) return "";
  const std::size_t end = output.find("\nFile ", start + 1);
  return output.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

TEST(ReplaceOriginal, SecondObjectFailingToLoadIsLeftAlone) {
  struct Case {
    const char* name;
    void (*damage)(Bytes*);
    std::string message;
  };
  const Case kCases[] = {
      {"not an i386 object", [](Bytes* b) { Patch16(b, 0, 0x8664); },
       "b.obj is not a 386 COFF object module\n"},
      {"symbol records past the end", [](Bytes* b) { Patch32(b, 12, 0x10000000); },
       "cannot read symbol table\n"},  // after the temporary file was made
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    const Bytes a = SampleObject(1);
    Bytes b = SampleObject(2);
    c.damage(&b);
    WriteFileBytes(dir.path() / "a.obj", a);
    WriteFileBytes(dir.path() / "b.obj", b);
    ScopedCurrentDir cwd(dir.path());
    const RunResult r = RunTolvarWith({"-d", "*.obj"});
    EXPECT_EQ(r.status, 1);

    // Whichever order the search delivers them in, a.obj is replaced and b.obj is not.
    EXPECT_TRUE(EndsWith(OutputOf(r.output, "a.obj"), "Tolvar: a.obj modified successfully\n"))
        << r.output;
    EXPECT_TRUE(EndsWith(OutputOf(r.output, "b.obj"), c.message)) << r.output;
    // A pass that fails leaves no temporary file behind.
    EXPECT_EQ(ListDirectory(dir.path()), (std::vector<std::string>{"a.BAK", "a.obj", "b.obj"}));
    EXPECT_EQ(ReadFileBytes(dir.path() / "a.BAK"), a);
    ExpectRewritten(ReadFileBytes(dir.path() / "a.obj"), a);
    EXPECT_EQ(ReadFileBytes(dir.path() / "b.obj"), b);
  }
}

// A second -d finds nothing to change: neither the object nor the backup of the first run (the
// original) is touched, with or without -n.
TEST(ReplaceOriginal, SecondRunLeavesObjectAndBackup) {
  for (const bool noBackup : {false, true}) {
    SCOPED_TRACE(noBackup ? "-n" : "with backup");
    ScopedTempDir dir;
    const Bytes original = SampleObject();
    WriteFileBytes(dir.path() / "t.obj", original);
    ScopedCurrentDir cwd(dir.path());
    std::vector<std::string> options = {"-d"};
    if (noBackup) options.push_back("-n");
    std::vector<std::string> quiet = options;
    quiet.push_back("-q");
    quiet.push_back("t.obj");
    ASSERT_EQ(RunTolvarWith(quiet).output, "Tolvar: t.obj modified successfully\n");
    const Bytes first = ReadFileBytes(dir.path() / "t.obj");
    ExpectRewritten(first, original);
    const auto firstTime = fs::last_write_time(dir.path() / "t.obj");
    const std::vector<std::string> files = ListDirectory(dir.path());

    EXPECT_EQ(RunTolvarWith(quiet).output, "Tolvar: t.obj unchanged\n");
    std::vector<std::string> verbose = options;
    verbose.push_back("t.obj");
    const RunResult second = RunTolvarWith(verbose);
    // The progress lines stand as in every rewrite; nothing is renamed or deleted.
    EXPECT_TRUE(EndsWith(second.output,
                         "writing symbols to temporary file...\n"
                         "\nstring table\n\n"
                         "offs        4: _mainCRTStartup\n"
                         "writing string table [14] to temporary file...\n"
                         "Tolvar: t.obj unchanged\n"))
        << second.output;
    EXPECT_EQ(second.output.find("renaming"), std::string::npos);
    EXPECT_EQ(second.output.find("deleting"), std::string::npos);
    EXPECT_EQ(ListDirectory(dir.path()), files);
    EXPECT_EQ(ReadFileBytes(dir.path() / "t.obj"), first);
    EXPECT_EQ(fs::last_write_time(dir.path() / "t.obj"), firstTime);
    if (!noBackup) {
      EXPECT_EQ(ReadFileBytes(dir.path() / "t.BAK"), original);
    }
  }
}

// An object without .debug$S that is already laid out as a rewrite lays it out stays as it is,
// and so does an older backup beside it.
TEST(ReplaceOriginal, ObjectWithoutDebugSBesideAnOlderBackup) {
  ScopedTempDir dir;
  ScopedCurrentDir cwd(dir.path());
  const Bytes original = Fixture("clang_c_debug.obj");
  WriteFileBytes(dir.path() / "t.obj", original);
  ASSERT_EQ(RunTolvarWith({"-d", "-q", "-n", "t.obj"}).output,
            "Tolvar: t.obj modified successfully\n");
  const Bytes stripped = ReadFileBytes(dir.path() / "t.obj");
  WriteFileBytes(dir.path() / "t.BAK", kOlderBackupBytes);
  for (const char* option : {"-q", "-n"}) {
    SCOPED_TRACE(option);
    EXPECT_TRUE(
        EndsWith(RunTolvarWith({"-d", option, "t.obj"}).output, "Tolvar: t.obj unchanged\n"));
    EXPECT_EQ(ListDirectory(dir.path()), (std::vector<std::string>{"t.BAK", "t.obj"}));
    EXPECT_EQ(ReadFileBytes(dir.path() / "t.obj"), stripped);
    EXPECT_EQ(ReadFileBytes(dir.path() / "t.BAK"), kOlderBackupBytes);
  }
}

// A batch that was stopped half way is run again: the objects it stripped stay with the backups
// of their originals, the others are stripped now.
TEST(ReplaceOriginal, InterruptedBatchResumed) {
  const std::vector<std::string> fixtures = {"clang_c_debug.obj", "clang_cpp_o0.obj",
                                             "clang_cpp_o1.obj",  "nasm_cv8.obj",
                                             "nasm_safeseh.obj",  "yasm_cv8.obj"};
  ScopedTempDir dir;
  ScopedTempDir scratch;
  std::vector<std::string> names;
  std::vector<Bytes> originals;
  for (std::size_t i = 0; i < fixtures.size(); ++i) {
    names.push_back(std::string(1, static_cast<char>('a' + i)) + ".obj");
    originals.push_back(ReadFileBytes(fs::path(TOLVAR_FIXTURES_DIR) / fixtures[i]));
    WriteFileBytes(dir.File(names[i]), originals[i]);
    WriteFileBytes(scratch.File(names[i]), originals[i]);
  }
  {
    ScopedCurrentDir cwd(scratch.path());
    RunTolvarWith({"-q", "-d", "-n", "*.obj"});
  }
  ScopedCurrentDir cwd(dir.path());
  // The first run got as far as b.obj.
  for (const std::string& name : {names[0], names[1]}) {
    ASSERT_EQ(RunTolvarWith({"-q", "-d", name}).output,
              "Tolvar: " + name + " modified successfully\n");
  }

  const RunResult resumed = RunTolvarWith({"-q", "-d", "*.obj"});
  EXPECT_EQ(resumed.output,
            "Tolvar: a.obj unchanged\n"
            "Tolvar: b.obj unchanged\n"
            "Tolvar: c.obj modified successfully\n"
            "Tolvar: d.obj modified successfully\n"
            "Tolvar: e.obj modified successfully\n"
            "Tolvar: f.obj modified successfully\n");
  for (std::size_t i = 0; i < fixtures.size(); ++i) {
    SCOPED_TRACE(fixtures[i]);
    const Bytes stripped = ReadFileBytes(scratch.File(names[i]));
    EXPECT_NE(stripped, originals[i]);
    EXPECT_EQ(ReadFileBytes(dir.File(names[i])), stripped);
    EXPECT_EQ(ReadFileBytes(dir.File(names[i].substr(0, 1) + ".BAK")), originals[i]);
  }
  EXPECT_EQ(ListDirectory(dir.path()).size(), 2 * fixtures.size());
}

// Two objects of one backup name in one run: the first gets the backup; the second is left as
// it is, since the backup holds the only copy of the first one's original. A later run takes the
// backup for an older one of the second object, as it is an i386 object.
TEST(ReplaceOriginal, NamesDifferingAfterTheLastFullStopShareTheBackup) {
  ScopedTempDir dir;
  const Bytes obj = SampleObject(1);
  const Bytes o32 = SampleObject(7);
  WriteFileBytes(dir.path() / "a.obj", obj);
  WriteFileBytes(dir.path() / "a.o32", o32);
  ScopedCurrentDir cwd(dir.path());
  const RunResult r = RunTolvarWith({"-d", "a.*"});

  const std::size_t objAt = r.output.find("\nFile a.obj\n");
  const std::size_t o32At = r.output.find("\nFile a.o32\n");
  ASSERT_NE(objAt, std::string::npos) << r.output;
  ASSERT_NE(o32At, std::string::npos) << r.output;
  const bool objFirst = objAt < o32At;
  const std::string first = objFirst ? "a.obj" : "a.o32";
  const std::string second = objFirst ? "a.o32" : "a.obj";
  EXPECT_TRUE(EndsWith(OutputOf(r.output, first), "renaming " + first +
                                                      " to a.BAK...\n"
                                                      "renaming temporary file to " +
                                                      first +
                                                      "...\n"
                                                      "Tolvar: " +
                                                      first + " modified successfully\n"))
      << r.output;
  EXPECT_TRUE(EndsWith(OutputOf(r.output, second), "a.BAK is not an older backup of " + second +
                                                       "\n"
                                                       "Tolvar: binary not modified due to "
                                                       "warnings!\n"))
      << r.output;
  EXPECT_EQ(ListDirectory(dir.path()), (std::vector<std::string>{"a.BAK", "a.o32", "a.obj"}));
  ExpectRewritten(ReadFileBytes(dir.path() / first), objFirst ? obj : o32);
  EXPECT_EQ(ReadFileBytes(dir.path() / second), objFirst ? o32 : obj);
  EXPECT_EQ(ReadFileBytes(dir.path() / "a.BAK"), objFirst ? obj : o32);

  // The next run: an i386 object under the backup name is an older backup.
  EXPECT_EQ(RunTolvarWith({"-d", "-q", second}).output,
            "Tolvar: " + second + " modified successfully\n");
  EXPECT_EQ(ReadFileBytes(dir.path() / "a.BAK"), objFirst ? o32 : obj);
}

// A file of the backup name that is no older backup of the kind of file rewritten stays, and so
// does the object, in quiet mode too; a library's older backup is a library.
TEST(ReplaceOriginal, NoOlderBackupIsReplaced) {
  const Bytes library =
      LibraryBuilder(LibraryForm::kLlvm).Member({"m.obj", SampleObject(3), {"_m"}}).Build();
  Bytes x64 = SampleObject(4);
  Patch16(&x64, 0, 0x8664);
  Bytes bigOptional = SampleObject(5);
  Patch16(&bigOptional, 16, 225);
  const std::string text = "int main(void) { return 0; }\n";
  struct Case {
    const char* name;
    const char* file;       // the file rewritten: an object or a library
    const Bytes* contents;  // of the file of the backup name, or nullptr for a directory
    bool replaced;
  };
  const Bytes textBytes(text.begin(), text.end());
  const Bytes empty;
  const Bytes whole = SampleObject(6);
  const Bytes shortObject(whole.begin(), whole.begin() + 19);
  const Bytes olderObject = SampleObject(8);
  const Case kCases[] = {
      {"an object's older backup", "t.obj", &olderObject, true},
      {"an editor's backup of a source", "t.obj", &textBytes, false},
      {"an empty file", "t.obj", &empty, false},
      {"a header cut short", "t.obj", &shortObject, false},
      {"an x64 object", "t.obj", &x64, false},
      {"an optional header the loader refuses", "t.obj", &bigOptional, false},
      {"a library where an object's backup would be", "t.obj", &library, false},
      {"a directory", "t.obj", nullptr, false},
      {"a library's older backup", "t.lib", &library, true},
      {"an object where a library's backup would be", "t.lib", &olderObject, false},
      {"text where a library's backup would be", "t.lib", &textBytes, false},
  };
  const Bytes debugLibrary =
      LibraryBuilder(LibraryForm::kLlvm).Member({"d.obj", SampleObject(2), {"_d"}}).Build();
  for (const Case& c : kCases) {
    for (const bool quiet : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (quiet ? " quiet" : ""));
      ScopedTempDir dir;
      const std::string file = c.file;
      const Bytes original = file == "t.lib" ? debugLibrary : SampleObject();
      WriteFileBytes(dir.path() / file, original);
      if (c.contents) {
        WriteFileBytes(dir.path() / "t.BAK", *c.contents);
      } else {
        fs::create_directory(dir.path() / "t.BAK");
      }
      ScopedCurrentDir cwd(dir.path());
      const RunResult r = RunTolvarWith(quiet ? std::vector<std::string>{"-d", "-q", file}
                                              : std::vector<std::string>{"-d", file});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(ListDirectory(dir.path()), (std::vector<std::string>{"t.BAK", file}));
      if (c.replaced) {
        EXPECT_TRUE(EndsWith(r.output, "Tolvar: " + file + " modified successfully\n")) << r.output;
        EXPECT_EQ(ReadFileBytes(dir.path() / "t.BAK"), original);
        EXPECT_NE(ReadFileBytes(dir.path() / file), original);
        continue;
      }
      EXPECT_TRUE(EndsWith(r.output, "t.BAK is not an older backup of " + file +
                                         "\nTolvar: binary not modified due to warnings!\n"))
          << r.output;
      EXPECT_EQ(r.output.find("renaming"), std::string::npos);
      EXPECT_EQ(ReadFileBytes(dir.path() / file), original);
      if (c.contents) {
        EXPECT_EQ(ReadFileBytes(dir.path() / "t.BAK"), *c.contents);
      }
    }
  }
}

TEST(ReplaceOriginal, PatternWithDirectoryBacksUpInThatDirectory) {
  ScopedTempDir dir;
  const Bytes original = SampleObject();
  fs::create_directory(dir.path() / "objs");
  WriteFileBytes(dir.path() / "objs" / "x.obj", original);
  ScopedCurrentDir cwd(dir.path());
  const RunResult r = RunTolvarWith({"-d", "objs/*.obj"});

  EXPECT_NE(r.output.find("\nFile x.obj\n\n"), std::string::npos) << r.output;
  EXPECT_TRUE(EndsWith(r.output,
                       "renaming x.obj to x.BAK...\n"
                       "renaming temporary file to x.obj...\n"
                       "Tolvar: x.obj modified successfully\n"))
      << r.output;
  EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{"objs"});
  EXPECT_EQ(ListDirectory(dir.path() / "objs"), (std::vector<std::string>{"x.BAK", "x.obj"}));
  EXPECT_EQ(ReadFileBytes(dir.path() / "objs" / "x.BAK"), original);
  ExpectRewritten(ReadFileBytes(dir.path() / "objs" / "x.obj"), original);
}

// Watches the calls that read or open a file while interrupts are held.
class HoldWatchingHost : public CapturingHost {
 public:
  using CapturingHost::CapturingHost;
  void HoldInterrupts(bool hold) override {
    held_ += hold ? 1 : -1;
    CapturingHost::HoldInterrupts(hold);
  }
  Result<std::size_t> Read(FileHandle f, void* b, std::size_t n) override {
    Note("Read");
    return CapturingHost::Read(f, b, n);
  }
  Result<std::unique_ptr<FileView>> MapFile(FileHandle f, std::uint64_t n) override {
    Note("MapFile");
    return CapturingHost::MapFile(f, n);
  }
  Result<FileHandle> OpenAt(DirectoryHandle d, const std::string& n, OpenMode m) override {
    Note("OpenAt " + n);
    return CapturingHost::OpenAt(d, n, m);
  }
  Result<FileHandle> OpenExaminedAt(DirectoryHandle d, const std::string& n,
                                    const FileIdentity& seen) override {
    Note("OpenExaminedAt " + n);
    ++examinedOpens_;
    return CapturingHost::OpenExaminedAt(d, n, seen);
  }

  const std::vector<std::string>& whileHeld() const { return whileHeld_; }
  int examinedOpens() const { return examinedOpens_; }

 private:
  void Note(const std::string& call) {
    if (held_ > 0) whileHeld_.push_back(call);
  }

  int held_ = 0;
  int examinedOpens_ = 0;
  std::vector<std::string> whileHeld_;
};

// What lies under the backup name is read before interrupts are held: while they are, nothing is
// read or opened that could make the run wait.
TEST(ReplaceOriginal, NothingIsReadWhileInterruptsAreHeld) {
  struct Case {
    const char* name;
    const char* file;
    const Bytes* backup;  // of the backup name, or nullptr for none
    std::vector<std::string> options;
    std::string last;  // the last line of the output
  };
  const Bytes text = {'n', 'o', 't', 'e', 's', '\n'};
  const Bytes library =
      LibraryBuilder(LibraryForm::kLlvm).Member({"m.obj", SampleObject(3), {"_m"}}).Build();
  const Case kCases[] = {
      {"an older backup", "t.obj", &kOlderBackupBytes, {"-d", "-q"}, "modified successfully"},
      {"no backup yet", "t.obj", nullptr, {"-d", "-q"}, "modified successfully"},
      {"-n", "t.obj", &kOlderBackupBytes, {"-d", "-q", "-n"}, "modified successfully"},
      {"no older backup", "t.obj", &text, {"-d", "-q"}, "due to warnings!"},
      {"a library's older backup", "t.lib", &library, {"-d", "-q"}, "modified successfully"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    const std::string file = c.file;
    WriteFileBytes(
        dir.File(file),
        file == "t.lib"
            ? LibraryBuilder(LibraryForm::kLlvm).Member({"d.obj", SampleObject(2), {"_d"}}).Build()
            : SampleObject());
    if (c.backup) WriteFileBytes(dir.File("t.BAK"), *c.backup);
    ScopedCurrentDir cwd(dir.path());
    std::vector<std::string> arguments = c.options;
    arguments.push_back(file);
    HoldWatchingHost host(arguments);
    RunTolvar(host);
    EXPECT_TRUE(EndsWith(host.output(), c.last + "\n")) << host.output();
    EXPECT_EQ(host.whileHeld(), std::vector<std::string>{});
    const bool examines = c.backup && c.options.size() == 2;
    EXPECT_EQ(host.examinedOpens(), examines ? 1 : 0);
  }
}

// File modes, a run as another user and signals are POSIX matters; the Win32 host has tests of
// its own for the read-only attribute and console interrupts.
#ifndef _WIN32
TEST(ReplaceOriginal, NewObjectKeepsPermissionBits) {
  struct Case {
    unsigned mode;
    bool noBackup;
  };
  const Case kCases[] = {{0640, false}, {0604, true}, {0600, false}, {0755, true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.mode) + (c.noBackup ? " -n" : ""));
    ScopedTempDir dir;
    const Bytes original = SampleObject();
    WriteFileBytes(dir.path() / "t.obj", original);
    fs::permissions(dir.path() / "t.obj", static_cast<fs::perms>(c.mode));
    ScopedCurrentDir cwd(dir.path());
    std::vector<std::string> arguments = {"-d", "-q", "t.obj"};
    if (c.noBackup) arguments.insert(arguments.begin(), "-n");
    EXPECT_EQ(RunTolvarWith(arguments).output, "Tolvar: t.obj modified successfully\n");
    ExpectRewritten(ReadFileBytes(dir.path() / "t.obj"), original);
    EXPECT_EQ(ModeOf(dir.path() / "t.obj"), c.mode);
    if (!c.noBackup) {
      EXPECT_EQ(ModeOf(dir.path() / "t.BAK"), c.mode);
    }
  }
}

struct Owner {
  unsigned user = 0;
  unsigned group = 0;
  friend bool operator==(const Owner&, const Owner&) = default;
};

Owner OwnerOf(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {~0u, ~0u};
  return {static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid)};
}

void PrintTo(const Owner& owner, std::ostream* out) { *out << owner.user << ":" << owner.group; }

// Root rewriting another user's objects leaves them that user's, the backup as well, with or
// without -n.
TEST(ReplaceOriginal, RootKeepsTheOwnerAndGroup) {
  TOLVAR_REQUIRE_ORACLE(::geteuid() == 0, "running as root");
  for (const bool noBackup : {false, true}) {
    SCOPED_TRACE(noBackup ? "-n" : "with backup");
    ScopedTempDir dir;
    const Bytes original = SampleObject();
    WriteFileBytes(dir.path() / "t.obj", original);
    ASSERT_EQ(::chown(dir.File("t.obj").c_str(), 65534, 65534), 0);
    fs::permissions(dir.path() / "t.obj", static_cast<fs::perms>(0640));
    ScopedCurrentDir cwd(dir.path());
    std::vector<std::string> arguments = {"-d", "-q", "t.obj"};
    if (noBackup) arguments.insert(arguments.begin(), "-n");
    EXPECT_EQ(RunTolvarWith(arguments).output, "Tolvar: t.obj modified successfully\n");
    ExpectRewritten(ReadFileBytes(dir.path() / "t.obj"), original);
    EXPECT_EQ(OwnerOf(dir.path() / "t.obj"), (Owner{65534, 65534}));
    EXPECT_EQ(ModeOf(dir.path() / "t.obj"), 0640u);
    if (!noBackup) {
      EXPECT_EQ(OwnerOf(dir.path() / "t.BAK"), (Owner{65534, 65534}));
    }
  }
}

// A user who may not give the new object the object's group (it belongs to another group) gets
// an object of its own group, without the set-group-id bit; one who belongs to the group keeps
// it.
TEST(ReplaceOriginal, UserKeepsTheGroupItBelongsTo) {
  TOLVAR_REQUIRE_ORACLE(::geteuid() == 0, "running as root");
  TOLVAR_REQUIRE_TOOLS("setpriv");
  struct Case {
    const char* name;
    const char* groups;  // the user's supplementary groups
    unsigned mode;
    Owner after;
  };
  const Case kCases[] = {
      {"member of the group", "--groups=100", 0664, {65534, 100}},
      {"not a member", "--clear-groups", 0664, {65534, 65534}},
      {"not a member, set-group-id", "--clear-groups", 02775, {65534, 65534}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    ScopedTempDir results;
    fs::permissions(dir.path(), fs::perms::all);
    const Bytes original = SampleObject();
    WriteFileBytes(dir.path() / "t.obj", original);
    ASSERT_EQ(::chown(dir.File("t.obj").c_str(), 65534, 100), 0);
    ASSERT_EQ(::chmod(dir.File("t.obj").c_str(), static_cast<mode_t>(c.mode)), 0);
    const fs::path output = results.path() / "output";
    const int status =
        Shell("cd " + dir.path().string() + " && setpriv --reuid=65534 --regid=65534 " + c.groups +
              " " + TOLVAR_BINARY " -q -d t.obj >" + output.string() + " 2>&1");
    EXPECT_EQ(status, 1);
    const Bytes text = ReadFileBytes(output);
    EXPECT_EQ(std::string(text.begin(), text.end()), "Tolvar: t.obj modified successfully\n");
    ExpectRewritten(ReadFileBytes(dir.path() / "t.obj"), original);
    EXPECT_EQ(OwnerOf(dir.path() / "t.obj"), c.after);
    EXPECT_EQ(ModeOf(dir.path() / "t.obj"), c.mode & 0777u);
    EXPECT_EQ(ReadFileBytes(dir.path() / "t.BAK"), original);
  }
}

// An owner change that the system refuses leaves the new object with the process's owner; the
// rewrite goes on and the object is replaced whole.
TEST(ReplaceOriginal, RefusedOwnerChangeStillReplacesTheObjectWhole) {
  ScopedTempDir dir;
  const Bytes original = SampleObject();
  WriteFileBytes(dir.path() / "t.obj", original);
  ScopedCurrentDir cwd(dir.path());
  std::uint64_t ownerCall = 0;
  Bytes clean;
  {
    FaultHost host({"-d", "-q", "t.obj"});
    ASSERT_EQ(RunTolvar(host), 1);
    for (std::size_t i = 0; i < host.log().size(); ++i) {
      if (host.log()[i].service == Service::kCopyOwner) ownerCall = i + 1;
    }
    clean = ReadFileBytes(dir.path() / "t.obj");
  }
  ASSERT_NE(ownerCall, 0u) << "the pass never sets the owner";
  fs::remove(dir.path() / "t.BAK");
  WriteFileBytes(dir.path() / "t.obj", original);

  FaultHost host({"-d", "-q", "t.obj"});
  host.Arm(Fault{ownerCall, FaultKind::kFail, ErrorCode::kAccessDenied});
  EXPECT_EQ(RunTolvar(host), 1);
  EXPECT_TRUE(host.struck());
  EXPECT_EQ(host.output(), "Tolvar: t.obj modified successfully\n");
  EXPECT_EQ(ListDirectory(dir.path()), (std::vector<std::string>{"t.BAK", "t.obj"}));
  EXPECT_EQ(ReadFileBytes(dir.path() / "t.obj"), clean);
  EXPECT_EQ(ReadFileBytes(dir.path() / "t.BAK"), original);
}

// The run's own backups are known by their identity, not by the path that led to them: with a
// symbolic link to the directory, the second object of one backup name is left as it is, and both
// originals survive.
TEST(ReplaceOriginal, BackupsOfThisRunAreKnownByIdentity) {
  ScopedTempDir dir;
  fs::create_directory(dir.path() / "dir");
  fs::create_directory_symlink("dir", dir.path() / "link");
  const Bytes obj = SampleObject(1);
  const Bytes o32 = SampleObject(7);
  WriteFileBytes(dir.File("dir/foo.obj"), obj);
  WriteFileBytes(dir.File("dir/foo.o32"), o32);
  ScopedCurrentDir cwd(dir.path());
  const RunResult r = RunTolvarWith({"-d", "-q", "dir/foo.obj", "link/foo.o32"});
  EXPECT_EQ(r.output,
            "Tolvar: foo.obj modified successfully\n"
            "foo.BAK is not an older backup of foo.o32\n"
            "Tolvar: binary not modified due to warnings!\n");
  EXPECT_EQ(ListDirectory(dir.path() / "dir"),
            (std::vector<std::string>{"foo.BAK", "foo.o32", "foo.obj"}));
  EXPECT_EQ(ReadFileBytes(dir.File("dir/foo.BAK")), obj);
  EXPECT_EQ(ReadFileBytes(dir.File("dir/foo.o32")), o32);
  ExpectRewritten(ReadFileBytes(dir.File("dir/foo.obj")), obj);
}

// Root ignores file modes, so the tool itself runs as an unprivileged user.
TEST(ReplaceOriginal, ReadOnlyObjectCannotBeOpenedForRewriting) {
  const std::string asNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  TOLVAR_REQUIRE_TOOLS("setpriv");
  TOLVAR_REQUIRE_ORACLE(Shell(asNobody + "test -x " TOLVAR_BINARY " >/dev/null 2>&1") == 0,
                        "a way to run " TOLVAR_BINARY " as user 65534");

  ScopedTempDir dir;
  ScopedTempDir results;
  fs::permissions(dir.path(), fs::perms::all);
  const Bytes original = SampleObject();
  WriteFileBytes(dir.path() / "t.obj", original);
  fs::permissions(dir.path() / "t.obj", static_cast<fs::perms>(0444));
  const fs::path output = results.path() / "output";

  const int status = Shell("cd " + dir.path().string() + " && " + asNobody + TOLVAR_BINARY +
                           " -d t.obj >" + output.string() + " 2>&1");
  EXPECT_EQ(status, 1);
  const Bytes text = ReadFileBytes(output);
  EXPECT_EQ(std::string(text.begin(), text.end()),
            "\nFile t.obj\n\ncannot open file t.obj [5]\naccess denied\n");
  EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{"t.obj"});
  EXPECT_EQ(ReadFileBytes(dir.path() / "t.obj"), original);
}

// An interrupt that arrives while the object is being replaced ends the process only once the
// new object has the object's name; the object's name is never left empty.
TEST(ReplaceOriginal, InterruptWaitsUntilTheObjectIsReplaced) {
  const Bytes original = Fixture("clang_c_debug.obj");
  for (const bool noBackup : {false, true}) {
    SCOPED_TRACE(noBackup ? "-n" : "with backup");
    ScopedTempDir dir;
    WriteFileBytes(dir.File("t.obj"), original);
    std::vector<std::string> arguments = {"-q", "-d", "t.obj"};
    if (noBackup) arguments.insert(arguments.begin(), "-n");
    // An interrupt at the first rename, as a Ctrl-C at the worst moment would send it.
    SignallingHost host(arguments, SignallingHost::At::kFirstNameChange, SIGINT);
    const ChildEnd end = RunTolvarInChild(host, dir.path());
    ASSERT_FALSE(end.exited) << "the interrupt was lost";
    EXPECT_EQ(end.status, SIGINT);

    const Bytes now = ReadFileBytes(dir.File("t.obj"));
    EXPECT_FALSE(now.empty());
    EXPECT_LT(now.size(), original.size());  // the rewritten object, without .debug$S
    const std::vector<std::string> expected =
        noBackup ? std::vector<std::string>{"t.obj"} : std::vector<std::string>{"t.BAK", "t.obj"};
    EXPECT_EQ(ListDirectory(dir.path()), expected);
    if (!noBackup) {
      EXPECT_EQ(ReadFileBytes(dir.File("t.BAK")), original);
    }
  }
}

#endif  // _WIN32

}  // namespace
}  // namespace tolvar::test
