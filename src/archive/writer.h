// Building a new library from a library as read and, for some members, new data: the members
// keep their order, names, dates, user and group, modes and the long-name member; the changed
// ones get new sizes, and both linker members get the members' new offsets. The result is a
// layout, and the pieces (bytes/pieces.h) it is made of, run by run: areas of the input to copy as
// they are, and the pieces the layout makes when they are written or checked (the headers of the
// replaced members, the new offset tables of the linker members). A replaced member's data is its
// caller's to write, so that large members need not pass through a buffer and no member's new
// contents are held for long; nothing of the library is copied.
#ifndef TOLVAR_ARCHIVE_WRITER_H_
#define TOLVAR_ARCHIVE_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "archive/reader.h"
#include "bytes/pieces.h"

namespace tolvar::archive {

using bytes::Piece;

// The pieces of a new library that are made later: the header of the replaced member
// Piece::first with its new size, and part of the offset table of the linker member
// Piece::first, the offsets read from the input at Piece::inputOffset moved to where their
// members now start. A piece of offsets holds at most kOffsetsPerPiece of them.
inline constexpr std::uint8_t kMemberHeader = 0;
inline constexpr std::uint8_t kLinkerOffsets = 1;
inline constexpr std::uint64_t kOffsetsPerPiece = 12 * 1024;

// The new library: for each member (indexed as in Library::members) where it now starts, how large
// it is and whether its data was replaced, and the new library's length. It refers to the
// library it was built from, which must outlive it.
struct NewLibrary : bytes::PieceMaker {
  const Library* library = nullptr;
  std::vector<std::uint64_t> headerOffsets;
  std::vector<std::uint64_t> sizes;
  std::vector<bool> replaced;
  std::uint64_t size = 0;

  // Makes a replaced member's header, or a part of a linker member's new offset table.
  bool MakePiece(const Piece& piece, std::span<std::uint8_t> out) const override;

  // Appends to *run the pieces of the new library from the member `from` on (from its start for
  // member 0; behind the pad of the replaced member before `from` otherwise): every member that
  // is not replaced, whole, up to the next replaced member, and that member's header. Returns the
  // index of that member, whose data of sizes[index] bytes its caller puts behind the run, or
  // the member count when the run reaches the end of the library.
  std::size_t Run(std::size_t from, bytes::PieceList* run) const;
};

enum class WriteStatus {
  kOk,
  kTooLarge,  // a new member size beyond the 10-digit size field, or a member that a linker
              // member names starting beyond 32-bit offsets
};

// Lays out the new library. newSizes has an entry per member of library (a member without one,
// or with none in it, is unchanged): the new size of a replaced member's data, which the caller
// writes behind its run. The linker members and the long-name member are always taken as
// unchanged: their new data is the layout's to make. A library whose members are all unchanged
// comes out byte-identical.
WriteStatus BuildLibrary(const Library& library,
                         std::span<const std::optional<std::uint64_t>> newSizes,
                         NewLibrary* result);

}  // namespace tolvar::archive

#endif  // TOLVAR_ARCHIVE_WRITER_H_
