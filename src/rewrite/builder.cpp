// BuildNewObject: the plan turned into the new object's pieces, in file order.
#include "rewrite/builder.h"

#include <algorithm>

namespace tolvar::rewrite {
namespace {

constexpr std::uint8_t kZero[1] = {0};

void AddMade(NewObject* object, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  object->pieces.push_back(Piece{bytes, 0, 0, false});
  object->size += bytes.size();
}

// An area that follows the one before it in the input as well joins it: the pieces of an object
// whose kept areas lie back to back become one long area, which is copied in one step.
void AddArea(NewObject* object, const Area& area) {
  if (area.size == 0) return;
  if (!object->pieces.empty()) {
    Piece& last = object->pieces.back();
    if (last.fromInput && last.inputOffset + last.inputSize == area.source) {
      last.inputSize += area.size;
      object->size += area.size;
      return;
    }
  }
  object->pieces.push_back(Piece{{}, area.source, area.size, true});
  object->size += area.size;
}

}  // namespace

NewObject BuildNewObject(const coff::ObjectImage& image, const RemovalPlan& plan) {
  NewObject object;
  AddMade(&object, plan.newHeader);
  AddMade(&object, image.optionalHeader);
  AddMade(&object, plan.newSectionTable);
  // The plan placed the areas back to back in this order, so each lands at its target.
  for (const KeptSection& section : plan.keptSections) {
    AddArea(&object, section.rawData);
    AddArea(&object, section.relocations);
    AddArea(&object, section.lineNumbers);
  }
  if (image.symbolCount != 0) {
    if (plan.padBeforeSymbols) AddMade(&object, kZero);
    AddMade(&object, plan.newSymbols);
    AddMade(&object, image.stringTable);
  }
  return object;
}

std::span<const std::uint8_t> PieceBytes(const Piece& piece, std::span<const std::uint8_t> input) {
  if (!piece.fromInput) return piece.made;
  if (piece.inputOffset > input.size() || piece.inputSize > input.size() - piece.inputOffset) {
    return {};
  }
  return input.subspan(static_cast<std::size_t>(piece.inputOffset),
                       static_cast<std::size_t>(piece.inputSize));
}

bool SameAsInput(const NewObject& object, std::span<const std::uint8_t> input) {
  if (object.size != input.size()) return false;
  std::uint64_t position = 0;
  for (const Piece& piece : object.pieces) {
    const std::uint64_t size = piece.Size();
    // An area copied to where it was read from is the same bytes.
    if (!(piece.fromInput && piece.inputOffset == position)) {
      const std::span<const std::uint8_t> bytes = PieceBytes(piece, input);
      if (bytes.size() != size ||
          !std::equal(bytes.begin(), bytes.end(),
                      input.begin() + static_cast<std::ptrdiff_t>(position))) {
        return false;
      }
    }
    position += size;
  }
  return true;
}

}  // namespace tolvar::rewrite
