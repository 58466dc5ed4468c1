// VerifyWrittenObject: the bytes written must be the pieces, and read as the plan describes.
#include "rewrite/verify.h"

#include <algorithm>
#include <cstring>

#include "coff/loader.h"

namespace tolvar::rewrite {
namespace {

using coff::FileHeader;

bool SamePieces(std::span<const std::uint8_t> written, const coff::ObjectImage& image,
                const NewObject& object) {
  if (written.size() != object.size) return false;
  std::uint64_t position = 0;
  for (const Piece& piece : object.pieces) {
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

bool SameArea(const coff::ObjectImage& source, const coff::ObjectImage& copy, const Area& area) {
  if (area.size == 0) return true;
  const std::uint8_t* expected = source.Bytes(area.source, area.size);
  const std::uint8_t* actual = copy.Bytes(area.target, area.size);
  return expected != nullptr && actual != nullptr && std::memcmp(expected, actual, area.size) == 0;
}

// The written object, decoded on its own, is the one the plan describes.
bool ReadsAsPlanned(Host& host, std::span<const std::uint8_t> written,
                    const coff::ObjectImage& source, const RemovalPlan& plan) {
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
    return SameArea(source, copy, s.rawData) && SameArea(source, copy, s.relocations) &&
           SameArea(source, copy, s.lineNumbers);
  });
}

}  // namespace

bool VerifyWrittenObject(Host& host, std::span<const std::uint8_t> written,
                         const coff::ObjectImage& image, const RemovalPlan& plan,
                         const NewObject& object) {
  return SamePieces(written, image, object) && ReadsAsPlanned(host, written, image, plan);
}

}  // namespace tolvar::rewrite
