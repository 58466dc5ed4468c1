// The bytes a list of pieces stands for, made in memory: what a PieceWriter would write.
#ifndef TOLVAR_TESTS_SUPPORT_PIECE_BYTES_H_
#define TOLVAR_TESTS_SUPPORT_PIECE_BYTES_H_

#include <cstdint>
#include <span>
#include <vector>

#include "bytes/pieces.h"

namespace tolvar::test {

// The pieces one behind the other: made pieces as they are, input pieces taken from input, the
// pieces made later made by maker. Empty when a piece cannot be had or made.
std::vector<std::uint8_t> PieceListBytes(std::span<const bytes::Piece> pieces,
                                         std::span<const std::uint8_t> input,
                                         const bytes::PieceMaker* maker);

}  // namespace tolvar::test

#endif  // TOLVAR_TESTS_SUPPORT_PIECE_BYTES_H_
