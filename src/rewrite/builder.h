// The new object as a list of pieces (bytes/pieces.h): bytes the rewrite made, areas of the
// input to be copied as they are, and the new section headers and symbol records, which are made
// from the input a piece at a time when they are needed, so that neither a section's contents
// nor a table pass through a buffer of their own.
#ifndef TOLVAR_REWRITE_BUILDER_H_
#define TOLVAR_REWRITE_BUILDER_H_

#include <cstdint>
#include <span>
#include <vector>

#include "bytes/pieces.h"
#include "coff/image.h"
#include "rewrite/plan.h"

namespace tolvar::rewrite {

using bytes::Piece;

// The pieces of a new object that are made later: the new headers of Piece::first and the
// kept sections behind it, and the input's symbol records at Piece::inputOffset, renumbered.
// A piece of either is at most kLargestMadePiece bytes, and one of symbol records begins with a
// primary record and holds whole groups of records (a primary record and its auxiliary records)
// but at the table's end.
inline constexpr std::uint8_t kSectionHeaders = 0;
inline constexpr std::uint8_t kSymbols = 1;

inline Piece SectionHeadersPiece(std::uint32_t first, std::uint32_t count) {
  return Piece::Later(kSectionHeaders, first, 0, std::uint64_t{count} * coff::kSectionHeaderSize);
}
inline Piece SymbolsPiece(std::uint64_t offset, std::uint64_t size) {
  return Piece::Later(kSymbols, 0, offset, size);
}
// The kept sections whose headers a piece of new headers holds.
inline std::uint32_t KeptCount(const Piece& piece) {
  return static_cast<std::uint32_t>(piece.size / coff::kSectionHeaderSize);
}

// The pieces in file order (an object of many sections has tens of thousands) and what the
// pieces that are made later are made from. A NewObject refers to its image and plan, which must
// outlive it. Its pieces made later fit the plan's workspaceSize one at a time.
struct NewObject : bytes::PieceList, bytes::PieceMaker {
  const coff::ObjectImage* image = nullptr;
  const RemovalPlan* plan = nullptr;

  // Makes the bytes of a piece that is made later into out, which holds piece.Size() bytes.
  // False when its records reach past the input (which a plan without problems rules out).
  bool MakePiece(const Piece& piece, std::span<std::uint8_t> out) const override;
};

// Lays out the object that plan describes: the final header, the optional header, the new
// section table, every kept area, the pad byte, the renumbered symbol records and the string
// table. Only for a plan without problems that removes a section, so that the new object is
// never the object as it was: its header counts fewer sections.
NewObject BuildNewObject(const coff::ObjectImage& image, const RemovalPlan& plan);

}  // namespace tolvar::rewrite

#endif  // TOLVAR_REWRITE_BUILDER_H_
