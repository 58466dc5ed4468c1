// The piece list: appending and joining, and the bytes a piece holds.
#include "bytes/pieces.h"

namespace tolvar::bytes {

void PieceList::Add(const Piece& piece) {
  if (piece.Size() == 0) return;
  pieces.push_back(piece);
  size += piece.Size();
}

void PieceList::AddInput(std::uint64_t offset, std::uint64_t areaSize) {
  if (areaSize == 0) return;
  if (!pieces.empty()) {
    Piece& last = pieces.back();
    // Only the last piece is looked at, so a made piece in between keeps two areas apart. After 50
    // bytes at 100, an area of 30 at 150 joins into 80 at 100.
    if (last.FromInput() && last.inputOffset + last.size == offset) {
      last.size += areaSize;
      // No Add on this path, so the total is kept here.
      size += areaSize;
      return;
    }
  }
  Add(Piece::Input(offset, areaSize));
}

std::span<const std::uint8_t> PieceBytes(const Piece& piece, std::span<const std::uint8_t> input) {
  switch (piece.kind) {
    case PieceKind::kMade:
      return piece.MadeBytes();
    case PieceKind::kInput:
      // Subtracting after the first test cannot wrap, as adding offset and size could.
      if (piece.inputOffset > input.size() || piece.size > input.size() - piece.inputOffset) {
        return {};
      }
      return input.subspan(static_cast<std::size_t>(piece.inputOffset),
                           static_cast<std::size_t>(piece.size));
    case PieceKind::kLater:
      break;
  }
  return {};
}

}  // namespace tolvar::bytes
