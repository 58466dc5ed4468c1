// BuildNewObject: the plan turned into the new object's pieces, in file order; MakePiece: the
// new section headers and symbol records, a piece at a time.
#include "rewrite/builder.h"

#include <algorithm>
#include <cstring>

#include "rewrite/renumber.h"

namespace tolvar::rewrite {
namespace {

constexpr std::uint8_t kZero[1] = {0};

// So many headers fill a piece.
constexpr std::uint32_t kHeadersPerPiece =
    static_cast<std::uint32_t>(kLargestMadePiece / coff::kSectionHeaderSize);
// A piece of symbol records is closed at the first group's end once it holds this many records,
// which leaves room for one more group of the largest kind (a primary record and 255 auxiliary).
std::uint64_t RecordsPerPiece(coff::ObjectForm form) {
  return (kLargestMadePiece - 256 * form.SymbolSize()) / form.SymbolSize();
}

void AddSectionHeaders(NewObject* object, std::uint32_t keptCount) {
  for (std::uint32_t first = 0; first < keptCount; first += kHeadersPerPiece) {
    object->Add(SectionHeadersPiece(first, std::min(kHeadersPerPiece, keptCount - first)));
  }
}

// The symbol records in pieces that each hold whole groups, so that each can be renumbered on
// its own as the whole table would be.
void AddSymbols(NewObject* object, const coff::ObjectImage& image) {
  const auto tableOffset = static_cast<std::uint64_t>(image.symbols.data() - image.bytes.data());
  const coff::ObjectForm form = image.form;
  const std::uint64_t recordsPerPiece = RecordsPerPiece(form);
  const std::uint64_t count = image.symbolCount;
  std::uint64_t first = 0;
  for (std::uint64_t index = 0; index < count;) {
    index = std::min(
        count,
        index + 1 + form.NumberOfAuxSymbols(image.Symbol(static_cast<std::uint32_t>(index))));
    if (index - first >= recordsPerPiece || index == count) {
      object->Add(SymbolsPiece(tableOffset + first * form.SymbolSize(),
                               (index - first) * form.SymbolSize()));
      first = index;
    }
  }
}

}  // namespace

NewObject BuildNewObject(const coff::ObjectImage& image, const RemovalPlan& plan) {
  NewObject object;
  object.image = &image;
  object.plan = &plan;
  // The list is reserved at the most it can take (the headers, three areas a section, the pad,
  // the symbol records and the strings), so that it is allocated once, not copied as it grows.
  const std::size_t sections = plan.keptSections.size();
  object.pieces.reserve(
      2 + sections / kHeadersPerPiece + 1 + 3 * sections + 1 +
      static_cast<std::size_t>(image.symbols.size() /
                               (RecordsPerPiece(image.form) * image.form.SymbolSize())) +
      1 + 1);
  object.Add(Piece::Made(plan.NewHeader()));
  object.Add(Piece::Made(image.optionalHeader));
  AddSectionHeaders(&object, static_cast<std::uint32_t>(plan.keptSections.size()));
  // The plan placed the areas back to back in this order, so each lands at its target.
  for (const KeptSection& kept : plan.keptSections) {
    const KeptLayout section = LayOut(image, kept);
    for (const Area& area : {section.rawData, section.relocations, section.lineNumbers}) {
      object.AddInput(area.source, area.size);
    }
  }
  if (image.symbolCount != 0) {
    if (plan.padBeforeSymbols) object.Add(Piece::Made(kZero));
    AddSymbols(&object, image);
    // The string table is an area of the input too: a large one is copied file to file and never
    // passes through memory.
    if (!image.stringTable.empty()) {
      object.AddInput(static_cast<std::uint64_t>(image.stringTable.data() - image.bytes.data()),
                      image.stringTable.size());
    }
  }
  return object;
}

bool NewObject::MakePiece(const Piece& piece, std::span<std::uint8_t> out) const {
  if (out.size() != piece.Size()) return false;
  if (piece.IsLater(kSectionHeaders)) {
    const std::uint32_t count = KeptCount(piece);
    if (piece.first > plan->keptSections.size() ||
        count > plan->keptSections.size() - piece.first) {
      return false;
    }
    std::uint8_t* header = out.data();
    for (std::uint32_t k = piece.first; k < piece.first + count; ++k) {
      LayOut(*image, plan->keptSections[k]).header.Write(header);
      header += coff::kSectionHeaderSize;
    }
    return true;
  }
  if (!piece.IsLater(kSymbols)) return false;
  const std::uint8_t* records = image->Bytes(piece.inputOffset, piece.size);
  if (records == nullptr) return false;
  std::memcpy(out.data(), records, out.size());
  RenumberSymbols(image->form, plan->renumbering, out);
  return true;
}

}  // namespace tolvar::rewrite
