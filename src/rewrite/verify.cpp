// VerifyWrittenObject: the bytes written must be the pieces, and read as the plan describes.
#include "rewrite/verify.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "coff/loader.h"

namespace tolvar::rewrite {
namespace {

using coff::FileHeader;

// An input area whose bytes the caller compares, and where it stands in the new object.
struct ElsewhereArea {
  std::uint64_t position;
  std::uint64_t source;
  std::uint64_t size;
};

bool SamePieces(std::span<const std::uint8_t> written, const coff::ObjectImage& image,
                const NewObject& object, const std::function<bool(const Piece&)>& comparedElsewhere,
                std::vector<ElsewhereArea>* elsewhere) {
  if (written.size() != object.size) return false;
  std::uint64_t position = 0;
  for (const Piece& piece : object.pieces) {
    if (comparedElsewhere && comparedElsewhere(piece)) {
      if (piece.inputOffset > image.Size() || piece.inputSize > image.Size() - piece.inputOffset ||
          piece.inputSize > written.size() - position) {
        return false;
      }
      elsewhere->push_back({position, piece.inputOffset, piece.inputSize});
      position += piece.Size();
      continue;
    }
    const std::span<const std::uint8_t> expected = PieceBytes(piece, image.bytes);
    if (expected.size() != piece.Size() ||
        !std::equal(expected.begin(), expected.end(),
                    written.begin() + static_cast<std::ptrdiff_t>(position))) {
      return false;
    }
    position += piece.Size();
  }
  return position == written.size();
}

bool SameArea(const coff::ObjectImage& source, const coff::ObjectImage& copy, const Area& area,
              const std::vector<ElsewhereArea>& elsewhere) {
  if (area.size == 0) return true;
  // The pieces were recorded in file order.
  const auto compared = std::lower_bound(
      elsewhere.begin(), elsewhere.end(), area.target,
      [](const ElsewhereArea& e, std::uint64_t position) { return e.position < position; });
  if (compared != elsewhere.end() && compared->position == area.target &&
      compared->source == area.source && compared->size == area.size) {
    return true;
  }
  const std::uint8_t* expected = source.Bytes(area.source, area.size);
  const std::uint8_t* actual = copy.Bytes(area.target, area.size);
  return expected != nullptr && actual != nullptr && std::memcmp(expected, actual, area.size) == 0;
}

// The written object, decoded on its own, is the one the plan describes.
bool ReadsAsPlanned(Host& host, std::span<const std::uint8_t> written,
                    const coff::ObjectImage& source, const RemovalPlan& plan,
                    const std::vector<ElsewhereArea>& elsewhere) {
  coff::ObjectImage copy;
  if (coff::DecodeHeaders(written, &copy) != coff::LoadStatus::kOk ||
      coff::DecodeTables(host, &copy) != coff::LoadStatus::kOk) {
    return false;
  }
  const FileHeader& was = source.fileHeader;
  const FileHeader& now = copy.fileHeader;
  if (now.Machine != was.Machine || now.TimeDateStamp != was.TimeDateStamp ||
      now.SizeOfOptionalHeader != was.SizeOfOptionalHeader ||
      now.Characteristics != was.Characteristics || now.NumberOfSections != plan.newSectionCount ||
      now.NumberOfSymbols != source.symbolCount ||
      now.PointerToSymbolTable != plan.symbolTablePosition) {
    return false;
  }
  if (copy.optionalHeader != source.optionalHeader || copy.sectionTable != plan.newSectionTable ||
      copy.symbols != plan.newSymbols || copy.hasStringTable != source.hasStringTable ||
      copy.stringTable != source.stringTable || copy.Size() != plan.newSize) {
    return false;
  }
  // The byte that puts the symbol records at an even position is zero.
  if (plan.padBeforeSymbols) {
    const std::uint8_t* pad = copy.Bytes(plan.contentsEnd, 1);
    if (pad == nullptr || *pad != 0) return false;
  }
  return std::all_of(plan.keptSections.begin(), plan.keptSections.end(), [&](const KeptSection& s) {
    return SameArea(source, copy, s.rawData, elsewhere) &&
           SameArea(source, copy, s.relocations, elsewhere) &&
           SameArea(source, copy, s.lineNumbers, elsewhere);
  });
}

}  // namespace

bool VerifyWrittenObject(Host& host, std::span<const std::uint8_t> written,
                         const coff::ObjectImage& image, const RemovalPlan& plan,
                         const NewObject& object,
                         const std::function<bool(const Piece&)>& comparedElsewhere) {
  std::vector<ElsewhereArea> elsewhere;
  return SamePieces(written, image, object, comparedElsewhere, &elsewhere) &&
         ReadsAsPlanned(host, written, image, plan, elsewhere);
}

}  // namespace tolvar::rewrite
