// VerifyWrittenObject: the bytes written must be the pieces, and read as the plan describes.
#include "rewrite/verify.h"

#include <algorithm>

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

// The bytes of written at offset, or an empty span when they reach past its end.
std::span<const std::uint8_t> At(std::span<const std::uint8_t> written, std::uint64_t offset,
                                 std::uint64_t size) {
  if (offset > written.size() || size > written.size() - offset) return {};
  return written.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
}

bool Holds(std::span<const std::uint8_t> written, std::uint64_t offset,
           std::span<const std::uint8_t> expected) {
  const std::span<const std::uint8_t> actual = At(written, offset, expected.size());
  return actual.size() == expected.size() &&
         std::equal(expected.begin(), expected.end(), actual.begin());
}

// The written object, read record by record at the places its own header names, is the one the
// plan describes for source.
bool ReadsAsPlanned(std::span<const std::uint8_t> written, const coff::ObjectImage& source,
                    const RemovalPlan& plan) {
  if (written.size() != plan.newSize || written.size() < coff::kFileHeaderSize) return false;
  const FileHeader was = source.fileHeader;
  const FileHeader now = FileHeader::Read(written.data());
  if (now.Machine != was.Machine || now.TimeDateStamp != was.TimeDateStamp ||
      now.SizeOfOptionalHeader != was.SizeOfOptionalHeader ||
      now.Characteristics != was.Characteristics || now.NumberOfSections != plan.newSectionCount ||
      now.NumberOfSymbols != source.symbolCount ||
      now.PointerToSymbolTable != plan.symbolTablePosition) {
    return false;
  }
  const std::uint64_t tableOffset = coff::kFileHeaderSize + now.SizeOfOptionalHeader;
  if (!Holds(written, coff::kFileHeaderSize, source.optionalHeader) ||
      plan.newSectionTable.size() != std::size_t{now.NumberOfSections} * coff::kSectionHeaderSize ||
      !Holds(written, tableOffset, plan.newSectionTable)) {
    return false;
  }
  if (now.NumberOfSymbols != 0) {
    const std::uint64_t symbolsSize = std::uint64_t{now.NumberOfSymbols} * coff::kSymbolSize;
    if (plan.newSymbols.size() != symbolsSize ||
        !Holds(written, now.PointerToSymbolTable, plan.newSymbols) ||
        !Holds(written, now.PointerToSymbolTable + symbolsSize, source.stringTable) ||
        now.PointerToSymbolTable + symbolsSize + source.stringTable.size() != written.size()) {
      return false;
    }
  }
  // The byte that puts the symbol records at an even position is zero.
  if (plan.padBeforeSymbols) {
    const std::span<const std::uint8_t> pad = At(written, plan.contentsEnd, 1);
    if (pad.size() != 1 || pad[0] != 0) return false;
  }
  // Every kept section's areas stand where its new header says, as they were in the object.
  for (const KeptSection& s : plan.keptSections) {
    for (const Area* area : {&s.rawData, &s.relocations, &s.lineNumbers}) {
      if (area->size == 0) continue;
      const std::uint8_t* expected = source.Bytes(area->source, area->size);
      if (expected == nullptr || !Holds(written, area->target, {expected, area->size})) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

bool VerifyWrittenObject(std::span<const std::uint8_t> written, const coff::ObjectImage& image,
                         const RemovalPlan& plan, const NewObject& object) {
  return SamePieces(written, image, object) && ReadsAsPlanned(written, image, plan);
}

}  // namespace tolvar::rewrite
