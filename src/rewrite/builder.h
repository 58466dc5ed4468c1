// The new object as an ordered list of pieces: bytes the rewrite made and areas of the input to
// be copied as they are, so that no section's contents pass through a buffer of their own.
#ifndef TOLVAR_REWRITE_BUILDER_H_
#define TOLVAR_REWRITE_BUILDER_H_

#include <cstdint>
#include <span>
#include <vector>

#include "coff/image.h"
#include "rewrite/plan.h"

namespace tolvar::rewrite {

// One stretch of the new object. Either `made` holds its bytes (they live in the plan or the
// image, which outlive the pieces), or it is the area of the input at `inputOffset` (counted
// from the input's first byte) of `inputSize` bytes.
struct Piece {
  std::span<const std::uint8_t> made;
  std::uint64_t inputOffset = 0;
  std::uint64_t inputSize = 0;
  bool fromInput = false;

  std::uint64_t Size() const { return fromInput ? inputSize : made.size(); }
};

// The pieces in file order, back to back from position 0, and the length they add up to.
struct NewObject {
  std::vector<Piece> pieces;
  std::uint64_t size = 0;
};

// Lays out the object that plan describes: the final header, the optional header, the new
// section table, every kept area, the pad byte, the renumbered symbol records and the string
// table. Only for a plan without problems.
NewObject BuildNewObject(const coff::ObjectImage& image, const RemovalPlan& plan);

// The bytes a piece stands for, the input's area taken from input.
std::span<const std::uint8_t> PieceBytes(const Piece& piece, std::span<const std::uint8_t> input);

// True when the new object would be the input byte for byte: same length, same bytes everywhere.
bool SameAsInput(const NewObject& object, std::span<const std::uint8_t> input);

}  // namespace tolvar::rewrite

#endif  // TOLVAR_REWRITE_BUILDER_H_
