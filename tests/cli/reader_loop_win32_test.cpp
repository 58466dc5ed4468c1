// The object's name is never empty, on Windows through tolvar.exe: a thread of this program that
// opens the object by name in a tight loop, as another program would, while runs of tolvar.exe
// -q -d and -q -d -n replace it one after the other, always finds it and only ever reads the
// original or the whole new object. A reader that shares everything is never kept out; one that
// does not share deletion (a scanner) is kept out while a pass holds the object, and the runs'
// retries carry them past its opens.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/executable_win32.h"
#include "support/reader_tally.h"
#include "support/temp_dir.h"

namespace tolvar::test {
namespace {

namespace fs = std::filesystem;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// How a scanner opens a file just written: reading, without sharing deletion.
constexpr DWORD kScannerShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr char kSucceeded[] = "Tolvar: t.obj modified successfully\n";
// A run without --exit-code that found its file ends with 1, whatever became of it.
constexpr DWORD kFoundAFile = 1;

// Opens path by name with share, reads it whole and closes it again.
ReadOutcome ReadWhole(const std::wstring& path, DWORD share, Bytes* bytes) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    switch (::GetLastError()) {
      case ERROR_FILE_NOT_FOUND:
        return ReadOutcome::kMissing;
      case ERROR_SHARING_VIOLATION:
        return ReadOutcome::kRefused;
      default:
        return ReadOutcome::kFailed;
    }
  }
  ReadOutcome outcome = ReadOutcome::kRead;
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(file, &size)) {
    outcome = ReadOutcome::kFailed;
  } else {
    bytes->resize(static_cast<std::size_t>(size.QuadPart));
    std::size_t done = 0;
    while (done < bytes->size()) {
      DWORD got = 0;
      if (!::ReadFile(file, bytes->data() + done, static_cast<DWORD>(bytes->size() - done), &got,
                      nullptr) ||
          got == 0) {
        outcome = ReadOutcome::kFailed;
        break;
      }
      done += got;
    }
  }
  ::CloseHandle(file);
  return outcome;
}

// A thread that reads path whole through a fresh open, sharing share, again and again until it
// is stopped. Between two runs the test puts the original back; the reader stands aside for
// that (the system refuses to replace a file that any handle holds open, and a thread of the
// replacing process itself would starve the replacement).
class Reader {
 public:
  Reader(std::wstring path, DWORD share, const Bytes& original, const Bytes& fresh)
      : path_(std::move(path)), share_(share), original_(original), fresh_(fresh) {
    thread_ = std::thread([this] { Loop(); });
  }
  ~Reader() { Stop(); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Returns once the reader holds nothing and opens nothing until Resume.
  void Pause() {
    std::unique_lock lock(mutex_);
    pauseWanted_ = true;
    changed_.wait(lock, [this] { return paused_; });
  }
  void Resume() {
    {
      std::lock_guard lock(mutex_);
      pauseWanted_ = false;
    }
    changed_.notify_all();
  }
  // Ends the loop; what it saw.
  Reads Stop() {
    if (thread_.joinable()) {
      stop_ = true;
      Resume();
      thread_.join();
    }
    return reads_;
  }

 private:
  void Loop() {
    Bytes bytes;
    while (!stop_) {
      {
        std::unique_lock lock(mutex_);
        if (pauseWanted_) {
          paused_ = true;
          changed_.notify_all();
          changed_.wait(lock, [this] { return !pauseWanted_; });
          paused_ = false;
          continue;
        }
      }
      const ReadOutcome outcome = ReadWhole(path_, share_, &bytes);
      reads_.Count(outcome, bytes, original_, fresh_);
    }
  }

  const std::wstring path_;
  const DWORD share_;
  const Bytes& original_;
  const Bytes& fresh_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool pauseWanted_ = false;
  bool paused_ = false;
  std::atomic<bool> stop_ = false;
  Reads reads_;
  std::thread thread_;
};

// The original back under the name in one step; a watchdog for what else might hold it.
void PutBack(const fs::path& dir, const Bytes& original) {
  const fs::path staged = dir / "t.new";
  WriteFileBytes(staged, original);
  const std::wstring from = staged.wstring();
  const std::wstring to = (dir / "t.obj").wstring();
  DWORD error = 0;
  const bool moved = WaitUntil(
      [&] {
        if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
        error = ::GetLastError();
        return error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION;
      },
      10000);
  ASSERT_TRUE(moved && !FileExists(staged)) << "putting the original back failed: " << error;
}

struct Case {
  const char* label;
  bool noBackup;  // -n
  DWORD readerShare;
  int runs;
};

std::string CaseName(const testing::TestParamInfo<Case>& info) { return info.param.label; }
void PrintTo(const Case& c, std::ostream* out) { *out << c.label; }

class ReaderLoopUnderWine : public testing::TestWithParam<Case> {};

TEST_P(ReaderLoopUnderWine, TheReaderAlwaysFindsTheObjectWhole) {
  const Case& c = GetParam();
  const std::vector<std::string> arguments =
      c.noBackup ? std::vector<std::string>{"-q", "-d", "-n", "t.obj"}
                 : std::vector<std::string>{"-q", "-d", "t.obj"};
  const Bytes original = Fixture("clang_c_debug.obj");
  const Bytes fresh = NewObjectOf(original);
  ASSERT_FALSE(fresh.empty());
  ScopedTempDir dir;
  ScopedTempDir outputs;
  WriteFileBytes(dir.File("t.obj"), original);

  Reader reader((dir.path() / "t.obj").wstring(), c.readerShare, original, fresh);
  int replaced = 0;
  std::string firstFailure;
  for (int run = 0; run < c.runs; ++run) {
    const ExecutableResult result =
        RunExecutable(dir.path(), arguments, outputs.path() / "output.txt");
    if (result.status == kFoundAFile && result.output == kSucceeded) {
      ++replaced;
    } else if (firstFailure.empty()) {
      firstFailure = "run " + std::to_string(run) + ": status " +
                     (result.status ? std::to_string(*result.status) : "none") + ", " +
                     result.output;
    }
    reader.Pause();
    PutBack(dir.path(), original);
    reader.Resume();
    if (HasFatalFailure()) break;
  }
  const Reads reads = reader.Stop();
  std::printf("[ reader ] %s: %s\n", c.label, Describe(reads).c_str());
  EXPECT_EQ(replaced, c.runs) << firstFailure;
  ExpectObjectAlwaysWhole(reads, c.readerShare != kShareAll);
  const std::vector<std::string> expected =
      c.noBackup ? std::vector<std::string>{"t.obj"} : std::vector<std::string>{"t.BAK", "t.obj"};
  EXPECT_EQ(ListDirectory(dir.path()), expected);
  if (!c.noBackup) {
    EXPECT_EQ(ReadFileBytes(dir.path() / "t.BAK"), original);
  }
}

// The cases run as tests of their own, so that ctest runs them side by side.
INSTANTIATE_TEST_SUITE_P(
    Runs, ReaderLoopUnderWine,
    testing::Values(Case{"Backup", false, kShareAll, 500}, Case{"NoBackup", true, kShareAll, 500},
                    Case{"BackupScanner", false, kScannerShare, 100},
                    Case{"NoBackupScanner", true, kScannerShare, 100}),
    CaseName);

}  // namespace
}  // namespace tolvar::test
