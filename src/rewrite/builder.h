// The new object as an ordered list of pieces: bytes the rewrite made, areas of the input to be
// copied as they are, and the new section headers and symbol records, which are made from the
// input a piece at a time when they are needed, so that neither a section's contents nor a
// table pass through a buffer of their own.
#ifndef TOLVAR_REWRITE_BUILDER_H_
#define TOLVAR_REWRITE_BUILDER_H_

#include <cstdint>
#include <span>
#include <vector>

#include "coff/image.h"
#include "rewrite/plan.h"

namespace tolvar::rewrite {

enum class PieceKind : std::uint8_t {
  kMade,            // `made` holds the bytes (they live in the plan or the image)
  kInput,           // the input's area at `inputOffset`, `size` bytes, as it is
  kSectionHeaders,  // the new headers of KeptCount() kept sections from `firstKept` on
  kSymbols,         // the input's symbol records at `inputOffset`, `size` bytes, renumbered
};

// One stretch of the new object: 32 bytes on a 64-bit host, for an object of many sections has
// tens of thousands.
// Input offsets count from the input's first byte; firstKept counts in the plan's kept sections.
// A piece of new headers or symbol records is at most kLargestMadePiece bytes, and one of symbol
// records begins with a primary record and holds whole groups of records (a primary record and
// its auxiliary records) but at the table's end.
struct Piece {
  PieceKind kind = PieceKind::kMade;
  std::uint32_t firstKept = 0;         // kSectionHeaders
  std::uint64_t inputOffset = 0;       // kInput, kSymbols
  std::uint64_t size = 0;              // the bytes it stands for
  const std::uint8_t* made = nullptr;  // kMade

  static Piece Made(std::span<const std::uint8_t> bytes) {
    return Piece{PieceKind::kMade, 0, 0, bytes.size(), bytes.data()};
  }
  static Piece Input(std::uint64_t offset, std::uint64_t size) {
    return Piece{PieceKind::kInput, 0, offset, size, nullptr};
  }
  static Piece SectionHeaders(std::uint32_t first, std::uint32_t count) {
    return Piece{PieceKind::kSectionHeaders, first, 0,
                 std::uint64_t{count} * coff::kSectionHeaderSize, nullptr};
  }
  static Piece Symbols(std::uint64_t offset, std::uint64_t size) {
    return Piece{PieceKind::kSymbols, 0, offset, size, nullptr};
  }

  bool FromInput() const { return kind == PieceKind::kInput; }
  // True for the pieces whose bytes MakePiece makes.
  bool MadeLater() const {
    return kind == PieceKind::kSectionHeaders || kind == PieceKind::kSymbols;
  }
  std::uint64_t Size() const { return size; }
  std::span<const std::uint8_t> MadeBytes() const {
    return {made, static_cast<std::size_t>(size)};
  }
  std::uint32_t KeptCount() const {
    return static_cast<std::uint32_t>(size / coff::kSectionHeaderSize);
  }
};

// The pieces in file order, back to back from position 0, the length they add up to, what the
// pieces that are made later are made from, and the plan's workspace, lent for making them (one
// user at a time). A NewObject refers to its image and plan, which must outlive it.
struct NewObject {
  std::vector<Piece> pieces;
  std::uint64_t size = 0;
  const coff::ObjectImage* image = nullptr;
  const RemovalPlan* plan = nullptr;
  std::span<std::uint8_t> workspace;
};

// Lays out the object that plan describes: the final header, the optional header, the new
// section table, every kept area, the pad byte, the renumbered symbol records and the string
// table. Only for a plan without problems; the plan lends its workspace to the new object.
NewObject BuildNewObject(const coff::ObjectImage& image, RemovalPlan* plan);

// Makes the bytes of a piece that is made later into out, which holds piece.Size() bytes. False
// when its records reach past the input (which a plan without problems rules out).
bool MakePiece(const NewObject& object, const Piece& piece, std::span<std::uint8_t> out);

// The bytes a piece stands for: a made piece's own, an input area taken from input, a piece
// made later made at the start of the object's workspace (until the next). Empty when they
// cannot be had.
std::span<const std::uint8_t> PieceBytes(const NewObject& object, const Piece& piece,
                                         std::span<const std::uint8_t> input);

// True when the new object would be the input byte for byte: same length, same bytes everywhere.
bool SameAsInput(const NewObject& object, std::span<const std::uint8_t> input);

}  // namespace tolvar::rewrite

#endif  // TOLVAR_REWRITE_BUILDER_H_
