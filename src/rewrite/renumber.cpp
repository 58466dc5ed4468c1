// RenumberSymbols: the symbol records of the new object.
#include "rewrite/renumber.h"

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

}  // namespace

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
    // The association is judged by the section number as read.
    const std::int32_t section = form.SectionNumber(record);
    if (!coff::symbol::HasLongName(record) && coff::IsDebugSName(record)) {
      form.SetSectionNumber(record, coff::kSymAbsolute);
    }
    Renumber(form, renumbering, record);
    if (index + 1 < count) {
      RenumberAssociation(form, renumbering, section, record, record + size);
    }
    pendingAux = form.NumberOfAuxSymbols(record);
  }
}

}  // namespace tolvar::rewrite
