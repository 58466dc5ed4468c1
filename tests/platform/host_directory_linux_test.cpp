// What only the Linux host does with one pass's directory, on real files: unnamed temporary
// files (O_TMPFILE) and the named ones where the file system has none, the hard link that keeps
// the lock, symbolic links named as the object, names that must not block (FIFOs, /dev/stdin),
// the sticky rule, and a directory swapped for a symbolic link. The file systems that refuse
// O_TMPFILE and hard links (FAT and exFAT through FUSE) are met twice: emulated in a child
// process whose system calls a seccomp filter answers as FUSE does, and, where the machine can
// mount one, on a real FAT image.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/host_factory.h"
#include "support/host_files.h"
#include "support/temp_dir.h"
#include "support/tools.h"
#include "support/unprivileged_linux.h"

namespace tolvar {
namespace {

namespace fs = std::filesystem;
using test::FileExists;
using test::ListDirectory;
using test::NameIdentity;
using test::ReadText;
using test::RunUnprivileged;
using test::ScopedTempDir;
using test::ValueOf;
using test::WriteText;

struct stat StatOf(const std::string& name, bool follow = false) {
  struct stat st = {};
  if ((follow ? ::stat(name.c_str(), &st) : ::lstat(name.c_str(), &st)) != 0) st.st_nlink = 0;
  return st;
}

nlink_t LinksOf(FileHandle file) {
  struct stat st = {};
  if (::fstat(static_cast<int>(file), &st) != 0) return 99;
  return st.st_nlink;
}

std::string ReadThrough(Host& host, FileHandle file) {
  if (!host.Seek(file, 0, SeekOrigin::kStart).ok()) return "(no seek)";
  char buffer[256];
  const Result<std::size_t> read = host.Read(file, buffer, sizeof buffer);
  if (!read.ok()) return "(no read)";
  return std::string(buffer, *read);
}

// How a child process ended: 0 when every check passed; the checks that failed are on standard
// error.
struct ChildChecks {
  int failures = 0;
  void Check(bool passed, const std::string& what) {
    if (passed) return;
    std::fprintf(stderr, "child check failed: %s\n", what.c_str());
    ++failures;
  }
};

// Runs body in a child process with a host of its own and returns its exit status (the
// failures body counted), or -signal when a signal ended it.
int InChild(const std::function<void(Host&, ChildChecks&)>& body) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return -1000;
  if (child == 0) {
    std::unique_ptr<Host> host = MakeHost(0, nullptr);
    ChildChecks checks;
    body(*host, checks);
    std::fflush(nullptr);
    ::_exit(checks.failures > 100 ? 100 : checks.failures);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1000;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

class LinuxDirectoryTest : public test::DirectoryHostTest {};

// ---- Unnamed temporary files ----------------------------------------------------------------

// On the file systems here (ext4, tmpfs) the temporary file has no entry at all until it takes
// the object's name.
TEST_F(LinuxDirectoryTest, TemporaryFileHasNoNameUntilItTakesItsPlace) {
  const DirectoryHandle dir = Directory("");
  std::string tempName;
  const Result<FileHandle> temp = host_->CreateTemporaryFileAt(dir, "~", &tempName);
  ASSERT_TRUE(temp.ok()) << temp.code();
  EXPECT_EQ(LinksOf(*temp), 0u);
  EXPECT_TRUE(ListDirectory(dir_.path()).empty());
  struct stat st;
  ASSERT_EQ(::fstat(static_cast<int>(*temp), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(ValueOf(host_->Write(*temp, "new", 3)), 3u);
  const std::string given = tempName;
  ASSERT_TRUE(host_->ReplaceAt(dir, *temp, &tempName, "t.obj", nullptr).ok());
  EXPECT_EQ(tempName, given);
  EXPECT_EQ(LinksOf(*temp), 1u);
  EXPECT_EQ(ListDirectory(dir_.path()), std::vector<std::string>{"t.obj"});
  EXPECT_EQ(ReadText("t.obj"), "new");
  host_->Close(*temp);
}

// A rename that fails after the unnamed file got its name leaves it there (it could never be
// named again once unnamed), where the pass may keep it or delete it.
TEST_F(LinuxDirectoryTest, FailedRenameLeavesTheTemporaryFileUnderItsName) {
  ASSERT_EQ(::mkdir("sub", 0777), 0);
  const DirectoryHandle dir = Directory("");
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "kept" : "deleted");
    std::string tempName;
    const Result<FileHandle> temp = host_->CreateTemporaryFileAt(dir, "~", &tempName);
    ASSERT_TRUE(temp.ok()) << temp.code();
    ASSERT_EQ(ValueOf(host_->Write(*temp, "new", 3)), 3u);
    EXPECT_EQ(host_->ReplaceAt(dir, *temp, &tempName, "sub", nullptr).code(),
              ErrorCode::kAccessDenied);
    EXPECT_EQ(LinksOf(*temp), 1u);
    EXPECT_EQ(ListDirectory(dir_.path()), (std::vector<std::string>{"sub", tempName}));
    if (keep) {
      std::string kept = tempName;
      EXPECT_TRUE(host_->KeepTemporaryFileAt(dir, *temp, &kept).ok());
      EXPECT_EQ(kept, tempName);
      host_->Close(*temp);
      EXPECT_EQ(ReadText(tempName), "new");
      fs::remove(tempName);
    } else {
      EXPECT_TRUE(host_->DeleteTemporaryFileAt(dir, *temp, tempName).ok());
    }
    EXPECT_EQ(ListDirectory(dir_.path()), std::vector<std::string>{"sub"});
  }
}

// Another program takes the temporary file's name before the file is given it: the file takes
// the next number and the other file is left alone.
TEST_F(LinuxDirectoryTest, TemporaryNameTakenMeanwhileMovesToTheNextNumber) {
  const DirectoryHandle dir = Directory("");
  struct Case {
    const char* label;
    bool keep;  // KeepTemporaryFileAt, else ReplaceAt
  };
  for (const Case& c : {Case{"put in place", false}, Case{"kept", true}}) {
    SCOPED_TRACE(c.label);
    std::string tempName;
    const Result<FileHandle> temp = host_->CreateTemporaryFileAt(dir, "~", &tempName);
    ASSERT_TRUE(temp.ok()) << temp.code();
    ASSERT_EQ(ValueOf(host_->Write(*temp, "new", 3)), 3u);
    const std::string taken = tempName;
    WriteText(taken, "someone else's");
    if (c.keep) {
      ASSERT_TRUE(host_->KeepTemporaryFileAt(dir, *temp, &tempName).ok());
      EXPECT_EQ(ReadText(tempName), "new");
      fs::remove(tempName);
    } else {
      ASSERT_TRUE(host_->ReplaceAt(dir, *temp, &tempName, "t.obj", nullptr).ok());
      EXPECT_EQ(ReadText("t.obj"), "new");
      fs::remove("t.obj");
    }
    EXPECT_NE(tempName, taken);
    EXPECT_EQ(ReadText(taken), "someone else's");
    host_->Close(*temp);
    fs::remove(taken);
    EXPECT_TRUE(ListDirectory(dir_.path()).empty());
  }
}

// However the process ends, an unnamed temporary file leaves nothing.
TEST_F(LinuxDirectoryTest, EndedProcessLeavesNoUnnamedTemporaryFile) {
  for (int signal : {SIGTERM, SIGINT, SIGKILL}) {
    SCOPED_TRACE(signal);
    ScopedTempDir scratch;
    const std::string path = scratch.path().string();
    const int ended = InChild([&](Host& host, ChildChecks& checks) {
      const Result<DirectoryHandle> dir = host.OpenDirectory(path);
      std::string name;
      const Result<FileHandle> temp =
          dir.ok() ? host.CreateTemporaryFileAt(*dir, "~", &name) : dir.status();
      checks.Check(temp.ok(), "temporary file made");
      if (temp.ok()) host.Write(*temp, "data", 4);
      ::raise(signal);
    });
    EXPECT_EQ(ended, -signal);
    EXPECT_TRUE(ListDirectory(scratch.path()).empty());
  }
}

// ---- File systems without unnamed files or hard links ---------------------------------------

#if defined(__x86_64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t kAuditArch = 0;
#endif

// Makes this process's system calls answer as FAT and exFAT through FUSE do (measured there):
// O_TMPFILE fails with EOPNOTSUPP, every hard link with EPERM, a rename that must not replace
// with EINVAL. False when the filter cannot be installed.
bool BehaveAsFuseFat() {
  constexpr std::uint32_t kArgLow2 =
      offsetof(struct seccomp_data, args) + 2 * sizeof(std::uint64_t);
  constexpr std::uint32_t kArgLow4 =
      offsetof(struct seccomp_data, args) + 4 * sizeof(std::uint64_t);
  constexpr std::uint32_t kTmpFile = O_TMPFILE & ~O_DIRECTORY;
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArgLow2),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kTmpFile, 0, 7),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_linkat, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArgLow4),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, RENAME_NOREPLACE, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]),
                               filter};
  return kAuditArch != 0 && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// The steps of a pass on a file system without unnamed files or hard links, in dir (a directory
// holding a.obj and older.BAK): the named temporary file, the link refused as "not supported",
// the renames that must not replace done by a check and a plain rename, the temporary file put
// in place and deleted.
void CheckNamedFallback(Host& host, const std::string& dir, ChildChecks& checks) {
  const Result<DirectoryHandle> opened = host.OpenDirectory(dir);
  checks.Check(opened.ok(), "directory opened");
  if (!opened.ok()) return;
  const DirectoryHandle d = *opened;
  std::string tempName;
  const Result<FileHandle> temp = host.CreateTemporaryFileAt(d, "~", &tempName);
  checks.Check(temp.ok(), "temporary file made");
  if (!temp.ok()) return;
  checks.Check(LinksOf(*temp) == 1, "the temporary file has its name at once");
  checks.Check(StatOf(dir + "/" + tempName).st_nlink == 1, "the temporary file is in dir");
  host.Write(*temp, "new", 3);
  checks.Check(host.LinkAt(d, "a.obj", "a.BAK").code() == ErrorCode::kNotSupported,
               "the link is not supported");
  checks.Check(!FileExists(dir + "/a.BAK"), "no link made");
  checks.Check(host.RenameAt(d, "a.obj", "older.BAK").code() == ErrorCode::kFileExists,
               "a rename onto a taken name is refused");
  checks.Check(host.RenameAt(d, "a.obj", "a.BAK").ok(), "the object renamed to its backup");
  checks.Check(host.ReplaceAt(d, *temp, &tempName, "a.obj", nullptr).ok(),
               "the temporary file takes the object's name");
  checks.Check(ReadText(dir + "/a.obj") == "new" && ReadText(dir + "/a.BAK") == "object",
               "new object and backup");
  checks.Check(!FileExists(dir + "/" + tempName), "the temporary name is gone");
  host.Close(*temp);
  std::string second;
  const Result<FileHandle> other = host.CreateTemporaryFileAt(d, "~", &second);
  checks.Check(other.ok() && host.DeleteTemporaryFileAt(d, *other, second).ok(),
               "a temporary file deleted");
  checks.Check(!FileExists(dir + "/" + second), "the deleted temporary file is gone");
  host.CloseDirectory(d);
}

TEST_F(LinuxDirectoryTest, NamedFallbackWhereTheFileSystemHasNoUnnamedFilesOrLinks) {
  if (kAuditArch == 0) GTEST_SKIP() << "no seccomp architecture known for this build";
  WriteText("a.obj", "object");
  WriteText("older.BAK", "older");
  const std::string dir = dir_.path().string();
  EXPECT_EQ(InChild([&](Host& host, ChildChecks& checks) {
              checks.Check(BehaveAsFuseFat(), "seccomp filter installed");
              CheckNamedFallback(host, dir, checks);
            }),
            0);
  EXPECT_EQ(ListDirectory(dir_.path()), (std::vector<std::string>{"a.BAK", "a.obj", "older.BAK"}));
}

// A named temporary file goes on an interrupt, deleted in the directory the pass opened, also
// when that directory has been renamed since and another one holds the path, with a file of the
// same name in it.
TEST_F(LinuxDirectoryTest, InterruptDeletesANamedTemporaryFileInTheDirectoryHeld) {
  if (kAuditArch == 0) GTEST_SKIP() << "no seccomp architecture known for this build";
  ASSERT_EQ(::mkdir("d", 0777), 0);
  const std::string d = Path("d");
  const std::string held = Path("held");
  // The child says the name through a pipe, since its memory is its own.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int ended = InChild([&](Host& host, ChildChecks& checks) {
    ::close(fds[0]);
    checks.Check(BehaveAsFuseFat(), "seccomp filter installed");
    const Result<DirectoryHandle> dir = host.OpenDirectory(d);
    std::string name;
    const Result<FileHandle> temp =
        dir.ok() ? host.CreateTemporaryFileAt(*dir, "~", &name) : dir.status();
    checks.Check(temp.ok() && LinksOf(*temp) == 1, "a named temporary file made");
    if (::write(fds[1], name.data(), name.size()) < 0) checks.Check(false, "name sent");
    ::close(fds[1]);
    checks.Check(::rename(d.c_str(), held.c_str()) == 0 && ::mkdir(d.c_str(), 0777) == 0,
                 "directory moved");
    WriteText(d + "/" + name, "someone else's");
    if (checks.failures == 0) ::raise(SIGTERM);
  });
  ::close(fds[1]);
  char buffer[256];
  const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
  ::close(fds[0]);
  ASSERT_GT(n, 0);
  const std::string name(buffer, static_cast<std::size_t>(n));
  EXPECT_EQ(ended, -SIGTERM);
  EXPECT_TRUE(ListDirectory(held).empty());
  EXPECT_EQ(ReadText(d + "/" + name), "someone else's");
}

// An interrupt or termination request while a named temporary file exists deletes it and still
// ends the process as the signal would; one that arrives while interrupts are held waits, and a
// file kept (given its name for good) or kept while the request waits is left alone.
TEST_F(LinuxDirectoryTest, InterruptDeletesANamedTemporaryFileUntilItIsKept) {
  if (kAuditArch == 0) GTEST_SKIP() << "no seccomp architecture known for this build";
  struct Case {
    const char* label;
    int signal;
    bool kept;  // KeepTemporaryFileAt before the signal, or while it waits
    bool held;  // the signal is sent while interrupts are held, released after the keep
  };
  const Case kCases[] = {
      {"SIGINT", SIGINT, false, false}, {"SIGTERM", SIGTERM, false, false},
      {"SIGHUP", SIGHUP, false, false}, {"SIGQUIT", SIGQUIT, false, false},
      {"kept", SIGTERM, true, false},   {"held, then kept", SIGINT, true, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    ScopedTempDir scratch;
    const std::string d = scratch.path().string();
    const int ended = InChild([&](Host& host, ChildChecks& checks) {
      checks.Check(BehaveAsFuseFat(), "seccomp filter installed");
      const Result<DirectoryHandle> dir = host.OpenDirectory(d);
      std::string name;
      const Result<FileHandle> temp =
          dir.ok() ? host.CreateTemporaryFileAt(*dir, "~", &name) : dir.status();
      if (!temp.ok()) {
        checks.Check(false, "a temporary file made");
        return;
      }
      checks.Check(LinksOf(*temp) == 1, "a named temporary file made");
      host.Write(*temp, "data", 4);
      if (c.held) host.HoldInterrupts(true);
      if (c.kept && !c.held)
        checks.Check(host.KeepTemporaryFileAt(*dir, *temp, &name).ok(), "kept");
      ::raise(c.signal);
      if (c.held) {
        checks.Check(host.KeepTemporaryFileAt(*dir, *temp, &name).ok(), "kept");
        host.HoldInterrupts(false);
      }
      checks.Check(false, "the signal ended the process");
    });
    EXPECT_EQ(ended, -c.signal);
    EXPECT_EQ(ListDirectory(scratch.path()).size(), c.kept ? 1u : 0u);
  }
}

// Another program cuts a mapped object short while it is read: the fault still ends the process,
// but a named temporary file goes first.
TEST_F(LinuxDirectoryTest, FaultOnAMappedFileCutShortDeletesANamedTemporaryFile) {
  if (kAuditArch == 0) GTEST_SKIP() << "no seccomp architecture known for this build";
  ScopedTempDir scratch;
  const std::string d = scratch.path().string();
  const std::string object = scratch.File("cut.obj");
  test::WriteFileBytes(object, test::Bytes(64 * 1024, 0x5A));
  const int ended = InChild([&](Host& host, ChildChecks& checks) {
    checks.Check(BehaveAsFuseFat(), "seccomp filter installed");
    const Result<FileHandle> file = host.Open(object, OpenMode::kReadOnly);
    const Result<std::unique_ptr<FileView>> view =
        file.ok() ? host.MapFile(*file, 64 * 1024) : file.status();
    const Result<DirectoryHandle> dir = host.OpenDirectory(d);
    std::string name;
    const Result<FileHandle> temp =
        dir.ok() ? host.CreateTemporaryFileAt(*dir, "~", &name) : dir.status();
    if (!view.ok() || !temp.ok()) {
      checks.Check(false, "mapped, temporary file made");
      return;
    }
    checks.Check(LinksOf(*temp) == 1, "a named temporary file made");
    checks.Check(::truncate(object.c_str(), 0) == 0, "cut short");
    if (checks.failures != 0) return;
    volatile std::uint8_t last = (*view)->data()[64 * 1024 - 1];
    static_cast<void>(last);
    checks.Check(false, "reading past the file's new end faults");
  });
  EXPECT_EQ(ended, -SIGBUS);
  EXPECT_EQ(ListDirectory(scratch.path()), std::vector<std::string>{"cut.obj"});
}

// The temporary file is the user's alone, named from its creation or given its name later.
TEST_F(LinuxDirectoryTest, TemporaryFilesArePrivate) {
  ASSERT_EQ(::mkdir("out", 0777), 0);
  const DirectoryHandle dir = Directory("out");
  std::string name;
  const Result<FileHandle> temp = host_->CreateTemporaryFileAt(dir, "~", &name);
  ASSERT_TRUE(temp.ok()) << temp.code();
  ASSERT_TRUE(host_->KeepTemporaryFileAt(dir, *temp, &name).ok());
  host_->Close(*temp);
  const struct stat kept = StatOf(Path("out/" + name));
  EXPECT_TRUE(S_ISREG(kept.st_mode));
  EXPECT_EQ(kept.st_mode & 0777, 0600u);
  if (kAuditArch == 0) return;
  const std::string out = Path("out");
  EXPECT_EQ(InChild([&](Host& host, ChildChecks& checks) {
              checks.Check(BehaveAsFuseFat(), "seccomp filter installed");
              const Result<DirectoryHandle> d = host.OpenDirectory(out);
              std::string named;
              const Result<FileHandle> file =
                  d.ok() ? host.CreateTemporaryFileAt(*d, "~", &named) : d.status();
              checks.Check(file.ok(), "a named temporary file made");
              const struct stat made = StatOf(out + "/" + named);
              checks.Check(S_ISREG(made.st_mode) && (made.st_mode & 0777) == 0600,
                           "readable and writable by its owner alone");
              if (file.ok()) host.DeleteTemporaryFileAt(*d, *file, named);
            }),
            0);
}

// A name that a dangling symbolic link took meanwhile is skipped when the temporary file is given
// its name: the file the link points to never comes into being.
TEST_F(LinuxDirectoryTest, TemporaryFileIsNeverNamedThroughALink) {
  const DirectoryHandle dir = Directory("");
  std::string name;
  const Result<FileHandle> temp = host_->CreateTemporaryFileAt(dir, "~", &name);
  ASSERT_TRUE(temp.ok()) << temp.code();
  ASSERT_EQ(::symlink("victim", name.c_str()), 0);
  std::string kept = name;
  ASSERT_TRUE(host_->KeepTemporaryFileAt(dir, *temp, &kept).ok());
  host_->Close(*temp);
  EXPECT_NE(kept, name);
  EXPECT_TRUE(S_ISLNK(StatOf(name).st_mode));
  EXPECT_FALSE(FileExists("victim"));
  EXPECT_TRUE(S_ISREG(StatOf(kept).st_mode));
}

// A real FAT file system through FUSE, where the machine has what it takes to mount one.
class FuseFatMount {
 public:
  explicit FuseFatMount(const ScopedTempDir& scratch)
      : image_(scratch.File("fat.img")), mount_(scratch.File("mnt")) {
    if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0 ||
        !test::MissingTool({"fusefat", "mkfs.vfat", "fusermount"}).empty()) {
      return;
    }
    fs::create_directory(mount_);
    mounted_ = test::Shell("truncate -s 16M " + image_ + " && mkfs.vfat " + image_ +
                           " >/dev/null && fusefat -o rw+ " + image_ + " " + mount_) == 0;
  }
  ~FuseFatMount() {
    if (mounted_) test::Shell("fusermount -u " + mount_);
  }
  FuseFatMount(const FuseFatMount&) = delete;
  FuseFatMount& operator=(const FuseFatMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& path() const { return mount_; }

 private:
  std::string image_;
  std::string mount_;
  bool mounted_ = false;
};

TEST_F(LinuxDirectoryTest, NamedFallbackOnARealFatFileSystem) {
  ScopedTempDir scratch;
  const FuseFatMount fat(scratch);
  // CI does not install FUSE's FAT; the emulated test above covers the host's side there.
  if (!fat.mounted())
    GTEST_SKIP() << "no FAT mount through FUSE (root, /dev/fuse, fusefat, "
                    "mkfs.vfat and fusermount are needed)";
  WriteText(fat.path() + "/a.obj", "object");
  WriteText(fat.path() + "/older.BAK", "older");
  const std::string dir = fat.path();
  EXPECT_EQ(
      InChild([&](Host& host, ChildChecks& checks) { CheckNamedFallback(host, dir, checks); }), 0);
}

// ---- Links --------------------------------------------------------------------------------

// The pass's lock stays on the object, which is then under its backup name only; the new object
// under the object's name is free for the next run.
TEST_F(LinuxDirectoryTest, LinkAndReplaceKeepTheLockOnTheFileUnderTheBackupName) {
  WriteText("t.obj", "object");
  const DirectoryHandle dir = Directory("");
  const Result<FileHandle> opened = host_->OpenAt(dir, "t.obj", OpenMode::kReadWriteDenyWrite);
  ASSERT_TRUE(opened.ok());
  FileHandle held = *opened;
  std::string tempName;
  const Result<FileHandle> temp = host_->CreateTemporaryFileAt(dir, "~", &tempName);
  ASSERT_TRUE(temp.ok());
  ASSERT_TRUE(host_->LinkAt(dir, "t.obj", "t.BAK").ok());
  ASSERT_TRUE(host_->ReplaceAt(dir, *temp, &tempName, "t.obj", &held).ok());
  host_->Close(*temp);
  ASSERT_EQ(held, *opened);
  EXPECT_EQ(LinksOf(held), 1u);
  EXPECT_EQ(ValueOf(host_->IdentifyFile(held)), NameIdentity(*host_, "t.BAK"));
  EXPECT_EQ(host_->OpenAt(dir, "t.BAK", OpenMode::kReadWriteDenyWrite).code(),
            ErrorCode::kSharingViolation);
  const Result<FileHandle> next = host_->OpenAt(dir, "t.obj", OpenMode::kReadWriteDenyWrite);
  EXPECT_TRUE(next.ok()) << next.code();
  if (next.ok()) host_->Close(*next);
  host_->Close(held);
}

// Makes every unlinkat of this process fail with EIO. False when the filter cannot be installed.
bool FailEveryUnlink() {
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_unlinkat, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]),
                               filter};
  return kAuditArch != 0 && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Over an object that keeps its backup name the names are exchanged and the original's new name
// deleted; where that deletion fails, the replacement fails as a whole: the object under its
// name, the new one under the temporary name, and no second copy of the original left behind.
TEST_F(LinuxDirectoryTest, ReplacementWhoseLastStepFailsChangesNothing) {
  if (kAuditArch == 0) GTEST_SKIP() << "no seccomp architecture known for this build";
  WriteText("t.obj", "object");
  const std::string dir = dir_.path().string();
  EXPECT_EQ(InChild([&](Host& host, ChildChecks& checks) {
              const Result<DirectoryHandle> opened = host.OpenDirectory(dir);
              checks.Check(opened.ok(), "directory opened");
              if (!opened.ok()) return;
              std::string name;
              const Result<FileHandle> temp = host.CreateTemporaryFileAt(*opened, "~", &name);
              checks.Check(temp.ok(), "temporary file made");
              if (!temp.ok()) return;
              host.Write(*temp, "new", 3);
              checks.Check(host.LinkAt(*opened, "t.obj", "t.BAK").ok(), "backup linked");
              checks.Check(FailEveryUnlink(), "seccomp filter installed");
              checks.Check(host.ReplaceAt(*opened, *temp, &name, "t.obj", nullptr).code() ==
                               ErrorCode::kIoDevice,
                           "the replacement fails with the deletion's error");
              checks.Check(ReadText(dir + "/t.obj") == "object", "the object under its name");
              checks.Check(ReadText(dir + "/" + name) == "new", "the new one under its own");
            }),
            0);
  const std::vector<std::string> names = ListDirectory(dir_.path());  // sorted: '~' comes last
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], "t.BAK");
  EXPECT_EQ(names[1], "t.obj");
  EXPECT_EQ(ReadText(names[2]), "new");
  EXPECT_EQ(ReadText("t.BAK"), "object");
}

// A symbolic link named as the object is opened through, but linked, replaced and deleted
// itself: the link gets the backup name, the file it leads to is never written.
TEST_F(LinuxDirectoryTest, SymbolicLinkNamedAsTheObjectIsLinkedItself) {
  WriteText("real.obj", "object");
  ASSERT_EQ(::symlink("real.obj", "t.obj"), 0);
  const DirectoryHandle dir = Directory("");
  const Result<FileHandle> object = host_->OpenAt(dir, "t.obj", OpenMode::kReadWriteDenyWrite);
  ASSERT_TRUE(object.ok());
  EXPECT_EQ(ReadThrough(*host_, *object), "object");
  EXPECT_NE(ValueOf(host_->IdentifyAt(dir, "t.obj", true)),
            ValueOf(host_->IdentifyAt(dir, "t.obj", false)));
  ASSERT_TRUE(host_->LinkAt(dir, "t.obj", "t.BAK").ok());
  EXPECT_TRUE(S_ISLNK(StatOf("t.BAK").st_mode));
  EXPECT_EQ(StatOf("real.obj").st_nlink, 1u);
  std::string tempName;
  const Result<FileHandle> temp = host_->CreateTemporaryFileAt(dir, "~", &tempName);
  ASSERT_TRUE(temp.ok());
  ASSERT_EQ(ValueOf(host_->Write(*temp, "new", 3)), 3u);
  ASSERT_TRUE(host_->ReplaceAt(dir, *temp, &tempName, "t.obj", nullptr).ok());
  host_->Close(*temp);
  host_->Close(*object);
  EXPECT_TRUE(S_ISREG(StatOf("t.obj").st_mode));
  EXPECT_EQ(ReadText("t.obj"), "new");
  EXPECT_EQ(ReadText("t.BAK"), "object");
  EXPECT_EQ(ReadText("real.obj"), "object");
  const std::optional<ExaminedName> backup = ValueOf(host_->ExamineAt(dir, "t.BAK"));
  ASSERT_TRUE(backup);
  EXPECT_EQ(backup->kind, NameKind::kRegularFile);
  EXPECT_TRUE(backup->isLink);
  EXPECT_TRUE(host_->DeleteAt(dir, "t.BAK").ok());
  EXPECT_EQ(ReadText("real.obj"), "object");
  EXPECT_EQ(ListDirectory(dir_.path()), (std::vector<std::string>{"real.obj", "t.obj"}));
}

// ---- Names that must not block --------------------------------------------------------------

// Nothing under a backup name or an object's name makes the host wait: FIFOs with and without a
// writer, /dev/stdin as a silent pipe, devices, sockets, directories, links that lead nowhere.
// Each is "something else" to ExamineAt, and refused by OpenAt and OpenExaminedAt. The checks
// run in a child whose alarm ends it if any call blocks.
TEST_F(LinuxDirectoryTest, NoNameBlocks) {
  WriteText("regular", "r");
  ASSERT_EQ(::mkfifo("fifo_writer", 0666), 0);
  ASSERT_EQ(::mkfifo("fifo_alone", 0666), 0);
  ASSERT_EQ(::mkdir("directory", 0777), 0);
  ASSERT_EQ(::symlink("fifo_writer", "link_fifo"), 0);
  ASSERT_EQ(::symlink("/dev/stdin", "link_stdin"), 0);
  ASSERT_EQ(::symlink("/dev/null", "link_null"), 0);
  ASSERT_EQ(::symlink("directory", "link_directory"), 0);
  ASSERT_EQ(::symlink("nowhere", "dangling"), 0);
  const int socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(socketFd, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", "socket");
  ASSERT_EQ(::bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  struct Case {
    const char* name;
    bool isLink;
    std::uint32_t openError;  // OpenAt's
  };
  const Case kCases[] = {
      {"fifo_writer", false, 5}, {"fifo_alone", false, 5},    {"directory", false, 5},
      {"socket", false, 5},      {"link_fifo", true, 5},      {"link_stdin", true, 5},
      {"link_null", true, 5},    {"link_directory", true, 5}, {"dangling", true, 2},
  };
  const std::string dir = dir_.path().string();
  const int status = InChild([&](Host& host, ChildChecks& checks) {
    ::alarm(30);
    // A writer that never writes holds fifo_writer open, and standard input is a silent pipe.
    const int writer = ::open("fifo_writer", O_RDWR | O_CLOEXEC);
    int silent[2];
    checks.Check(writer >= 0 && ::pipe(silent) == 0 && ::dup2(silent[0], 0) == 0, "setup");
    const Result<DirectoryHandle> opened = host.OpenDirectory(dir);
    if (!opened.ok()) return checks.Check(false, "directory opened");
    const std::optional<FileIdentity> regular = ValueOf(host.IdentifyAt(*opened, "regular", true));
    for (const Case& c : kCases) {
      const std::optional<ExaminedName> examined = ValueOf(host.ExamineAt(*opened, c.name));
      checks.Check(examined && examined->kind == NameKind::kOther && examined->isLink == c.isLink,
                   std::string("examined as something else: ") + c.name);
      for (OpenMode mode : {OpenMode::kReadOnly, OpenMode::kReadWriteDenyWrite}) {
        const Result<FileHandle> file = host.OpenAt(*opened, c.name, mode);
        checks.Check(file.code() == c.openError, std::string("OpenAt refuses ") + c.name);
      }
      const Result<FileHandle> seen =
          host.OpenExaminedAt(*opened, c.name, regular.value_or(FileIdentity{}));
      checks.Check(!seen.ok(), std::string("OpenExaminedAt refuses ") + c.name);
    }
  });
  ::close(socketFd);
  EXPECT_EQ(status, 0) << (status == -SIGALRM ? "a call blocked" : "see the child's lines");
}

// ---- Other users ------------------------------------------------------------------------------

// In a sticky directory another user's object could be linked but then neither replaced nor
// unlinked again: the link is refused before it is made, and the pass renames instead, which
// fails at once, as it always did, with nothing changed.
TEST_F(LinuxDirectoryTest, StickyDirectoryRefusesALinkThatCouldNotBeUndone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of two users";
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  struct Case {
    const char* label;
    mode_t directoryMode;
    uid_t directoryOwner;
    uid_t objectOwner;
    std::uint32_t linkError;
  };
  const uid_t kNobody = test::kNobody;
  const Case kCases[] = {
      {"another user's object in a sticky directory", 01777, 0, 0, ErrorCode::kNotSupported},
      {"the user's own object in a sticky directory", 01777, 0, kNobody, 0},
      {"another user's object in the user's sticky directory", 01777, kNobody, 0, 0},
      {"another user's object without the sticky bit", 0777, 0, 0, 0},
  };
  int number = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    const std::string shared = Path("shared" + std::to_string(++number));
    ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(::chown(shared.c_str(), c.directoryOwner, c.directoryOwner), 0);
    ASSERT_EQ(::chmod(shared.c_str(), c.directoryMode), 0);
    const std::string object = shared + "/t.obj";
    WriteText(object, "object");
    ASSERT_EQ(::chown(object.c_str(), c.objectOwner, c.objectOwner), 0);
    ASSERT_EQ(::chmod(object.c_str(), 0666), 0);
    const std::optional<int> linked = RunUnprivileged([&](Host& host) {
      const Result<DirectoryHandle> dir = host.OpenDirectory(shared);
      if (!dir.ok()) return 200;
      return static_cast<int>(host.LinkAt(*dir, "t.obj", "t.BAK").code());
    });
    TOLVAR_REQUIRE_ORACLE(linked.has_value(), "a way to switch to user 65534");
    EXPECT_EQ(*linked, static_cast<int>(c.linkError));
    EXPECT_EQ(FileExists(shared + "/t.BAK"), c.linkError == 0);
    if (c.linkError == 0) continue;
    // The other order fails at its first step, and a replacement of the object (-n) is refused,
    // its temporary file deleted then.
    const std::optional<int> renamed = RunUnprivileged([&](Host& host) {
      const Result<DirectoryHandle> dir = host.OpenDirectory(shared);
      if (!dir.ok()) return 200;
      const Status moved = host.RenameAt(*dir, "t.obj", "t.BAK");
      std::string tempName;
      const Result<FileHandle> temp = host.CreateTemporaryFileAt(*dir, "~", &tempName);
      if (!temp.ok()) return 201;
      const Status replaced = host.ReplaceAt(*dir, *temp, &tempName, "t.obj", nullptr);
      const Status deleted = host.DeleteTemporaryFileAt(*dir, *temp, tempName);
      return moved.code() == ErrorCode::kAccessDenied &&
                     replaced.code() == ErrorCode::kAccessDenied && deleted.ok()
                 ? 0
                 : 202;
    });
    EXPECT_EQ(renamed, 0);
    EXPECT_EQ(ListDirectory(shared), std::vector<std::string>{"t.obj"});
    EXPECT_EQ(ReadText(object), "object");
  }
}

// The directory-exchange attack: after the pass has opened shared/d, another user puts a
// symbolic link to a directory of root's in d's place. Every step of the pass, the older
// backup's delete included, stays in the directory opened; root's directory is not touched.
TEST_F(LinuxDirectoryTest, DirectoryReplacedByALinkKeepsEveryStepInTheDirectoryOpened) {
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(::mkdir("shared", 0777), 0);
  ASSERT_EQ(::chmod("shared", 0777), 0);
  ASSERT_EQ(::mkdir("shared/d", 0777), 0);
  ASSERT_EQ(::chmod("shared/d", 0777), 0);
  WriteText("shared/d/foo.obj", "object");
  WriteText("shared/d/foo.BAK", "older");
  ASSERT_EQ(::mkdir("private", 0700), 0);
  WriteText("private/foo.obj", "root's object");
  WriteText("private/foo.BAK", "root's backup");
  const DirectoryHandle dir = Directory("shared/d/");
  const std::optional<int> swapped = RunUnprivileged([](Host&) {
    return ::rename("shared/d", "shared/gone") == 0 && ::symlink("../private", "shared/d") == 0 ? 0
                                                                                                : 1;
  });
  TOLVAR_REQUIRE_ORACLE(swapped.has_value(), "a way to switch to user 65534");
  ASSERT_EQ(swapped, 0);

  const Result<FileHandle> object = host_->OpenAt(dir, "foo.obj", OpenMode::kReadWriteDenyWrite);
  ASSERT_TRUE(object.ok());
  FileHandle held = *object;
  EXPECT_EQ(ReadThrough(*host_, held), "object");
  const std::optional<ExaminedName> older = ValueOf(host_->ExamineAt(dir, "foo.BAK"));
  ASSERT_TRUE(older && older->kind == NameKind::kRegularFile);
  const Result<FileHandle> olderFile = host_->OpenExaminedAt(dir, "foo.BAK", older->identity);
  ASSERT_TRUE(olderFile.ok());
  EXPECT_EQ(ReadThrough(*host_, *olderFile), "older");
  host_->Close(*olderFile);
  EXPECT_TRUE(host_->DeleteAt(dir, "foo.BAK").ok());
  std::string tempName;
  const Result<FileHandle> temp = host_->CreateTemporaryFileAt(dir, "~", &tempName);
  ASSERT_TRUE(temp.ok());
  ASSERT_EQ(ValueOf(host_->Write(*temp, "new", 3)), 3u);
  EXPECT_TRUE(host_->LinkAt(dir, "foo.obj", "foo.BAK").ok());
  EXPECT_TRUE(host_->ReplaceAt(dir, *temp, &tempName, "foo.obj", &held).ok());
  host_->Close(*temp);
  host_->Close(held);

  EXPECT_EQ(ListDirectory(dir_.path() / "shared" / "gone"),
            (std::vector<std::string>{"foo.BAK", "foo.obj"}));
  EXPECT_EQ(ReadText("shared/gone/foo.obj"), "new");
  EXPECT_EQ(ReadText("shared/gone/foo.BAK"), "object");
  EXPECT_EQ(ListDirectory(dir_.path() / "private"),
            (std::vector<std::string>{"foo.BAK", "foo.obj"}));
  EXPECT_EQ(ReadText("private/foo.obj"), "root's object");
  EXPECT_EQ(ReadText("private/foo.BAK"), "root's backup");
}

}  // namespace
}  // namespace tolvar
