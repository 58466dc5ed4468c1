// The file steps of one pass, each on its own so that how the bytes travel can change without
// touching the order of the pass: open the object, make its bytes available, create the
// temporary file, read it back, delete it; the pieces of the new file are written and checked
// by bytes/piece_io. None of them prints; each returns what it came to, for src/cli/messages to
// print.
#ifndef TOLVAR_CLI_PASS_IO_H_
#define TOLVAR_CLI_PASS_IO_H_

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bytes/piece_io.h"
#include "platform/host.h"

namespace tolvar {

using bytes::FileBytes;
using bytes::InputBytes;

// What a file step of a pass came to: kOk, or the step that failed with the host's status
// where the host said why (a write that took fewer bytes without failing says 112, disk full).
enum class FileStatus {
  kOk,
  kNotOpened,          // the object could not be opened
  kPermissionsNotSet,  // the temporary file could not be given the object's permissions
  kNotWritten,         // a write of the temporary file failed or fell short
  kNotVerified,        // the temporary file read back is not the new file
  kNotFlushed,         // the temporary file could not be forced to disk
  kChanged,            // the object's name no longer refers to the file read
};

struct FileResult {
  FileStatus status = FileStatus::kOk;
  Status host;  // the host's failure; ok where no host call said why

  bool Ok() const { return status == FileStatus::kOk; }
};

// Opens the directory a match lies in (directoryPath, the file_spec's directory part as typed)
// into *directory, and the object name names in it into *file: read only for a listing (and for
// an input that is only read), read and write with other writers denied for a rewrite in place
// (the object itself is never written through it; the lock keeps other rewrites out until the
// pass lets go). kNotOpened with the status of the call that failed; a directory that was opened
// stays in *directory for the caller to close.
FileResult OpenObject(Host& host, const std::string& directoryPath, const std::string& name,
                      OpenMode mode, DirectoryHandle* directory, FileHandle* file);

enum class BytesStatus { kOk, kNoMemory, kUnreadable };

// What making the bytes available came to, with the host's failure (ok where no host call
// failed: a file that read shorter than its size).
struct BytesResult {
  BytesStatus status = BytesStatus::kOk;
  Status host;

  bool Ok() const { return status == BytesStatus::kOk; }
};

// Makes every byte of the open file available. Mapping touches no page until it is read, so
// what a pass costs in memory follows what it reads, not the file's size.
BytesResult MakeBytesAvailable(Host& host, FileHandle file, FileBytes* bytes);

// The temporary file read back, its bytes made available as the object's were: kNotVerified
// when they cannot be had.
FileResult ReadBack(Host& host, FileHandle temp, FileBytes* bytes);

// The temporary file of a pass, in the directory the pass holds for it.
struct TemporaryFile {
  std::string name;           // its full name, as messages show it: fullDirectory + bareName
  std::string fullDirectory;  // the full path of its directory, with the separator
  std::string bareName;       // its name in directory
  DirectoryHandle directory = kNoDirectory;  // where it lies; the pass owns the handle
  FileHandle file = kNoFile;  // open from its creation until it is put in place or deleted
  bool exists = false;        // created, and neither put in place, kept nor deleted yet

  // The bare name the host gave it (or the next number, when it took that instead).
  void Named(const std::string& bare) {
    bareName = bare;
    name = fullDirectory + bare;
  }
};

enum class TemporaryStatus { kOk, kNoFullPath, kNotCreated };

// What creating the temporary file came to, with the host's failure.
struct TemporaryResult {
  TemporaryStatus status = TemporaryStatus::kOk;
  Status host;

  bool Ok() const { return status == TemporaryStatus::kOk; }
};

// Creates the temporary file in directory, which is the one shownPath lies in: its messages
// show it in the directory of the full path of shownPath. For kNotCreated, temp->name is the
// name last tried.
TemporaryResult CreateTemporaryFile(Host& host, const std::string& shownPath,
                                    DirectoryHandle directory, TemporaryFile* temp);

// Opens the directory of outputPath (a file name as typed, the FILE of -o) into *directory and
// creates the temporary file there, shown in the directory of outputPath's full path. When the
// directory cannot be opened, kNotCreated with the status of that, temp->name the name that the
// first temporary file there would have had.
TemporaryResult CreateTemporaryFileFor(Host& host, const std::string& outputPath,
                                       DirectoryHandle* directory, TemporaryFile* temp);

enum class StartStatus { kRead, kMissing, kUnreadable };

// What lies under a name: missing, not a regular file or not readable, or a regular file of that
// identity whose first bytes were read.
struct FileStart {
  StartStatus status = StartStatus::kMissing;
  FileIdentity identity;  // kRead: the file's, as the directory showed it
};

// Reads the first bytes of the regular file name names in directory, up to size (fewer when the
// file is shorter), into *bytes, without following a symbolic link into anything but a regular
// file and without an open or a read that could wait: kMissing when there is no file of that
// name, kUnreadable for anything else that is no regular file or cannot be opened or read.
FileStart ReadFileStart(Host& host, DirectoryHandle directory, const std::string& name,
                        std::size_t size, std::vector<std::uint8_t>* bytes);

// Closes the temporary file if it is open and deletes it; the host forgets it, so that no
// interrupt deletes it again.
void DeleteTemporaryFile(Host& host, TemporaryFile* temp);

// Puts the temporary file in place of name in its directory in one step (Host::ReplaceAt, held
// as there); the temporary file is then closed, as the file of name. On failure it is still a
// temporary file, for DeleteTemporaryFile or KeepTemporaryFile (temp->name says what name it
// has now).
Status PutInPlace(Host& host, TemporaryFile* temp, const std::string& name, FileHandle* held);

// Gives an unnamed temporary file its name (temp->name says which, when the host gave it the
// next number), so that it outlives the process; it stays open and a temporary file, for
// PutInPlace or DeleteTemporaryFile, and interrupts leave it alone.
Status NameTemporaryFile(Host& host, TemporaryFile* temp);

// Leaves the temporary file under its name for good, closed; when it cannot be named it is
// closed all the same, and an unnamed one goes with its handle.
void LeaveTemporaryFile(Host& host, TemporaryFile* temp);

// Holds the host's interrupts for its lifetime.
class InterruptsHeld {
 public:
  explicit InterruptsHeld(Host& host) : host_(host) { host_.HoldInterrupts(true); }
  ~InterruptsHeld() { host_.HoldInterrupts(false); }
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

 private:
  Host& host_;
};

}  // namespace tolvar

#endif  // TOLVAR_CLI_PASS_IO_H_
