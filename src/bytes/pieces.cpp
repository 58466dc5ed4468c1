// The piece list: appending and joining, the bytes of a piece, and the comparison of written
// bytes with the pieces.
#include "bytes/pieces.h"

#include <algorithm>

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
    if (last.FromInput() && last.inputOffset + last.size == offset) {
      last.size += areaSize;
      size += areaSize;
      return;
    }
  }
  Add(Piece::Input(offset, areaSize));
}

std::span<const std::uint8_t> PieceBytes(const Piece& piece, std::span<const std::uint8_t> input,
                                         const PieceMaker* maker) {
  switch (piece.kind) {
    case PieceKind::kMade:
      return piece.MadeBytes();
    case PieceKind::kInput:
      if (piece.inputOffset > input.size() || piece.size > input.size() - piece.inputOffset) {
        return {};
      }
      return input.subspan(static_cast<std::size_t>(piece.inputOffset),
                           static_cast<std::size_t>(piece.size));
    case PieceKind::kLater:
      break;
  }
  if (maker == nullptr) return {};
  const std::span<std::uint8_t> workspace = maker->Workspace();
  if (piece.Size() > workspace.size()) return {};
  const std::span<std::uint8_t> out = workspace.first(static_cast<std::size_t>(piece.Size()));
  if (!maker->MakePiece(piece, out)) return {};
  return out;
}

bool WrittenAsPieces(std::span<const Piece> pieces, std::span<const std::uint8_t> written,
                     std::span<const std::uint8_t> input, const PieceMaker* maker,
                     const PieceFilter& elsewhere, const Progress& progress) {
  std::uint64_t position = 0;
  for (const Piece& piece : pieces) {
    const std::uint64_t size = piece.Size();
    if (size > written.size() - position) return false;
    if (elsewhere && elsewhere(piece)) {
      if (piece.FromInput() &&
          (piece.inputOffset > input.size() || size > input.size() - piece.inputOffset)) {
        return false;
      }
    } else {
      const std::span<const std::uint8_t> expected = PieceBytes(piece, input, maker);
      if (expected.size() != size ||
          !std::equal(expected.begin(), expected.end(),
                      written.begin() + static_cast<std::ptrdiff_t>(position))) {
        return false;
      }
    }
    position += size;
    if (progress && piece.kind != PieceKind::kMade) progress(piece.inputOffset + size, position);
  }
  return position == written.size();
}

}  // namespace tolvar::bytes
