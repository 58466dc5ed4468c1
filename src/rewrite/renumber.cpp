// RenumberSymbols: the symbol records of the new object.
#include "rewrite/renumber.h"

#include <algorithm>

#include "coff/format.h"

namespace tolvar::rewrite {
namespace {

namespace symbol = coff::symbol;

constexpr std::uint16_t kStoredAbsolute = 0xFFFF;  // -1 as stored

void Renumber(const SectionRenumbering& renumbering, std::uint8_t* record) {
  const std::uint16_t stored = symbol::RawSectionNumber(record);
  if (!renumbering.NamesSection(stored)) return;
  const std::uint16_t renumbered = renumbering.newNumber[stored];
  symbol::SetRawSectionNumber(record, renumbered == 0 ? kStoredAbsolute : renumbered);
}

// A section definition (static, with an auxiliary record, in a section) whose COMDAT selection
// is associative names its parent section in the auxiliary record.
void RenumberAssociation(const SectionRenumbering& renumbering, std::uint16_t storedSection,
                         const std::uint8_t* record, std::uint8_t* aux) {
  if (symbol::StorageClass(record) != coff::kSymClassStatic ||
      symbol::NumberOfAuxSymbols(record) == 0 || !renumbering.NamesSection(storedSection) ||
      aux[coff::kAuxSelectionOffset] != coff::kComdatAssociative) {
    return;
  }
  const std::uint16_t parent = coff::Load16(aux + coff::kAuxSectionNumberOffset);
  if (!renumbering.NamesSection(parent) || renumbering.newNumber[parent] == 0) return;
  coff::Store16(aux + coff::kAuxSectionNumberOffset, renumbering.newNumber[parent]);
}

void MoveLinenumberPointer(const SectionRenumbering& renumbering, std::uint16_t storedSection,
                           std::uint8_t* aux) {
  std::uint8_t* field = aux + coff::kAuxLinenumberPointerOffset;
  coff::Store32(field, renumbering.MovedLinenumberPointer(storedSection, coff::Load32(field)));
}

}  // namespace

std::uint32_t SectionRenumbering::MovedLinenumberPointer(std::uint16_t stored,
                                                         std::uint32_t pointer) const {
  const auto move = std::lower_bound(
      lineNumberMoves.begin(), lineNumberMoves.end(), stored,
      [](const LineNumberMove& m, std::uint16_t section) { return m.section < section; });
  if (move == lineNumberMoves.end() || move->section != stored || pointer < move->source ||
      pointer - move->source >= move->size) {
    return pointer;
  }
  return move->target + (pointer - move->source);
}

void RenumberSymbols(const SectionRenumbering& renumbering, std::span<std::uint8_t> records) {
  const std::size_t count = records.size() / coff::kSymbolSize;
  std::uint8_t pendingAux = 0;
  for (std::size_t index = 0; index < count; ++index) {
    if (pendingAux != 0) {
      --pendingAux;
      continue;
    }
    std::uint8_t* record = records.data() + index * coff::kSymbolSize;
    // The association and the line numbers are judged by the record as read.
    const std::uint16_t storedSection = symbol::RawSectionNumber(record);
    const bool function = symbol::IsFunctionDefinition(record);
    if (!symbol::HasLongName(record) && coff::IsDebugSName(record)) {
      symbol::SetRawSectionNumber(record, kStoredAbsolute);
    }
    Renumber(renumbering, record);
    if (index + 1 < count) {
      // A function definition's auxiliary record is no section definition's.
      if (function) {
        MoveLinenumberPointer(renumbering, storedSection, record + coff::kSymbolSize);
      } else {
        RenumberAssociation(renumbering, storedSection, record, record + coff::kSymbolSize);
      }
    }
    pendingAux = symbol::NumberOfAuxSymbols(record);
  }
}

}  // namespace tolvar::rewrite
