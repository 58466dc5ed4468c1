// Host on Linux: the only place that talks to the operating system directly. What a port to
// another POSIX system must replace is said in host_linux.h.
#include "platform/host_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/host_common.h"
#include "platform/host_factory.h"

namespace tolvar {

namespace {

struct ErrnoMapping {
  int err;
  std::uint32_t code;
};

// EAGAIN and EWOULDBLOCK are the same value on Linux; listing both keeps other systems right.
constexpr ErrnoMapping kErrnoTable[] = {
    {ENOENT, ErrorCode::kFileNotFound},
    {ENOTDIR, ErrorCode::kPathNotFound},
    {EACCES, ErrorCode::kAccessDenied},
    {EPERM, ErrorCode::kAccessDenied},
    {EISDIR, ErrorCode::kAccessDenied},
    {EEXIST, ErrorCode::kFileExists},
    {EAGAIN, ErrorCode::kSharingViolation},
    {EWOULDBLOCK, ErrorCode::kSharingViolation},
    {ENOSPC, ErrorCode::kDiskFull},
    {EDQUOT, ErrorCode::kDiskFull},
    {EMFILE, ErrorCode::kTooManyOpenFiles},
    {ENFILE, ErrorCode::kTooManyOpenFiles},
    {ENOMEM, ErrorCode::kNotEnoughMemory},
    {EROFS, ErrorCode::kWriteProtect},
    {ENAMETOOLONG, ErrorCode::kFilenameExcedRange},
    {EBADF, ErrorCode::kInvalidHandle},
    {EINVAL, ErrorCode::kInvalidParameter},
    {EIO, ErrorCode::kIoDevice},
    {EXDEV, ErrorCode::kNotSameDevice},
    {ELOOP, ErrorCode::kCantResolveFilename},
    {EBUSY, ErrorCode::kBusy},
    {ENOTEMPTY, ErrorCode::kDirNotEmpty},
};

constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;
constexpr std::size_t kPathMax = PATH_MAX;
constexpr std::uint32_t kOpenAttempts = 16;
constexpr int kStandardOutput = 1;

std::string DirectoryPartOf(const std::string& name) {
  std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

bool DirectoryExists(const std::string& directory) {
  struct stat st;
  return ::stat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The failure that errno value err stands for.
Status SystemError(int err) { return Status::Error(Win32ErrorFromErrno(err)); }

// Like SystemError, but tells a missing directory (3) from a missing file (2).
Status PathError(int err, const std::string& name) {
  if (err == ENOENT) {
    std::string directory = DirectoryPartOf(name);
    if (!directory.empty() && !DirectoryExists(directory)) {
      return Status::Error(ErrorCode::kPathNotFound);
    }
  }
  return SystemError(err);
}

bool IsReadOnlyFile(const struct stat& st) {
  return S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0;
}

// Writes all of text, retrying partial writes and interruptions; gives up on any other failure.
void WriteAllIgnoringErrors(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, std::min(text.size() - done, kMaxTransfer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// The temporary file an interrupt deletes: gCleanupName in the directory gCleanupDirectory, a
// descriptor of the cleanup's own (a copy of the pass's directory, so that closing that one does
// not take it away), or none (AT_FDCWD, with no name). Both are written only while the interrupt
// signals are blocked, and read by the handler, which may use nothing but async-signal-safe calls
// (unlinkat is one).
int gCleanupDirectory = AT_FDCWD;
char gCleanupName[PATH_MAX + 1];
constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void DeleteTemporaryAndEnd(int signal) {
  if (gCleanupName[0] != '\0') ::unlinkat(gCleanupDirectory, gCleanupName, 0);
  gCleanupName[0] = '\0';
  // End as the signal would have ended the process without this handler.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// The cleanup forgets its file. Called with the interrupt signals blocked.
void ForgetCleanup() {
  gCleanupName[0] = '\0';
  if (gCleanupDirectory != AT_FDCWD) ::close(gCleanupDirectory);
  gCleanupDirectory = AT_FDCWD;
}

// The cleanup deletes name in directory (a descriptor it now owns) from now on.
// Called with the interrupt signals blocked.
void RememberCleanup(int directory, const std::string& name) {
  ForgetCleanup();
  // Names are below PATH_MAX (full paths) or NAME_MAX (bare names), so the copy is whole.
  const std::size_t length = std::min(name.size(), sizeof gCleanupName - 1);
  std::memcpy(gCleanupName, name.data(), length);
  gCleanupName[length] = '\0';
  gCleanupDirectory = directory;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the cleanup's file is name in the directory open as directory.
bool CleanupNames(int directory, const std::string& name) {
  if (gCleanupDirectory == AT_FDCWD || name != gCleanupName) return false;
  struct stat remembered;
  struct stat given;
  return ::fstat(gCleanupDirectory, &remembered) == 0 && ::fstat(directory, &given) == 0 &&
         SameFile(remembered, given);
}

sigset_t InterruptSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kInterruptSignals) sigaddset(&set, signal);
  return set;
}

// Blocks the interrupt signals for its lifetime.
class InterruptsBlocked {
 public:
  InterruptsBlocked() {
    const sigset_t set = InterruptSignals();
    sigprocmask(SIG_BLOCK, &set, &previous_);
  }
  ~InterruptsBlocked() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

 private:
  sigset_t previous_;
};

class PosixFileView : public FileView {
 public:
  PosixFileView(void* address, std::size_t size) : address_(address), size_(size) {}
  ~PosixFileView() override {
    if (size_ != 0) ::munmap(address_, size_);
  }
  const std::uint8_t* data() const override { return static_cast<const std::uint8_t*>(address_); }
  std::size_t size() const override { return size_; }
  void Discard(std::size_t offset, std::size_t size) const override {
    if (offset > size_ || size > size_ - offset) return;
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pageSize <= 0) return;
    const auto page = static_cast<std::uintptr_t>(pageSize);
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(address_) + offset;
    const std::uintptr_t first = (begin + page - 1) / page * page;
    const std::uintptr_t end = (begin + size) / page * page;
    // The mapping is private and never written, so a page dropped here is read again from
    // the file.
    if (first < end) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
  }

 private:
  void* address_;
  std::size_t size_;
};

constexpr std::size_t kCopyBuffer = std::size_t{1} << 20;

std::vector<std::string> ArgumentsOf(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i]);
  return arguments;
}

class LinuxHost : public HostBase {
 public:
  LinuxHost(int argc, char** argv)
      : HostBase(ArgumentsOf(argc, argv),
                 [](std::string_view text) { WriteAllIgnoringErrors(kStandardOutput, text); }) {
    // A reader that goes away (tolvar -d *.obj | head) must not end the process between the
    // renames that replace an object: writes to a closed pipe then just fail, and output
    // failures are ignored.
    ::signal(SIGPIPE, SIG_IGN);
  }
  Result<FileHandle> Open(const std::string& name, OpenMode mode) override {
    if (HasNul(name)) return Status::Error(ErrorCode::kInvalidName);
    // The lock is taken after the open. If the name is given to another file in between (another
    // run replaced the object and let go of it), the handle would hold the old file, now under
    // another name: a deny-write open then opens again, until it holds what the name refers to.
    for (std::uint32_t attempt = 1;; ++attempt) {
      bool renamed = false;
      const Result<FileHandle> file = OpenOnce(AT_FDCWD, name, mode, false, &renamed);
      if (!renamed) return file;
      if (attempt == kOpenAttempts) return Status::Error(ErrorCode::kSharingViolation);
    }
  }

  Result<std::size_t> Read(FileHandle file, void* buffer, std::size_t count) override {
    const Result<int> fd = Descriptor(file);
    if (!fd.ok()) return fd.status();
    char* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
      ssize_t n = ::read(*fd, out + done, std::min(count - done, kMaxTransfer));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return SystemError(errno);
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

  Result<std::size_t> Write(FileHandle file, const void* data, std::size_t count) override {
    const Result<int> fd = Descriptor(file);
    if (!fd.ok()) return fd.status();
    const char* in = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < count) {
      ssize_t n = ::write(*fd, in + done, std::min(count - done, kMaxTransfer));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return SystemError(errno);
      if (n == 0) return Status::Error(ErrorCode::kGenFailure);
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

  Result<std::uint64_t> Seek(FileHandle file, std::int64_t offset, SeekOrigin origin) override {
    const Result<int> fd = Descriptor(file);
    if (!fd.ok()) return fd.status();
    off_t position = ::lseek(*fd, static_cast<off_t>(offset),
                             origin == SeekOrigin::kStart ? SEEK_SET : SEEK_CUR);
    if (position < 0) return SystemError(errno);
    return static_cast<std::uint64_t>(position);
  }

  Result<std::uint64_t> FileSize(FileHandle file) override {
    const Result<int> fd = Descriptor(file);
    if (!fd.ok()) return fd.status();
    struct stat st;
    if (::fstat(*fd, &st) != 0) return SystemError(errno);
    return static_cast<std::uint64_t>(st.st_size);
  }

  Status Flush(FileHandle file) override {
    const Result<int> fd = Descriptor(file);
    if (!fd.ok()) return fd.status();
    if (::fsync(*fd) != 0) return SystemError(errno);
    return Status();
  }

  // As root both are set; another user may set the group to one of the groups it belongs to
  // (the owner is its own already when it owned the object).
  Status CopyOwner(FileHandle source, FileHandle target) override {
    const Result<int> from = Descriptor(source);
    if (!from.ok()) return from.status();
    const Result<int> to = Descriptor(target);
    if (!to.ok()) return to.status();
    struct stat st;
    struct stat now;
    if (::fstat(*from, &st) != 0 || ::fstat(*to, &now) != 0) return SystemError(errno);
    if (now.st_uid == st.st_uid && now.st_gid == st.st_gid) return Status();
    if (::fchown(*to, st.st_uid, st.st_gid) == 0) return Status();
    const int err = errno;
    if (now.st_gid != st.st_gid && ::fchown(*to, static_cast<uid_t>(-1), st.st_gid) == 0) {
      return Status();
    }
    return SystemError(err);
  }

  Status CopyPermissions(FileHandle source, FileHandle target) override {
    const Result<int> from = Descriptor(source);
    if (!from.ok()) return from.status();
    const Result<int> to = Descriptor(target);
    if (!to.ok()) return to.status();
    struct stat st;
    if (::fstat(*from, &st) != 0) return SystemError(errno);
    if (::fchmod(*to, st.st_mode & 0777) != 0) return SystemError(errno);
    return Status();
  }

  void Close(FileHandle file) override {
    if (file == kNoFile) return;
    const Result<int> fd = Descriptor(file);
    if (fd.ok()) ::close(*fd);
  }

  Result<std::unique_ptr<DirectorySearch>> StartSearch(const std::string& pattern) override {
    if (HasNul(pattern)) return Status::Error(ErrorCode::kInvalidName);
    std::string directory = DirectoryPartOf(pattern);
    std::string namePattern = pattern.substr(directory.size());
    if (namePattern.empty()) return Status::Error(ErrorCode::kFileNotFound);
    std::vector<DirectoryEntry> entries;
    if (!HasWildcard(namePattern)) {
      struct stat st;
      if (::stat(pattern.c_str(), &st) != 0) {
        int err = errno;
        // A dangling symbolic link is still an entry, as it is for a wildcard search.
        if (::lstat(pattern.c_str(), &st) != 0) return PathError(err, pattern);
      }
      entries.push_back(DirectoryEntry{S_ISDIR(st.st_mode), namePattern});
      return std::unique_ptr<DirectorySearch>(std::make_unique<ListedSearch>(std::move(entries)));
    }
    DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
    if (dir == nullptr) {
      int err = errno;
      return err == ENOENT ? Status::Error(ErrorCode::kPathNotFound) : SystemError(err);
    }
    for (;;) {
      errno = 0;
      struct dirent* found = ::readdir(dir);
      if (found == nullptr) break;
      std::string_view name = found->d_name;
      if (!MatchWildcard(namePattern, name, false)) continue;
      bool isDirectory = found->d_type == DT_DIR;
      if (found->d_type == DT_UNKNOWN || found->d_type == DT_LNK) {
        struct stat st;
        isDirectory = ::fstatat(::dirfd(dir), found->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
      }
      entries.push_back(DirectoryEntry{isDirectory, std::string(name)});
    }
    int readError = errno;
    ::closedir(dir);
    if (readError != 0) return SystemError(readError);
    if (entries.empty()) return Status::Error(ErrorCode::kFileNotFound);
    std::sort(entries.begin(), entries.end(),
              [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
    return std::unique_ptr<DirectorySearch>(std::make_unique<ListedSearch>(std::move(entries)));
  }

  std::string DirectoryPart(const std::string& name) override { return DirectoryPartOf(name); }

  // Lexical: "." and ".." are resolved as text and symbolic links are left alone, but for a ".."
  // that follows a symbolic link, which leads where the system takes it, to the parent of the
  // directory the link leads to (where a pass then makes its temporary file). A name ending in
  // '/' keeps it, and then its file-name part is empty.
  Result<FullPathName> FullPath(const std::string& name) override {
    if (HasNul(name)) return Status::Error(ErrorCode::kInvalidName);
    if (name.empty()) return Status::Error(ErrorCode::kFileNotFound);
    std::string base;
    if (name.front() != '/') {
      char buffer[PATH_MAX];
      if (::getcwd(buffer, sizeof buffer) == nullptr) {
        int err = errno;
        if (err == ERANGE) return Status::Error(ErrorCode::kFilenameExcedRange);
        return err == ENOENT ? Status::Error(ErrorCode::kPathNotFound) : SystemError(err);
      }
      base = buffer;
    }
    std::vector<std::string> segments;
    AddSegments(base, &segments);
    AddSegments(name, &segments);
    FullPathName full;
    for (const std::string& segment : segments) {
      full.path += '/';
      full.path += segment;
    }
    if (full.path.empty() || name.back() == '/') full.path += '/';
    if (full.path.size() > kPathMax - 1) return Status::Error(ErrorCode::kFilenameExcedRange);
    full.fileNameStart = full.path.rfind('/') + 1;
    return full;
  }

  Result<FileIdentity> IdentifyFile(FileHandle file) override {
    const Result<int> fd = Descriptor(file);
    if (!fd.ok()) return fd.status();
    struct stat st;
    if (::fstat(*fd, &st) != 0) return SystemError(errno);
    return IdentityOf(st);
  }

  // The directory is held by an O_PATH descriptor: it asks for no permission on the directory
  // itself, and every *at call takes it.
  Result<DirectoryHandle> OpenDirectory(const std::string& path) override {
    if (HasNul(path)) return Status::Error(ErrorCode::kInvalidName);
    const int fd = ::open(path.empty() ? "." : path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      if (err == ENOENT || err == ENOTDIR) return Status::Error(ErrorCode::kPathNotFound);
      return SystemError(err);
    }
    return DirectoryHandle{fd};
  }

  void CloseDirectory(DirectoryHandle directory) override {
    const Result<int> dir = DirectoryDescriptor(directory);
    if (dir.ok()) ::close(*dir);
  }

  Result<FileIdentity> IdentifyDirectory(DirectoryHandle directory) override {
    const Result<int> dir = DirectoryDescriptor(directory);
    if (!dir.ok()) return dir.status();
    struct stat st;
    if (::fstat(*dir, &st) != 0) return SystemError(errno);
    if (!S_ISDIR(st.st_mode)) return Status::Error(ErrorCode::kInvalidHandle);
    FileIdentity identity = IdentityOf(st);
    identity.size = 0;
    return identity;
  }

  Result<FileHandle> OpenAt(DirectoryHandle directory, const std::string& name,
                            OpenMode mode) override {
    const Result<int> dir = BareNameIn(directory, name);
    if (!dir.ok()) return dir.status();
    for (std::uint32_t attempt = 1;; ++attempt) {
      bool renamed = false;
      const Result<FileHandle> file = OpenOnce(*dir, name, mode, true, &renamed);
      if (!renamed) return file;
      if (attempt == kOpenAttempts) return Status::Error(ErrorCode::kSharingViolation);
    }
  }

  // Only stat calls: they never open what they look at.
  Result<ExaminedName> ExamineAt(DirectoryHandle directory, const std::string& name) override {
    const Result<int> dir = BareNameIn(directory, name);
    if (!dir.ok()) return dir.status();
    ExaminedName examined;
    struct stat st;
    if (::fstatat(*dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return examined;
      return SystemError(errno);
    }
    examined.isLink = S_ISLNK(st.st_mode);
    // A link that cannot be followed (it leads nowhere, in a circle, or where this user may not
    // look) names nothing that could be read: something else.
    if (examined.isLink && ::fstatat(*dir, name.c_str(), &st, 0) != 0) {
      examined.kind = NameKind::kOther;
      return examined;
    }
    examined.kind = S_ISREG(st.st_mode) ? NameKind::kRegularFile : NameKind::kOther;
    if (examined.kind == NameKind::kRegularFile) examined.identity = IdentityOf(st);
    return examined;
  }

  // The name is looked at before the open, so that nothing but the regular file seen is ever
  // opened unless it is swapped in the instant between; the open never waits (O_NONBLOCK), and
  // the file opened is checked again.
  Result<FileHandle> OpenExaminedAt(DirectoryHandle directory, const std::string& name,
                                    const FileIdentity& seen) override {
    const Result<int> dir = BareNameIn(directory, name);
    if (!dir.ok()) return dir.status();
    struct stat st;
    if (::fstatat(*dir, name.c_str(), &st, 0) != 0) return SystemError(errno);
    if (!S_ISREG(st.st_mode) || IdentityOf(st) != seen) {
      return Status::Error(ErrorCode::kFileInvalid);
    }
    const int fd = ::openat(*dir, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      return err == ENXIO ? Status::Error(ErrorCode::kFileInvalid) : SystemError(err);
    }
    if (::fstat(fd, &st) != 0) return CloseAndFail(fd, SystemError(errno));
    if (!S_ISREG(st.st_mode) || IdentityOf(st) != seen) {
      return CloseAndFail(fd, Status::Error(ErrorCode::kFileInvalid));
    }
    return FileHandle{fd};
  }

  Result<FileIdentity> IdentifyAt(DirectoryHandle directory, const std::string& name,
                                  bool followLinks) override {
    const Result<int> dir = BareNameIn(directory, name);
    if (!dir.ok()) return dir.status();
    struct stat st;
    if (::fstatat(*dir, name.c_str(), &st, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
      return SystemError(errno);
    }
    return IdentityOf(st);
  }

  // O_TMPFILE first; any failure of it (EOPNOTSUPP on FUSE, EISDIR or EINVAL where the kernel
  // has none, or a failure that the named file will meet as well) makes the named file.
  Result<FileHandle> CreateTemporaryFileAt(DirectoryHandle directory, const std::string& prefix,
                                           std::string* name) override {
    const Result<int> dir = DirectoryDescriptor(directory);
    const std::string stem = prefix.substr(0, 3);
    const std::uint32_t seed = TemporarySeed(static_cast<std::uint32_t>(::getpid()));
    if (!dir.ok()) {
      *name = stem + UpperHex(seed) + ".tmp";
      return dir.status();
    }
    InstallCleanup();
    InterruptsBlocked blocked;
    const int unnamed = ::openat(*dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (unnamed >= 0) {
      // Its name for the messages, and the first it will try: one that is free now.
      const Status named =
          TryNumberedNames(seed, stem, ".tmp", name,
                           [&](const std::string& tried) { return FreeName(*dir, tried); });
      if (!named.ok()) return CloseAndFail(unnamed, named);
      ForgetCleanup();
      return FileHandle{unnamed};
    }
    // The cleanup's own copy of the directory is made first: without it there is no cleanup.
    const int cleanupDirectory = ::fcntl(*dir, F_DUPFD_CLOEXEC, 0);
    if (cleanupDirectory < 0) {
      *name = stem + UpperHex(seed) + ".tmp";
      return SystemError(errno);
    }
    int fd = -1;
    const Status created = TryNumberedNames(
        seed, stem, ".tmp", name, [&](const std::string& tried) -> Result<NameTry> {
          if (!IsBareName(tried, "/")) return Status::Error(ErrorCode::kInvalidName);
          fd = ::openat(*dir, tried.c_str(),
                        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
          if (fd >= 0) return NameTry::kDone;
          if (errno == EEXIST) return NameTry::kTaken;
          return SystemError(errno);
        });
    if (!created.ok()) return CloseAndFail(cleanupDirectory, created);
    RememberCleanup(cleanupDirectory, *name);
    return FileHandle{fd};
  }

  // The sticky rule is checked first because a link that succeeds there could be neither
  // renamed over nor removed again (only the file's owner, the directory's owner or a
  // privileged process may do either).
  Status LinkAt(DirectoryHandle directory, const std::string& existing,
                const std::string& newName) override {
    const Result<int> dir = BareNamesIn(directory, existing, newName);
    if (!dir.ok()) return dir.status();
    struct stat entry;
    struct stat dirStat;
    if (::fstatat(*dir, existing.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
      return SystemError(errno);
    }
    if (::fstat(*dir, &dirStat) != 0) return SystemError(errno);
    const uid_t user = ::geteuid();
    if ((dirStat.st_mode & S_ISVTX) != 0 && user != 0 && entry.st_uid != user &&
        dirStat.st_uid != user) {
      return Status::Error(ErrorCode::kNotSupported);
    }
    if (::linkat(*dir, existing.c_str(), *dir, newName.c_str(), 0) == 0) return Status();
    const int err = errno;
    if (err == EPERM || err == EOPNOTSUPP || err == EXDEV || err == EMLINK || err == ENOSYS) {
      return Status::Error(ErrorCode::kNotSupported);
    }
    return SystemError(err);
  }

  // A failed rename leaves the link it made: the kernel lets an unnamed file be linked only
  // once, so a link removed again would leave a new object that nothing can name.
  Status ReplaceAt(DirectoryHandle directory, FileHandle temp, std::string* tempName,
                   const std::string& name, FileHandle*) override {
    const Result<int> dir = BareNamesIn(directory, *tempName, name);
    if (!dir.ok()) return dir.status();
    const Result<int> fd = Descriptor(temp);
    if (!fd.ok()) return fd.status();
    // Nothing may end the process between the link and the rename but a kill.
    InterruptsBlocked blocked;
    const Status named = NameTemporaryFile(*dir, *fd, tempName);
    if (!named.ok()) return named;
    const Status replaced = ExchangeOrRename(*dir, *tempName, name);
    if (!replaced.ok()) return replaced;
    if (CleanupNames(*dir, *tempName)) ForgetCleanup();
    return Status();
  }

  Status KeepTemporaryFileAt(DirectoryHandle directory, FileHandle temp,
                             std::string* tempName) override {
    const Result<int> dir = BareNameIn(directory, *tempName);
    if (!dir.ok()) return dir.status();
    const Result<int> fd = Descriptor(temp);
    if (!fd.ok()) return fd.status();
    InterruptsBlocked blocked;
    const Status named = NameTemporaryFile(*dir, *fd, tempName);
    if (!named.ok()) return named;
    if (CleanupNames(*dir, *tempName)) ForgetCleanup();
    return Status();
  }

  Status DeleteTemporaryFileAt(DirectoryHandle directory, FileHandle temp,
                               const std::string& tempName) override {
    const Result<int> dir = BareNameIn(directory, tempName);
    const Result<int> fd = Descriptor(temp);
    struct stat st;
    const bool open = fd.ok() && ::fstat(*fd, &st) == 0;
    InterruptsBlocked blocked;
    Status deleted;
    if (!dir.ok()) {
      deleted = dir.status();
    } else if (temp != kNoFile && !open) {
      deleted = Status::Error(ErrorCode::kInvalidHandle);
    } else if (!open || st.st_nlink != 0) {
      deleted = open ? StillNamed(*dir, st, tempName) : Status();
      if (deleted.ok() && ::unlinkat(*dir, tempName.c_str(), 0) != 0) deleted = SystemError(errno);
      if (CleanupNames(*dir, tempName)) ForgetCleanup();
    }
    if (temp != kNoFile) Close(temp);
    return deleted;
  }

  // Where the file system cannot rename without replacing (EINVAL on FUSE), a hard link would be
  // no way out: the same file systems refuse those too.
  Status RenameAt(DirectoryHandle directory, const std::string& from,
                  const std::string& to) override {
    const Result<int> dir = BareNamesIn(directory, from, to);
    if (!dir.ok()) return dir.status();
    if (::renameat2(*dir, from.c_str(), *dir, to.c_str(), RENAME_NOREPLACE) == 0) return Status();
    const int err = errno;
    if (err != EINVAL && err != ENOSYS) return SystemError(err);
    struct stat st;
    if (::fstatat(*dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      return Status::Error(ErrorCode::kFileExists);
    }
    if (errno != ENOENT) return SystemError(errno);
    if (::renameat(*dir, from.c_str(), *dir, to.c_str()) != 0) return SystemError(errno);
    return Status();
  }

  Status DeleteAt(DirectoryHandle directory, const std::string& name) override {
    const Result<int> dir = BareNameIn(directory, name);
    if (!dir.ok()) return dir.status();
    struct stat st;
    if (::fstatat(*dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return SystemError(errno);
    if (IsReadOnlyFile(st) || S_ISDIR(st.st_mode)) return Status::Error(ErrorCode::kAccessDenied);
    if (::unlinkat(*dir, name.c_str(), 0) != 0) return SystemError(errno);
    return Status();
  }

  bool SameName(const std::string& a, const std::string& b) override { return a == b; }

  bool SlashStartsPath() override { return true; }

  Result<std::unique_ptr<FileView>> MapFile(FileHandle file, std::uint64_t size) override {
    const Result<int> fd = Descriptor(file);
    if (!fd.ok()) return fd.status();
    if (size > SIZE_MAX) return Status::Error(ErrorCode::kNotEnoughMemory);
    if (size == 0) return std::unique_ptr<FileView>(std::make_unique<PosixFileView>(nullptr, 0));
    void* address = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, *fd, 0);
    if (address == MAP_FAILED) return SystemError(errno);
    return std::unique_ptr<FileView>(
        std::make_unique<PosixFileView>(address, static_cast<std::size_t>(size)));
  }

  Result<std::uint64_t> WriteGather(FileHandle file, const ConstBuffer* buffers,
                                    std::size_t count) override {
    const Result<int> fd = Descriptor(file);
    if (!fd.ok()) return fd.status();
    std::vector<struct iovec> pieces;
    pieces.reserve(std::min<std::size_t>(count, IOV_MAX));
    std::uint64_t total = 0;
    std::size_t next = 0;
    while (next < count) {
      pieces.clear();
      while (next < count && pieces.size() < IOV_MAX) {
        if (buffers[next].size != 0) {
          pieces.push_back({const_cast<void*>(buffers[next].data), buffers[next].size});
        }
        ++next;
      }
      std::size_t first = 0;
      while (first < pieces.size()) {
        ssize_t n = ::writev(*fd, pieces.data() + first, static_cast<int>(pieces.size() - first));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return SystemError(errno);
        if (n == 0) return Status::Error(ErrorCode::kGenFailure);
        total += static_cast<std::uint64_t>(n);
        // Skip what went out, and cut into the piece that went out in part.
        std::size_t written = static_cast<std::size_t>(n);
        while (first < pieces.size() && written >= pieces[first].iov_len) {
          written -= pieces[first].iov_len;
          ++first;
        }
        if (written != 0) {
          pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + written;
          pieces[first].iov_len -= written;
        }
      }
    }
    return total;
  }

  Result<std::uint64_t> CopyFromFile(FileHandle source, std::uint64_t sourceOffset,
                                     std::uint64_t size, FileHandle target) override {
    const Result<int> from = Descriptor(source);
    if (!from.ok()) return from.status();
    const Result<int> to = Descriptor(target);
    if (!to.ok()) return to.status();
    std::uint64_t done = 0;
    bool kernelCopy = copyFileRangeWorks_;
    std::vector<char> buffer;
    while (done < size) {
      const std::size_t step =
          static_cast<std::size_t>(std::min<std::uint64_t>(size - done, kMaxTransfer));
      if (kernelCopy) {
        off_t in = static_cast<off_t>(sourceOffset + done);
        ssize_t n = ::copy_file_range(*from, &in, *to, nullptr, step, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
                      errno == EBADF)) {
          // This pair of files cannot be copied inside the kernel: read and write instead.
          if (errno == ENOSYS) copyFileRangeWorks_ = false;
          kernelCopy = false;
          continue;
        }
        if (n < 0) return SystemError(errno);
        if (n == 0) break;
        done += static_cast<std::uint64_t>(n);
        continue;
      }
      if (buffer.empty()) buffer.resize(kCopyBuffer);
      const std::size_t piece = std::min(step, buffer.size());
      ssize_t n = ::pread(*from, buffer.data(), piece, static_cast<off_t>(sourceOffset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return SystemError(errno);
      if (n == 0) break;
      const Result<std::size_t> written = Write(target, buffer.data(), static_cast<std::size_t>(n));
      if (!written.ok()) return written.status();
      done += static_cast<std::uint64_t>(n);
    }
    return done;
  }

  void HoldInterrupts(bool hold) override {
    if (hold) {
      const sigset_t interrupts = InterruptSignals();
      sigprocmask(SIG_BLOCK, &interrupts, &heldFrom_);
    } else {
      // Back to the mask the process had, so that a signal its parent blocked stays blocked.
      sigprocmask(SIG_SETMASK, &heldFrom_, nullptr);
    }
  }

 private:
  static Status CloseAndFail(int fd, Status failure) {
    ::close(fd);
    return failure;
  }

  // One open of Open (dir AT_FDCWD, name a path) or of OpenAt (regularOnly: dir the pass's
  // directory, name a bare name, and nothing but a regular file is opened). *renamed tells that
  // the file was locked only after its name had gone to another file; the handle is closed then.
  static Result<FileHandle> OpenOnce(int dir, const std::string& name, OpenMode mode,
                                     bool regularOnly, bool* renamed) {
    const bool writing = mode == OpenMode::kReadWriteDenyWrite;
    auto failure = [&](int err) { return regularOnly ? SystemError(err) : PathError(err, name); };
    struct stat st;
    if (regularOnly) {
      if (::fstatat(dir, name.c_str(), &st, 0) != 0) return failure(errno);
      if (!S_ISREG(st.st_mode)) return Status::Error(ErrorCode::kAccessDenied);
    }
    // O_NONBLOCK keeps a FIFO from hanging the open; it is cleared again below.
    int flags = (writing ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = ::openat(dir, name.c_str(), flags);
    if (fd < 0) {
      const int err = errno;
      // A socket swapped in since the look.
      if (regularOnly && err == ENXIO) return Status::Error(ErrorCode::kAccessDenied);
      return failure(err);
    }
    if (::fstat(fd, &st) != 0) return CloseAndFail(fd, SystemError(errno));
    if (S_ISDIR(st.st_mode) || (regularOnly && !S_ISREG(st.st_mode))) {
      return CloseAndFail(fd, Status::Error(ErrorCode::kAccessDenied));
    }
    if (writing && IsReadOnlyFile(st)) {
      return CloseAndFail(fd, Status::Error(ErrorCode::kAccessDenied));
    }
    int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
      return CloseAndFail(fd, SystemError(errno));
    }
    if (writing) {
      // The lock belongs to the open file, not to the process, so two deny-write openers exclude
      // each other across processes and across handles of this process alike.
      struct flock lock = {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        if (errno == EAGAIN || errno == EACCES) {
          return CloseAndFail(fd, Status::Error(ErrorCode::kSharingViolation));
        }
        // Any other locking failure means the file system has no such locks; go on without.
      } else {
        struct stat now;
        if (::fstatat(dir, name.c_str(), &now, 0) != 0 || !SameFile(now, st)) {
          *renamed = true;
          return CloseAndFail(fd, Status::Error(ErrorCode::kSharingViolation));
        }
      }
    }
    return FileHandle{fd};
  }

  static Result<int> Descriptor(FileHandle file) {
    if (file < 0 || file > INT_MAX) return Status::Error(ErrorCode::kInvalidHandle);
    return static_cast<int>(file);
  }

  static Result<int> DirectoryDescriptor(DirectoryHandle directory) {
    if (directory.value < 0 || directory.value > INT_MAX) {
      return Status::Error(ErrorCode::kInvalidHandle);
    }
    return static_cast<int>(directory.value);
  }

  // The directory's descriptor, when name is a bare name.
  static Result<int> BareNameIn(DirectoryHandle directory, const std::string& name) {
    if (!IsBareName(name, "/")) return Status::Error(ErrorCode::kInvalidName);
    return DirectoryDescriptor(directory);
  }

  static Result<int> BareNamesIn(DirectoryHandle directory, const std::string& a,
                                 const std::string& b) {
    if (!IsBareName(b, "/")) return Status::Error(ErrorCode::kInvalidName);
    return BareNameIn(directory, a);
  }

  // A try of a temporary name for a file that is not made yet: done when nothing has the name.
  static Result<NameTry> FreeName(int dir, const std::string& tried) {
    if (!IsBareName(tried, "/")) return Status::Error(ErrorCode::kInvalidName);
    struct stat st;
    if (::fstatat(dir, tried.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return NameTry::kTaken;
    if (errno == ENOENT) return NameTry::kDone;
    return SystemError(errno);
  }

  // Whether name in dir is still the named temporary file whose status is st: 2 if not.
  static Status StillNamed(int dir, const struct stat& st, const std::string& name) {
    struct stat now;
    if (::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return SystemError(errno);
    if (!SameFile(now, st)) return Status::Error(ErrorCode::kFileNotFound);
    return Status();
  }

  // The segments of path text added to segments, "." dropped and ".." taking the last one off,
  // where that one names a symbolic link after replacing segments with the path it leads to.
  static void AddSegments(std::string_view text, std::vector<std::string>* segments) {
    while (!text.empty()) {
      const std::size_t slash = text.find('/');
      const std::string_view segment = text.substr(0, slash);
      text = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
      if (segment.empty() || segment == ".") continue;
      if (segment != "..") {
        segments->emplace_back(segment);
        continue;
      }
      if (segments->empty()) continue;
      ResolveLastLink(segments);
      segments->pop_back();
    }
  }

  // Where the path of segments names a symbolic link, segments become the path it leads to,
  // every link resolved; anything else, a missing name too, stays as it is.
  static void ResolveLastLink(std::vector<std::string>* segments) {
    std::string path;
    for (const std::string& segment : *segments) path.append("/").append(segment);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return;
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) return;
    // realpath's answer holds no ".", ".." or link, so this resolves nothing again.
    segments->clear();
    AddSegments(resolved, segments);
  }

  // Gives the file named from in dir the name to, replacing what had it in one step. ext4 writes
  // out the data of a file renamed over another before the rename returns (its guard for programs
  // that replace a file without syncing it), which costs about as much as writing a new object
  // once more. Where the file replaced keeps another name (the object's backup), nothing rests on
  // that guard, so the two names are exchanged instead, which costs nothing of the kind, and the
  // replaced file's new name is then deleted; should that deletion fail, the names are exchanged
  // back and its error returned, so that no second name of the original stays behind. Where the
  // file replaced goes with its name (-n, whose new object is on disk already, and an older file
  // of -o), and where there is nothing to exchange with or the file system cannot exchange, a
  // plain rename, which also refuses a directory under to.
  static Status ExchangeOrRename(int dir, const std::string& from, const std::string& to) {
    struct stat target;
    if (::fstatat(dir, to.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(target.st_mode) &&
        target.st_nlink > 1 &&
        ::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_EXCHANGE) == 0) {
      if (::unlinkat(dir, from.c_str(), 0) == 0) return Status();
      const int err = errno;
      if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_EXCHANGE) != 0) {
        // The new file keeps the name; the original stays under from as well.
        return Status();
      }
      return SystemError(err);
    }
    if (::renameat(dir, from.c_str(), dir, to.c_str()) != 0) return SystemError(errno);
    return Status();
  }

  // Gives the temporary file fd a name in dir: an unnamed one is linked under *tempName (or the
  // next free number, which *tempName then holds); a named one must still be *tempName.
  static Status NameTemporaryFile(int dir, int fd, std::string* tempName) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return SystemError(errno);
    if (st.st_nlink != 0) return StillNamed(dir, st, *tempName);
    std::string linked;
    const Status named = LinkUnnamed(dir, fd, *tempName, &linked);
    if (named.ok()) *tempName = linked;
    return named;
  }

  // Links the unnamed file fd into dir under tempName, or the next free number when another file
  // has that name; *linked is the name it got. The descriptor's own link (AT_EMPTY_PATH) needs
  // no privilege on recent kernels for a file the process made itself; where it is refused
  // (ENOENT) the file is linked through /proc.
  static Status LinkUnnamed(int dir, int fd, const std::string& tempName, std::string* linked) {
    auto attempt = [dir, fd](const std::string& tried) -> Result<NameTry> {
      if (!IsBareName(tried, "/")) return Status::Error(ErrorCode::kInvalidName);
      if (::linkat(fd, "", dir, tried.c_str(), AT_EMPTY_PATH) == 0) return NameTry::kDone;
      int err = errno;
      if (err == ENOENT) {
        char procPath[64];
        std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd);
        if (::linkat(AT_FDCWD, procPath, dir, tried.c_str(), AT_SYMLINK_FOLLOW) == 0) {
          return NameTry::kDone;
        }
        err = errno;
      }
      if (err == EEXIST) return NameTry::kTaken;
      return SystemError(err);
    };
    *linked = tempName;
    const Result<NameTry> first = attempt(tempName);
    if (!first.ok()) return first.status();
    if (*first == NameTry::kDone) return Status();
    std::string stem;
    std::uint32_t number = 0;
    if (!SplitNumberedName(tempName, ".tmp", &stem, &number)) {
      return Status::Error(ErrorCode::kFileExists);
    }
    return TryNumberedNames(number + 1, stem, ".tmp", linked, attempt);
  }

  // Installs the handler that deletes the temporary file, once.
  void InstallCleanup() {
    if (cleanupInstalled_) return;
    struct sigaction action = {};
    action.sa_handler = DeleteTemporaryAndEnd;
    sigemptyset(&action.sa_mask);
    for (int signal : kInterruptSignals) {
      struct sigaction previous;
      // A signal the parent made us ignore stays ignored.
      if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
        continue;
      }
      ::sigaction(signal, &action, nullptr);
    }
    // A mapped object that another program cuts short while it is read raises SIGBUS: the
    // process still ends by it, but without leaving its temporary file behind.
    ::sigaction(SIGBUS, &action, nullptr);
    cleanupInstalled_ = true;
  }

  static FileIdentity IdentityOf(const struct stat& st) {
    FileIdentity identity;
    identity.volume = static_cast<std::uint64_t>(st.st_dev);
    identity.index = static_cast<std::uint64_t>(st.st_ino);
    identity.size = static_cast<std::int64_t>(st.st_size);
    return identity;
  }

  bool cleanupInstalled_ = false;
  bool copyFileRangeWorks_ = true;
  sigset_t heldFrom_ = {};
};

}  // namespace

std::unique_ptr<Host> MakeHost(int argc, char** argv) {
  return std::make_unique<LinuxHost>(argc, argv);
}

std::uint32_t Win32ErrorFromErrno(int err) {
  for (const ErrnoMapping& mapping : kErrnoTable) {
    if (mapping.err == err) return mapping.code;
  }
  return ErrorCode::kGenFailure;
}

}  // namespace tolvar
