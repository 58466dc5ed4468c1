// What the Win32 host alone does with the calls of a pass's directory, on real files under Wine:
// the directory held against renames, the delete-pending temporary file (written, mapped, gone
// with a killed process, kept once settled), the object's open keeping out programs that do not
// share deletion, files held by another process for a moment (waited out) or for long (today's
// codes, nothing changed), the creation time kept, and a mount whose volume has no serial number.
// What every host promises is in host_directory_test.cpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/host_factory.h"
#include "support/child_process_win32.h"
#include "support/host_files.h"
#include "support/temp_dir.h"

namespace tolvar {
namespace {

namespace fs = std::filesystem;
using test::ChildSide;
using test::ChildTest;
using test::Collect;
using test::FileExists;
using test::kChildTimeout;
using test::ListDirectory;
using test::ReadText;
using test::ValueOf;
using test::WriteText;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// How a scanner may open a file just written: reading, without sharing deletion.
constexpr DWORD kScannerShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

// 0 when name opens with that access and sharing (the handle closed again), else the error.
DWORD OpenError(const std::string& name, DWORD access, DWORD share) {
  const HANDLE handle = ::CreateFileA(name.c_str(), access, share, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return ::GetLastError();
  ::CloseHandle(handle);
  return 0;
}

std::string ReadThrough(Host& host, FileHandle file) {
  if (!host.Seek(file, 0, SeekOrigin::kStart).ok()) return "(no seek)";
  char buffer[256];
  const Result<std::size_t> read = host.Read(file, buffer, sizeof buffer);
  if (!read.ok()) return "(no read)";
  return std::string(buffer, *read);
}

std::string ParentDirectory(const std::string& file) {
  return fs::path(file).parent_path().string();
}

class Win32HostDirectoryTest : public test::DirectoryHostTest {};

// ---- The directory held ---------------------------------------------------------------------

// Held without sharing deletion: while a pass works in it, no program renames or deletes it.
// The pass's own work in it is not in the way.
TEST_F(Win32HostDirectoryTest, HeldDirectoryCannotBeRenamedOrDeleted) {
  fs::create_directories("p\\d");
  const Result<DirectoryHandle> dir = host_->OpenDirectory("p\\d");
  ASSERT_TRUE(dir.ok()) << dir.code();
  EXPECT_FALSE(::MoveFileA("p\\d", "p\\e"));
  EXPECT_EQ(::GetLastError(), DWORD{ERROR_SHARING_VIOLATION});
  EXPECT_FALSE(::RemoveDirectoryA("p\\d"));
  EXPECT_EQ(::GetLastError(), DWORD{ERROR_SHARING_VIOLATION});
  WriteText("p\\d\\a.obj", "object");
  EXPECT_TRUE(host_->RenameAt(*dir, "a.obj", "b.obj").ok());
  EXPECT_TRUE(host_->DeleteAt(*dir, "b.obj").ok());
  host_->CloseDirectory(*dir);
  EXPECT_TRUE(::MoveFileA("p\\d", "p\\e")) << ::GetLastError();

  // A program that holds it with the right to delete it does not keep the pass out: the
  // directory is then held without the pin.
  const HANDLE other = ::CreateFileA("p\\e", DELETE, kShareAll, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE) << ::GetLastError();
  const Result<DirectoryHandle> unpinned = host_->OpenDirectory("p\\e");
  EXPECT_TRUE(unpinned.ok()) << unpinned.code();
  if (unpinned.ok()) {
    WriteText("p\\e\\a.obj", "object");
    EXPECT_TRUE(host_->DeleteAt(*unpinned, "a.obj").ok());
    host_->CloseDirectory(*unpinned);
  }
  ::CloseHandle(other);
}

// ---- The delete-pending temporary file -----------------------------------------------------

// The child makes a temporary file with the host in the directory of its file, writes its name
// into that file, and waits; "Kept" settles it first.
void MakeTemporaryFileThenWait(bool keep) {
  ChildSide child;
  if (!child.valid()) GTEST_SKIP();
  std::unique_ptr<Host> host = MakeHost(0, nullptr);
  const Result<DirectoryHandle> dir = host->OpenDirectory(ParentDirectory(child.file()));
  ASSERT_TRUE(dir.ok()) << dir.code();
  std::string name;
  const Result<FileHandle> temp = host->CreateTemporaryFileAt(*dir, "~tolvar", &name);
  ASSERT_TRUE(temp.ok()) << temp.code();
  ASSERT_EQ(ValueOf(host->Write(*temp, "new object", 10)), 10u);
  if (keep) {
    ASSERT_TRUE(host->KeepTemporaryFileAt(*dir, *temp, &name).ok());
  }
  WriteText(child.file(), name);
  child.Ready();
  child.WaitForRelease();
}

TEST(Win32HostChild, DISABLED_TemporaryFileAtThenWait) { MakeTemporaryFileThenWait(false); }
TEST(Win32HostChild, DISABLED_KeptTemporaryFileAtThenWait) { MakeTemporaryFileThenWait(true); }

// A process ended from outside runs nothing of its own, and yet its temporary file goes: the
// system closes a dead process's handles, and a delete-pending file goes with its last one. So
// does one whose console interrupt ends it (the handler has no name to delete). A file that was
// kept stays.
TEST_F(Win32HostDirectoryTest, TemporaryFileGoesWithAnEndedProcess) {
  // The exit code of a process that Ctrl-C ended (STATUS_CONTROL_C_EXIT).
  constexpr DWORD kInterruptedExit = 0xC000013AU;
  struct Case {
    const char* child;
    bool interrupt;  // else killed
    bool stays;
  };
  const Case kCases[] = {
      {"TemporaryFileAtThenWait", false, false},
      {"TemporaryFileAtThenWait", true, false},
      {"KeptTemporaryFileAtThenWait", false, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.child) + (c.interrupt ? " interrupted" : " killed"));
    fs::remove(Path("name.txt"));
    ChildTest child(c.child, Path("name.txt"));
    ASSERT_TRUE(child.ready) << "the second process did not start";
    const std::string temporary = ReadText(Path("name.txt"));
    ASSERT_FALSE(temporary.empty());
    // Delete-pending, it still has its name: Wine opens it for others too, where Windows says 5.
    EXPECT_TRUE(FileExists(Path(temporary))) << temporary;
    if (c.interrupt) {
      ASSERT_TRUE(child.Interrupt(CTRL_C_EVENT));
      EXPECT_EQ(child.Wait(kChildTimeout), std::optional<DWORD>(kInterruptedExit));
    } else {
      ASSERT_TRUE(child.Terminate());
      EXPECT_TRUE(child.Wait(kChildTimeout).has_value());
    }
    EXPECT_EQ(FileExists(Path(temporary)), c.stays);
    if (c.stays) {
      EXPECT_EQ(ReadText(Path(temporary)), "new object");
    }
    fs::remove(Path(temporary));
  }
}

// While delete-pending the file is written, read back and mapped as any other. A search lists
// it (a delete-pending file keeps its entry until its last handle closes, under Wine as on
// Windows), so a pattern such as "*.tmp" meets it. Its disposition is cleared only when it is
// settled: by a replacement that succeeds, or by being kept; a replacement that fails makes it
// delete-pending again.
TEST_F(Win32HostDirectoryTest, TemporaryFileIsDeletePendingUntilSettled) {
  fs::create_directory("sub");
  const DirectoryHandle dir = Directory("");
  {
    std::string name;
    const FileHandle temp = Temporary(dir, "new object", &name);
    ASSERT_NE(temp, kNoFile);
    EXPECT_EQ(ReadThrough(*host_, temp), "new object");
    {
      const Result<std::unique_ptr<FileView>> view = host_->MapFile(temp, 10);
      ASSERT_TRUE(view.ok()) << view.code();
      EXPECT_EQ(std::string(reinterpret_cast<const char*>((*view)->data()), (*view)->size()),
                "new object");
    }
    const Result<std::unique_ptr<DirectorySearch>> search = host_->StartSearch("*.tmp");
    ASSERT_TRUE(search.ok()) << search.code();
    EXPECT_EQ(Collect(search->get()), std::vector<std::string>{name});
    host_->Close(temp);
    EXPECT_EQ(ListDirectory(dir_.path()), std::vector<std::string>{"sub"});
  }

  enum class Settle { kNothing, kReplaced, kReplaceFailed, kKept };
  struct Case {
    const char* label;
    Settle settle;
    bool stays;
  };
  const Case kCases[] = {
      {"closed", Settle::kNothing, false},
      {"replaced", Settle::kReplaced, true},
      {"replacement failed", Settle::kReplaceFailed, false},
      {"kept", Settle::kKept, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    std::string name;
    const FileHandle temp = Temporary(dir, "new object", &name);
    ASSERT_NE(temp, kNoFile);
    std::string settledAs = name;
    switch (c.settle) {
      case Settle::kNothing:
        break;
      case Settle::kReplaced:
        ASSERT_TRUE(host_->ReplaceAt(dir, temp, &name, "t.obj", nullptr).ok());
        settledAs = "t.obj";
        break;
      case Settle::kReplaceFailed:
        ASSERT_EQ(host_->ReplaceAt(dir, temp, &name, "sub", nullptr).code(),
                  ErrorCode::kAccessDenied);
        break;
      case Settle::kKept:
        ASSERT_TRUE(host_->KeepTemporaryFileAt(dir, temp, &name).ok());
        break;
    }
    host_->Close(temp);
    EXPECT_EQ(FileExists(settledAs), c.stays);
    if (c.stays) {
      EXPECT_EQ(ReadText(settledAs), "new object");
    }
    fs::remove(settledAs);
    EXPECT_EQ(ListDirectory(dir_.path()), std::vector<std::string>{"sub"});
  }
}

// ---- Another program holding the object -------------------------------------------------------

// The child holds its file for reading without sharing deletion, as a scanner may, until it is
// released; "Briefly" lets go 300 ms after the release instead.
void HoldWithoutSharingDeletion(bool briefly) {
  ChildSide child;
  if (!child.valid()) GTEST_SKIP();
  const HANDLE held = ::CreateFileA(child.file().c_str(), GENERIC_READ, kScannerShare, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE) << ::GetLastError();
  child.Ready();
  EXPECT_TRUE(child.WaitForRelease());
  if (briefly) ::Sleep(300);
  ::CloseHandle(held);
}

TEST(Win32HostChild, DISABLED_HoldWithoutSharingDeletion) { HoldWithoutSharingDeletion(false); }
TEST(Win32HostChild, DISABLED_HoldWithoutSharingDeletionBriefly) {
  HoldWithoutSharingDeletion(true);
}

// The object is opened for rewriting with the right to delete it, so a program that does not
// share deletion stays out while the pass holds it; one that shares everything gets in.
TEST_F(Win32HostDirectoryTest, RewritingOpenKeepsOutProgramsThatDoNotShareDeletion) {
  WriteText("t.obj", "object");
  const DirectoryHandle dir = Directory("");
  const Result<FileHandle> object = host_->OpenAt(dir, "t.obj", OpenMode::kReadWriteDenyWrite);
  ASSERT_TRUE(object.ok()) << object.code();
  EXPECT_EQ(OpenError("t.obj", GENERIC_READ, kScannerShare), DWORD{ERROR_SHARING_VIOLATION});
  EXPECT_EQ(OpenError("t.obj", GENERIC_READ, kShareAll), 0u);
  host_->Close(*object);
  EXPECT_EQ(OpenError("t.obj", GENERIC_READ, kScannerShare), 0u);
}

// A program that holds the object when the pass begins and lets go a moment later: the open
// waits it out, and the link and the replacement follow.
TEST_F(Win32HostDirectoryTest, ObjectHeldForAMomentBeforeThePassIsWaitedOut) {
  WriteText("t.obj", "object");
  const DirectoryHandle dir = Directory("");
  ChildTest holder("HoldWithoutSharingDeletionBriefly", Path("t.obj"));
  ASSERT_TRUE(holder.ready) << "the second process did not start";
  // It holds the object now: an open as the pass's is refused.
  EXPECT_EQ(OpenError("t.obj", GENERIC_READ | GENERIC_WRITE | DELETE,
                      FILE_SHARE_READ | FILE_SHARE_DELETE),
            DWORD{ERROR_SHARING_VIOLATION});
  holder.Release();
  const Result<FileHandle> opened = host_->OpenAt(dir, "t.obj", OpenMode::kReadWriteDenyWrite);
  ASSERT_TRUE(opened.ok()) << opened.code();
  FileHandle held = *opened;
  std::string tempName;
  const FileHandle temp = Temporary(dir, "new object", &tempName);
  ASSERT_TRUE(host_->LinkAt(dir, "t.obj", "t.BAK").ok());
  ASSERT_TRUE(host_->ReplaceAt(dir, temp, &tempName, "t.obj", &held).ok());
  host_->Close(temp);
  EXPECT_EQ(ListDirectory(dir_.path()), (std::vector<std::string>{"t.BAK", "t.obj"}));
  EXPECT_EQ(ReadText("t.obj"), "new object");
  EXPECT_EQ(ReadText("t.BAK"), "object");
}

// A program that comes in while the pass does not hold the object (a scanner reading what was
// just written) and lets go a moment later: the link is not in its way, and the replacement,
// which the system refuses while the object is open anywhere, waits it out.
TEST_F(Win32HostDirectoryTest, ReplacementWaitsOutAFileHeldForAMoment) {
  WriteText("t.obj", "object");
  const DirectoryHandle dir = Directory("");
  std::string tempName;
  const FileHandle temp = Temporary(dir, "new object", &tempName);
  ChildTest holder("HoldWithoutSharingDeletionBriefly", Path("t.obj"));
  ASSERT_TRUE(holder.ready) << "the second process did not start";
  EXPECT_TRUE(host_->LinkAt(dir, "t.obj", "t.BAK").ok());
  EXPECT_EQ(OpenError("t.obj", DELETE, kShareAll), DWORD{ERROR_SHARING_VIOLATION});
  holder.Release();
  ASSERT_TRUE(host_->ReplaceAt(dir, temp, &tempName, "t.obj", nullptr).ok());
  host_->Close(temp);
  EXPECT_EQ(ListDirectory(dir_.path()), (std::vector<std::string>{"t.BAK", "t.obj"}));
  EXPECT_EQ(ReadText("t.obj"), "new object");
  EXPECT_EQ(ReadText("t.BAK"), "object");
}

// A program that stays: after the two seconds each call fails with the code it fails with
// without waiting (32 from an open, a rename or a delete, 5 from the replacement), and changes
// nothing. A link the pass made itself cannot be removed while such a program stays.
TEST_F(Win32HostDirectoryTest, FileHeldForLongFailsWithTheSystemsCodeAndChangesNothing) {
  WriteText("t.obj", "object");
  const DirectoryHandle dir = Directory("");
  std::string tempName;
  const FileHandle temp = Temporary(dir, "new object", &tempName);
  ASSERT_NE(temp, kNoFile);
  ChildTest holder("HoldWithoutSharingDeletion", Path("t.obj"));
  ASSERT_TRUE(holder.ready) << "the second process did not start";
  Host& host = *host_;
  struct Case {
    const char* label;
    std::function<std::uint32_t()> call;
    std::uint32_t error;
  };
  const Case kCases[] = {
      {"OpenAt for rewriting",
       [&] {
         const Result<FileHandle> f = host.OpenAt(dir, "t.obj", OpenMode::kReadWriteDenyWrite);
         if (f.ok()) host.Close(*f);
         return f.code();
       },
       ErrorCode::kSharingViolation},
      {"RenameAt", [&] { return host.RenameAt(dir, "t.obj", "u.obj").code(); },
       ErrorCode::kSharingViolation},
      {"DeleteAt", [&] { return host.DeleteAt(dir, "t.obj").code(); },
       ErrorCode::kSharingViolation},
      {"ReplaceAt",
       [&] {
         std::string name = tempName;
         const std::uint32_t code = host.ReplaceAt(dir, temp, &name, "t.obj", nullptr).code();
         EXPECT_EQ(name, tempName);
         return code;
       },
       ErrorCode::kAccessDenied},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.call(), c.error);
    EXPECT_EQ(ListDirectory(dir_.path()), (std::vector<std::string>{"t.obj", tempName}));
    EXPECT_EQ(ReadText("t.obj"), "object");
  }
  // The failed replacement left the temporary file delete-pending.
  host_->Close(temp);
  EXPECT_EQ(ListDirectory(dir_.path()), std::vector<std::string>{"t.obj"});

  ASSERT_TRUE(host_->LinkAt(dir, "t.obj", "t.BAK").ok());
  EXPECT_EQ(host_->DeleteAt(dir, "t.BAK").code(), ErrorCode::kSharingViolation);
  holder.Release();
  EXPECT_TRUE(holder.Wait(kChildTimeout).has_value());
  EXPECT_TRUE(host_->DeleteAt(dir, "t.BAK").ok());
  EXPECT_EQ(ListDirectory(dir_.path()), std::vector<std::string>{"t.obj"});
}

// ---- As a user the file system holds to the read-only attribute -------------------------------

// The whole pass as an unprivileged user (windows_tests.cmake runs these as one): the object's
// link and replacement, and the backup's delete; a read-only object is refused for rewriting and
// deletion, by the host's own look before the system would refuse it.
TEST_F(Win32HostDirectoryTest, UnprivilegedPassInItsDirectory) {
  WriteText("t.obj", "object");
  WriteText("ro.obj", "read-only");
  ASSERT_TRUE(::SetFileAttributesA("ro.obj", FILE_ATTRIBUTE_READONLY));
  const DirectoryHandle dir = Directory("");
  EXPECT_EQ(host_->OpenAt(dir, "ro.obj", OpenMode::kReadWriteDenyWrite).code(),
            ErrorCode::kAccessDenied);
  EXPECT_EQ(host_->DeleteAt(dir, "ro.obj").code(), ErrorCode::kAccessDenied);
  const Result<FileHandle> opened = host_->OpenAt(dir, "t.obj", OpenMode::kReadWriteDenyWrite);
  ASSERT_TRUE(opened.ok()) << opened.code();
  FileHandle held = *opened;
  std::string tempName;
  const FileHandle temp = Temporary(dir, "new object", &tempName);
  ASSERT_TRUE(host_->LinkAt(dir, "t.obj", "t.BAK").ok());
  ASSERT_TRUE(host_->ReplaceAt(dir, temp, &tempName, "t.obj", &held).ok());
  host_->Close(temp);
  EXPECT_EQ(ReadText("t.obj"), "new object");
  EXPECT_EQ(ReadText("t.BAK"), "object");
  EXPECT_TRUE(host_->DeleteAt(dir, "t.BAK").ok());
  EXPECT_EQ(ListDirectory(dir_.path()), (std::vector<std::string>{"ro.obj", "t.obj"}));
  ::SetFileAttributesA("ro.obj", FILE_ATTRIBUTE_NORMAL);
}

// ---- What a replacement keeps ---------------------------------------------------------------

// The new object has the object's creation time, as ReplaceFileW would give it, and so has the
// backup (it is the object).
TEST_F(Win32HostDirectoryTest, ReplacementKeepsTheCreationTime) {
  WriteText("t.obj", "object");
  FILETIME created;
  created.dwLowDateTime = 0x12345678;
  created.dwHighDateTime = 0x01C07385;  // early in 2001
  auto creationTime = [](const std::string& name) -> std::optional<std::uint64_t> {
    const HANDLE file = ::CreateFileA(name.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    FILETIME time;
    const bool got = ::GetFileTime(file, &time, nullptr, nullptr) != 0;
    ::CloseHandle(file);
    if (!got) return std::nullopt;
    return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
  };
  const std::uint64_t wanted =
      (std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
  {
    const HANDLE file = ::CreateFileA("t.obj", FILE_WRITE_ATTRIBUTES, kShareAll, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ::SetFileTime(file, &created, nullptr, nullptr);
    ::CloseHandle(file);
  }
  if (creationTime("t.obj") != wanted) {
    GTEST_SKIP() << "this file system keeps no creation time that can be set (Wine 8 keeps none)";
  }
  const DirectoryHandle dir = Directory("");
  const Result<FileHandle> opened = host_->OpenAt(dir, "t.obj", OpenMode::kReadWriteDenyWrite);
  ASSERT_TRUE(opened.ok()) << opened.code();
  FileHandle held = *opened;
  std::string tempName;
  const FileHandle temp = Temporary(dir, "new object", &tempName);
  ASSERT_TRUE(host_->LinkAt(dir, "t.obj", "t.BAK").ok());
  ASSERT_TRUE(host_->ReplaceAt(dir, temp, &tempName, "t.obj", &held).ok());
  host_->Close(temp);
  EXPECT_EQ(ReadText("t.obj"), "new object");
  EXPECT_EQ(creationTime("t.obj"), wanted);
  EXPECT_EQ(creationTime("t.BAK"), wanted);
}

// ---- A mount without a volume serial number -------------------------------------------------

// Under Wine everything outside the mount under the drive's root (/dev/shm, FUSE mounts) has
// volume 0: the check that the directory's path still leads to the directory held compares the
// same 0 with itself and lets the whole pass through.
TEST_F(Win32HostDirectoryTest, PassWorksWhereTheVolumeHasNoSerialNumber) {
  const DWORD shm = ::GetFileAttributesA("Z:\\dev\\shm");
  if (shm == INVALID_FILE_ATTRIBUTES || (shm & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    GTEST_SKIP() << "no Z:\\dev\\shm: not under Wine on Linux";
  }
  const std::string base = "Z:\\dev\\shm\\tolvar-test-" + std::to_string(::GetCurrentProcessId()) +
                           "-" + std::to_string(::GetTickCount64());
  ASSERT_TRUE(fs::create_directory(base));
  struct Removed {
    std::string path;
    ~Removed() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } removed{base};
  WriteText(base + "\\t.obj", "object");
  const DirectoryHandle dir = Directory(base);
  const Result<FileHandle> opened = host_->OpenAt(dir, "t.obj", OpenMode::kReadWriteDenyWrite);
  ASSERT_TRUE(opened.ok()) << opened.code();
  FileHandle held = *opened;
  const std::optional<FileIdentity> object = ValueOf(host_->IdentifyFile(held));
  ASSERT_TRUE(object);
  EXPECT_EQ(ValueOf(host_->IdentifyAt(dir, "t.obj", true)), object);
  std::string tempName;
  const FileHandle temp = Temporary(dir, "new object", &tempName);
  ASSERT_NE(temp, kNoFile);
  ASSERT_TRUE(host_->LinkAt(dir, "t.obj", "t.BAK").ok());
  ASSERT_TRUE(host_->ReplaceAt(dir, temp, &tempName, "t.obj", &held).ok());
  host_->Close(temp);
  const std::optional<ExaminedName> backup = ValueOf(host_->ExamineAt(dir, "t.BAK"));
  ASSERT_TRUE(backup);
  EXPECT_EQ(backup->kind, NameKind::kRegularFile);
  EXPECT_EQ(backup->identity, object);
  const Result<FileHandle> older = host_->OpenExaminedAt(dir, "t.BAK", backup->identity);
  ASSERT_TRUE(older.ok()) << older.code();
  EXPECT_EQ(ReadThrough(*host_, *older), "object");
  host_->Close(*older);
  EXPECT_TRUE(host_->RenameAt(dir, "t.BAK", "u.BAK").ok());
  EXPECT_TRUE(host_->DeleteAt(dir, "u.BAK").ok());
  EXPECT_EQ(ListDirectory(base), std::vector<std::string>{"t.obj"});
  EXPECT_EQ(ReadText(base + "\\t.obj"), "new object");
}

}  // namespace
}  // namespace tolvar
