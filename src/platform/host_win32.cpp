// Host on Win32 (Windows, and Wine): the only place that includes windows.h. Names are UTF-8
// inside the program; every name goes to the system's wide ("W") functions as UTF-16, made
// absolute and, when it is too long for the plain form, in the \\?\ form, so that neither the
// ANSI code page nor MAX_PATH limits which files the tool can reach. Error numbers are the
// system's own GetLastError() values.
//
// The calls of a pass's directory (OpenDirectory and the *At calls) name files relative to the
// directory's handle through ntdll's native calls, check the directory's path before each step
// (Wine resolves even those calls by path), wait out a file held for a moment by the rule of
// host_common.h, and make the temporary file delete-pending: see "Directories held by a pass".
#include "platform/host_win32.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/command_line.h"
#include "platform/host_common.h"
#include "platform/host_factory.h"
#include "platform/wide_names.h"

namespace tolvar {

namespace {

// ReadFile and WriteFile take a DWORD count; larger transfers go in pieces of this size.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;
constexpr std::size_t kCopyBuffer = std::size_t{1} << 20;
// A full path's first buffer; a longer path gets one of the size the system asks for.
constexpr DWORD kPathBuffer = MAX_PATH;
// Tries of GetFullPathNameW while the current directory keeps growing under it.
constexpr int kFullPathTries = 4;
// WriteConsoleW takes at most this many units at a time.
constexpr std::size_t kConsolePiece = 16 * 1024;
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

std::wstring ToWide(const std::u16string& units) {
  return std::wstring(units.begin(), units.end());
}

std::u16string FromWide(std::wstring_view units) {
  return std::u16string(units.begin(), units.end());
}

std::string WideToUtf8(std::wstring_view units) { return Utf16ToUtf8(FromWide(units)); }

// The failure the system's last error stands for.
Status LastSystemError() { return Status::Error(::GetLastError()); }

// The full path of a wide name, of any length the system allows, or the failure.
Result<std::wstring> FullWidePath(const std::wstring& name) {
  std::wstring buffer(kPathBuffer, L'\0');
  for (int tries = 0; tries < kFullPathTries; ++tries) {
    const DWORD length =
        ::GetFullPathNameW(name.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (length == 0) return LastSystemError();
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    // Too small: length is the size needed, its NUL included.
    buffer.assign(length, L'\0');
  }
  return Status::Error(ERROR_FILENAME_EXCED_RANGE);
}

// name as the wide functions take it: UTF-16, absolute, and in the long-path form beyond
// MAX_PATH. A name the system cannot make absolute goes as given, so that the function it is
// handed to reports what is wrong with it. Fails with ERROR_INVALID_NAME when name holds a NUL
// or is not UTF-8.
Result<std::wstring> SystemName(const std::string& name) {
  std::u16string units;
  if (HasNul(name) || !Utf8ToUtf16(name, &units)) return Status::Error(ERROR_INVALID_NAME);
  std::wstring wide = ToWide(units);
  // The \\?\ form goes to the system as it is: it asks for no change at all.
  if (wide.empty() || wide.starts_with(L"\\\\?\\")) return wide;
  const Result<std::wstring> full = FullWidePath(wide);
  if (full.ok()) return ToWide(LongPathForm(FromWide(*full)));
  return wide;
}

// Names in the order NTFS keeps them: unit by unit in upper case (the file system's own
// comparison); names equal so are ordered by their units as they are.
bool NameOrderBefore(const std::wstring& a, const std::wstring& b) {
  const int order = ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                           static_cast<int>(b.size()), TRUE);
  if (order != CSTR_EQUAL && order != 0) return order == CSTR_LESS_THAN;
  return a < b;
}

// name in upper case as the file system compares names: one unit for one unit.
std::wstring UpperCaseName(std::wstring name) {
  if (name.empty()) return name;
  const int length = static_cast<int>(name.size());
  std::wstring upper(name.size(), L'\0');
  if (::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.data(), length, upper.data(),
                      length, nullptr, nullptr, 0) != length) {
    return name;
  }
  return upper;
}

// The wide form of a UTF-8 name, or nothing when it is not UTF-8.
std::optional<std::wstring> WideName(std::string_view name) {
  std::u16string units;
  if (!Utf8ToUtf16(name, &units)) return std::nullopt;
  return ToWide(units);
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

// Writes text to a console as the characters it stands for; gives up on any failure. A piece
// never ends between the two units of one character.
void WriteConsoleIgnoringErrors(HANDLE handle, std::string_view text) {
  const std::u16string units = Utf8ToUtf16ForDisplay(text);
  const std::wstring wide = ToWide(units);
  std::size_t done = 0;
  while (done < wide.size()) {
    std::size_t piece = std::min(wide.size() - done, kConsolePiece);
    if (piece > 1 && done + piece < wide.size() && wide[done + piece - 1] >= 0xD800 &&
        wide[done + piece - 1] <= 0xDBFF) {
      --piece;
    }
    DWORD written = 0;
    if (!::WriteConsoleW(handle, wide.data() + done, static_cast<DWORD>(piece), &written,
                         nullptr) ||
        written == 0) {
      return;
    }
    done += written;
  }
}

// Standard output's writer: a console is given the characters, a file or a pipe the UTF-8 bytes.
std::function<void(std::string_view)> StandardOutputWriter() {
  const HANDLE handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  const bool console =
      handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
  return [handle, console](std::string_view text) {
    if (console) {
      WriteConsoleIgnoringErrors(handle, text);
    } else {
      WriteAllIgnoringErrors(handle, text);
    }
  };
}

// The arguments, from the system's wide command line.
std::vector<std::string> SystemArguments() {
  const wchar_t* line = ::GetCommandLineW();
  return SplitCommandLine(line == nullptr ? std::string() : WideToUtf8(line));
}

// A name or pattern as a search compares it: UTF-16 units in upper case, as the system compares
// names. Text that is not UTF-8 names no file the system delivers; it has no units and is
// compared byte for byte, ignoring ASCII case.
struct ComparedName {
  explicit ComparedName(std::string_view name) : text(name) {
    if (const std::optional<std::wstring> wide = WideName(name)) units = UpperCaseName(*wide);
  }

  std::string_view text;
  std::optional<std::wstring> units;
};

bool NamesMatch(const ComparedName& pattern, const ComparedName& name) {
  if (!pattern.units || !name.units) return MatchWildcard(pattern.text, name.text, true);
  return MatchWildcardUnits(std::wstring_view(*pattern.units), std::wstring_view(*name.units),
                            [](wchar_t a, wchar_t b) { return a == b; });
}

// A search pattern made ready once for every name it is matched against, as FileNameMatches
// matches. It refers to the pattern's text, which must outlive it.
class SearchPattern {
 public:
  explicit SearchPattern(std::string_view pattern) : whole_(pattern) {
    // "x*.*" also matches names without a full stop, as "*.*" matches every name.
    if (pattern.ends_with(kAnyExtension)) {
      stem_.emplace(pattern.substr(0, pattern.size() - kAnyExtension.size()));
    }
  }

  bool Matches(std::string_view name) const {
    const ComparedName compared(name);
    return NamesMatch(whole_, compared) ||
           (stem_ && name.find('.') == std::string_view::npos && NamesMatch(*stem_, compared));
  }

 private:
  static constexpr std::string_view kAnyExtension = ".*";

  ComparedName whole_;
  std::optional<ComparedName> stem_;
};

// ---- Console interrupts ----------------------------------------------------------------------
//
// Ctrl-C, Ctrl-Break and closing the console window run the handler below on a thread of its
// own. The gate is held by the main thread while interrupts are held and while the remembered
// temporary file changes, so the handler waits for both; it then deletes the remembered file and
// lets the interrupt end the process as it would have.

struct InterruptState {
  InterruptState() { ::InitializeCriticalSection(&gate); }
  CRITICAL_SECTION gate;
  std::wstring temporaryFile;  // the system's name of it; changed and read only inside the gate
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
  if (!state.temporaryFile.empty()) ::DeleteFileW(state.temporaryFile.c_str());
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

// ---- Directories held by a pass ----------------------------------------------------------
//
// A pass's directory is held by a handle, and its files are named relative to that handle with
// the native calls: NtCreateFile with OBJECT_ATTRIBUTES.RootDirectory for opens and creation,
// NtSetInformationFile with FileLinkInformation and FileRenameInformation naming a RootDirectory
// for links and renames. SetFileInformationByHandle(FileRenameInfo) refuses a RootDirectory
// (Wine: 87) and takes a bare name from the current directory, so it is not used.
//
// Wine carries these calls out by path: its server keeps, for every handle, the Unix path it was
// opened by (the directory's path joined to the name), and links, renames and deletes by that
// text. Once the directory held has moved (a parent renamed, a Unix process renaming it), a
// "relative" rename or link acts in whatever directory now lies under the old path. So before
// each call, and before each try of one that is retried, the host checks that the directory's
// path still leads to the directory held (CheckedDirectory); where it does not, the call fails
// with 3 and does nothing. On Windows the calls are relative to the handle itself, and a held
// directory cannot be renamed: the check costs an open and never fails there.
//
// The directory is held without FILE_SHARE_DELETE, so that no program (no Wine program, under
// Wine) may rename or delete it while the pass works in it. FILE_TRAVERSE makes the hold count:
// a handle with only FILE_READ_ATTRIBUTES takes part in no sharing check. Where another program
// holds the directory with the right to delete it, it is held sharing everything instead.

constexpr std::string_view kBareNameSeparators = "\\/:";
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kReadOnlyOrDirectory = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY;

// The native status values the host tells apart. ntstatus.h cannot stand beside windows.h
// without redefinitions, so they are spelt here.
constexpr NTSTATUS kStatusNotImplemented = static_cast<NTSTATUS>(0xC0000002UL);
constexpr NTSTATUS kStatusInvalidInfoClass = static_cast<NTSTATUS>(0xC0000003UL);
constexpr NTSTATUS kStatusInvalidParameter = static_cast<NTSTATUS>(0xC000000DUL);
constexpr NTSTATUS kStatusInvalidDeviceRequest = static_cast<NTSTATUS>(0xC0000010UL);
constexpr NTSTATUS kStatusNotSupported = static_cast<NTSTATUS>(0xC00000BBUL);

// An information class by its number, also one beyond those that mingw's winternl.h names (its
// enumeration ends before them, so a conversion would be out of its range).
FILE_INFORMATION_CLASS InformationClass(int number) {
  static_assert(sizeof(FILE_INFORMATION_CLASS) == sizeof number);
  FILE_INFORMATION_CLASS kind;
  std::memcpy(&kind, &number, sizeof kind);
  return kind;
}

// The classes of Windows 10 and later that rename and delete with POSIX semantics.
const FILE_INFORMATION_CLASS kFileDispositionInformationEx = InformationClass(64);
const FILE_INFORMATION_CLASS kFileRenameInformationEx = InformationClass(65);
constexpr ULONG kRenameReplaceIfExists = 0x1;
constexpr ULONG kRenamePosixSemantics = 0x2;
constexpr ULONG kDispositionDelete = 0x1;
constexpr ULONG kDispositionPosixSemantics = 0x2;

bool Succeeded(NTSTATUS status) { return status >= 0; }

Status NativeError(NTSTATUS status) { return Status::Error(::RtlNtStatusToDosError(status)); }

// Whether a status says that the call's form (an information class, a flag) is unknown here,
// rather than that the call failed.
bool FormRefused(NTSTATUS status) {
  return status == kStatusNotImplemented || status == kStatusInvalidInfoClass ||
         status == kStatusInvalidParameter || status == kStatusInvalidDeviceRequest ||
         status == kStatusNotSupported;
}

// A directory that OpenDirectory opened: its handle, its full path (without a closing separator
// unless it is a root) and its identity, taken from the handle before anything could rename it.
struct HeldDirectory {
  HANDLE handle = INVALID_HANDLE_VALUE;
  std::string path;
  FileIdentity identity;

  // The full name of a bare name in it.
  std::string Join(const std::string& name) const {
    if (!path.empty() && IsSeparator(path.back())) return path + name;
    return path + '\\' + name;
  }
};

HeldDirectory* Held(DirectoryHandle directory) {
  if (directory == kNoDirectory) return nullptr;
  return reinterpret_cast<HeldDirectory*>(directory.value);
}

// The identity (size 0) of the directory or file a handle holds, and whether it is a directory.
Result<FileIdentity> IdentityOfHandle(HANDLE handle, bool* isDirectory) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) return LastSystemError();
  *isDirectory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  FileIdentity identity = IdentityOf(info);
  if (*isDirectory) identity.size = 0;
  return identity;
}

// Opens a name with no access asked: whoever holds the file and how, its attributes can be had.
// Follows a reparse point unless flags has FILE_FLAG_OPEN_REPARSE_POINT.
HANDLE OpenForAttributes(const std::wstring& name, DWORD flags) {
  return ::CreateFileW(name.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

// Whether the directory's path still leads to the directory held: 3 when it does not. The
// identities compared are both taken from handles opened just then by the path (under Wine a
// handle says volume 0 once its directory has been renamed, and every directory outside the
// mount under the drive's root says 0 always, which is the same for both).
Status CheckPath(const HeldDirectory& held) {
  const Result<std::wstring> wide = SystemName(held.path);
  if (!wide.ok()) return wide.status();
  const HANDLE now = OpenForAttributes(*wide, 0);
  if (now == INVALID_HANDLE_VALUE) return Status::Error(ERROR_PATH_NOT_FOUND);
  bool isDirectory = false;
  const Result<FileIdentity> identity = IdentityOfHandle(now, &isDirectory);
  ::CloseHandle(now);
  if (!identity.ok() || !isDirectory || identity->volume != held.identity.volume ||
      identity->index != held.identity.index) {
    return Status::Error(ERROR_PATH_NOT_FOUND);
  }
  return Status();
}

// The directory held, checked as CheckPath checks it; 6 for no directory.
Result<const HeldDirectory*> CheckedDirectory(DirectoryHandle directory) {
  const HeldDirectory* held = Held(directory);
  if (held == nullptr) return Status::Error(ERROR_INVALID_HANDLE);
  const Status path = CheckPath(*held);
  if (!path.ok()) return path;
  return held;
}

// A bare name in the units the native calls take; 123 for any other name.
Result<std::wstring> NativeName(const std::string& name) {
  if (!IsBareName(name, kBareNameSeparators)) return Status::Error(ERROR_INVALID_NAME);
  std::optional<std::wstring> wide = WideName(name);
  if (!wide) return Status::Error(ERROR_INVALID_NAME);
  // A UNICODE_STRING counts its bytes in 16 bits.
  if (wide->size() > 0x7FFF) return Status::Error(ERROR_FILENAME_EXCED_RANGE);
  return std::move(*wide);
}

// Opens name (a bare name) in the directory handle dir, relative to the handle. The handle is
// synchronous, as one from CreateFileW is.
Result<HANDLE> OpenRelative(HANDLE dir, const std::wstring& name, ACCESS_MASK access, ULONG share,
                            ULONG disposition, ULONG options) {
  std::wstring units = name;
  UNICODE_STRING string;
  string.Buffer = units.data();
  string.Length = static_cast<USHORT>(units.size() * sizeof(wchar_t));
  string.MaximumLength = string.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &string, OBJ_CASE_INSENSITIVE, dir, nullptr);
  IO_STATUS_BLOCK io = {};
  HANDLE handle = nullptr;
  const NTSTATUS status = ::NtCreateFile(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr,
                                         FILE_ATTRIBUTE_NORMAL, share, disposition,
                                         options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (!Succeeded(status)) return NativeError(status);
  return handle;
}

// Opens name in dir for its attributes only: no sharing check applies, and nothing is opened
// that could act (a device, a pipe). The entry itself when entry, else what a link leads to.
Result<HANDLE> OpenAttributesAt(HANDLE dir, const std::wstring& name, bool entry) {
  return OpenRelative(dir, name, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN,
                      entry ? FILE_OPEN_REPARSE_POINT : 0);
}

// A file's attributes and times through its handle.
std::optional<FILE_BASIC_INFO> BasicInformation(HANDLE file) {
  FILE_BASIC_INFO basic;
  if (!::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
    return std::nullopt;
  }
  return basic;
}

// Whether name in dir is read-only or a directory, for the retry rule. A name that cannot be
// looked at counts as neither: the rule then waits out its 5 as it would any other.
bool ReadOnlyOrDirectoryAt(HANDLE dir, const std::wstring& name) {
  const Result<HANDLE> look = OpenAttributesAt(dir, name, true);
  if (!look.ok()) return false;
  const std::optional<FILE_BASIC_INFO> basic = BasicInformation(*look);
  ::CloseHandle(*look);
  return basic && (basic->FileAttributes & kReadOnlyOrDirectory) != 0;
}

// Gives the file open as file the name name in dir: a rename (FileRenameInformation, or
// FileRenameInformationEx with flags), or a second name (FileLinkInformation). The first member
// of the information is ReplaceIfExists, or the flags of the Ex class, at the same place.
NTSTATUS SetNameInformation(HANDLE file, FILE_INFORMATION_CLASS kind, ULONG replaceOrFlags,
                            HANDLE dir, const std::wstring& name) {
  const std::size_t nameBytes = name.size() * sizeof(wchar_t);
  // The system takes no less than the whole structure, also for a name shorter than its array.
  const std::size_t size = std::max(sizeof(FILE_RENAME_INFORMATION),
                                    offsetof(FILE_RENAME_INFORMATION, FileName) + nameBytes);
  // Storage aligned for the information's handle member.
  std::vector<std::uint64_t> storage(size / sizeof(std::uint64_t) + 1, 0);
  auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(storage.data());
  if (kind == kFileRenameInformationEx) {
    std::memcpy(storage.data(), &replaceOrFlags, sizeof replaceOrFlags);
  } else {
    info->ReplaceIfExists = replaceOrFlags != 0 ? TRUE : FALSE;
  }
  info->RootDirectory = dir;
  info->FileNameLength = static_cast<ULONG>(nameBytes);
  std::memcpy(info->FileName, name.data(), nameBytes);
  IO_STATUS_BLOCK io = {};
  return ::NtSetInformationFile(file, &io, info, static_cast<ULONG>(size), kind);
}

// Makes the file open as file go when its last handle closes (pending), or stay.
Status SetDeletePending(HANDLE file, bool pending) {
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = pending ? TRUE : FALSE;
  if (!::SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition)) {
    return LastSystemError();
  }
  return Status();
}

// The system's clock for the retry rule: GetTickCount64 and Sleep.
const RetryClock& SystemRetryClock() {
  static const RetryClock clock{[] { return static_cast<std::uint64_t>(::GetTickCount64()); },
                                [](std::uint32_t milliseconds) { ::Sleep(milliseconds); }};
  return clock;
}

// attempt under the retry rule (host_common.h), with name in dir as the file whose attributes
// decide about a 5.
Status Retried(const std::function<Status()>& attempt, HANDLE dir, const std::wstring& name) {
  return RetryMomentaryFailures(
      attempt, [dir, &name] { return ReadOnlyOrDirectoryAt(dir, name); }, SystemRetryClock());
}

// The file name (not a directory) in the directory held, opened under the retry rule with the
// directory's path checked before each try.
Result<HANDLE> OpenFileRetried(const HeldDirectory& held, const std::wstring& name,
                               ACCESS_MASK access, ULONG share) {
  HANDLE handle = nullptr;
  const Status opened = Retried(
      [&]() -> Status {
        const Status path = CheckPath(held);
        if (!path.ok()) return path;
        const Result<HANDLE> file =
            OpenRelative(held.handle, name, access, share, FILE_OPEN, FILE_NON_DIRECTORY_FILE);
        if (!file.ok()) return file.status();
        handle = *file;
        return Status();
      },
      held.handle, name);
  if (!opened.ok()) return opened;
  return handle;
}

// A handle that closes itself.
class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  ~OwnedHandle() { ::CloseHandle(handle_); }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

class Win32Host : public HostBase {
 public:
  Win32Host() : HostBase(SystemArguments(), StandardOutputWriter()) {}

  Result<FileHandle> Open(const std::string& name, OpenMode mode) override {
    const Result<std::wstring> wide = SystemName(name);
    if (!wide.ok()) return wide.status();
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
    }
    HANDLE handle = ::CreateFileW(wide->c_str(), access, share, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastSystemError();
    return FromHandle(handle);
  }

  Result<std::size_t> Read(FileHandle file, void* buffer, std::size_t count) override {
    char* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
      DWORD n = 0;
      if (!::ReadFile(ToHandle(file), out + done, Piece(count - done), &n, nullptr)) {
        const DWORD error = ::GetLastError();
        // The writing end of a pipe went away: that is the pipe's end of file.
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) break;
        return Status::Error(error);
      }
      if (n == 0) break;
      done += n;
    }
    return done;
  }

  Result<std::size_t> Write(FileHandle file, const void* data, std::size_t count) override {
    const char* in = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < count) {
      DWORD n = 0;
      if (!::WriteFile(ToHandle(file), in + done, Piece(count - done), &n, nullptr)) {
        return LastSystemError();
      }
      if (n == 0) return Status::Error(ERROR_GEN_FAILURE);
      done += n;
    }
    return done;
  }

  Result<std::uint64_t> Seek(FileHandle file, std::int64_t offset, SeekOrigin origin) override {
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER position;
    if (!::SetFilePointerEx(ToHandle(file), distance, &position,
                            origin == SeekOrigin::kStart ? FILE_BEGIN : FILE_CURRENT)) {
      return LastSystemError();
    }
    return static_cast<std::uint64_t>(position.QuadPart);
  }

  Result<std::uint64_t> FileSize(FileHandle file) override {
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(ToHandle(file), &size)) return LastSystemError();
    return static_cast<std::uint64_t>(size.QuadPart);
  }

  Status Flush(FileHandle file) override {
    if (!::FlushFileBuffers(ToHandle(file))) return LastSystemError();
    return Status();
  }

  // Owners stay with the account that creates the file.
  Status CopyOwner(FileHandle, FileHandle) override { return Status(); }

  // The one permission a Win32 file carries is the read-only attribute, and an object that has
  // it cannot be opened for rewriting. What the new object takes over are the attributes that
  // say how the object is shown and backed up: hidden, system and archive.
  Status CopyPermissions(FileHandle source, FileHandle target) override {
    BY_HANDLE_FILE_INFORMATION information;
    if (!::GetFileInformationByHandle(ToHandle(source), &information)) return LastSystemError();
    constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
    // Times of 0 are left as they are.
    FILE_BASIC_INFO basic = {};
    basic.FileAttributes = information.dwFileAttributes & kKept;
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!::SetFileInformationByHandle(ToHandle(target), FileBasicInfo, &basic, sizeof basic)) {
      return LastSystemError();
    }
    return Status();
  }

  void Close(FileHandle file) override {
    if (file == kNoFile) return;
    ForgetDeletePending(file);
    ::CloseHandle(ToHandle(file));
  }

  // Every match is collected first, so files that a rewrite creates or renames in the directory
  // cannot turn up as matches later in the same search.
  Result<std::unique_ptr<DirectorySearch>> StartSearch(const std::string& pattern) override {
    const Result<std::wstring> widePattern = SystemName(pattern);
    if (!widePattern.ok()) return widePattern.status();
    // An empty name names no file (the system itself would say "path not found").
    if (pattern.empty()) return Status::Error(ERROR_FILE_NOT_FOUND);
    const std::string namePattern = pattern.substr(DirectoryPartOf(pattern).size());
    // The system matches a pattern against each file's short 8.3 alias as well, so "*.obj"
    // would find "long.objx" through "LONG~1.OBJ". A file with an alias whose own name does not
    // match the pattern is dropped; a name given without wildcards is the file the user named,
    // also when given by its alias.
    const bool filter = HasWildcard(namePattern);
    const SearchPattern matcher(namePattern);
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW(widePattern->c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return LastSystemError();
    struct Found {
      std::wstring name;
      bool isDirectory;
    };
    std::vector<Found> matches;
    DWORD error = ERROR_NO_MORE_FILES;
    do {
      std::wstring name(found.cFileName);
      if (filter && found.cAlternateFileName[0] != L'\0' && !matcher.Matches(WideToUtf8(name))) {
        continue;
      }
      matches.push_back(
          Found{std::move(name), (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
    } while (::FindNextFileW(search, &found) || (error = ::GetLastError()) != ERROR_NO_MORE_FILES);
    ::FindClose(search);
    if (error != ERROR_NO_MORE_FILES) return Status::Error(error);
    if (matches.empty()) return Status::Error(ERROR_FILE_NOT_FOUND);
    // In the order NTFS keeps its directories, whatever the file system underneath delivers.
    std::sort(matches.begin(), matches.end(),
              [](const Found& a, const Found& b) { return NameOrderBefore(a.name, b.name); });
    std::vector<DirectoryEntry> entries;
    entries.reserve(matches.size());
    for (const Found& match : matches) {
      entries.push_back(DirectoryEntry{match.isDirectory, WideToUtf8(match.name)});
    }
    return std::unique_ptr<DirectorySearch>(std::make_unique<ListedSearch>(std::move(entries)));
  }

  std::string DirectoryPart(const std::string& name) override { return DirectoryPartOf(name); }

  // Any length the system allows: the long-path form that the other services add at need
  // takes what MAX_PATH once limited.
  Result<FullPathName> FullPath(const std::string& name) override {
    const std::optional<std::wstring> wide = HasNul(name) ? std::nullopt : WideName(name);
    if (!wide) return Status::Error(ERROR_INVALID_NAME);
    const Result<std::wstring> full = FullWidePath(*wide);
    if (!full.ok()) return full.status();
    FullPathName result;
    result.path = WideToUtf8(*full);
    const std::size_t separator = result.path.find_last_of("\\:");
    result.fileNameStart = separator == std::string::npos ? 0 : separator + 1;
    return result;
  }

  // The console handler forgets the temporary file when it is this one.
  static void ForgetTemporaryFileNamed(const std::wstring& name) {
    Gate gate;
    if (Interrupts().temporaryFile == name) Interrupts().temporaryFile.clear();
  }

  Result<FileIdentity> IdentifyFile(FileHandle file) override {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(ToHandle(file), &info)) return LastSystemError();
    return IdentityOf(info);
  }

  Result<DirectoryHandle> OpenDirectory(const std::string& path) override {
    const Result<FullPathName> full = FullPath(path.empty() ? "." : path);
    if (!full.ok()) return full.status();
    std::string directory = full->path;
    // "C:\\" keeps its separator; any other directory loses it.
    while (directory.size() > 3 && IsSeparator(directory.back())) directory.pop_back();
    const Result<std::wstring> wide = SystemName(directory);
    if (!wide.ok()) return wide.status();
    auto open = [&wide](DWORD share) {
      return ::CreateFileW(wide->c_str(), FILE_READ_ATTRIBUTES | FILE_TRAVERSE | SYNCHRONIZE, share,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    };
    HANDLE handle = open(FILE_SHARE_READ | FILE_SHARE_WRITE);
    // A program that holds the directory with the right to delete it leaves it unpinned: the
    // pass goes on without the hold rather than fail for it.
    if (handle == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_SHARING_VIOLATION) {
      handle = open(kShareAll);
    }
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_DIRECTORY) {
        return Status::Error(ERROR_PATH_NOT_FOUND);
      }
      return Status::Error(error);
    }
    bool isDirectory = false;
    const Result<FileIdentity> identity = IdentityOfHandle(handle, &isDirectory);
    if (!identity.ok() || !isDirectory) {
      ::CloseHandle(handle);
      return identity.ok() ? Status::Error(ERROR_PATH_NOT_FOUND) : identity.status();
    }
    auto* held = new HeldDirectory{handle, std::move(directory), *identity};
    return DirectoryHandle{reinterpret_cast<std::intptr_t>(held)};
  }

  void CloseDirectory(DirectoryHandle directory) override {
    HeldDirectory* held = Held(directory);
    if (held == nullptr) return;
    ::CloseHandle(held->handle);
    delete held;
  }

  Result<FileIdentity> IdentifyDirectory(DirectoryHandle directory) override {
    const HeldDirectory* held = Held(directory);
    if (held == nullptr) return Status::Error(ERROR_INVALID_HANDLE);
    return held->identity;
  }

  // The name is looked at first, for its attributes only, so that nothing but a file on a disk
  // is ever opened for reading (a FIFO under Wine, a device) and so that the read-only attribute
  // refuses writing also where the system would not (to root under Wine). The object is opened
  // for rewriting with DELETE access beside reading and writing, shared for reading and
  // deletion: another program that does not share deletion (a scanner) is then kept out for the
  // whole pass, so that after the pass lets go of the object only programs that allow it to be
  // replaced can be in the way of the replacement, and the backup's link can always be removed
  // again. The price is that such a program already holding the object makes this open wait out
  // the retries (and fail with 32 if it stays), where an open without DELETE would succeed; the
  // replacement would then meet the same program and fail after the new object was written.
  Result<FileHandle> OpenAt(DirectoryHandle directory, const std::string& name,
                            OpenMode mode) override {
    const Result<std::wstring> wide = NativeName(name);
    if (!wide.ok()) return wide.status();
    const Result<const HeldDirectory*> held = CheckedDirectory(directory);
    if (!held.ok()) return held.status();
    const HANDLE dir = (*held)->handle;
    const Status look = LookBeforeOpening(dir, *wide, mode == OpenMode::kReadWriteDenyWrite);
    if (!look.ok()) return look;
    ACCESS_MASK access = GENERIC_READ;
    ULONG share = kShareAll;
    if (mode == OpenMode::kReadWriteDenyWrite) {
      access = GENERIC_READ | GENERIC_WRITE | DELETE;
      share = FILE_SHARE_READ | FILE_SHARE_DELETE;
    }
    const Result<HANDLE> opened = OpenFileRetried(**held, *wide, access, share);
    if (!opened.ok()) return opened.status();
    const HANDLE handle = *opened;
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
      ::CloseHandle(handle);
      return Status::Error(ERROR_ACCESS_DENIED);
    }
    return FromHandle(handle);
  }

  // Attribute opens only: they open nothing that could act, and no program's handle is in their
  // way, so nothing here waits.
  Result<ExaminedName> ExamineAt(DirectoryHandle directory, const std::string& name) override {
    const Result<std::wstring> wide = NativeName(name);
    if (!wide.ok()) return wide.status();
    const Result<const HeldDirectory*> held = CheckedDirectory(directory);
    if (!held.ok()) return held.status();
    const HANDLE dir = (*held)->handle;
    ExaminedName examined;
    const Result<HANDLE> entry = OpenAttributesAt(dir, *wide, true);
    if (!entry.ok()) {
      switch (entry.code()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
          return examined;
        case ERROR_ACCESS_DENIED:
          return entry.status();
        default:
          // What no file open can reach (a Unix socket under Wine) is something else.
          examined.kind = NameKind::kOther;
          return examined;
      }
    }
    const std::optional<FILE_BASIC_INFO> basic = BasicInformation(*entry);
    examined.isLink = basic && (basic->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    examined.kind = NameKind::kOther;
    HANDLE target = *entry;
    if (examined.isLink) {
      ::CloseHandle(*entry);
      const Result<HANDLE> followed = OpenAttributesAt(dir, *wide, false);
      if (!followed.ok()) return examined;
      target = *followed;
    }
    OwnedHandle looked(target);
    bool isDirectory = false;
    const Result<FileIdentity> identity = IdentityOfHandle(target, &isDirectory);
    if (identity.ok() && !isDirectory && ::GetFileType(target) == FILE_TYPE_DISK) {
      examined.kind = NameKind::kRegularFile;
      examined.identity = *identity;
    }
    return examined;
  }

  Result<FileHandle> OpenExaminedAt(DirectoryHandle directory, const std::string& name,
                                    const FileIdentity& seen) override {
    const Result<std::wstring> wide = NativeName(name);
    if (!wide.ok()) return wide.status();
    const Result<const HeldDirectory*> held = CheckedDirectory(directory);
    if (!held.ok()) return held.status();
    const HANDLE dir = (*held)->handle;
    // Nothing but the file seen is opened for reading.
    {
      const Result<HANDLE> look = OpenAttributesAt(dir, *wide, false);
      if (!look.ok()) return look.status();
      OwnedHandle looked(*look);
      if (!IsFileSeen(*look, seen)) return Status::Error(ERROR_FILE_INVALID);
    }
    const Result<HANDLE> opened = OpenFileRetried(**held, *wide, GENERIC_READ, kShareAll);
    if (!opened.ok()) return opened.status();
    const HANDLE handle = *opened;
    if (!IsFileSeen(handle, seen)) {
      ::CloseHandle(handle);
      return Status::Error(ERROR_FILE_INVALID);
    }
    return FromHandle(handle);
  }

  Result<FileIdentity> IdentifyAt(DirectoryHandle directory, const std::string& name,
                                  bool followLinks) override {
    const Result<std::wstring> wide = NativeName(name);
    if (!wide.ok()) return wide.status();
    const Result<const HeldDirectory*> held = CheckedDirectory(directory);
    if (!held.ok()) return held.status();
    const Result<HANDLE> look = OpenAttributesAt((*held)->handle, *wide, !followLinks);
    if (!look.ok()) return look.status();
    OwnedHandle looked(*look);
    return IdentifyFile(FromHandle(*look));
  }

  // Created with DELETE access and made delete-pending at once, the file goes when its handle
  // closes, also when the process is ended from outside (the system closes a dead process's
  // handles), until ReplaceAt or KeepTemporaryFileAt clears that. FILE_FLAG_DELETE_ON_CLOSE
  // would do the same, but Wine cannot clear it again (it reports success and deletes the file
  // all the same), and Windows only with FileDispositionInformationEx. While delete-pending the
  // file is written, read and mapped as any other. Where the disposition cannot be set, the file
  // is named and the console handler deletes it on an interrupt, until it is settled.
  Result<FileHandle> CreateTemporaryFileAt(DirectoryHandle directory, const std::string& prefix,
                                           std::string* name) override {
    const std::string stem = prefix.substr(0, 3);
    const std::uint32_t seed = TemporarySeed(static_cast<std::uint32_t>(::GetCurrentProcessId()));
    const Result<const HeldDirectory*> held = CheckedDirectory(directory);
    if (!held.ok()) {
      *name = stem + UpperHex(seed) + ".tmp";
      return held.status();
    }
    const HANDLE dir = (*held)->handle;
    InstallInterruptHandler();
    // No interrupt may come between the file's creation and its disposition.
    Gate gate;
    HANDLE handle = nullptr;
    const Status created = TryNumberedNames(
        seed, stem, ".tmp", name, [&](const std::string& tried) -> Result<NameTry> {
          const Result<std::wstring> wide = NativeName(tried);
          if (!wide.ok()) return wide.status();
          const Result<HANDLE> file =
              OpenRelative(dir, *wide, GENERIC_READ | GENERIC_WRITE | DELETE, kShareAll,
                           FILE_CREATE, FILE_NON_DIRECTORY_FILE);
          if (file.ok()) {
            handle = *file;
            return NameTry::kDone;
          }
          if (file.code() == ERROR_ALREADY_EXISTS || file.code() == ERROR_FILE_EXISTS) {
            return NameTry::kTaken;
          }
          return file.status();
        });
    if (!created.ok()) return created;
    if (SetDeletePending(handle, true).ok()) {
      deletePending_.push_back(FromHandle(handle));
    } else {
      Result<std::wstring> full = SystemName((*held)->Join(*name));
      if (full.ok()) Interrupts().temporaryFile = std::move(*full);
    }
    return FromHandle(handle);
  }

  // The link is made through an open of the entry for its attributes, which no other program's
  // handle is in the way of, and FileLinkInformation asks for no more: a program holding the
  // file without sharing deletion stops neither. So a 5 is never another program's doing here: it
  // is the file system refusing links (Wine reports FAT's refusal so), and like every failure but a
  // taken name, a missing file, or a sharing or lock violation waited out, it is 50: the caller
  // renames instead, and that rename waits out what holds the file.
  Status LinkAt(DirectoryHandle directory, const std::string& existing,
                const std::string& newName) override {
    const Result<std::wstring> from = NativeName(existing);
    if (!from.ok()) return from.status();
    const Result<std::wstring> to = NativeName(newName);
    if (!to.ok()) return to.status();
    const HeldDirectory* held = Held(directory);
    if (held == nullptr) return Status::Error(ERROR_INVALID_HANDLE);
    const HANDLE dir = held->handle;
    bool checked = true;
    const Status linked = RetryMomentaryFailures(
        [&]() -> Status {
          const Status path = CheckPath(*held);
          if (!path.ok()) {
            checked = false;
            return path;
          }
          // The attributes' rights, as CreateHardLinkW asks them: neither takes part in sharing.
          const Result<HANDLE> entry =
              OpenRelative(dir, *from, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll,
                           FILE_OPEN, FILE_OPEN_REPARSE_POINT);
          if (!entry.ok()) return entry.status();
          OwnedHandle source(*entry);
          const NTSTATUS status = SetNameInformation(*entry, FileLinkInformation, FALSE, dir, *to);
          return Succeeded(status) ? Status() : NativeError(status);
        },
        [] { return true; }, SystemRetryClock());
    if (linked.ok() || !checked) return linked;
    switch (linked.code()) {
      case ERROR_ALREADY_EXISTS:
      case ERROR_FILE_EXISTS:
        return Status::Error(ERROR_ALREADY_EXISTS);
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
        return Status::Error(ERROR_FILE_NOT_FOUND);
      case ERROR_SHARING_VIOLATION:
      case ERROR_LOCK_VIOLATION:
      case ERROR_INVALID_NAME:
        return linked;
      default:
        return Status::Error(ERROR_NOT_SUPPORTED);
    }
  }

  // ReplaceFileW is not used, though it keeps more of the object (its security descriptor and
  // streams): under Wine it moves the object aside and then the replacement in, so that a reader
  // finds no file of the object's name in a third of its opens (measured), and it does not keep
  // the hidden and system attributes; with a backup name Windows documents it as more than one
  // step as well (ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 leaves the object under the backup name
  // only). A hard link made before (LinkAt) and one rename over the object never leave the name
  // empty. What ReplaceFileW would keep and is cheap to keep is kept here: the creation time,
  // copied to the temporary file before the rename (the attributes come with CopyPermissions).
  // Windows 10 and later rename with POSIX semantics, which replace the object also while
  // programs that allow it hold it open; elsewhere (Wine, older systems) the plain rename, which
  // fails with 5 while the object is open anywhere and is then tried again.
  Status ReplaceAt(DirectoryHandle directory, FileHandle temp, std::string* tempName,
                   const std::string& name, FileHandle* held) override {
    const Result<std::wstring> from = NativeName(*tempName);
    if (!from.ok()) return from.status();
    const Result<std::wstring> to = NativeName(name);
    if (!to.ok()) return to.status();
    if (temp == kNoFile) return Status::Error(ERROR_INVALID_HANDLE);
    const Result<const HeldDirectory*> checked = CheckedDirectory(directory);
    if (!checked.ok()) return checked.status();
    const HANDLE dir = (*checked)->handle;
    // Nothing may end the process between clearing the disposition and the rename but a kill,
    // nor between a failed rename and setting it again.
    Gate gate;
    const bool pending = IsDeletePending(temp);
    KeepCreationTime(dir, *to, held != nullptr ? *held : kNoFile, ToHandle(temp));
    if (pending) {
      const Status cleared = SetDeletePending(ToHandle(temp), false);
      if (!cleared.ok()) return cleared;
    }
    // The system refuses to replace a file that any handle holds open.
    if (held != nullptr && *held != kNoFile) {
      Close(*held);
      *held = kNoFile;
    }
    const Status renamed = Retried(
        [&]() -> Status {
          const Status path = CheckPath(**checked);
          if (!path.ok()) return path;
          return RenameOver(ToHandle(temp), dir, *to);
        },
        dir, *to);
    if (!renamed.ok()) {
      if (pending) SetDeletePending(ToHandle(temp), true);
      return renamed;
    }
    if (pending) {
      ForgetDeletePending(temp);
    } else {
      const Result<std::wstring> full = SystemName((*checked)->Join(*tempName));
      if (full.ok()) ForgetTemporaryFileNamed(*full);
    }
    return Status();
  }

  Status KeepTemporaryFileAt(DirectoryHandle directory, FileHandle temp,
                             std::string* tempName) override {
    const Result<std::wstring> wide = NativeName(*tempName);
    if (!wide.ok()) return wide.status();
    const Result<const HeldDirectory*> held = CheckedDirectory(directory);
    if (!held.ok()) return held.status();
    Gate gate;
    if (IsDeletePending(temp)) {
      const Status kept = SetDeletePending(ToHandle(temp), false);
      if (!kept.ok()) return kept;
      ForgetDeletePending(temp);
      return Status();
    }
    const Result<HANDLE> look = OpenAttributesAt((*held)->handle, *wide, true);
    if (!look.ok()) return look.status();
    ::CloseHandle(*look);
    const Result<std::wstring> full = SystemName((*held)->Join(*tempName));
    if (full.ok()) ForgetTemporaryFileNamed(*full);
    return Status();
  }

  Status DeleteTemporaryFileAt(DirectoryHandle directory, FileHandle temp,
                               const std::string& tempName) override {
    Gate gate;
    if (temp != kNoFile && IsDeletePending(temp)) {
      // Its last handle closed, the file is gone.
      Close(temp);
      return NativeName(tempName).status();
    }
    const Result<std::wstring> wide = NativeName(tempName);
    const HeldDirectory* held = Held(directory);
    Status deleted = !wide.ok()        ? wide.status()
                     : held == nullptr ? Status::Error(ERROR_INVALID_HANDLE)
                                       : Status();
    // A named one only while the handle is still the file of that name.
    if (deleted.ok() && temp != kNoFile) {
      const Result<FileIdentity> file = IdentifyFile(temp);
      const Result<FileIdentity> named = IdentifyAt(directory, tempName, false);
      if (!named.ok()) {
        deleted = named.status();
      } else if (!file.ok() || file->index != named->index) {
        deleted = Status::Error(ERROR_FILE_NOT_FOUND);
      }
    }
    Close(temp);
    if (deleted.ok()) deleted = DeleteAt(directory, tempName);
    if (held != nullptr) {
      const Result<std::wstring> full = SystemName(held->Join(tempName));
      if (full.ok()) ForgetTemporaryFileNamed(*full);
    }
    return deleted;
  }

  Status RenameAt(DirectoryHandle directory, const std::string& from,
                  const std::string& to) override {
    const Result<std::wstring> wideFrom = NativeName(from);
    if (!wideFrom.ok()) return wideFrom.status();
    const Result<std::wstring> wideTo = NativeName(to);
    if (!wideTo.ok()) return wideTo.status();
    const HeldDirectory* held = Held(directory);
    if (held == nullptr) return Status::Error(ERROR_INVALID_HANDLE);
    const HANDLE dir = held->handle;
    const Status renamed = Retried(
        [&]() -> Status {
          const Status path = CheckPath(*held);
          if (!path.ok()) return path;
          const Result<HANDLE> file =
              OpenRelative(dir, *wideFrom, DELETE, kShareAll, FILE_OPEN, FILE_OPEN_REPARSE_POINT);
          if (!file.ok()) return file.status();
          OwnedHandle source(*file);
          const NTSTATUS status =
              SetNameInformation(*file, FileRenameInformation, FALSE, dir, *wideTo);
          return Succeeded(status) ? Status() : NativeError(status);
        },
        dir, *wideFrom);
    if (renamed.code() == ERROR_FILE_EXISTS) return Status::Error(ERROR_ALREADY_EXISTS);
    return renamed;
  }

  // The name is made free at once: with POSIX semantics where the system has them (Windows 10
  // and later), else by renaming the file to a free name beside it first and deleting it under
  // that one, since a deleted file that a handle still holds keeps its name until that handle
  // closes (the pass's own, or a reader's that allows deletion).
  Status DeleteAt(DirectoryHandle directory, const std::string& name) override {
    const Result<std::wstring> wide = NativeName(name);
    if (!wide.ok()) return wide.status();
    const Result<const HeldDirectory*> held = CheckedDirectory(directory);
    if (!held.ok()) return held.status();
    const HANDLE dir = (*held)->handle;
    {
      const Result<HANDLE> look = OpenAttributesAt(dir, *wide, true);
      if (!look.ok()) return look.status();
      OwnedHandle looked(*look);
      const std::optional<FILE_BASIC_INFO> basic = BasicInformation(*look);
      if (!basic) return LastSystemError();
      if ((basic->FileAttributes & kReadOnlyOrDirectory) != 0) {
        return Status::Error(ERROR_ACCESS_DENIED);
      }
    }
    const Status deleted = Retried(
        [&]() -> Status {
          const Status path = CheckPath(**held);
          if (!path.ok()) return path;
          const Result<HANDLE> file =
              OpenRelative(dir, *wide, DELETE, kShareAll, FILE_OPEN,
                           FILE_OPEN_REPARSE_POINT | FILE_NON_DIRECTORY_FILE);
          if (!file.ok()) return file.status();
          OwnedHandle doomed(*file);
          return DeleteOpenFile(*file, dir, *wide);
        },
        dir, *wide);
    return deleted;
  }

  bool SameName(const std::string& a, const std::string& b) override {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return LowerAscii(x) == LowerAscii(y);
           });
  }

  bool SlashStartsPath() override { return false; }

  Result<std::unique_ptr<FileView>> MapFile(FileHandle file, std::uint64_t size) override {
    // The system would take the invalid handle value for a mapping of fresh memory.
    if (file == kNoFile) return Status::Error(ERROR_INVALID_HANDLE);
    if (size > SIZE_MAX) return Status::Error(ERROR_NOT_ENOUGH_MEMORY);
    if (size == 0) return std::unique_ptr<FileView>(std::make_unique<Win32FileView>(nullptr, 0));
    HANDLE mapping =
        ::CreateFileMappingW(ToHandle(file), nullptr, PAGE_READONLY, static_cast<DWORD>(size >> 32),
                             static_cast<DWORD>(size & 0xFFFFFFFFU), nullptr);
    if (mapping == nullptr) return LastSystemError();
    const void* address = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(size));
    const Status mapped = address == nullptr ? LastSystemError() : Status();
    // The view keeps the mapping alive on its own.
    ::CloseHandle(mapping);
    if (!mapped.ok()) return mapped;
    return std::unique_ptr<FileView>(
        std::make_unique<Win32FileView>(address, static_cast<std::size_t>(size)));
  }

  // Small pieces are gathered into one bounded buffer and written together; a piece that does
  // not fit it is written on its own.
  Result<std::uint64_t> WriteGather(FileHandle file, const ConstBuffer* buffers,
                                    std::size_t count) override {
    std::vector<char> staged;
    std::uint64_t total = 0;
    auto write = [&](const char* data, std::size_t size) {
      const Result<std::size_t> n = Write(file, data, size);
      if (!n.ok()) return n.status();
      total += *n;
      return Status();
    };
    for (std::size_t i = 0; i < count; ++i) {
      const char* data = static_cast<const char*>(buffers[i].data);
      const std::size_t size = buffers[i].size;
      if (size == 0) continue;
      if (size > kCopyBuffer - staged.size() && !staged.empty()) {
        const Status flushed = write(staged.data(), staged.size());
        if (!flushed.ok()) return flushed;
        staged.clear();
      }
      if (size >= kCopyBuffer) {
        const Status written = write(data, size);
        if (!written.ok()) return written;
        continue;
      }
      if (staged.capacity() == 0) staged.reserve(kCopyBuffer);
      staged.insert(staged.end(), data, data + size);
    }
    if (!staged.empty()) {
      const Status flushed = write(staged.data(), staged.size());
      if (!flushed.ok()) return flushed;
    }
    return total;
  }

  Result<std::uint64_t> CopyFromFile(FileHandle source, std::uint64_t sourceOffset,
                                     std::uint64_t size, FileHandle target) override {
    const Result<std::uint64_t> saved = Seek(source, 0, SeekOrigin::kCurrent);
    if (!saved.ok()) return saved;
    const Result<std::uint64_t> start =
        Seek(source, static_cast<std::int64_t>(sourceOffset), SeekOrigin::kStart);
    if (!start.ok()) return start;
    std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size, kCopyBuffer)));
    std::uint64_t done = 0;
    Status copied;
    while (done < size) {
      const std::size_t piece =
          static_cast<std::size_t>(std::min<std::uint64_t>(size - done, buffer.size()));
      const Result<std::size_t> n = Read(source, buffer.data(), piece);
      if (!n.ok()) {
        copied = n.status();
        break;
      }
      if (*n == 0) break;
      const Result<std::size_t> written = Write(target, buffer.data(), *n);
      if (!written.ok()) {
        copied = written.status();
        break;
      }
      done += *n;
      if (*n < piece) break;
    }
    // The source's own position is left where it was, whatever happened.
    const Result<std::uint64_t> restored =
        Seek(source, static_cast<std::int64_t>(*saved), SeekOrigin::kStart);
    if (!copied.ok()) return copied;
    if (!restored.ok()) return restored;
    return done;
  }

  void HoldInterrupts(bool hold) override {
    InstallInterruptHandler();
    if (hold) {
      ::EnterCriticalSection(&Interrupts().gate);
    } else {
      ::LeaveCriticalSection(&Interrupts().gate);
    }
  }

 private:
  // The look before an open of name in dir: 5 unless it is a file on a disk, and, for writing,
  // unless it is not read-only. Follows a link, as the open does.
  static Status LookBeforeOpening(HANDLE dir, const std::wstring& name, bool writing) {
    const Result<HANDLE> look = OpenAttributesAt(dir, name, false);
    if (!look.ok()) {
      switch (look.code()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
          return look.status();
        default:
          // What no file open can reach (a Unix socket under Wine) is no regular file either.
          return Status::Error(ERROR_ACCESS_DENIED);
      }
    }
    OwnedHandle looked(*look);
    const std::optional<FILE_BASIC_INFO> basic = BasicInformation(*look);
    if (::GetFileType(*look) != FILE_TYPE_DISK || !basic ||
        (basic->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        (writing && (basic->FileAttributes & FILE_ATTRIBUTE_READONLY) != 0)) {
      return Status::Error(ERROR_ACCESS_DENIED);
    }
    return Status();
  }

  // Whether the handle holds a regular file of the identity seen (size included).
  static bool IsFileSeen(HANDLE handle, const FileIdentity& seen) {
    bool isDirectory = false;
    const Result<FileIdentity> identity = IdentityOfHandle(handle, &isDirectory);
    return identity.ok() && !isDirectory && ::GetFileType(handle) == FILE_TYPE_DISK &&
           *identity == seen;
  }

  // Gives the temporary file temp the creation time of the file that name names in dir now
  // (through held, the caller's handle on it, where given), as ReplaceFileW would. A time that
  // cannot be had or set is left (Wine keeps no creation time that can be set).
  static void KeepCreationTime(HANDLE dir, const std::wstring& name, FileHandle held, HANDLE temp) {
    std::optional<FILE_BASIC_INFO> object;
    if (held != kNoFile) object = BasicInformation(ToHandle(held));
    if (!object) {
      const Result<HANDLE> look = OpenAttributesAt(dir, name, false);
      if (!look.ok()) return;
      object = BasicInformation(*look);
      ::CloseHandle(*look);
    }
    if (!object || object->CreationTime.QuadPart == 0) return;
    // Members of 0 leave what they stand for as it is.
    FILE_BASIC_INFO times = {};
    times.CreationTime = object->CreationTime;
    ::SetFileInformationByHandle(temp, FileBasicInfo, &times, sizeof times);
  }

  // Renames the file open as file to name in dir, replacing what has that name.
  Status RenameOver(HANDLE file, HANDLE dir, const std::wstring& name) {
    if (!posixRenameRefused_) {
      const NTSTATUS status =
          SetNameInformation(file, kFileRenameInformationEx,
                             kRenameReplaceIfExists | kRenamePosixSemantics, dir, name);
      if (Succeeded(status)) return Status();
      if (!FormRefused(status)) return NativeError(status);
      posixRenameRefused_ = true;
    }
    const NTSTATUS status = SetNameInformation(file, FileRenameInformation, TRUE, dir, name);
    return Succeeded(status) ? Status() : NativeError(status);
  }

  // Deletes the file open as file (with DELETE access) under name in dir, its name free at once.
  Status DeleteOpenFile(HANDLE file, HANDLE dir, const std::wstring& name) {
    if (!posixDeleteRefused_) {
      ULONG flags = kDispositionDelete | kDispositionPosixSemantics;
      IO_STATUS_BLOCK io = {};
      const NTSTATUS status =
          ::NtSetInformationFile(file, &io, &flags, sizeof flags, kFileDispositionInformationEx);
      if (Succeeded(status)) return Status();
      if (!FormRefused(status)) return NativeError(status);
      posixDeleteRefused_ = true;
    }
    std::string aside;
    const Status movedAside = TryNumberedNames(
        TemporarySeed(static_cast<std::uint32_t>(::GetCurrentProcessId())), "~", ".del", &aside,
        [&](const std::string& tried) -> Result<NameTry> {
          const Result<std::wstring> wide = NativeName(tried);
          if (!wide.ok()) return wide.status();
          const NTSTATUS status =
              SetNameInformation(file, FileRenameInformation, FALSE, dir, *wide);
          if (Succeeded(status)) return NameTry::kDone;
          const Status failure = NativeError(status);
          if (failure.code() == ERROR_ALREADY_EXISTS || failure.code() == ERROR_FILE_EXISTS) {
            return NameTry::kTaken;
          }
          return failure;
        });
    // A file that cannot be renamed is deleted under its own name.
    const Status deleted = SetDeletePending(file, true);
    if (!deleted.ok() && movedAside.ok()) {
      SetNameInformation(file, FileRenameInformation, FALSE, dir, name);
    }
    return deleted;
  }

  bool IsDeletePending(FileHandle file) const {
    return std::find(deletePending_.begin(), deletePending_.end(), file) != deletePending_.end();
  }

  void ForgetDeletePending(FileHandle file) {
    deletePending_.erase(std::remove(deletePending_.begin(), deletePending_.end(), file),
                         deletePending_.end());
  }

  // The temporary files from CreateTemporaryFileAt that are delete-pending, by their handles.
  std::vector<FileHandle> deletePending_;
  // The system has refused the POSIX forms of rename and delete once: only the plain ones are
  // tried from then on (under Wine each refusal also writes a "fixme" line).
  bool posixRenameRefused_ = false;
  bool posixDeleteRefused_ = false;
};

}  // namespace

std::unique_ptr<Host> MakeHost(int, char**) { return std::make_unique<Win32Host>(); }

bool FileNameMatches(std::string_view pattern, std::string_view name) {
  return SearchPattern(pattern).Matches(name);
}

std::u16string SystemNameOf(const std::string& name) {
  const Result<std::wstring> wide = SystemName(name);
  if (!wide.ok()) return std::u16string();
  return FromWide(*wide);
}

}  // namespace tolvar
