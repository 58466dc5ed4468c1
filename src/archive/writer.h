// Building a new library from a library as read and, for some members, new data: the members
// keep their order, names, dates, user and group, modes and the long-name member; the changed
// ones get new sizes, and both linker members get the members' new offsets. The result is a
// list of pieces, the bytes the writer made and areas of the input to copy as they are, so that
// large members need not pass through a buffer.
#ifndef TOLVAR_ARCHIVE_WRITER_H_
#define TOLVAR_ARCHIVE_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "archive/reader.h"

namespace tolvar::archive {

// A piece of the new library: bytes made by the writer (held in `made`, or lent by the caller
// in `lent`, which must outlive the pieces), or size bytes of the input library from offset.
struct Piece {
  bool fromInput = false;
  std::vector<std::uint8_t> made;      // when !fromInput and nothing is lent
  std::span<const std::uint8_t> lent;  // when !fromInput: bytes held elsewhere
  std::uint64_t offset = 0;            // when fromInput
  std::uint64_t size = 0;              // the piece's length either way

  static Piece Made(std::vector<std::uint8_t> bytes) {
    Piece piece;
    piece.size = bytes.size();
    piece.made = std::move(bytes);
    return piece;
  }
  static Piece Lent(std::span<const std::uint8_t> bytes) {
    Piece piece;
    piece.size = bytes.size();
    piece.lent = bytes;
    return piece;
  }
  // The bytes of a piece that is not from the input.
  std::span<const std::uint8_t> MadeBytes() const {
    return lent.empty() ? std::span<const std::uint8_t>(made) : lent;
  }
  static Piece Input(std::uint64_t offset, std::uint64_t size) {
    Piece piece;
    piece.fromInput = true;
    piece.offset = offset;
    piece.size = size;
    return piece;
  }
};

// What becomes of one member's data: kept as it is, or replaced by pieces (whose input areas
// are offsets in the whole input library, not in the member).
struct MemberContent {
  bool unchanged = true;
  std::vector<Piece> pieces;

  static MemberContent Replaced(std::vector<Piece> pieces) { return {false, std::move(pieces)}; }
};

// The new library: its pieces in order and, for each member (indexed as in Library::members),
// where it now starts, how large it is and whether its data was replaced.
struct NewLibrary {
  std::vector<Piece> pieces;
  std::vector<std::uint64_t> headerOffsets;
  std::vector<std::uint64_t> sizes;
  std::vector<bool> replaced;
  std::uint64_t size = 0;  // the sum of the pieces
};

enum class WriteStatus {
  kOk,
  kTooLarge,  // a new member size beyond the 10-digit size field, or a member that a linker
              // member names starting beyond 32-bit offsets
};

// Builds the new library. contents has an entry per member of library (a member without one is
// unchanged); the pieces of replaced members are moved into the result. The linker members and
// the long-name member are always taken as unchanged: their new data is the writer's to make.
// A library whose members are all unchanged comes out byte-identical.
WriteStatus BuildLibrary(const Library& library, std::span<MemberContent> contents,
                         NewLibrary* result);

}  // namespace tolvar::archive

#endif  // TOLVAR_ARCHIVE_WRITER_H_
