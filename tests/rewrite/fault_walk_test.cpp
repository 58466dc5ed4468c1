// Walks rewrites of real objects through every single failing host call, every short transfer
// and every moment the process could die, and checks after each that no object was lost and
// none was replaced by a broken one; also that a corrupted temporary file never replaces the
// object and that -n flushes the new object before it deletes the original.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/run.h"
#include "support/child_process.h"
#include "support/fault_host.h"
#include "support/library_builder.h"
#include "support/temp_dir.h"

namespace tolvar::test {
namespace {

namespace fs = std::filesystem;

struct Scenario {
  const char* name;
  const char* fixture;  // an object, or a library (in lib/), below the fixtures' directory
  bool noBackup;
  bool olderBackup;           // an older backup of the same kind is there before the run
  Bytes (*make)() = nullptr;  // the file's bytes, where they are not the fixture's
  bool noLinks = false;       // the file system refuses hard links (the fault host says 50)
};

// An import library of the Microsoft form: import records around an object with .debug$S.
Bytes ImportLibrary() {
  return LibraryBuilder(LibraryForm::kMicrosoft)
      .Member({"kernel32.dll",
               ShortImportMember("_ExitProcess@4", "kernel32.dll"),
               {"__imp__ExitProcess@4", "_ExitProcess@4"}})
      .Member({"start.obj", SmallObject("_start"), {"_start"}})
      .Member({"kernel32.dll",
               ShortImportMember("_GetTickCount@0", "kernel32.dll"),
               {"__imp__GetTickCount@0", "_GetTickCount@0"}})
      .Build();
}

constexpr Scenario kScenarios[] = {
    {"CDebug", "clang_c_debug.obj", false, false},
    {"CDebugOlderBackup", "clang_c_debug.obj", false, true},
    {"CDebugNoBackup", "clang_c_debug.obj", true, false},
    {"CDebugNoBackupOlderBackup", "clang_c_debug.obj", true, true},
    {"CppO1", "clang_cpp_o1.obj", false, false},
    {"CppO1OlderBackup", "clang_cpp_o1.obj", false, true},
    {"CppO1NoBackup", "clang_cpp_o1.obj", true, false},
    {"CppO1NoBackupOlderBackup", "clang_cpp_o1.obj", true, true},
    {"NasmSafeseh", "nasm_safeseh.obj", false, false},
    {"NasmSafesehOlderBackup", "nasm_safeseh.obj", false, true},
    {"NasmSafesehNoBackup", "nasm_safeseh.obj", true, false},
    {"NasmSafesehNoBackupOlderBackup", "nasm_safeseh.obj", true, true},
    {"CodeLib", "lib/code.lib", false, false},
    {"CodeLibOlderBackup", "lib/code.lib", false, true},
    {"CodeLibNoBackup", "lib/code.lib", true, false},
    {"CodeLibNoBackupOlderBackup", "lib/code.lib", true, true},
    // The big object form, alone and among regular members.
    {"CppO1BigForm", "objcopy_bigobj_cpp_o1.obj", false, false},
    {"CppO1BigFormNoBackup", "objcopy_bigobj_cpp_o1.obj", true, false},
    {"MixedLib", "lib/mixed.lib", false, false},
    {"ImportLib", "import.lib", false, false, ImportLibrary},
    {"ImportLibOlderBackup", "import.lib", false, true, ImportLibrary},
    {"ImportLibNoBackup", "import.lib", true, false, ImportLibrary},
    // Where hard links are refused, the object takes its backup name before the new object takes
    // the object's.
    {"CDebugNoLinks", "clang_c_debug.obj", false, false, nullptr, true},
    {"CDebugNoLinksOlderBackup", "clang_c_debug.obj", false, true, nullptr, true},
    {"CodeLibNoLinksOlderBackup", "lib/code.lib", false, true, nullptr, true},
    // Its large areas go file to file.
    {"ManyRelocs", "clang_many_relocs.obj", false, false},
    {"ManyRelocsNoBackup", "clang_many_relocs.obj", true, false},
};

// The name the scenario's file has in its workspace.
std::string FileOf(const Scenario& scenario) {
  return fs::path(scenario.fixture).filename().string();
}

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

bool IsLibrary(const Scenario& scenario) {
  return fs::path(scenario.fixture).extension() == ".lib";
}

// The scenario's file as the run starts.
Bytes OriginalOf(const Scenario& scenario) {
  if (scenario.make != nullptr) return scenario.make();
  return Fixture(scenario.fixture);
}

// An older backup of the scenario's file: another file of its kind, as an earlier -d over an
// earlier version left it.
Bytes OlderBackupOf(const Scenario& scenario) {
  return Fixture(IsLibrary(scenario) ? "lib/kernel32.lib" : "clang_c_plain.obj");
}

// The services that put bytes into the temporary file.
bool WritesBytes(Service service) {
  return service == Service::kWrite || service == Service::kWriteGather ||
         service == Service::kCopyFromFile;
}

std::string BackupNameOf(const std::string& name) {
  return name.substr(0, name.size() - 4) + ".BAK";
}

bool IsTemporaryName(const std::string& name) {
  return name.size() > 5 && name.front() == '~' && name.compare(name.size() - 4, 4, ".tmp") == 0;
}

// The full name that messages give a file of the workspace (the current directory).
std::string ShownName(const std::string& bareName) {
  return (fs::current_path() / bareName).string();
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Hex(std::uint32_t value) {
  std::ostringstream out;
  out << std::uppercase << std::hex << value;
  return out.str();
}

std::vector<std::string> ArgumentsFor(const Scenario& scenario, const std::string& extra = {}) {
  std::vector<std::string> arguments = {"-d"};
  if (scenario.noBackup) arguments.push_back("-n");
  if (!extra.empty()) arguments.push_back(extra);
  arguments.push_back(FileOf(scenario));
  return arguments;
}

// The fault host of a scenario's run, armed with fault.
std::unique_ptr<FaultHost> HostFor(const Scenario& scenario,
                                   const std::vector<std::string>& arguments,
                                   const Fault& fault = {}) {
  auto host = std::make_unique<FaultHost>(arguments);
  if (scenario.noLinks) host->RefuseLinks();
  host->Arm(fault);
  return host;
}

std::string Describe(const Call& call, std::uint64_t number) {
  std::string text = "call " + std::to_string(number) + " " + ServiceName(call.service);
  if (!call.name.empty()) text += " " + fs::path(call.name).filename().string();
  if (!call.target.empty()) text += " -> " + call.target;
  if (call.size != 0) text += " (" + std::to_string(call.size) + " bytes)";
  return text;
}

std::string Join(const std::vector<std::string>& problems) {
  std::string text;
  for (const std::string& problem : problems) text += "\n  " + problem;
  return text;
}

// A clean run of a scenario: the files it starts from (read once, for every run of the walk),
// its output, its numbered calls and the new object it leaves.
struct CleanRun {
  Bytes original;
  std::optional<Bytes> older;  // the older backup, in a scenario that has one
  Bytes fresh;
  std::string output;
  std::set<std::string> lines;
  std::vector<Call> log;
};

// A fresh directory holding the scenario's object (and older backup) as the clean run starts
// from them, current while it lives.
class Workspace {
 public:
  Workspace(const Scenario& scenario, const CleanRun& clean) : cwd_(dir_.path()) {
    WriteFileBytes(dir_.path() / FileOf(scenario), clean.original);
    if (clean.older) WriteFileBytes(dir_.path() / BackupNameOf(FileOf(scenario)), *clean.older);
  }
  const fs::path& path() const { return dir_.path(); }

 private:
  ScopedTempDir dir_;
  ScopedCurrentDir cwd_;
};

// What lies in a workspace after a run.
struct Disk {
  std::optional<Bytes> object;
  std::optional<Bytes> backup;
  std::map<std::string, Bytes> temps;  // by bare name
  std::vector<std::string> others;
};

Disk Look(const Workspace& workspace, const std::string& objectName) {
  Disk disk;
  for (const std::string& name : ListDirectory(workspace.path())) {
    const Bytes bytes = ReadFileBytes(workspace.path() / name);
    if (name == objectName) {
      disk.object = bytes;
    } else if (name == BackupNameOf(objectName)) {
      disk.backup = bytes;
    } else if (IsTemporaryName(name)) {
      disk.temps[name] = bytes;
    } else {
      disk.others.push_back(name);
    }
  }
  return disk;
}

// The call numbered call (from 1) in log; call numbers are 64-bit, indices may be 32.
const Call& Numbered(const std::vector<Call>& log, std::uint64_t call) {
  return log[static_cast<std::size_t>(call - 1)];
}

CleanRun RunClean(const Scenario& scenario, const std::vector<std::string>& arguments) {
  CleanRun clean;
  clean.original = OriginalOf(scenario);
  if (scenario.olderBackup) clean.older = OlderBackupOf(scenario);
  Workspace workspace(scenario, clean);
  const std::unique_ptr<FaultHost> made = HostFor(scenario, arguments);
  FaultHost& host = *made;
  EXPECT_EQ(RunTolvar(host), 1);
  clean.output = host.output();
  const std::vector<std::string> lines = SplitLines(clean.output);
  clean.lines.insert(lines.begin(), lines.end());
  clean.log = host.log();
  const Disk disk = Look(workspace, FileOf(scenario));
  EXPECT_TRUE(disk.object && *disk.object != clean.original) << "the clean run changed nothing";
  if (disk.object) clean.fresh = *disk.object;
  EXPECT_FALSE(lines.empty());
  if (!lines.empty()) {
    EXPECT_EQ(lines.back(), std::string("Tolvar: ") + FileOf(scenario) + " modified successfully");
  }
  return clean;
}

// Problems with the files after a run that may have ended at any moment: the original must
// survive under the object's or the backup name, and the object's name must hold the original or
// the complete new object, never nothing. Only where the file system refuses hard links is the
// object's name empty for a moment, as the object takes its backup name before the new object
// takes its name: then the original must be under the backup name.
std::vector<std::string> CheckDisk(const Scenario& scenario, const CleanRun& clean,
                                   const Disk& disk) {
  std::vector<std::string> problems;
  const std::optional<Bytes>& older = clean.older;
  bool freshInTemp = false;
  for (const auto& [name, bytes] : disk.temps) freshInTemp = freshInTemp || bytes == clean.fresh;

  for (const std::string& name : disk.others) problems.push_back("unexpected file " + name);
  if (disk.object && *disk.object != clean.original && *disk.object != clean.fresh) {
    problems.push_back("the object's name holds neither the original nor the new object");
  }
  if (scenario.noBackup) {
    if (disk.backup != older) problems.push_back("-n touched the backup name");
  } else if (disk.backup && disk.backup != older && *disk.backup != clean.original) {
    problems.push_back("the backup name holds something else");
  }
  // With -n the original may go only once the new object is complete on disk.
  const bool originalSafe = disk.object == clean.original || disk.backup == clean.original ||
                            (scenario.noBackup && disk.object == clean.fresh);
  if (!originalSafe) problems.push_back("the original is lost");
  if (!disk.object) {
    if (!scenario.noLinks) {
      problems.push_back("the object's name is empty");
    } else if (disk.backup != clean.original && !freshInTemp) {
      problems.push_back("the object's name is empty and the original is not under the backup");
    }
  }
  if (!scenario.noBackup && disk.object == clean.fresh && disk.backup != clean.original) {
    problems.push_back("the object was replaced but the backup is not the original");
  }
  return problems;
}

// Every line that a failure may print.
const std::regex kFailureLine(
    "cannot open file (\\S+) \\[([0-9A-F]+)\\]|access denied|(\\S+) is not a valid object module|"
    "Error reading optional Header|GetFullPathName\\((\\S+)\\) failed \\[([0-9A-F]+)\\]|"
    "Couldn't create temporary file (\\S+) \\[([0-9A-F]+)\\]|Couldn't read section table|"
    "Couldn't write temporary file (\\S+) \\[([0-9A-F]+)\\]|"
    "Couldn't set permissions of temporary file (\\S+) \\[([0-9A-F]+)\\]|"
    "Couldn't flush temporary file (\\S+) \\[([0-9A-F]+)\\]|"
    "cannot read symbol table|cannot read string table|memory error|section table read error|"
    "verification of temporary file failed|Tolvar: binary not modified due to warnings!|"
    "couldn't rename original file|make sure to delete file (\\S+) first|"
    "couldn't delete original file|renaming temporary file (\\S+) failed|"
    "(\\S+) changed while being processed|(\\S+) is not an older backup of (\\S+)");
// The lines a pass that left the object as it was may end with.
const std::regex kUntouchedLastLine(
    "cannot open file \\S+ \\[[0-9A-F]+\\]|access denied|\\S+ is not a valid object module|"
    "Error reading optional Header|GetFullPathName\\(\\S+\\) failed \\[[0-9A-F]+\\]|"
    "Couldn't create temporary file \\S+ \\[[0-9A-F]+\\]|Couldn't read section table|"
    "cannot read symbol table|cannot read string table|memory error|"
    "Tolvar: binary not modified due to warnings!|make sure to delete file \\S+ first|"
    "couldn't delete original file");
const std::regex kErrorCode("\\[([0-9A-F]+)\\]$");
const std::regex kNamedLine(
    "cannot open file (\\S+) .*|(\\S+) is not a valid object module|GetFullPathName\\((\\S+)\\).*");
const std::regex kTempRenameFailed("renaming temporary file (\\S+) failed");

// The failure lines a fault at call must print, where they follow from the call alone: every
// failing or short write to the temporary file (named tempName), a failing path, name, create,
// permission or flush call and every failing open, examination, link, rename, replacement or
// delete. Reads, seeks, sizes and memory are checked by the general rules only.
std::optional<std::vector<std::string>> ExpectedFailureLines(const Scenario& scenario,
                                                             const Call& call, std::uint32_t error,
                                                             const std::string& tempName) {
  const std::string objectName = FileOf(scenario);
  const std::string backupName = BackupNameOf(objectName);
  const std::string code = " [" + Hex(error) + "]";
  const std::vector<std::string> kNotModified = {"Tolvar: binary not modified due to warnings!"};
  const std::vector<std::string> kNotRenamed = {
      "couldn't rename original file", "make sure to delete file " + backupName + " first"};
  switch (call.service) {
    case Service::kWrite:
    case Service::kWriteGather:
    case Service::kCopyFromFile:
      return std::vector<std::string>{"Couldn't write temporary file " + tempName + code,
                                      kNotModified[0]};
    case Service::kCopyPermissions:
      return std::vector<std::string>{
          "Couldn't set permissions of temporary file " + tempName + code, kNotModified[0]};
    case Service::kFlush:
      return std::vector<std::string>{"Couldn't flush temporary file " + tempName + code,
                                      kNotModified[0]};
    // A new object that cannot have the object's owner gets the process's; the run goes on.
    case Service::kCopyOwner:
      return std::vector<std::string>{};
    case Service::kMapFile:
      // The bytes are read instead, and the run goes on as if nothing had happened.
      return std::vector<std::string>{};
    case Service::kFullPath:
      return std::vector<std::string>{"GetFullPathName(" + objectName + ") failed" + code};
    // Without the identity of the object read, or of what its name refers to now, the object
    // cannot be shown to be the one read, so it is left alone.
    case Service::kIdentifyFile:
    case Service::kIdentifyAt:
      return std::vector<std::string>{objectName + " changed while being processed",
                                      kNotModified[0]};
    // The name last tried, in the directory the messages show.
    case Service::kCreateTemporaryFileAt:
      return std::vector<std::string>{"Couldn't create temporary file " + ShownName(call.name) +
                                      code};
    case Service::kOpenDirectory:
      if (error == ErrorCode::kAccessDenied) {
        return std::vector<std::string>{"cannot open file " + objectName + code, "access denied"};
      }
      return std::vector<std::string>{"cannot open file " + objectName + code};
    case Service::kOpenAt:
      return std::vector<std::string>{"cannot open file " + objectName + code};
    // A file of the backup name that cannot be looked at or read is not shown to be an older
    // backup.
    case Service::kExamineAt:
    case Service::kOpenExaminedAt:
      return std::vector<std::string>{backupName + " is not an older backup of " + objectName,
                                      kNotModified[0]};
    // The object stays under its name: a link that fails for another reason than a file system
    // without links, a rename to the backup name where links are refused, and the replacement.
    case Service::kLinkAt:
      return error == ErrorCode::kNotSupported ? std::vector<std::string>{} : kNotRenamed;
    case Service::kRenameAt:
      return kNotRenamed;
    case Service::kReplaceAt:
      if (scenario.noBackup) return std::vector<std::string>{"couldn't delete original file"};
      return kNotRenamed;
    case Service::kDeleteAt:
      if (call.name == objectName) return std::vector<std::string>{"couldn't delete original file"};
      // The older backup stays, so the object cannot take its name; without one nothing changes.
      if (call.name == backupName) {
        return scenario.olderBackup ? kNotRenamed : std::vector<std::string>{};
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// Problems with the output and the files of a run that a fault struck but that ran to its end:
// a replacement is reported exactly as in a clean run; anything else is reported with the
// messages for it, naming the injected error code, and leaves the files those messages describe.
std::vector<std::string> CheckFinishedRun(const Scenario& scenario, const CleanRun& clean,
                                          const Disk& disk, const std::string& output,
                                          std::optional<std::uint32_t> error,
                                          const std::optional<std::vector<std::string>>& expected) {
  std::vector<std::string> problems = CheckDisk(scenario, clean, disk);
  const std::string objectName = FileOf(scenario);
  const std::vector<std::string> lines = SplitLines(output);
  const std::string last = lines.empty() ? std::string() : lines.back();

  std::vector<std::string> failureLines;
  for (const std::string& line : lines) {
    if (clean.lines.count(line) != 0) continue;
    std::smatch match;
    if (!std::regex_match(line, kFailureLine)) {
      problems.push_back("unexpected line: " + line);
      continue;
    }
    failureLines.push_back(line);
    if (std::regex_search(line, match, kErrorCode) && (!error || match[1] != Hex(*error))) {
      problems.push_back("wrong error code in: " + line);
    }
    if (std::regex_match(line, match, kNamedLine)) {
      const std::string named = match[1].matched   ? match[1]
                                : match[2].matched ? match[2]
                                                   : match[3];
      if (named != objectName) problems.push_back("wrong name in: " + line);
    }
  }
  if (expected && failureLines != *expected) {
    problems.push_back("failure lines differ from" +
                       (expected->empty() ? std::string(" none") : Join(*expected)));
  }
  auto printed = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  const bool warned =
      printed("section table read error") || printed("verification of temporary file failed");
  if (warned && last != "Tolvar: binary not modified due to warnings!") {
    problems.push_back("a warning did not end with the not-modified line");
  }
  if (printed("couldn't rename original file") &&
      last != "make sure to delete file " + BackupNameOf(objectName) + " first") {
    problems.push_back("the rename failure does not name the backup last");
  }

  const bool reportedSuccess = output.find(std::string("Tolvar: ") + objectName +
                                           " modified successfully\n") != std::string::npos;
  if (reportedSuccess != (disk.object == clean.fresh)) {
    problems.push_back(reportedSuccess ? "success reported but the object is not the new one"
                                       : "the object was replaced without the success line");
  }
  if (disk.object == clean.fresh) {
    if (output != clean.output)
      problems.push_back("a replacement printed other lines than a clean run");
    if (!disk.temps.empty()) problems.push_back("a temporary file is left after the replacement");
  } else if (disk.object == clean.original) {
    if (failureLines.empty()) problems.push_back("the object stayed and nothing said why");
    if (!std::regex_match(last, kUntouchedLastLine)) problems.push_back("last line: " + last);
    // Whether the pass failed or met warnings, its temporary file is gone.
    for (const auto& [name, bytes] : disk.temps) problems.push_back("temporary file left: " + name);
  } else if (!disk.object) {
    std::smatch match;
    if (!std::regex_match(last, match, kTempRenameFailed)) {
      problems.push_back("the object's name is empty, last line: " + last);
    } else {
      const std::string temp = fs::path(match[1].str()).filename().string();
      const auto found = disk.temps.find(temp);
      if (found == disk.temps.end() || found->second != clean.fresh || disk.temps.size() != 1) {
        problems.push_back("the temporary file named does not hold the new object alone");
      }
    }
  }
  return problems;
}

struct Totals {
  std::uint64_t faultPoints = 0;
  std::uint64_t shortPoints = 0;
  std::uint64_t killPoints = 0;
  std::uint64_t failingPoints = 0;
  std::map<std::string, std::uint64_t> faultsByService;
};

class FaultWalk : public ::testing::TestWithParam<Scenario> {
 protected:
  static void TearDownTestSuite() {
    std::cout << "[ fault walk ] in all: " << totals_.faultPoints << " fault points, "
              << totals_.shortPoints << " short-transfer points, " << totals_.killPoints
              << " kill points; " << totals_.failingPoints << " failing\n";
    std::cout << "[ fault walk ] failed calls by service:";
    for (const auto& [service, count] : totals_.faultsByService)
      std::cout << " " << service << " " << count;
    std::cout << "\n";
  }

  // Runs the scenario with fault at call number, to its end, and checks what it left.
  void RunFinished(const Scenario& scenario, const CleanRun& clean, const Fault& fault) {
    Workspace workspace(scenario, clean);
    const std::unique_ptr<FaultHost> made = HostFor(scenario, ArgumentsFor(scenario), fault);
    FaultHost& host = *made;
    const int status = RunTolvar(host);
    const Call& planned = Numbered(clean.log, fault.call);
    std::vector<std::string> problems;
    if (status != 1) problems.push_back("exit status " + std::to_string(status));
    if (!host.struck() || Numbered(host.log(), fault.call).service != planned.service) {
      problems.push_back("the run did not make the same calls as the clean run");
    }
    std::string tempName;
    for (const Call& call : host.log()) {
      if (call.service == Service::kCreateTemporaryFileAt) tempName = ShownName(call.name);
    }
    std::optional<std::uint32_t> error;
    std::optional<std::vector<std::string>> expected;
    if (fault.kind == FaultKind::kFail) {
      error = fault.error != 0 ? fault.error : DefaultError(planned.service);
      expected = ExpectedFailureLines(scenario, Numbered(host.log(), fault.call), *error, tempName);
    } else if (WritesBytes(planned.service)) {
      // A write that takes fewer bytes than it was given is reported as a full disk.
      error = ErrorCode::kDiskFull;
      expected = ExpectedFailureLines(scenario, planned, *error, tempName);
    } else if (planned.service == Service::kMapFile) {
      expected = ExpectedFailureLines(scenario, planned, 0, tempName);
    }
    const std::vector<std::string> more = CheckFinishedRun(
        scenario, clean, Look(workspace, FileOf(scenario)), host.output(), error, expected);
    problems.insert(problems.end(), more.begin(), more.end());
    if (!problems.empty()) {
      ++totals_.failingPoints;
      ADD_FAILURE() << (fault.kind == FaultKind::kFail ? "failing " : "short ")
                    << Describe(planned, fault.call) << Join(problems) << "\noutput tail:\n"
                    << host.output().substr(host.output().size() -
                                            std::min<std::size_t>(host.output().size(), 400));
    }
  }

  static Totals totals_;
};

Totals FaultWalk::totals_;

TEST_P(FaultWalk, EveryFailingCallLeavesTheObjectWhole) {
  const Scenario& scenario = GetParam();
  const CleanRun clean = RunClean(scenario, ArgumentsFor(scenario));
  ASSERT_FALSE(clean.fresh.empty());
  for (std::uint64_t call = 1; call <= clean.log.size(); ++call) {
    RunFinished(scenario, clean, Fault{call, FaultKind::kFail});
    ++totals_.faultsByService[ServiceName(Numbered(clean.log, call).service)];
  }
  totals_.faultPoints += clean.log.size();
  std::cout << "[ fault walk ] " << scenario.name << ": " << clean.log.size() << " fault points\n";
  RecordProperty("fault_points", static_cast<int>(clean.log.size()));
}

// A file of the pass that another program holds for longer than the host waits for it (a
// scanner, on Win32): every open, link, rename, replacement and deletion that fails with a
// sharing violation leaves the object whole and says so with today's lines.
TEST_P(FaultWalk, EveryFileHeldTooLongLeavesTheObjectWhole) {
  const Scenario& scenario = GetParam();
  const CleanRun clean = RunClean(scenario, ArgumentsFor(scenario));
  ASSERT_FALSE(clean.fresh.empty());
  int points = 0;
  for (std::uint64_t call = 1; call <= clean.log.size(); ++call) {
    switch (Numbered(clean.log, call).service) {
      case Service::kOpenAt:
      case Service::kOpenExaminedAt:
      case Service::kLinkAt:
      case Service::kRenameAt:
      case Service::kReplaceAt:
      case Service::kDeleteAt:
        RunFinished(scenario, clean, Fault{call, FaultKind::kFail, ErrorCode::kSharingViolation});
        ++points;
        break;
      default:
        break;
    }
  }
  EXPECT_GT(points, 0);
}

TEST_P(FaultWalk, EveryShortTransferLeavesTheObjectWhole) {
  const Scenario& scenario = GetParam();
  const CleanRun clean = RunClean(scenario, ArgumentsFor(scenario));
  ASSERT_FALSE(clean.fresh.empty());
  int points = 0;
  for (std::uint64_t call = 1; call <= clean.log.size(); ++call) {
    const Service service = Numbered(clean.log, call).service;
    if (service != Service::kRead && service != Service::kMapFile && !WritesBytes(service)) {
      continue;
    }
    RunFinished(scenario, clean, Fault{call, FaultKind::kShort});
    ++points;
  }
  EXPECT_GT(points, 0);
  totals_.shortPoints += static_cast<std::uint64_t>(points);
  std::cout << "[ fault walk ] " << scenario.name << ": " << points << " short-transfer points\n";
  RecordProperty("short_points", points);
}

// Needs fork(): a POSIX-only test.
#ifndef _WIN32
// Whether the file system of dir makes unnamed temporary files (O_TMPFILE), which go with the
// process however it ends.
bool UnnamedTemporaryFilesIn(const fs::path& dir) {
#ifdef O_TMPFILE
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
#else
  return false;
#endif
}

// The process ends before each call, after the last one, and in the middle of each write; the
// files must be sound at every such moment, and where the temporary file has no name until it
// takes the object's, no temporary file is left.
TEST_P(FaultWalk, EveryKillPointLeavesTheObjectWhole) {
  const Scenario& scenario = GetParam();
  const CleanRun clean = RunClean(scenario, ArgumentsFor(scenario));
  ASSERT_FALSE(clean.fresh.empty());
  bool unnamed = false;
  {
    ScopedTempDir probe;
    unnamed = UnnamedTemporaryFilesIn(probe.path());
  }
  std::vector<Fault> kills;
  for (std::uint64_t call = 1; call <= clean.log.size() + 1; ++call) {
    kills.push_back(Fault{call, FaultKind::kExit});
    if (call <= clean.log.size() && WritesBytes(Numbered(clean.log, call).service)) {
      kills.push_back(Fault{call, FaultKind::kExitAfterPart});
    }
  }
  for (const Fault& kill : kills) {
    Workspace workspace(scenario, clean);
    const std::unique_ptr<FaultHost> host = HostFor(scenario, ArgumentsFor(scenario), kill);
    const ChildEnd end = RunTolvarInChild(*host);
    const bool completes = kill.call > clean.log.size();
    const Disk disk = Look(workspace, FileOf(scenario));
    std::vector<std::string> problems = CheckDisk(scenario, clean, disk);
    if (unnamed) {
      for (const auto& [name, bytes] : disk.temps) {
        problems.push_back("temporary file left: " + name);
      }
    }
    if (!end.exited || end.status != (completes ? kCompletedStatus : kKilledStatus)) {
      problems.push_back("the child ended with " + std::string(end.exited ? "status " : "signal ") +
                         std::to_string(end.status));
    }
    if (!problems.empty()) {
      ++totals_.failingPoints;
      ADD_FAILURE() << (kill.kind == FaultKind::kExit ? "killed before " : "killed inside ")
                    << (completes ? std::string("the end")
                                  : Describe(Numbered(clean.log, kill.call), kill.call))
                    << Join(problems);
    }
  }
  totals_.killPoints += kills.size();
  std::cout << "[ fault walk ] " << scenario.name << ": " << kills.size() << " kill points\n";
  RecordProperty("kill_points", static_cast<int>(kills.size()));
}
#endif  // _WIN32

INSTANTIATE_TEST_SUITE_P(Fixtures, FaultWalk, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& param) {
                           return std::string(param.param.name);
                         });

// Every byte of every write to the temporary file, corrupted on its way to the disk while the
// write reports success, and every write cut short silently: the read-back must catch each one
// before the object is touched. Every byte of the new file is written once, from its start, so
// no later write can put a corrupted byte right.
TEST(Verification, CorruptedTemporaryFileNeverReplacesTheObject) {
  const std::string kCaught =
      "verification of temporary file failed\nTolvar: binary not modified due to warnings!\n";
  const Scenario kCases[] = {
      {"NasmSafeseh", "nasm_safeseh.obj", false, true},
      {"CDebugNoBackup", "clang_c_debug.obj", true, false},
      {"CppO1", "clang_cpp_o1.obj", false, false},
      {"ManyRelocs", "clang_many_relocs.obj", false, false},
      {"CodeLib", "lib/code.lib", false, true},
      {"ImportLibNoBackup", "import.lib", true, false, ImportLibrary},
      // Where hard links are refused, the object takes its backup name before the new object takes
      // the object's.
      {"CDebugNoLinks", "clang_c_debug.obj", false, false, nullptr, true},
      {"CDebugNoLinksOlderBackup", "clang_c_debug.obj", false, true, nullptr, true},
      {"CodeLibNoLinksOlderBackup", "lib/code.lib", false, true, nullptr, true},
      {"GnuLineNumbers", "gas_lines.obj", false, false},
  };
  for (const Scenario& scenario : kCases) {
    SCOPED_TRACE(scenario.name);
    const CleanRun clean = RunClean(scenario, ArgumentsFor(scenario, "-q"));
    const std::string kReplaced =
        std::string("Tolvar: ") + FileOf(scenario) + " modified successfully\n";
    // What a library prints about its members before the result (they are no i386 objects).
    const std::string prefix = clean.output.substr(0, clean.output.size() - kReplaced.size());
    const std::optional<Bytes>& older = clean.older;
    constexpr std::size_t kLarge = 64 * 1024;
    const bool large = clean.original.size() > kLarge;
    // A library's small writes are sampled as well: each run rewrites all its members.
    const bool library = IsLibrary(scenario);
    std::vector<Fault> faults;
    for (std::uint64_t call = 1; call <= clean.log.size(); ++call) {
      const Call& write = Numbered(clean.log, call);
      if (!WritesBytes(write.service)) continue;
      // Every byte of every write of a small object, every fifth of a library's. Of the large
      // object, every seventh byte of a gathered write and, of an area copied file to file, its
      // first and last byte and one in every 16 KiB: a copied area is compared as a whole,
      // wherever the byte lies in it.
      const std::size_t stride = !large                                    ? (library ? 5 : 1)
                                 : write.service == Service::kCopyFromFile ? kLarge / 4
                                                                           : 7;
      for (std::size_t at = 0; at < write.size; at += stride) {
        faults.push_back(Fault{call, FaultKind::kFlipByte, 0, at, 0});
      }
      if (stride != 1) faults.push_back(Fault{call, FaultKind::kFlipByte, 0, write.size - 1, 0});
      for (std::size_t keep : {std::size_t{0}, write.size / 2, write.size - 1}) {
        faults.push_back(Fault{call, FaultKind::kSilentShort, 0, 0, keep});
      }
    }
    ASSERT_GT(faults.size(), std::min<std::size_t>(clean.fresh.size() / (library ? 5 : 1), 300));
    for (const Fault& fault : faults) {
      Workspace workspace(scenario, clean);
      const std::unique_ptr<FaultHost> made =
          HostFor(scenario, ArgumentsFor(scenario, "-q"), fault);
      FaultHost& host = *made;
      RunTolvar(host);
      const Disk disk = Look(workspace, FileOf(scenario));
      const bool untouched = host.output() == prefix + kCaught && disk.object == clean.original &&
                             disk.backup == older;
      if (!untouched || !disk.temps.empty() || !disk.others.empty()) {
        ADD_FAILURE() << Describe(Numbered(clean.log, fault.call), fault.call)
                      << (fault.kind == FaultKind::kFlipByte
                              ? " byte " + std::to_string(fault.byteIndex) + " flipped"
                              : " keeping " + std::to_string(fault.keep) + " bytes")
                      << ", output:\n"
                      << host.output();
      }
    }
    std::cout << "[ verification ] " << scenario.name << ": " << faults.size()
              << " corrupted writes\n";
  }
}

// Whether call deletes the object name names, or puts another file in its place.
bool TakesTheOriginal(const Call& call, const std::string& name) {
  return (call.service == Service::kDeleteAt && call.name == name) ||
         (call.service == Service::kReplaceAt && call.target == name);
}

// With -n the original goes before the new object takes its name, so the new object's data must
// reach the disk first: the temporary file is flushed after its last write and before the
// delete, and a flush that fails keeps the original and says why.
TEST(NoBackup, TemporaryFileIsFlushedBeforeTheOriginalIsDeleted) {
  for (const char* fixture :
       {"clang_c_debug.obj", "clang_cpp_o1.obj", "nasm_safeseh.obj", "clang_many_relocs.obj"}) {
    SCOPED_TRACE(fixture);
    const Scenario scenario{"", fixture, true, false};
    const CleanRun clean = RunClean(scenario, ArgumentsFor(scenario, "-q"));

    std::string tempName;
    std::set<FileHandle> tempHandles;
    std::optional<std::size_t> lastWrite;
    std::optional<std::size_t> flush;
    std::optional<std::size_t> deletion;
    for (std::size_t i = 0; i < clean.log.size(); ++i) {
      const Call& call = clean.log[i];
      if (call.service == Service::kCreateTemporaryFileAt) {
        tempName = call.name;
        tempHandles.insert(call.file);
      }
      const bool onTemp = tempHandles.count(call.file) != 0;
      if (WritesBytes(call.service) && onTemp) lastWrite = i;
      if (call.service == Service::kFlush && onTemp) flush = i;
      if (!deletion && TakesTheOriginal(call, fixture)) deletion = i;
    }
    ASSERT_TRUE(lastWrite && deletion);
    ASSERT_TRUE(flush) << "the temporary file is never flushed";
    EXPECT_LT(*lastWrite, *flush);
    EXPECT_LT(*flush, *deletion);

    Workspace workspace(scenario, clean);
    FaultHost host(ArgumentsFor(scenario, "-q"));
    host.Arm(Fault{*flush + 1, FaultKind::kFail});
    RunTolvar(host);
    std::string failedTemp;
    for (const Call& call : host.log()) {
      if (call.service == Service::kCreateTemporaryFileAt) failedTemp = ShownName(call.name);
    }
    EXPECT_EQ(host.output(), "Couldn't flush temporary file " + failedTemp + " [" +
                                 Hex(DefaultError(Service::kFlush)) +
                                 "]\nTolvar: binary not modified due to warnings!\n");
    const Disk disk = Look(workspace, fixture);
    EXPECT_EQ(disk.object, clean.original);
    EXPECT_TRUE(disk.temps.empty());
    for (const Call& call : host.log()) {
      EXPECT_FALSE(TakesTheOriginal(call, fixture))
          << "the original was deleted after the flush failed";
    }
  }
}

// The walks above reach every way the bytes travel: the object mapped, made bytes and small
// areas gathered, large areas copied file to file, the temporary file mapped for the check, and
// the windowed reads of the copied areas.
TEST(FaultWalkCoverage, CleanRunsUseEveryTransferService) {
  const Scenario scenario = kScenarios[std::size(kScenarios) - 2];
  ASSERT_STREQ(scenario.fixture, "clang_many_relocs.obj");
  const CleanRun clean = RunClean(scenario, ArgumentsFor(scenario, "-q"));
  std::map<Service, int> uses;
  for (const Call& call : clean.log) ++uses[call.service];
  EXPECT_EQ(uses[Service::kMapFile], 2) << "the object and the temporary file";
  EXPECT_GE(uses[Service::kWriteGather], 1);
  EXPECT_EQ(uses[Service::kCopyFromFile], 1)
      << ".data's contents and its relocations, back to back in the object: one area";
  EXPECT_GE(uses[Service::kRead], 2) << "the copied areas read back in windows";
  EXPECT_EQ(uses[Service::kWrite], 0);
  // The large areas never pass through memory: what is gathered is the rest of the new object,
  // and no buffer is larger than the window the copied areas are compared in.
  std::uint64_t gathered = 0;
  std::uint64_t copied = 0;
  for (const Call& call : clean.log) {
    if (call.service == Service::kWriteGather) gathered += call.size;
    if (call.service == Service::kCopyFromFile) copied += call.size;
    if (call.service == Service::kAllocate) {
      EXPECT_LE(call.size, std::size_t{1} << 20);
    }
  }
  EXPECT_EQ(gathered + copied, clean.fresh.size());
  EXPECT_LT(gathered, clean.fresh.size() / 10);
}

// The calls of a clean run that change names in the pass's directory, in order, as
// "service name -> target".
std::vector<std::string> NameChanges(const CleanRun& clean) {
  std::vector<std::string> changes;
  for (const Call& call : clean.log) {
    switch (call.service) {
      case Service::kDeleteAt:
      case Service::kLinkAt:
      case Service::kRenameAt:
        changes.push_back(std::string(ServiceName(call.service)) + " " + call.name +
                          (call.target.empty() ? "" : " -> " + call.target));
        break;
      case Service::kReplaceAt:
        changes.push_back(std::string("ReplaceAt temporary file -> ") + call.target);
        break;
      default:
        break;
    }
  }
  return changes;
}

// The new object takes the object's name in one step: with a backup after the object got its
// backup name as a second name (an older backup deleted first), with -n at once; only where links
// are refused does the object take its backup name first.
TEST(FaultWalkCoverage, CleanRunsGiveTheNameInOneStep) {
  struct Case {
    Scenario scenario;
    std::vector<std::string> changes;
  };
  const Case kCases[] = {
      {{"", "nasm_safeseh.obj", false, false},
       {"DeleteAt nasm_safeseh.BAK", "LinkAt nasm_safeseh.obj -> nasm_safeseh.BAK",
        "ReplaceAt temporary file -> nasm_safeseh.obj"}},
      {{"", "nasm_safeseh.obj", false, true},
       {"DeleteAt nasm_safeseh.BAK", "LinkAt nasm_safeseh.obj -> nasm_safeseh.BAK",
        "ReplaceAt temporary file -> nasm_safeseh.obj"}},
      {{"", "nasm_safeseh.obj", true, true}, {"ReplaceAt temporary file -> nasm_safeseh.obj"}},
      {{"", "lib/code.lib", false, false, nullptr, true},
       {"DeleteAt code.BAK", "LinkAt code.lib -> code.BAK", "RenameAt code.lib -> code.BAK",
        "ReplaceAt temporary file -> code.lib"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.scenario.fixture) + (c.scenario.noBackup ? " -n" : "") +
                 (c.scenario.noLinks ? ", no links" : ""));
    const CleanRun clean = RunClean(c.scenario, ArgumentsFor(c.scenario, "-q"));
    EXPECT_EQ(NameChanges(clean), c.changes);
  }
}

// -o under the fault host: the input in a directory of its own (in/), FILE in another (out/), with
// or without an older FILE. Every failing call, every short transfer and every kill point leaves
// the input as it was, FILE either as it was (or missing, where there was none) or the whole new
// file, and no temporary file in either directory; only a run that says it wrote FILE did.
struct OutputScenario {
  const char* name;
  const char* fixture;
  bool older;  // an older FILE is there before the run
};

const OutputScenario kOutputScenarios[] = {
    {"CDebug", "clang_c_debug.obj", false},
    {"CDebugOverOlder", "clang_c_debug.obj", true},
    {"PlainOverOlder", "clang_c_plain.obj", true},
    {"CodeLibOverOlder", "lib/code.lib", true},
    {"ManyRelocsOverOlder", "clang_many_relocs.obj", true},
};

void PrintTo(const OutputScenario& scenario, std::ostream* out) { *out << scenario.name; }

const Bytes kOlderOutput = {'o', 'l', 'd', 'e', 'r', ' ', 'o', 'u', 't', 'p', 'u', 't'};

class OutputFaultWalk : public ::testing::TestWithParam<OutputScenario> {
 protected:
  std::string File() const { return fs::path(GetParam().fixture).filename().string(); }
  std::vector<std::string> Arguments() const {
    return {"-q", "-d", "-o", "out/" + File(), "in/" + File()};
  }
  // A fresh workspace, current while it lives.
  struct Space {
    ScopedTempDir dir;
    ScopedCurrentDir cwd{dir.path()};
  };
  std::unique_ptr<Space> Prepare() const {
    auto space = std::make_unique<Space>();
    fs::create_directory(space->dir.path() / "in");
    fs::create_directory(space->dir.path() / "out");
    WriteFileBytes(space->dir.path() / "in" / File(), Fixture(GetParam().fixture));
    if (GetParam().older) WriteFileBytes(space->dir.path() / "out" / File(), kOlderOutput);
    return space;
  }
  // Problems with what a run left; written: whether it said it wrote FILE.
  std::vector<std::string> Check(const Space& space, const Bytes& fresh, bool written,
                                 bool mayLeaveTemporary) const {
    std::vector<std::string> problems;
    const fs::path& dir = space.dir.path();
    if (ListDirectory(dir / "in") != std::vector<std::string>{File()} ||
        ReadFileBytes(dir / "in" / File()) != Fixture(GetParam().fixture)) {
      problems.push_back("the input changed");
    }
    for (const std::string& name : ListDirectory(dir / "out")) {
      if (name != File() && !(mayLeaveTemporary && IsTemporaryName(name))) {
        problems.push_back("left in out/: " + name);
      }
    }
    const std::optional<Bytes> output =
        FileExists(dir / "out" / File()) ? std::optional<Bytes>(ReadFileBytes(dir / "out" / File()))
                                         : std::nullopt;
    const std::optional<Bytes> before =
        GetParam().older ? std::optional<Bytes>(kOlderOutput) : std::nullopt;
    if (output != before && output != fresh)
      problems.push_back("FILE is neither as it was nor new");
    if (written != (output == fresh)) {
      problems.push_back(written ? "said written, but FILE is not the new file"
                                 : "FILE is the new file, but the run did not say so");
    }
    return problems;
  }
};

TEST_P(OutputFaultWalk, EveryFailingCallAndShortTransferLeavesInputAndOlderFile) {
  Bytes fresh;
  std::vector<Call> log;
  std::string cleanOutput;
  {
    const std::unique_ptr<Space> space = Prepare();
    FaultHost host(Arguments());
    EXPECT_EQ(RunTolvar(host), 1);
    cleanOutput = host.output();
    ASSERT_EQ(cleanOutput, "Tolvar: out/" + File() + " written\n");
    fresh = ReadFileBytes(space->dir.path() / "out" / File());
    log = host.log();
  }
  std::vector<Fault> faults;
  for (std::uint64_t call = 1; call <= log.size(); ++call) {
    faults.push_back(Fault{call, FaultKind::kFail});
    const Service service = Numbered(log, call).service;
    if (service == Service::kRead || service == Service::kMapFile || WritesBytes(service)) {
      faults.push_back(Fault{call, FaultKind::kShort});
    }
  }
  for (const Fault& fault : faults) {
    const std::unique_ptr<Space> space = Prepare();
    FaultHost host(Arguments());
    host.Arm(fault);
    const int status = RunTolvar(host);
    const bool written = host.output().find(" written\n") != std::string::npos;
    std::vector<std::string> problems = Check(*space, fresh, written, false);
    if (status != 1) problems.push_back("exit status " + std::to_string(status));
    if (written && host.output() != cleanOutput) problems.push_back("written with other lines");
    if (!problems.empty()) {
      ADD_FAILURE() << (fault.kind == FaultKind::kFail ? "failing " : "short ")
                    << Describe(Numbered(log, fault.call), fault.call) << Join(problems)
                    << "\noutput:\n"
                    << host.output();
    }
  }
  std::cout << "[ output fault walk ] " << GetParam().name << ": " << faults.size()
            << " fault points\n";
}

#ifndef _WIN32
TEST_P(OutputFaultWalk, EveryKillPointLeavesInputAndOlderFile) {
  std::uint64_t calls = 0;
  Bytes fresh;
  {
    const std::unique_ptr<Space> space = Prepare();
    FaultHost host(Arguments());
    RunTolvar(host);
    calls = host.calls();
    fresh = ReadFileBytes(space->dir.path() / "out" / File());
  }
  bool unnamed = false;
  {
    ScopedTempDir probe;
    unnamed = UnnamedTemporaryFilesIn(probe.path());
  }
  for (std::uint64_t call = 1; call <= calls + 1; ++call) {
    const std::unique_ptr<Space> space = Prepare();
    FaultHost host(Arguments());
    host.Arm(Fault{call, FaultKind::kExit});
    const ChildEnd end = RunTolvarInChild(host);
    // A killed run says nothing of what it wrote: FILE is either.
    const bool isNew = ReadFileBytes(space->dir.path() / "out" / File()) == fresh;
    std::vector<std::string> problems = Check(*space, fresh, isNew, !unnamed);
    if (!end.exited) problems.push_back("ended by a signal");
    if (!problems.empty()) {
      ADD_FAILURE() << "killed before call " << call << Join(problems);
    }
  }
}
#endif  // _WIN32

INSTANTIATE_TEST_SUITE_P(Fixtures, OutputFaultWalk, ::testing::ValuesIn(kOutputScenarios),
                         [](const ::testing::TestParamInfo<OutputScenario>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace tolvar::test
