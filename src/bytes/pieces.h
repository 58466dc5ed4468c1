// A new file as an ordered list of pieces: bytes held elsewhere, areas of the input to be copied
// as they are, and pieces that their list's maker makes only when they are written or checked,
// so that neither large areas nor whole tables pass through a buffer of their own. An object's
// new contents and a library's are lists of this one kind; a library member's pieces stand in
// the library at the member's data offset, their input areas shifted by the same amount. The
// lists are written and checked by bytes/piece_io.
#ifndef TOLVAR_BYTES_PIECES_H_
#define TOLVAR_BYTES_PIECES_H_

#include <cstdint>
#include <span>
#include <vector>

namespace tolvar::bytes {

enum class PieceKind : std::uint8_t {
  kMade,   // `made` holds the bytes, lent by whoever built the list
  kInput,  // the input's area at `inputOffset`, `size` bytes, as it is
  kLater,  // made by the list's maker when needed; `what`, `first` and `inputOffset` say which
};

// One stretch of the new file: 32 bytes on a 64-bit host. Input offsets count from the input's
// first byte.
struct Piece {
  PieceKind kind = PieceKind::kMade;
  std::uint8_t what = 0;               // kLater: which kind of piece its maker makes
  std::uint32_t first = 0;             // kLater: the first record (or member) it stands for
  std::uint64_t inputOffset = 0;       // kInput; kLater: what it is made from
  std::uint64_t size = 0;              // the bytes it stands for
  const std::uint8_t* made = nullptr;  // kMade

  static Piece Made(std::span<const std::uint8_t> bytes) {
    return Piece{PieceKind::kMade, 0, 0, 0, bytes.size(), bytes.data()};
  }
  static Piece Input(std::uint64_t offset, std::uint64_t size) {
    return Piece{PieceKind::kInput, 0, 0, offset, size, nullptr};
  }
  static Piece Later(std::uint8_t what, std::uint32_t first, std::uint64_t from,
                     std::uint64_t size) {
    return Piece{PieceKind::kLater, what, first, from, size, nullptr};
  }

  bool FromInput() const { return kind == PieceKind::kInput; }
  bool MadeLater() const { return kind == PieceKind::kLater; }
  bool IsLater(std::uint8_t kindMade) const { return MadeLater() && what == kindMade; }
  std::uint64_t Size() const { return size; }
  std::span<const std::uint8_t> MadeBytes() const { return {made, static_cast<std::size_t>(size)}; }
};

// Makes the pieces of a list that are made later, into room its caller lends.
class PieceMaker {
 public:
  // Makes piece's bytes into out, which holds piece.Size() bytes. False when it cannot.
  virtual bool MakePiece(const Piece& piece, std::span<std::uint8_t> out) const = 0;

 protected:
  ~PieceMaker() = default;
};

// The pieces in file order, back to back from position 0, and the length they add up to.
struct PieceList {
  std::vector<Piece> pieces;
  std::uint64_t size = 0;

  // Appends piece unless it is empty.
  void Add(const Piece& piece);
  // Empties the list, keeping its room.
  void Clear() {
    pieces.clear();
    size = 0;
  }
  // Appends an input area; one that follows the area before it in the input as well joins it,
  // so that areas that lie back to back are copied in one step.
  void AddInput(std::uint64_t offset, std::uint64_t size);
};

// The bytes of a made piece, or of an input piece taken from input; empty for a piece made
// later, and for an input area that reaches past input.
std::span<const std::uint8_t> PieceBytes(const Piece& piece, std::span<const std::uint8_t> input);

}  // namespace tolvar::bytes

#endif  // TOLVAR_BYTES_PIECES_H_
