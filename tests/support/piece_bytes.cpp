// The bytes of a list of pieces, made in memory.
#include "support/piece_bytes.h"

namespace tolvar::test {

// Each piece gets its room at the end of out first, then is filled by maker or copied from its
// bytes. A later piece without a maker, a failed make or a size that differs drops everything
// gathered so far, so no partial result is returned.
std::vector<std::uint8_t> PieceListBytes(std::span<const bytes::Piece> pieces,
                                         std::span<const std::uint8_t> input,
                                         const bytes::PieceMaker* maker) {
  std::vector<std::uint8_t> out;
  for (const bytes::Piece& piece : pieces) {
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(piece.Size()));
    const std::span<std::uint8_t> room = std::span<std::uint8_t>(out).subspan(at);
    if (piece.MadeLater()) {
      if (maker == nullptr || !maker->MakePiece(piece, room)) return {};
      continue;
    }
    const std::span<const std::uint8_t> made = bytes::PieceBytes(piece, input);
    if (made.size() != piece.Size()) return {};
    std::copy(made.begin(), made.end(), room.begin());
  }
  return out;
}

}  // namespace tolvar::test
