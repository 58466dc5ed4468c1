// The host services Tolvar needs: files, directory search, paths, errors, standard output,
// memory and the argument list. Every other module reaches the operating system only through
// this interface, so a POSIX host, a Win32 host and a fault-injecting test host can stand side
// by side. Every call that can fail says so in what it returns: a Status, or a Result holding
// the value or the Status (platform/status.h), whose code is a Win32 error number (ErrorCode).
#ifndef TOLVAR_PLATFORM_HOST_H_
#define TOLVAR_PLATFORM_HOST_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace tolvar {

// An open file. kNoFile marks "none"; a host never hands it out for an open file.
using FileHandle = std::intptr_t;
inline constexpr FileHandle kNoFile = -1;

enum class OpenMode {
  kReadOnly,            // reading only, no sharing restriction asked
  kReadWriteDenyWrite,  // reading and writing; other openers may read but not write
};

enum class SeekOrigin { kStart, kCurrent };

// One entry delivered by a directory search.
struct DirectoryEntry {
  bool isDirectory = false;
  std::string name;  // bare name, without any directory part
};

// A running directory search. Destroying it closes the search.
class DirectorySearch {
 public:
  virtual ~DirectorySearch() = default;
  // Stores the next match in *entry and returns true, or returns false when there is none left.
  virtual bool Next(DirectoryEntry* entry) = 0;
};

// What makes a file itself: the volume and the file's number on it (device and inode on POSIX,
// volume serial number and file index on Win32), and its size.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  std::int64_t size = -1;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Read-only bytes of a file, mapped into memory; unmapped when destroyed.
class FileView {
 public:
  virtual ~FileView() = default;
  virtual const std::uint8_t* data() const = 0;
  virtual std::size_t size() const = 0;
  // Says that the size bytes at offset are not needed for now: the pages wholly inside them may
  // leave memory, and when read again they hold the file's bytes as before. Only a hint, which a
  // view that cannot act on it ignores.
  virtual void Discard(std::size_t /*offset*/, std::size_t /*size*/) const {}
};

// One piece of a gathered write.
struct ConstBuffer {
  const void* data = nullptr;
  std::size_t size = 0;
};

// What a full path consists of: the absolute path, and the index where its file-name part
// begins (just behind the last separator).
struct FullPathName {
  std::string path;
  std::size_t fileNameStart = 0;
};

class Host {
 public:
  virtual ~Host() = default;

  // Opens an existing file. A failure says why: 2 missing, 3 directory missing, 5 access denied
  // or read-only for kReadWriteDenyWrite, 32 another opener holds the write right that
  // kReadWriteDenyWrite asks to deny. A kReadWriteDenyWrite open that succeeds holds the file
  // that the name refers to once the right is held: where taking the right is a step of its
  // own, a file that lost its name meanwhile is let go of and the name opened again (32 when
  // that keeps happening).
  virtual Result<FileHandle> Open(const std::string& name, OpenMode mode) = 0;

  // Reads up to count bytes at the current position and returns the number delivered, fewer
  // only at the end of the file: short reads from the system are retried. A failure (6 for a
  // handle that is no open file) delivers no count.
  virtual Result<std::size_t> Read(FileHandle file, void* buffer, std::size_t count) = 0;

  // Writes count bytes at the current position and returns the number taken, or the failure
  // (6 for a handle that is no open file).
  virtual Result<std::size_t> Write(FileHandle file, const void* data, std::size_t count) = 0;

  // Moves the position and returns the new one, or the failure (a position before the start
  // fails: 87 on POSIX, 131 on Win32).
  virtual Result<std::uint64_t> Seek(FileHandle file, std::int64_t offset, SeekOrigin origin) = 0;

  // The file's size in bytes, or the failure. Used to refuse counts that the file cannot hold
  // before anything is allocated for them.
  virtual Result<std::uint64_t> FileSize(FileHandle file) = 0;

  // Forces the file's data to stable storage; the failure's status otherwise.
  virtual Status Flush(FileHandle file) = 0;

  // Gives target the owner and group of source where the process may set them: both, or else
  // the group alone (a no-op where files carry no owner). Fails when neither could be set; the
  // target then keeps the owner and group it had. Called before CopyPermissions, since a change
  // of owner may clear permission bits.
  virtual Status CopyOwner(FileHandle source, FileHandle target) = 0;

  // Gives target the access permissions of source (a no-op where files carry none), and on
  // Win32 its hidden, system and archive attributes; the failure's status otherwise.
  virtual Status CopyPermissions(FileHandle source, FileHandle target) = 0;

  // Closes the handle. Closing kNoFile does nothing.
  virtual void Close(FileHandle file) = 0;

  // Starts a search for pattern (a name with the wildcards * and ?, with or without a directory
  // part). Hidden, system and directory entries match too; "." and ".." are delivered as
  // directories. Returns the search positioned before its first match, or, when nothing
  // matches, the failure 2, or 3 when the directory part does not exist.
  virtual Result<std::unique_ptr<DirectorySearch>> StartSearch(const std::string& pattern) = 0;

  // The directory part of a name or pattern, with its closing separator; empty when the name
  // has none. A search's bare names joined to it address the matches.
  virtual std::string DirectoryPart(const std::string& name) = 0;

  // The absolute path of name and where its file-name part begins. Fails for instance when the
  // path does not fit the host's path limit (206).
  virtual Result<FullPathName> FullPath(const std::string& name) = 0;

  // Makes a new, empty file in directory (which ends with a separator or is empty) named from
  // the first three characters of prefix, an upper-case hexadecimal number starting from the
  // clock, and ".tmp", and returns it open for reading and writing. The file is created
  // exclusively, never opening an existing one; a taken name makes it try the next number. On
  // success *name is the file's name; on failure *name is the name last tried and the status
  // tells why (80 when every name tried was taken).
  // From its creation until ForgetTemporaryFile(), the file is deleted when an interrupt or
  // termination request ends the process outside HoldInterrupts(), or a mapped file that was
  // cut short faults; the request or fault then takes effect as it would have. Only the file
  // made last is remembered.
  virtual Result<FileHandle> CreateTemporaryFile(const std::string& directory,
                                                 const std::string& prefix, std::string* name) = 0;

  // The temporary file made last has been renamed or deleted: an interrupt leaves it alone now.
  virtual void ForgetTemporaryFile() = 0;

  // Renames a file. Fails when a file of the new name exists (80 on POSIX; 183, already exists,
  // as MoveFile reports it on Win32), and with 2 or 3 when the file or a directory is missing.
  virtual Status Rename(const std::string& from, const std::string& to) = 0;

  // Deletes a file. A missing file is a failure (2, or 3 for a missing directory) that does no
  // harm. A read-only file (no write permission for anybody) is refused with 5, as a read-only
  // file is on Win32, and so is a directory.
  virtual Status Delete(const std::string& name) = 0;

  // The identity of an open file, and of the file that a name refers to now (following a
  // symbolic link; 2 when there is none). Two identities are equal when they are the same file
  // of the same size.
  virtual Result<FileIdentity> IdentifyFile(FileHandle file) = 0;
  virtual Result<FileIdentity> IdentifyName(const std::string& name) = 0;

  // Whether two names of files in one directory name the same entry, as the file system
  // compares names: byte for byte on POSIX, ignoring ASCII case on Win32.
  virtual bool SameName(const std::string& a, const std::string& b) = 0;

  // Whether an argument that starts with '/' and is longer than two characters is a path (an
  // absolute path on POSIX) rather than an option written with the '/' prefix.
  virtual bool SlashStartsPath() = 0;

  // A read-only view of the first size bytes of an open file, valid until the view is destroyed
  // (also after the handle is closed). Size 0 gives an empty view. On failure (6 for a handle
  // that is no open file, 8 when the view does not fit the address space) callers read the
  // bytes instead. A file must not be deleted while a view of it exists.
  virtual Result<std::unique_ptr<FileView>> MapFile(FileHandle file, std::uint64_t size) = 0;

  // Writes count buffers, in order, at target's current position, as one Write of their
  // concatenation would. Returns the number of bytes written, or the failure.
  virtual Result<std::uint64_t> WriteGather(FileHandle file, const ConstBuffer* buffers,
                                            std::size_t count) = 0;

  // Copies size bytes of source, from sourceOffset, to target's current position and moves
  // that position past them; source's own position is left alone. The host may let the file
  // system share the data instead of copying it. Returns the number of bytes copied (fewer only
  // when source ends first), or the failure (6 when either handle is no open file).
  virtual Result<std::uint64_t> CopyFromFile(FileHandle source, std::uint64_t sourceOffset,
                                             std::uint64_t size, FileHandle target) = 0;

  // Standard output. Each call carries whole messages: one, or a batch of whole lines that a
  // listing collected (TextLines). The host may collect calls into larger writes but never
  // splits one call between writes of its own. FlushOutput() writes out everything collected.
  virtual void WriteOutput(std::string_view text) = 0;
  virtual void FlushOutput() = 0;

  // Sizes *buffer to size bytes (also 0). Fails with 8, leaving *buffer empty, when the memory
  // cannot be had.
  virtual Status Allocate(std::size_t size, std::vector<std::uint8_t>* buffer) = 0;

  // While held, requests to end the process from outside (interrupt, termination, hang-up)
  // wait, and they take effect when released. Brackets the renames that replace an object, so
  // that Ctrl-C cannot leave the object's name empty between them. Calls come in pairs.
  virtual void HoldInterrupts(bool hold) = 0;

  // The program's arguments; argument 0 is the program's own path.
  virtual std::vector<std::string> Arguments() = 0;
};

}  // namespace tolvar

#endif  // TOLVAR_PLATFORM_HOST_H_
