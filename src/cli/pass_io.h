// The file steps of one pass, each on its own so that how the bytes travel can change without
// touching the order of the pass: open the object, make its bytes available, create the
// temporary file, write the new object's pieces, read it back, force it to disk, delete it.
// None of them prints; each returns what it came to, for src/cli/messages to print.
#ifndef TOLVAR_CLI_PASS_IO_H_
#define TOLVAR_CLI_PASS_IO_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bytes/pieces.h"
#include "platform/host.h"

namespace tolvar {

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

// The bytes of an open file (the object, or the temporary file read back), for as long as the
// pass needs them: the file mapped, or, where the host cannot map it, read whole into memory.
struct FileBytes {
  std::unique_ptr<FileView> view;
  std::vector<std::uint8_t> buffer;

  std::span<const std::uint8_t> View() const {
    if (view) return {view->data(), view->size()};
    return buffer;
  }
  // Says that size bytes at offset are not needed for now (FileView::Discard): of a mapped file
  // the pages wholly inside them may leave memory, to be read again from the file when needed.
  void Discard(std::uint64_t offset, std::uint64_t size) const {
    if (view) view->Discard(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
  }
  // Lets go of the bytes; a mapped file must be let go of before it is renamed or deleted.
  void Release() {
    view.reset();
    std::vector<std::uint8_t>().swap(buffer);
  }
};

// Lets the pages of a file's bytes go behind a step that reads them front to back, a stretch at
// a time, so that a long file costs memory for the stretch being read, not for all of it.
class PagesBehind {
 public:
  explicit PagesBehind(const FileBytes& bytes) : bytes_(bytes) {}
  // The step has read everything before offset. An offset before the last starts the next
  // sweep over the bytes.
  void Reached(std::uint64_t offset);

 private:
  const FileBytes& bytes_;
  std::uint64_t done_ = 0;  // what was let go of in this sweep ends before here
  std::uint64_t last_ = 0;  // the offset last reached
};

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

// Where the input areas of a new object come from: bytes, and the open file that holds them
// from fileOffset on (or kNoFile when they are in memory only).
struct InputBytes {
  std::span<const std::uint8_t> bytes;
  FileHandle file = kNoFile;
  std::uint64_t fileOffset = 0;
};

// Input areas of at least this many bytes are copied file to file, never through memory: their
// pages stay out of the address space, in the write and in its verification alike.
inline constexpr std::uint64_t kFileToFileArea = 32 * 1024;

// Whether piece is an area copied file to file.
bool CopiedFileToFile(const bytes::Piece& piece, const InputBytes& input);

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

// Writes the pieces in order at the temporary file's position (its start, or where the pieces
// written before end), the input areas taken from input and the pieces made later made by maker
// in its workspace: runs of made bytes and small areas in one gathered write each, large areas
// file to file. Stops at the first write that fails or falls short: kNotWritten.
FileResult WritePieces(Host& host, FileHandle temp, const InputBytes& input,
                       std::span<const bytes::Piece> pieces, const bytes::PieceMaker* maker);

// Writes lists of pieces one behind the other at the temporary file's position: runs of made
// bytes and small areas in one gathered write each, large areas file to file.
class PieceWriter {
 public:
  PieceWriter(Host& host, FileHandle file) : host_(host), file_(file) {}

  // Writes the pieces, the input areas taken from input and the pieces made later made by
  // maker. Unless transient, the bytes gathered are the pieces' own (the pieces made later
  // made in maker's workspace), to be written by the next Flush; when transient, maker and the
  // bytes it lends go before that, and the writer copies them into room of its own. kNotWritten
  // at the first write that fails or falls short.
  FileResult Write(const InputBytes& input, std::span<const bytes::Piece> pieces,
                   const bytes::PieceMaker* maker, bool transient);
  // Writes what is gathered.
  FileResult Flush();
  // How many bytes are gathered and not written yet.
  std::uint64_t Pending() const { return gathered_; }

 private:
  static constexpr std::size_t kStaging = std::size_t{256} << 10;

  bool WriteAll(const InputBytes& input, std::span<const bytes::Piece> pieces,
                const bytes::PieceMaker* maker, bool transient);
  bool FlushGathered();
  // kNotWritten with the status of the write that failed, unless written.
  FileResult Outcome(bool written) const;
  void Gather(std::span<const std::uint8_t> bytes);
  std::span<std::uint8_t> Room(std::span<std::uint8_t> workspace, std::size_t* used,
                               std::size_t size);
  bool Copy(const InputBytes& input, std::uint64_t offset, std::uint64_t size);
  bool Fail(Status failure);
  bool Check(const Result<std::uint64_t>& done, std::uint64_t expected);

  Host& host_;
  FileHandle file_;
  std::vector<ConstBuffer> buffers_;
  std::uint64_t gathered_ = 0;
  // Bytes of the maker's workspace and of staging_ in use by gathered buffers (one maker's
  // workspace at a time: a writer takes the pieces of one maker that is not transient).
  std::size_t workspaceUsed_ = 0;
  std::size_t stagingUsed_ = 0;
  std::vector<std::uint8_t> staging_;
  // The host's failure, or 112 (disk full) for a write that took fewer bytes without failing.
  Status error_;
};

// Compares every area of pieces that went file to file with its source, the pieces standing in
// the temporary file from writtenAt on, reading both files in windows of bounded size, so that
// neither passes through memory whole; workspace (a maker's, done with) serves for the windows
// where it is large enough. kNotVerified at the first difference, and when a read fails, falls
// short or finds no memory.
FileResult CompareCopiedAreas(Host& host, FileHandle temp, std::uint64_t writtenAt,
                              const InputBytes& input, std::span<const bytes::Piece> pieces,
                              std::span<std::uint8_t> workspace);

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
