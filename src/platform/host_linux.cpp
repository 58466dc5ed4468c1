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

// Like Win32ErrorFromErrno, but tells a missing directory (3) from a missing file (2).
std::uint32_t ErrorForPath(int err, const std::string& name) {
  if (err == ENOENT) {
    std::string directory = DirectoryPartOf(name);
    if (!directory.empty() && !DirectoryExists(directory)) return ErrorCode::kPathNotFound;
  }
  return Win32ErrorFromErrno(err);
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

// The temporary file an interrupt deletes: written only while the interrupt signals are
// blocked, read by the handler, which may use nothing but async-signal-safe calls.
char gInterruptCleanup[PATH_MAX + 1];
constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void DeleteTemporaryAndEnd(int signal) {
  if (gInterruptCleanup[0] != '\0') ::unlink(gInterruptCleanup);
  gInterruptCleanup[0] = '\0';
  // End as the signal would have ended the process without this handler.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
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
  FileHandle Open(const std::string& name, OpenMode mode) override {
    if (HasNul(name)) return FailHandle(ErrorCode::kInvalidName);
    // The lock is taken after the open. If the name is given to another file in between (another
    // run replaced the object and let go of it), the handle would hold the old file, now under
    // another name: a deny-write open then opens again, until it holds what the name refers to.
    for (std::uint32_t attempt = 1;; ++attempt) {
      bool renamed = false;
      const FileHandle file = OpenOnce(name, mode, &renamed);
      if (!renamed) return file;
      if (attempt == kOpenAttempts) return FailHandle(ErrorCode::kSharingViolation);
    }
  }

  std::int64_t Read(FileHandle file, void* buffer, std::size_t count) override {
    int fd;
    if (!ToDescriptor(file, &fd)) return -1;
    char* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
      ssize_t n = ::read(fd, out + done, std::min(count - done, kMaxTransfer));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return FailCount(Win32ErrorFromErrno(errno));
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
  }

  std::int64_t Write(FileHandle file, const void* data, std::size_t count) override {
    int fd;
    if (!ToDescriptor(file, &fd)) return -1;
    const char* in = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < count) {
      ssize_t n = ::write(fd, in + done, std::min(count - done, kMaxTransfer));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return FailCount(Win32ErrorFromErrno(errno));
      if (n == 0) return FailCount(ErrorCode::kGenFailure);
      done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
  }

  std::int64_t Seek(FileHandle file, std::int64_t offset, SeekOrigin origin) override {
    int fd;
    if (!ToDescriptor(file, &fd)) return -1;
    off_t position =
        ::lseek(fd, static_cast<off_t>(offset), origin == SeekOrigin::kStart ? SEEK_SET : SEEK_CUR);
    if (position < 0) return FailCount(Win32ErrorFromErrno(errno));
    return static_cast<std::int64_t>(position);
  }

  std::int64_t FileSize(FileHandle file) override {
    int fd;
    if (!ToDescriptor(file, &fd)) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0) return FailCount(Win32ErrorFromErrno(errno));
    return static_cast<std::int64_t>(st.st_size);
  }

  bool Flush(FileHandle file) override {
    int fd;
    if (!ToDescriptor(file, &fd)) return false;
    if (::fsync(fd) != 0) return Fail(Win32ErrorFromErrno(errno));
    return true;
  }

  // As root both are set; another user may set the group to one of the groups it belongs to
  // (the owner is its own already when it owned the object).
  bool CopyOwner(FileHandle source, FileHandle target) override {
    int from;
    int to;
    if (!ToDescriptor(source, &from) || !ToDescriptor(target, &to)) return false;
    struct stat st;
    struct stat now;
    if (::fstat(from, &st) != 0 || ::fstat(to, &now) != 0) return Fail(Win32ErrorFromErrno(errno));
    if (now.st_uid == st.st_uid && now.st_gid == st.st_gid) return true;
    if (::fchown(to, st.st_uid, st.st_gid) == 0) return true;
    const int err = errno;
    if (now.st_gid != st.st_gid && ::fchown(to, static_cast<uid_t>(-1), st.st_gid) == 0) {
      return true;
    }
    return Fail(Win32ErrorFromErrno(err));
  }

  bool CopyPermissions(FileHandle source, FileHandle target) override {
    int from;
    int to;
    if (!ToDescriptor(source, &from) || !ToDescriptor(target, &to)) return false;
    struct stat st;
    if (::fstat(from, &st) != 0) return Fail(Win32ErrorFromErrno(errno));
    if (::fchmod(to, st.st_mode & 0777) != 0) return Fail(Win32ErrorFromErrno(errno));
    return true;
  }

  void Close(FileHandle file) override {
    int fd;
    if (file == kNoFile || !ToDescriptor(file, &fd)) return;
    ::close(fd);
  }

  std::unique_ptr<DirectorySearch> StartSearch(const std::string& pattern) override {
    if (HasNul(pattern)) return FailWithNothing<DirectorySearch>(ErrorCode::kInvalidName);
    std::string directory = DirectoryPartOf(pattern);
    std::string namePattern = pattern.substr(directory.size());
    if (namePattern.empty()) return FailWithNothing<DirectorySearch>(ErrorCode::kFileNotFound);
    std::vector<DirectoryEntry> entries;
    if (!HasWildcard(namePattern)) {
      struct stat st;
      if (::stat(pattern.c_str(), &st) != 0) {
        int err = errno;
        // A dangling symbolic link is still an entry, as it is for a wildcard search.
        if (::lstat(pattern.c_str(), &st) != 0) {
          return FailWithNothing<DirectorySearch>(ErrorForPath(err, pattern));
        }
      }
      entries.push_back(DirectoryEntry{S_ISDIR(st.st_mode), namePattern});
      return std::make_unique<ListedSearch>(std::move(entries));
    }
    DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
    if (dir == nullptr) {
      int err = errno;
      return FailWithNothing<DirectorySearch>(err == ENOENT ? ErrorCode::kPathNotFound
                                                            : Win32ErrorFromErrno(err));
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
    if (readError != 0) return FailWithNothing<DirectorySearch>(Win32ErrorFromErrno(readError));
    if (entries.empty()) return FailWithNothing<DirectorySearch>(ErrorCode::kFileNotFound);
    std::sort(entries.begin(), entries.end(),
              [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
    return std::make_unique<ListedSearch>(std::move(entries));
  }

  std::string DirectoryPart(const std::string& name) override { return DirectoryPartOf(name); }

  // Purely lexical: "." and ".." are resolved as text and symbolic links are left alone. A name
  // ending in '/' keeps it, and then its file-name part is empty.
  bool FullPath(const std::string& name, std::string* path, std::size_t* fileNameStart) override {
    if (HasNul(name)) return Fail(ErrorCode::kInvalidName);
    if (name.empty()) return Fail(ErrorCode::kFileNotFound);
    std::string base;
    if (name.front() != '/') {
      char buffer[PATH_MAX];
      if (::getcwd(buffer, sizeof buffer) == nullptr) {
        int err = errno;
        if (err == ERANGE) return Fail(ErrorCode::kFilenameExcedRange);
        return Fail(err == ENOENT ? ErrorCode::kPathNotFound : Win32ErrorFromErrno(err));
      }
      base = buffer;
    }
    std::vector<std::string_view> segments;
    for (std::string_view text : {std::string_view(base), std::string_view(name)}) {
      while (!text.empty()) {
        std::size_t slash = text.find('/');
        std::string_view segment = text.substr(0, slash);
        text = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
        if (segment.empty() || segment == ".") continue;
        if (segment == "..") {
          if (!segments.empty()) segments.pop_back();
          continue;
        }
        segments.push_back(segment);
      }
    }
    std::string result;
    for (std::string_view segment : segments) {
      result += '/';
      result += segment;
    }
    if (result.empty() || name.back() == '/') result += '/';
    if (result.size() > kPathMax - 1) return Fail(ErrorCode::kFilenameExcedRange);
    *fileNameStart = result.rfind('/') + 1;
    *path = std::move(result);
    return true;
  }

  FileHandle CreateTemporaryFile(const std::string& directory, const std::string& prefix,
                                 std::string* name) override {
    if (!cleanupInstalled_) {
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
    // No interrupt may come between the file's creation and the handler's knowing its name.
    InterruptsBlocked blocked;
    const FileHandle fd =
        CreateTemporaryFileFrom(TemporarySeed(static_cast<std::uint32_t>(::getpid())), directory,
                                prefix, name, &lastError_);
    if (fd == kNoFile) return kNoFile;
    // Names are full paths below PATH_MAX, so the copy is whole.
    const std::size_t length = std::min(name->size(), sizeof gInterruptCleanup - 1);
    std::memcpy(gInterruptCleanup, name->data(), length);
    gInterruptCleanup[length] = '\0';
    return fd;
  }

  void ForgetTemporaryFile() override {
    InterruptsBlocked blocked;
    gInterruptCleanup[0] = '\0';
  }

  bool Rename(const std::string& from, const std::string& to) override {
    if (HasNul(from) || HasNul(to)) return Fail(ErrorCode::kInvalidName);
    int moved = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (moved == 0) return true;
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {
      // A file system that cannot rename without replacing: a hard link never replaces either.
      if (::link(from.c_str(), to.c_str()) != 0) return FailRename(errno, from);
      if (::unlink(from.c_str()) != 0) {
        err = errno;
        ::unlink(to.c_str());
        return FailRename(err, from);
      }
      return true;
    }
    return FailRename(err, from);
  }

  bool Delete(const std::string& name) override {
    if (HasNul(name)) return Fail(ErrorCode::kInvalidName);
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0) return Fail(ErrorForPath(errno, name));
    if (IsReadOnlyFile(st)) return Fail(ErrorCode::kAccessDenied);
    if (::unlink(name.c_str()) != 0) return Fail(ErrorForPath(errno, name));
    return true;
  }

  bool IdentifyFile(FileHandle file, FileIdentity* identity) override {
    int fd;
    if (!ToDescriptor(file, &fd)) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0) return Fail(Win32ErrorFromErrno(errno));
    *identity = IdentityOf(st);
    return true;
  }

  bool IdentifyName(const std::string& name, FileIdentity* identity) override {
    if (HasNul(name)) return Fail(ErrorCode::kInvalidName);
    struct stat st;
    if (::stat(name.c_str(), &st) != 0) return Fail(ErrorForPath(errno, name));
    *identity = IdentityOf(st);
    return true;
  }

  bool SameName(const std::string& a, const std::string& b) override { return a == b; }

  bool SlashStartsPath() override { return true; }

  std::unique_ptr<FileView> MapFile(FileHandle file, std::uint64_t size) override {
    int fd;
    if (!ToDescriptor(file, &fd)) return nullptr;
    if (size > SIZE_MAX) return FailWithNothing<FileView>(ErrorCode::kNotEnoughMemory);
    if (size == 0) return std::make_unique<PosixFileView>(nullptr, 0);
    void* address = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (address == MAP_FAILED) return FailWithNothing<FileView>(Win32ErrorFromErrno(errno));
    return std::make_unique<PosixFileView>(address, static_cast<std::size_t>(size));
  }

  std::int64_t WriteGather(FileHandle file, const ConstBuffer* buffers,
                           std::size_t count) override {
    int fd;
    if (!ToDescriptor(file, &fd)) return -1;
    std::vector<struct iovec> pieces;
    pieces.reserve(std::min<std::size_t>(count, IOV_MAX));
    std::int64_t total = 0;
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
        ssize_t n = ::writev(fd, pieces.data() + first, static_cast<int>(pieces.size() - first));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return FailCount(Win32ErrorFromErrno(errno));
        if (n == 0) return FailCount(ErrorCode::kGenFailure);
        total += n;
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

  std::int64_t CopyFromFile(FileHandle source, std::uint64_t sourceOffset, std::uint64_t size,
                            FileHandle target) override {
    int from;
    int to;
    if (!ToDescriptor(source, &from) || !ToDescriptor(target, &to)) return -1;
    std::uint64_t done = 0;
    bool kernelCopy = copyFileRangeWorks_;
    std::vector<char> buffer;
    while (done < size) {
      const std::size_t step =
          static_cast<std::size_t>(std::min<std::uint64_t>(size - done, kMaxTransfer));
      if (kernelCopy) {
        off_t in = static_cast<off_t>(sourceOffset + done);
        ssize_t n = ::copy_file_range(from, &in, to, nullptr, step, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
                      errno == EBADF)) {
          // This pair of files cannot be copied inside the kernel: read and write instead.
          if (errno == ENOSYS) copyFileRangeWorks_ = false;
          kernelCopy = false;
          continue;
        }
        if (n < 0) return FailCount(Win32ErrorFromErrno(errno));
        if (n == 0) break;
        done += static_cast<std::uint64_t>(n);
        continue;
      }
      if (buffer.empty()) buffer.resize(kCopyBuffer);
      const std::size_t piece = std::min(step, buffer.size());
      ssize_t n = ::pread(from, buffer.data(), piece, static_cast<off_t>(sourceOffset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return FailCount(Win32ErrorFromErrno(errno));
      if (n == 0) break;
      if (Write(target, buffer.data(), static_cast<std::size_t>(n)) != n) return -1;
      done += static_cast<std::uint64_t>(n);
    }
    return static_cast<std::int64_t>(done);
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
  FileHandle CloseAndFail(int fd, std::uint32_t code) {
    ::close(fd);
    return FailHandle(code);
  }

  // A missing entry is the target's directory when the source exists, else the source.
  bool FailRename(int err, const std::string& from) {
    if (err != ENOENT) return Fail(Win32ErrorFromErrno(err));
    struct stat st;
    if (::lstat(from.c_str(), &st) == 0) return Fail(ErrorCode::kPathNotFound);
    return Fail(ErrorForPath(err, from));
  }

  // One open of Open. *renamed tells that the file was locked only after its name had gone to
  // another file; the handle is closed then.
  FileHandle OpenOnce(const std::string& name, OpenMode mode, bool* renamed) {
    const bool writing = mode == OpenMode::kReadWriteDenyWrite;
    // O_NONBLOCK keeps a FIFO from hanging the open; it is cleared again below.
    int flags = (writing ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = ::open(name.c_str(), flags);
    if (fd < 0) return FailHandle(ErrorForPath(errno, name));
    struct stat st;
    if (::fstat(fd, &st) != 0) return CloseAndFail(fd, Win32ErrorFromErrno(errno));
    if (S_ISDIR(st.st_mode)) return CloseAndFail(fd, ErrorCode::kAccessDenied);
    if (writing && IsReadOnlyFile(st)) return CloseAndFail(fd, ErrorCode::kAccessDenied);
    int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
      return CloseAndFail(fd, Win32ErrorFromErrno(errno));
    }
    if (writing) {
      // The lock belongs to the open file, not to the process, so two deny-write openers exclude
      // each other across processes and across handles of this process alike.
      struct flock lock = {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        if (errno == EAGAIN || errno == EACCES) {
          return CloseAndFail(fd, ErrorCode::kSharingViolation);
        }
        // Any other locking failure means the file system has no such locks; go on without.
      } else {
        struct stat now;
        if (::stat(name.c_str(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
          *renamed = true;
          return CloseAndFail(fd, ErrorCode::kSharingViolation);
        }
      }
    }
    return fd;
  }

  bool ToDescriptor(FileHandle file, int* fd) {
    if (file < 0 || file > INT_MAX) return Fail(ErrorCode::kInvalidHandle);
    *fd = static_cast<int>(file);
    return true;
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

FileHandle CreateTemporaryFileFrom(std::uint32_t firstNumber, const std::string& directory,
                                   const std::string& prefix, std::string* name,
                                   std::uint32_t* error) {
  std::string stem = directory;
  if (!stem.empty() && stem.back() != '/') stem += '/';
  stem += prefix.substr(0, 3);
  int fd = -1;
  const bool created = TryNumberedNames(
      firstNumber, stem, ".tmp", name, error, [&fd](const std::string& tried, std::uint32_t* why) {
        if (HasNul(tried)) {
          *why = ErrorCode::kInvalidName;
          return NameTry::kFailed;
        }
        fd = ::open(tried.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                    0600);
        if (fd >= 0) return NameTry::kDone;
        if (errno == EEXIST) return NameTry::kTaken;
        *why = ErrorForPath(errno, tried);
        return NameTry::kFailed;
      });
  return created ? fd : kNoFile;
}

}  // namespace tolvar
