// Host on Win32 (Windows, and Wine): the only place that includes windows.h. Names go to the
// system's ANSI ("A") functions unchanged; error numbers are the system's own GetLastError()
// values.
#include "platform/host_win32.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/command_line.h"
#include "platform/host_common.h"
#include "platform/host_factory.h"

namespace tolvar {

namespace {

// ReadFile and WriteFile take a DWORD count; larger transfers go in pieces of this size.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;
constexpr std::size_t kCopyBuffer = std::size_t{1} << 20;
// The ANSI path functions' limit, the terminating NUL included.
constexpr DWORD kPathBuffer = MAX_PATH;
constexpr std::uint32_t kTemporaryTries = 65536;
// The exit status of a process that a console interrupt ended (STATUS_CONTROL_C_EXIT).
constexpr UINT kInterruptedStatus = 0xC000013AU;

HANDLE ToHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }
FileHandle FromHandle(HANDLE handle) { return reinterpret_cast<FileHandle>(handle); }

bool IsSeparator(char c) { return c == '\\' || c == '/' || c == ':'; }

std::string DirectoryPartOf(const std::string& name) {
  std::size_t end = name.size();
  while (end > 0 && !IsSeparator(name[end - 1])) --end;
  return name.substr(0, end);
}

bool HasNul(const std::string& name) { return name.find('\0') != std::string::npos; }

bool HasWildcard(std::string_view pattern) {
  return pattern.find_first_of("*?") != std::string_view::npos;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Names compared as upper case, bytes as unsigned; names equal so are ordered byte by byte.
bool NameOrderBefore(const std::string& a, const std::string& b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto x = static_cast<unsigned char>(UpperAscii(a[i]));
    const auto y = static_cast<unsigned char>(UpperAscii(b[i]));
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

DWORD Piece(std::size_t count) { return static_cast<DWORD>(std::min(count, kMaxTransfer)); }

// Writes all of text, retrying partial writes; gives up on any failure.
void WriteAllIgnoringErrors(HANDLE handle, std::string_view text) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD written = 0;
    if (!::WriteFile(handle, text.data() + done, Piece(text.size() - done), &written, nullptr) ||
        written == 0) {
      return;
    }
    done += written;
  }
}

// ---- Console interrupts ----------------------------------------------------------------------
//
// Ctrl-C, Ctrl-Break and closing the console window run the handler below on a thread of its
// own. The gate is held by the main thread while interrupts are held and while the remembered
// temporary file changes, so the handler waits for both; it then deletes the remembered file and
// lets the interrupt end the process as it would have.

struct InterruptState {
  InterruptState() { ::InitializeCriticalSection(&gate); }
  CRITICAL_SECTION gate;
  std::string temporaryFile;  // changed and read only inside the gate
};

InterruptState& Interrupts() {
  static InterruptState* state = new InterruptState;  // never destroyed: the handler may run late
  return *state;
}

BOOL WINAPI OnConsoleInterrupt(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) {
    return FALSE;
  }
  InterruptState& state = Interrupts();
  ::EnterCriticalSection(&state.gate);
  if (!state.temporaryFile.empty()) ::DeleteFileA(state.temporaryFile.c_str());
  state.temporaryFile.clear();
  // The gate stays taken: the main thread must not start another replacement or temporary file
  // while the process ends.
  ::ExitProcess(kInterruptedStatus);
}

void InstallInterruptHandler() {
  static const bool installed = [] {
    Interrupts();
    return ::SetConsoleCtrlHandler(OnConsoleInterrupt, TRUE) != 0;
  }();
  (void)installed;
}

class Gate {
 public:
  Gate() { ::EnterCriticalSection(&Interrupts().gate); }
  ~Gate() { ::LeaveCriticalSection(&Interrupts().gate); }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
};

// ---- Mapped views --------------------------------------------------------------------------

class Win32FileView : public FileView {
 public:
  Win32FileView(const void* address, std::size_t size) : address_(address), size_(size) {}
  ~Win32FileView() override {
    if (address_ != nullptr) ::UnmapViewOfFile(address_);
  }
  const std::uint8_t* data() const override { return static_cast<const std::uint8_t*>(address_); }
  std::size_t size() const override { return size_; }

 private:
  const void* address_;
  std::size_t size_;
};

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  FileIdentity identity;
  identity.volume = info.dwVolumeSerialNumber;
  identity.index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  identity.size =
      static_cast<std::int64_t>((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
  return identity;
}

class Win32Host : public Host {
 public:
  Win32Host() : output_handle_(::GetStdHandle(STD_OUTPUT_HANDLE)) {
    const char* line = ::GetCommandLineA();
    arguments_ = SplitCommandLine(line == nullptr ? "" : line);
  }
  ~Win32Host() override { FlushOutput(); }

  FileHandle Open(const std::string& name, OpenMode mode) override {
    if (HasNul(name)) return FailHandle(ERROR_INVALID_NAME);
    DWORD access = GENERIC_READ;
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    switch (mode) {
      case OpenMode::kReadOnly:
        break;
      case OpenMode::kReadWriteDenyWrite:
        // Others may read, and the file may be renamed under this handle (to its backup name),
        // but nobody else may write.
        access = GENERIC_READ | GENERIC_WRITE;
        share = FILE_SHARE_READ | FILE_SHARE_DELETE;
        break;
      case OpenMode::kReadWrite:
        access = GENERIC_READ | GENERIC_WRITE;
        share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        break;
    }
    HANDLE handle = ::CreateFileA(name.c_str(), access, share, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return FailHandle(::GetLastError());
    return FromHandle(handle);
  }

  FileHandle Create(const std::string& name) override {
    if (HasNul(name)) return FailHandle(ERROR_INVALID_NAME);
    HANDLE handle = ::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return FailHandle(::GetLastError());
    return FromHandle(handle);
  }

  std::int64_t Read(FileHandle file, void* buffer, std::size_t count) override {
    char* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
      DWORD n = 0;
      if (!::ReadFile(ToHandle(file), out + done, Piece(count - done), &n, nullptr)) {
        const DWORD error = ::GetLastError();
        // The writing end of a pipe went away: that is the pipe's end of file.
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) break;
        return FailCount(error);
      }
      if (n == 0) break;
      done += n;
    }
    return static_cast<std::int64_t>(done);
  }

  std::int64_t Write(FileHandle file, const void* data, std::size_t count) override {
    const char* in = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < count) {
      DWORD n = 0;
      if (!::WriteFile(ToHandle(file), in + done, Piece(count - done), &n, nullptr)) {
        return FailCount(::GetLastError());
      }
      if (n == 0) return FailCount(ERROR_GEN_FAILURE);
      done += n;
    }
    return static_cast<std::int64_t>(done);
  }

  std::int64_t Seek(FileHandle file, std::int64_t offset, SeekOrigin origin) override {
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER position;
    if (!::SetFilePointerEx(ToHandle(file), distance, &position,
                            origin == SeekOrigin::kStart ? FILE_BEGIN : FILE_CURRENT)) {
      return FailCount(::GetLastError());
    }
    return position.QuadPart;
  }

  std::int64_t FileSize(FileHandle file) override {
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(ToHandle(file), &size)) return FailCount(::GetLastError());
    return size.QuadPart;
  }

  bool Flush(FileHandle file) override {
    if (!::FlushFileBuffers(ToHandle(file))) return Fail(::GetLastError());
    return true;
  }

  // Owners stay with the account that creates the file.
  bool CopyOwner(FileHandle, FileHandle) override { return true; }

  // The one permission a Win32 file carries is the read-only attribute, and an object that has
  // it cannot be opened for rewriting. What the new object takes over are the attributes that
  // say how the object is shown and backed up: hidden, system and archive.
  bool CopyPermissions(FileHandle source, FileHandle target) override {
    BY_HANDLE_FILE_INFORMATION information;
    if (!::GetFileInformationByHandle(ToHandle(source), &information)) {
      return Fail(::GetLastError());
    }
    constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
    // Times of 0 are left as they are.
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = information.dwFileAttributes & kKept;
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!::SetFileInformationByHandle(ToHandle(target), FileBasicInfo, &basic, sizeof basic)) {
      return Fail(::GetLastError());
    }
    return true;
  }

  void Close(FileHandle file) override {
    if (file == kNoFile) return;
    ::CloseHandle(ToHandle(file));
  }

  // Every match is collected first, so files that a rewrite creates or renames in the directory
  // cannot turn up as matches later in the same search.
  std::unique_ptr<DirectorySearch> StartSearch(const std::string& pattern) override {
    if (HasNul(pattern)) return FailSearch(ERROR_INVALID_NAME);
    const std::string namePattern = pattern.substr(DirectoryPartOf(pattern).size());
    // An empty name names no file (the system itself would say "path not found").
    if (pattern.empty()) return FailSearch(ERROR_FILE_NOT_FOUND);
    // The system matches a pattern against each file's short 8.3 alias as well, so "*.obj"
    // would find "long.objx" through "LONG~1.OBJ". A file with an alias whose own name does not
    // match the pattern is dropped; a name given without wildcards is the file the user named,
    // also when given by its alias.
    const bool filter = HasWildcard(namePattern);
    WIN32_FIND_DATAA found;
    HANDLE search = ::FindFirstFileA(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return FailSearch(::GetLastError());
    std::vector<DirectoryEntry> entries;
    DWORD error = ERROR_NO_MORE_FILES;
    do {
      if (filter && found.cAlternateFileName[0] != '\0' &&
          !FileNameMatches(namePattern, found.cFileName)) {
        continue;
      }
      entries.push_back(DirectoryEntry{(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                                       found.cFileName});
    } while (::FindNextFileA(search, &found) || (error = ::GetLastError()) != ERROR_NO_MORE_FILES);
    ::FindClose(search);
    if (error != ERROR_NO_MORE_FILES) return FailSearch(error);
    if (entries.empty()) return FailSearch(ERROR_FILE_NOT_FOUND);
    // In the order NTFS keeps its directories, whatever the file system underneath delivers.
    std::sort(entries.begin(), entries.end(), [](const DirectoryEntry& a, const DirectoryEntry& b) {
      return NameOrderBefore(a.name, b.name);
    });
    return std::make_unique<ListedSearch>(std::move(entries));
  }

  std::string DirectoryPart(const std::string& name) override { return DirectoryPartOf(name); }

  bool FullPath(const std::string& name, std::string* path, std::size_t* fileNameStart) override {
    if (HasNul(name)) return Fail(ERROR_INVALID_NAME);
    char buffer[kPathBuffer];
    char* filePart = nullptr;
    const DWORD length = ::GetFullPathNameA(name.c_str(), kPathBuffer, buffer, &filePart);
    if (length == 0) return Fail(::GetLastError());
    // A path that does not fit comes back as the size it would need.
    if (length >= kPathBuffer) return Fail(ERROR_FILENAME_EXCED_RANGE);
    std::string result(buffer, length);
    const std::size_t separator = result.find_last_of("\\:");
    *fileNameStart = separator == std::string::npos ? 0 : separator + 1;
    *path = std::move(result);
    return true;
  }

  FileHandle CreateTemporaryFile(const std::string& directory, const std::string& prefix,
                                 std::string* name) override {
    InstallInterruptHandler();
    // No interrupt may come between the file's creation and the handler's knowing its name.
    Gate gate;
    FileHandle file = kNoFile;
    if (!CreateTemporaryFileFrom(TemporarySeed(static_cast<std::uint32_t>(::GetCurrentProcessId())),
                                 directory, prefix, name, &lastError_, &file)) {
      return kNoFile;
    }
    Interrupts().temporaryFile = *name;
    return file;
  }

  void ForgetTemporaryFile() override {
    Gate gate;
    Interrupts().temporaryFile.clear();
  }

  bool Rename(const std::string& from, const std::string& to) override {
    if (HasNul(from) || HasNul(to)) return Fail(ERROR_INVALID_NAME);
    // Without MOVEFILE_REPLACE_EXISTING an existing target makes it fail (183).
    if (!::MoveFileA(from.c_str(), to.c_str())) return Fail(::GetLastError());
    return true;
  }

  // A file deleted while a handle to it is open (the pass's own handle to the object) keeps its
  // name on Win32 until that handle closes, and no other file can take the name meanwhile. So
  // the file is first renamed to a free name beside it and deleted under that one: it goes when
  // its last handle closes, and its name is free at once, as on POSIX.
  bool Delete(const std::string& name) override {
    if (HasNul(name)) return Fail(ERROR_INVALID_NAME);
    const DWORD attributes = ::GetFileAttributesA(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Fail(::GetLastError());
    if ((attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
      return Fail(ERROR_ACCESS_DENIED);
    }
    const std::string directory = DirectoryPartOf(name);
    std::uint32_t number = TemporarySeed(static_cast<std::uint32_t>(::GetCurrentProcessId()));
    for (std::uint32_t tries = 0; tries < kTemporaryTries; ++tries) {
      const std::string aside = directory + "~" + UpperHex(number) + ".del";
      number = number == UINT32_MAX ? 1 : number + 1;
      if (!::MoveFileA(name.c_str(), aside.c_str())) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) continue;
        break;  // cannot be renamed: deleted under its own name below
      }
      if (::DeleteFileA(aside.c_str())) return true;
      const DWORD error = ::GetLastError();
      ::MoveFileA(aside.c_str(), name.c_str());
      return Fail(error);
    }
    if (!::DeleteFileA(name.c_str())) return Fail(::GetLastError());
    return true;
  }

  bool IdentifyFile(FileHandle file, FileIdentity* identity) override {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(ToHandle(file), &info)) return Fail(::GetLastError());
    *identity = IdentityOf(info);
    return true;
  }

  bool IdentifyName(const std::string& name, FileIdentity* identity) override {
    if (HasNul(name)) return Fail(ERROR_INVALID_NAME);
    // No access asked: the file's attributes can be had whoever holds it open and how.
    HANDLE handle =
        ::CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return Fail(::GetLastError());
    const bool identified = IdentifyFile(FromHandle(handle), identity);
    ::CloseHandle(handle);
    return identified;
  }

  bool SameName(const std::string& a, const std::string& b) override {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return LowerAscii(x) == LowerAscii(y);
           });
  }

  bool SlashStartsPath() override { return false; }

  std::unique_ptr<FileView> MapFile(FileHandle file, std::uint64_t size) override {
    if (size > SIZE_MAX) return FailView(ERROR_NOT_ENOUGH_MEMORY);
    if (size == 0) return std::make_unique<Win32FileView>(nullptr, 0);
    HANDLE mapping =
        ::CreateFileMappingA(ToHandle(file), nullptr, PAGE_READONLY, static_cast<DWORD>(size >> 32),
                             static_cast<DWORD>(size & 0xFFFFFFFFU), nullptr);
    if (mapping == nullptr) return FailView(::GetLastError());
    const void* address = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(size));
    const DWORD error = ::GetLastError();
    // The view keeps the mapping alive on its own.
    ::CloseHandle(mapping);
    if (address == nullptr) return FailView(error);
    return std::make_unique<Win32FileView>(address, static_cast<std::size_t>(size));
  }

  // Small pieces are gathered into one bounded buffer and written together; a piece that does
  // not fit it is written on its own.
  std::int64_t WriteGather(FileHandle file, const ConstBuffer* buffers,
                           std::size_t count) override {
    std::vector<char> staged;
    std::int64_t total = 0;
    auto flushStaged = [&]() {
      if (staged.empty()) return true;
      const std::int64_t n = Write(file, staged.data(), staged.size());
      if (n < 0) return false;
      total += n;
      staged.clear();
      return true;
    };
    for (std::size_t i = 0; i < count; ++i) {
      const char* data = static_cast<const char*>(buffers[i].data);
      const std::size_t size = buffers[i].size;
      if (size == 0) continue;
      if (size > kCopyBuffer - staged.size()) {
        if (!flushStaged()) return -1;
      }
      if (size >= kCopyBuffer) {
        const std::int64_t n = Write(file, data, size);
        if (n < 0) return -1;
        total += n;
        continue;
      }
      if (staged.capacity() == 0) staged.reserve(kCopyBuffer);
      staged.insert(staged.end(), data, data + size);
    }
    if (!flushStaged()) return -1;
    return total;
  }

  std::int64_t CopyFromFile(FileHandle source, std::uint64_t sourceOffset, std::uint64_t size,
                            FileHandle target) override {
    const std::int64_t saved = Seek(source, 0, SeekOrigin::kCurrent);
    if (saved < 0) return -1;
    if (Seek(source, static_cast<std::int64_t>(sourceOffset), SeekOrigin::kStart) < 0) return -1;
    std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size, kCopyBuffer)));
    std::uint64_t done = 0;
    std::int64_t result = 0;
    while (done < size) {
      const std::size_t piece =
          static_cast<std::size_t>(std::min<std::uint64_t>(size - done, buffer.size()));
      const std::int64_t n = Read(source, buffer.data(), piece);
      if (n < 0) {
        result = -1;
        break;
      }
      if (n == 0) break;
      if (Write(target, buffer.data(), static_cast<std::size_t>(n)) != n) {
        result = -1;
        break;
      }
      done += static_cast<std::uint64_t>(n);
      if (static_cast<std::size_t>(n) < piece) break;
    }
    // The source's own position is left where it was, whatever happened.
    const std::uint32_t error = lastError_;
    const bool restored = Seek(source, saved, SeekOrigin::kStart) >= 0;
    if (result < 0) {
      lastError_ = error;
      return -1;
    }
    if (!restored) return -1;
    return static_cast<std::int64_t>(done);
  }

  std::uint32_t LastError() override { return lastError_; }

  void WriteOutput(std::string_view text) override { output_.Add(text); }

  void FlushOutput() override { output_.Flush(); }

  bool Allocate(std::size_t size, std::vector<std::uint8_t>* buffer) override {
    return AllocateBuffer(size, buffer) || Fail(ERROR_NOT_ENOUGH_MEMORY);
  }

  void HoldInterrupts(bool hold) override {
    InstallInterruptHandler();
    if (hold) {
      ::EnterCriticalSection(&Interrupts().gate);
    } else {
      ::LeaveCriticalSection(&Interrupts().gate);
    }
  }

  std::vector<std::string> Arguments() override { return arguments_; }

 private:
  bool Fail(DWORD code) {
    lastError_ = static_cast<std::uint32_t>(code);
    return false;
  }
  FileHandle FailHandle(DWORD code) {
    Fail(code);
    return kNoFile;
  }
  std::int64_t FailCount(DWORD code) {
    Fail(code);
    return -1;
  }
  std::unique_ptr<DirectorySearch> FailSearch(DWORD code) {
    Fail(code);
    return nullptr;
  }
  std::unique_ptr<FileView> FailView(DWORD code) {
    Fail(code);
    return nullptr;
  }

  HANDLE output_handle_;
  std::vector<std::string> arguments_;
  OutputBatch output_{
      [this](std::string_view text) { WriteAllIgnoringErrors(output_handle_, text); }};
  std::uint32_t lastError_ = ERROR_SUCCESS;
};

}  // namespace

std::unique_ptr<Host> MakeWin32Host() { return std::make_unique<Win32Host>(); }

std::unique_ptr<Host> MakeHost(int, char**) { return MakeWin32Host(); }

bool WildcardMatchIgnoringCase(std::string_view pattern, std::string_view name) {
  return MatchWildcard(pattern, name, true);
}

bool FileNameMatches(std::string_view pattern, std::string_view name) {
  if (WildcardMatchIgnoringCase(pattern, name)) return true;
  // "x*.*" also matches names without a full stop, as "*.*" matches every name.
  constexpr std::string_view kAnyExtension = ".*";
  return pattern.size() >= kAnyExtension.size() && pattern.ends_with(kAnyExtension) &&
         name.find('.') == std::string_view::npos &&
         WildcardMatchIgnoringCase(pattern.substr(0, pattern.size() - kAnyExtension.size()), name);
}

bool CreateTemporaryFileFrom(std::uint32_t firstNumber, const std::string& directory,
                             const std::string& prefix, std::string* name, std::uint32_t* error,
                             FileHandle* file) {
  std::string stem = directory;
  if (!stem.empty() && !IsSeparator(stem.back())) stem += '\\';
  stem += prefix.substr(0, 3);
  std::uint32_t number = firstNumber == 0 ? 1 : firstNumber;
  for (std::uint32_t tries = 0; tries < kTemporaryTries; ++tries) {
    *name = stem + UpperHex(number) + ".tmp";
    if (HasNul(*name)) {
      *error = ERROR_INVALID_NAME;
      return false;
    }
    HANDLE handle = ::CreateFileA(name->c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      if (file != nullptr) {
        *file = FromHandle(handle);
      } else {
        ::CloseHandle(handle);
      }
      return true;
    }
    const DWORD err = ::GetLastError();
    if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) {
      *error = static_cast<std::uint32_t>(err);
      return false;
    }
    number = number == UINT32_MAX ? 1 : number + 1;
  }
  *error = ERROR_FILE_EXISTS;
  return false;
}

}  // namespace tolvar
