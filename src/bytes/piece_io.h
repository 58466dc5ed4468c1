// Both directions of a list of pieces (bytes/pieces.h) between memory and files: PieceWriter
// writes lists one behind the other into a file, PieceChecker compares a file read back with the
// same lists. One rule, in one place, says which input areas travel file to file, never through
// memory (CopiedFileToFile): the writer copies them with the host's file-to-file copy and the
// checker compares them with their source in windows read from both files; everything else is
// gathered from memory and compared in memory. Both let the pages of a mapped file go behind
// them. Nothing here knows what the pieces make up.
#ifndef TOLVAR_BYTES_PIECE_IO_H_
#define TOLVAR_BYTES_PIECE_IO_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "bytes/pieces.h"
#include "platform/host.h"

namespace tolvar::bytes {

// The bytes of an open file (a file read, or a file read back), for as long as they are needed:
// the file mapped, or, where the host cannot map it, read whole into memory.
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
  explicit PagesBehind(const FileBytes* bytes) : bytes_(bytes) {}
  // The step has read everything before offset. An offset before the last starts the next
  // sweep over the bytes.
  void Reached(std::uint64_t offset);

 private:
  const FileBytes* bytes_;  // nullptr: nothing is let go of
  std::uint64_t done_ = 0;  // what was let go of in this sweep ends before here
  std::uint64_t last_ = 0;  // the offset last reached
};

// Where the input areas of a list come from: bytes, and the open file that holds them from
// fileOffset on (or kNoFile when they are in memory only).
struct InputBytes {
  std::span<const std::uint8_t> bytes;
  FileHandle file = kNoFile;
  std::uint64_t fileOffset = 0;
};

// Input areas of at least this many bytes travel file to file, never through memory: their
// pages stay out of the address space, in the write and in its check alike.
inline constexpr std::uint64_t kFileToFileArea = 32 * 1024;

// Whether piece is an area that travels file to file.
inline bool CopiedFileToFile(const Piece& piece, const InputBytes& input) {
  return piece.FromInput() && input.file != kNoFile && piece.size >= kFileToFileArea;
}

// Writes lists of pieces one behind the other at a file's position: runs of made bytes and small
// input areas in one gathered write each, large areas file to file. The pieces made later are
// made into the room the writer is lent, behind those made since the last write; a full room is
// written out first.
class PieceWriter {
 public:
  // room must hold the largest piece made later. source, when given, holds the input areas of
  // every list (the file they are read from, at their InputBytes::fileOffset): its pages go
  // behind the writer, which then writes at most kGathered bytes at a time.
  PieceWriter(Host& host, FileHandle file, std::span<std::uint8_t> room,
              const FileBytes* source = nullptr)
      : host_(host), file_(file), room_(room), sourcePages_(source), paging_(source != nullptr) {}

  // Writes pieces, their input areas taken from input and the pieces made later made by maker.
  // The bytes gathered are the pieces' own until the next Flush, but when transient: then the
  // bytes of made pieces go when Write returns, and the writer copies them into its room. Fails
  // at the first write that fails, with the host's status, or falls short (112, disk full), and
  // with 87 for a piece that cannot be had or made.
  Status Write(const InputBytes& input, std::span<const Piece> pieces, const PieceMaker* maker,
               bool transient = false);
  // Writes what is gathered.
  Status Flush();

  // Bytes gathered at most before they are written when the source's pages go behind.
  static constexpr std::uint64_t kGathered = std::uint64_t{256} << 10;

 private:
  bool WriteAll(const InputBytes& input, std::span<const Piece> pieces, const PieceMaker* maker,
                bool transient);
  bool FlushGathered();
  void Gather(std::span<const std::uint8_t> bytes);
  std::span<std::uint8_t> Room(std::size_t size);
  bool Copy(const InputBytes& input, const Piece& piece);
  bool Fail(std::uint32_t code);
  bool Fail(Status failure);
  bool Check(const Result<std::uint64_t>& done, std::uint64_t expected);

  Host& host_;
  FileHandle file_;
  std::span<std::uint8_t> room_;
  std::size_t roomUsed_ = 0;  // by gathered buffers
  PagesBehind sourcePages_;
  bool paging_;                      // the source's pages go behind the writer
  std::uint64_t sourceReached_ = 0;  // the end of the last input area gathered, in source
  std::vector<ConstBuffer> buffers_;
  std::uint64_t gathered_ = 0;
  Status error_;
};

// Compares a file read back with lists of pieces laid one behind the other from its start, as a
// PieceWriter wrote them: every byte once, the areas that travel file to file in windows read
// from both files, everything else in memory, where the pieces made later are made again.
class PieceChecker {
 public:
  // written holds the file's bytes and file is the file open; room must hold the largest piece
  // made later, and serves for the windows where it is large enough (else they are taken from
  // the host). The pages of written, and of source when given (as for PieceWriter), go behind the
  // checker.
  PieceChecker(Host& host, FileHandle file, const FileBytes& written, std::span<std::uint8_t> room,
               const FileBytes* source = nullptr)
      : host_(host),
        file_(file),
        written_(written.View()),
        room_(room),
        writtenPages_(&written),
        sourcePages_(source) {}

  // Compares pieces with the file from where the lists before them end, their input areas taken
  // from input and the pieces made later made by maker. False at the first difference, for a
  // piece that reaches past the file or cannot be had or made, and when a read fails, falls short
  // or finds no memory.
  bool Check(const InputBytes& input, std::span<const Piece> pieces, const PieceMaker* maker);
  // Where the next list is compared: the length of the lists compared so far.
  std::uint64_t Position() const { return position_; }
  // Whether the lists compared so far are the whole file.
  bool Complete() const { return position_ == written_.size(); }

 private:
  bool SameInMemory(const InputBytes& input, const Piece& piece, const PieceMaker* maker);
  bool SameFileToFile(const InputBytes& input, const Piece& piece);
  bool TakeWindows(const InputBytes& input, std::span<const Piece> pieces);

  Host& host_;
  FileHandle file_;
  std::span<const std::uint8_t> written_;
  std::span<std::uint8_t> room_;
  PagesBehind writtenPages_;
  PagesBehind sourcePages_;
  std::uint64_t position_ = 0;
  // The windows of the areas compared file to file, in room_ or taken.
  std::span<std::uint8_t> windows_[2];
  std::vector<std::uint8_t> taken_[2];
};

}  // namespace tolvar::bytes

#endif  // TOLVAR_BYTES_PIECE_IO_H_
