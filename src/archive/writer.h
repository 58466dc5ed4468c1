// Building a new library from a library as read and, for some members, new data: the members
// keep their order, names, dates, user and group, modes and the long-name member; the changed
// ones get new sizes, and both linker members get the members' new offsets. The result is a
// list of pieces (bytes/pieces.h): the bytes the writer made, areas of the input to copy as they
// are, and each replaced member's data as one piece that its caller writes, so that large
// members need not pass through a buffer and no member's new contents are held for long.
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

// The pieces of a new library that are made later, each for the member Piece::first: the header
// of a replaced member with its new size, made by the new library; and a replaced member's data,
// which its caller writes (and checks) from the member's own pieces.
inline constexpr std::uint8_t kMemberHeader = 0;
inline constexpr std::uint8_t kMemberData = 1;

// The new library: its pieces in order and, for each member (indexed as in Library::members),
// where it now starts, how large it is and whether its data was replaced. It refers to the
// library it was built from, which must outlive it, and holds the new linker members' data,
// which its pieces lend; it must not be copied.
struct NewLibrary : bytes::PieceList, bytes::PieceMaker {
  const Library* library = nullptr;
  std::vector<std::uint64_t> headerOffsets;
  std::vector<std::uint64_t> sizes;
  std::vector<bool> replaced;
  std::vector<std::vector<std::uint8_t>> linkerMembers;  // the new data of each
  mutable std::vector<std::uint8_t> workspace;           // where the new headers are made

  NewLibrary() = default;
  NewLibrary(const NewLibrary&) = delete;
  NewLibrary& operator=(const NewLibrary&) = delete;

  // Makes a replaced member's header; a member's data is none of its to make.
  bool MakePiece(const Piece& piece, std::span<std::uint8_t> out) const override;
  std::span<std::uint8_t> Workspace() const override { return workspace; }
};

enum class WriteStatus {
  kOk,
  kTooLarge,  // a new member size beyond the 10-digit size field, or a member that a linker
              // member names starting beyond 32-bit offsets
};

// Builds the new library. newSizes has an entry per member of library (a member without one,
// or with none in it, is unchanged): the new size of a replaced member's data, which the caller
// writes in place of its kMemberData piece. The linker members and the long-name member are
// always taken as unchanged: their new data is the writer's to make. A library whose members are
// all unchanged comes out byte-identical.
WriteStatus BuildLibrary(const Library& library,
                         std::span<const std::optional<std::uint64_t>> newSizes,
                         NewLibrary* result);

}  // namespace tolvar::archive

#endif  // TOLVAR_ARCHIVE_WRITER_H_
