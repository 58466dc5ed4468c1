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

// Opens the object into *file: read only for a listing, read and write with other writers
// denied for a rewrite (the object itself is never written through it; the lock keeps other
// rewrites out until the pass lets go).
FileResult OpenObject(Host& host, const std::string& path, bool forRewrite, FileHandle* file);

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

// The temporary file of a pass.
struct TemporaryFile {
  std::string name;       // its full name
  std::string directory;  // the full path of its directory (the object's), with the separator
  FileHandle file = kNoFile;
  bool onDisk = false;  // created and neither renamed nor deleted yet
};

enum class TemporaryStatus { kOk, kNoFullPath, kNotCreated };

// What creating the temporary file came to, with the host's failure.
struct TemporaryResult {
  TemporaryStatus status = TemporaryStatus::kOk;
  Status host;

  bool Ok() const { return status == TemporaryStatus::kOk; }
};

// Creates the temporary file in the directory of the full path of objectPath. For kNotCreated,
// temp->name is the name last tried.
TemporaryResult CreateTemporaryFile(Host& host, const std::string& objectPath, TemporaryFile* temp);

enum class StartStatus { kRead, kMissing, kUnreadable };

// Reads the first bytes of the file path names, up to size (fewer when the file is shorter),
// into *bytes: kMissing when there is no file of that name, kUnreadable when it cannot be
// opened or read.
StartStatus ReadFileStart(Host& host, const std::string& path, std::size_t size,
                          std::vector<std::uint8_t>* bytes);

// Closes the temporary file if it is open, deletes it, and tells the host it is gone. The caller
// holds interrupts, so that an interrupt cannot come between the two.
void DeleteTemporaryFile(Host& host, TemporaryFile* temp);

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
