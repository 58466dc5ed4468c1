// Another program holding a file of the pass, on Windows through tolvar.exe: held for a moment
// (300 ms from just before the run starts), the run waits it out and succeeds; held for longer
// than the pass waits (until the run has ended, up to 10 s), the run says what it says today and
// ends with today's status, the original stays whole under one of its names and no temporary
// file is left. The holders are this program: a scanner that does not share deletion (on the
// object, or on an older backup that the pass must delete), and a reader that shares everything,
// which Wine's refusal to rename over an open file puts in the way of the replacement itself.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/executable_win32.h"
#include "support/reader_tally.h"
#include "support/temp_dir.h"

namespace tolvar::test {
namespace {

namespace fs = std::filesystem;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kScannerShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
// A run without --exit-code that found its file ends with 1, whatever became of it.
constexpr DWORD kFoundAFile = 1;
// How long a file is held for a moment, and at most for long (a run waits two seconds).
constexpr DWORD kMoment = 300;
constexpr DWORD kLongHold = 10000;

struct Case {
  const char* label;
  bool noBackup;     // -n
  bool olderBackup;  // a t.BAK from an earlier run lies beside the object, and is the one held
  DWORD share;       // the holder's sharing
  bool holdLong;
  const char* output;  // what the run prints; "" for the success line
};

std::string CaseName(const testing::TestParamInfo<Case>& info) { return info.param.label; }
void PrintTo(const Case& c, std::ostream* out) { *out << c.label; }

class HeldFileUnderWine : public testing::TestWithParam<Case> {};

TEST_P(HeldFileUnderWine, RunWaitsOutAMomentAndLeavesTheOriginalWholeAfterLonger) {
  const Case& c = GetParam();
  const Bytes original = Fixture("clang_c_debug.obj");
  const Bytes older = Fixture("clang_c_plain.obj");
  const Bytes fresh = NewObjectOf(original);
  ASSERT_FALSE(fresh.empty());
  ScopedTempDir dir;
  ScopedTempDir outputs;
  WriteFileBytes(dir.File("t.obj"), original);
  if (c.olderBackup) WriteFileBytes(dir.File("t.BAK"), older);
  std::vector<std::string> arguments = {"-q", "-d", "t.obj"};
  if (c.noBackup) arguments.insert(arguments.begin() + 2, "-n");

  // Held from just before the run starts: Wine starts a process in well under the moment, so the
  // pass meets the holder.
  const std::string heldName = c.olderBackup ? "t.BAK" : "t.obj";
  const HANDLE holder = ::CreateFileW((dir.path() / heldName).wstring().c_str(), GENERIC_READ,
                                      c.share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                      nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE) << ::GetLastError();
  ExecutableRun run(dir.path(), arguments, outputs.path() / "output.txt");
  if (!run.started()) ::CloseHandle(holder);
  ASSERT_TRUE(run.started());
  if (c.holdLong) {
    EXPECT_TRUE(run.Wait(kLongHold).has_value()) << "the run still waited after 10 s";
  } else {
    ::Sleep(kMoment);
    EXPECT_FALSE(run.Ended()) << "the run ended while the file was held";
  }
  ::CloseHandle(holder);
  const std::optional<DWORD> status = run.Wait(60000);
  ASSERT_TRUE(status.has_value()) << "the run did not end";
  const bool succeeds = *c.output == '\0';
  EXPECT_EQ(run.Output(), succeeds ? "Tolvar: t.obj modified successfully\n" : c.output);
  EXPECT_EQ(*status, kFoundAFile);

  // Nothing else is left beside the object: no temporary file, no backup that is not one.
  std::vector<std::string> names = {"t.obj"};
  if ((succeeds && !c.noBackup) || c.olderBackup) names.insert(names.begin(), "t.BAK");
  EXPECT_EQ(ListDirectory(dir.path()), names);
  EXPECT_EQ(ReadFileBytes(dir.path() / "t.obj"), succeeds ? fresh : original);
  if (succeeds && !c.noBackup) {
    EXPECT_EQ(ReadFileBytes(dir.path() / "t.BAK"), original);
  } else if (c.olderBackup) {
    EXPECT_EQ(ReadFileBytes(dir.path() / "t.BAK"), older);
  }
}

// Held long: a scanner on the object keeps the pass's open out ("cannot open file", 32); one on
// an older backup keeps it from being deleted, so the backup name stays taken; a reader that
// shares everything keeps the new object from taking the name.
INSTANTIATE_TEST_SUITE_P(
    Holders, HeldFileUnderWine,
    testing::Values(
        Case{"ScannerOnObjectForAMoment", false, false, kScannerShare, false, ""},
        Case{"ScannerOnObjectForAMomentNoBackup", true, false, kScannerShare, false, ""},
        Case{"ScannerOnObjectForLong", false, false, kScannerShare, true,
             "cannot open file t.obj [20]\n"},
        Case{"ScannerOnObjectForLongNoBackup", true, false, kScannerShare, true,
             "cannot open file t.obj [20]\n"},
        Case{"ScannerOnOlderBackupForAMoment", false, true, kScannerShare, false, ""},
        Case{"ScannerOnOlderBackupForLong", false, true, kScannerShare, true,
             "couldn't rename original file\nmake sure to delete file t.BAK first\n"},
        Case{"ReaderOnObjectForAMoment", false, false, kShareAll, false, ""},
        Case{"ReaderOnObjectForAMomentNoBackup", true, false, kShareAll, false, ""},
        Case{"ReaderOnObjectForLong", false, false, kShareAll, true,
             "couldn't rename original file\nmake sure to delete file t.BAK first\n"},
        Case{"ReaderOnObjectForLongNoBackup", true, false, kShareAll, true,
             "couldn't delete original file\n"}),
    CaseName);

}  // namespace
}  // namespace tolvar::test
