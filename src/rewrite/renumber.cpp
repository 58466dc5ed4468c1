// RenumberSymbols: the symbol records of the new object.
#include "rewrite/renumber.h"

#include <algorithm>

namespace tolvar::rewrite {
namespace {

void Renumber(coff::ObjectForm form, const SectionRenumbering& renumbering, std::uint8_t* record) {
  const std::int32_t number = form.SectionNumber(record);
  if (!renumbering.NamesSection(number)) return;
  const std::uint32_t renumbered = renumbering.newNumber[static_cast<std::size_t>(number)];
  form.SetSectionNumber(
      record, renumbered == 0 ? coff::kSymAbsolute : static_cast<std::int32_t>(renumbered));
}

// A section definition (static, with an auxiliary record, in a section) whose COMDAT selection
// is associative names its parent section in the auxiliary record.
void RenumberAssociation(coff::ObjectForm form, const SectionRenumbering& renumbering,
                         std::int32_t section, const std::uint8_t* record, std::uint8_t* aux) {
  if (form.StorageClass(record) != coff::kSymClassStatic || form.NumberOfAuxSymbols(record) == 0 ||
      !renumbering.NamesSection(section) ||
      aux[coff::kAuxSelectionOffset] != coff::kComdatAssociative) {
    return;
  }
  const std::uint32_t parent = form.AssociatedSection(aux);
  if (!renumbering.NamesSection(parent) || renumbering.newNumber[parent] == 0) return;
  form.SetAssociatedSection(aux, renumbering.newNumber[parent]);
}

// The function auxiliary record has the same layout in both forms (the big one adds padding).
void MoveLinenumberPointer(const SectionRenumbering& renumbering, std::int32_t section,
                           std::uint8_t* aux) {
  std::uint8_t* field = aux + coff::kAuxLinenumberPointerOffset;
  coff::Store32(field, renumbering.MovedLinenumberPointer(section, coff::Load32(field)));
}

}  // namespace

std::uint32_t SectionRenumbering::MovedLinenumberPointer(std::int32_t section,
                                                         std::uint32_t pointer) const {
  if (section < 1) return pointer;
  const auto number = static_cast<std::uint32_t>(section);
  const auto move =
      std::lower_bound(lineNumberMoves.begin(), lineNumberMoves.end(), number,
                       [](const LineNumberMove& m, std::uint32_t k) { return m.section < k; });
  if (move == lineNumberMoves.end() || move->section != number || pointer < move->source ||
      pointer - move->source >= move->size) {
    return pointer;
  }
  return move->target + (pointer - move->source);
}

void RenumberSymbols(coff::ObjectForm form, const SectionRenumbering& renumbering,
                     std::span<std::uint8_t> records) {
  const std::size_t size = form.SymbolSize();
  const std::size_t count = records.size() / size;
  std::uint8_t pendingAux = 0;
  for (std::size_t index = 0; index < count; ++index) {
    if (pendingAux != 0) {
      --pendingAux;
      continue;
    }
    std::uint8_t* record = records.data() + index * size;
    // The association and the line numbers are judged by the record as read.
    const std::int32_t section = form.SectionNumber(record);
    const bool function = form.IsFunctionDefinition(record);
    if (coff::symbol::IsShortDebugSName(record)) {
      form.SetSectionNumber(record, coff::kSymAbsolute);
    }
    Renumber(form, renumbering, record);
    if (index + 1 < count) {
      // A function definition's auxiliary record is no section definition's.
      if (function) {
        MoveLinenumberPointer(renumbering, section, record + size);
      } else {
        RenumberAssociation(form, renumbering, section, record, record + size);
      }
    }
    pendingAux = form.NumberOfAuxSymbols(record);
  }
}

}  // namespace tolvar::rewrite
