// PlanRemoval: the shortened section table, the new section numbers, the new layout and
// symbol records, the final header, and the reasons not to rewrite.
#include "rewrite/plan.h"

#include <algorithm>
#include <optional>
#include <string>

#include "coff/loader.h"

namespace tolvar::rewrite {
namespace {

using coff::SectionHeader;

// Places an area of size bytes at *position; false when it would end beyond 32-bit offsets.
bool Place(std::uint32_t source, std::uint64_t size, std::uint64_t* position, Area* area) {
  if (size == 0) return true;
  if (*position + size > coff::kLargestOffset) return false;
  area->source = source;
  area->size = static_cast<std::uint32_t>(size);
  area->target = static_cast<std::uint32_t>(*position);
  *position += size;
  return true;
}

// The first symbol that a kept section's relocations refer to and that lies in a removed section
// (or is a .debug$S record, which becomes absolute): such an object cannot be rewritten safely.
// The count carrier of an overflowed table is no relocation and is passed over.
std::optional<std::uint32_t> FirstRemovedTarget(const coff::ObjectImage& image,
                                                const RemovalPlan& plan, const KeptLayout& section,
                                                const std::uint8_t* relocations, std::size_t size) {
  const bool overflowed = section.relocationCount > coff::kRelocationCountOverflow;
  for (std::size_t at = overflowed ? coff::kRelocationSize : 0; at + coff::kRelocationSize <= size;
       at += coff::kRelocationSize) {
    const std::uint32_t index = coff::RelocationRecord::Read(relocations + at).SymbolTableIndex;
    if (index >= image.symbolCount) continue;
    const std::uint8_t* symbol = image.Symbol(index);
    if (plan.renumbering.IsRemoved(image.form.SectionNumber(symbol)) ||
        coff::symbol::IsShortDebugSName(symbol)) {
      return index;
    }
  }
  return std::nullopt;
}

// A kept section's areas must lie inside the object, and its relocations must not refer to what
// goes away; what is wrong is added to problems.
void CheckKeptAreas(const coff::ObjectImage& image, const RemovalPlan& plan,
                    const KeptSection& kept, const KeptLayout& section,
                    std::vector<ContentProblem>* problems) {
  std::optional<std::uint32_t> removedTarget;
  for (const Area* area : {&section.rawData, &section.relocations, &section.lineNumbers}) {
    if (area->size == 0) continue;
    const std::uint8_t* bytes = image.Bytes(area->source, area->size);
    if (bytes == nullptr) {
      problems->push_back({ContentProblem::Kind::kAreaUnreadable, kept.oldIndex, 0});
      break;
    }
    if (area == &section.relocations) {
      removedTarget = FirstRemovedTarget(image, plan, section, bytes, area->size);
    }
  }
  if (removedTarget) {
    problems->push_back(
        {ContentProblem::Kind::kRelocationToRemoved, kept.oldIndex, *removedTarget});
  }
}

// A kept associative COMDAT section whose parent goes away would be left without its parent.
void CheckAssociations(const coff::ObjectImage& image, RemovalPlan* plan) {
  const SectionRenumbering& numbers = plan->renumbering;
  const coff::ObjectForm form = image.form;
  for (std::uint32_t index = 0; index < image.symbolCount;) {
    const std::uint8_t* record = image.Symbol(index);
    const std::uint8_t auxCount = form.NumberOfAuxSymbols(record);
    const std::int32_t section = form.SectionNumber(record);
    if (auxCount != 0 && index + 1 < image.symbolCount &&
        form.StorageClass(record) == coff::kSymClassStatic && !form.IsFunctionDefinition(record) &&
        numbers.NamesSection(section) && !numbers.IsRemoved(section)) {
      const std::uint8_t* aux = image.Symbol(index + 1);
      const std::uint32_t parent = form.AssociatedSection(aux);
      if (aux[coff::kAuxSelectionOffset] == coff::kComdatAssociative && numbers.IsRemoved(parent)) {
        plan->contentProblems.push_back({ContentProblem::Kind::kAssociativeToRemoved,
                                         static_cast<std::uint32_t>(section), parent});
      }
    }
    index += 1u + auxCount;
  }
}

// The areas of a section, back to back from *position, in the order the new object has them.
// False when one would end beyond 32-bit offsets.
bool PlaceAreas(const coff::ObjectImage& image, SectionHeader* section, std::uint64_t* position,
                KeptLayout* layout) {
  layout->relocationCount = coff::RelocationCount(image, *section);
  // A section without data in the object (uninitialised data) keeps its pointer, 0 included.
  bool fits = true;
  if (section->SizeOfRawData != 0 && section->PointerToRawData != 0) {
    fits = Place(section->PointerToRawData, section->SizeOfRawData, position, &layout->rawData);
    section->PointerToRawData = layout->rawData.target;
  }
  if (fits && layout->relocationCount != 0) {
    fits = Place(section->PointerToRelocations,
                 std::uint64_t{layout->relocationCount} * coff::kRelocationSize, position,
                 &layout->relocations);
    section->PointerToRelocations = layout->relocations.target;
  }
  if (fits && section->NumberOfLinenumbers != 0) {
    fits = Place(section->PointerToLinenumbers,
                 std::uint64_t{section->NumberOfLinenumbers} * coff::kLineNumberSize, position,
                 &layout->lineNumbers);
    section->PointerToLinenumbers = layout->lineNumbers.target;
  }
  return fits;
}

}  // namespace

KeptLayout LayOut(const coff::ObjectImage& image, const KeptSection& kept) {
  KeptLayout layout;
  layout.header = image.Section(kept.oldIndex);
  std::uint64_t position = kept.start;
  PlaceAreas(image, &layout.header, &position, &layout);
  return layout;
}

void PlanRemoval(const coff::ObjectImage& image, RemovalPlan* plan) {
  const std::size_t count = image.SectionCount();
  // One small entry for every section header the object holds: bounded by its size.
  plan->renumbering.newNumber.assign(count + 1, 0);
  // The new numbers first: a kept section's relocations may refer to any section.
  std::uint32_t kept = 0;
  for (std::size_t k = 1; k <= count; ++k) {
    if (!coff::IsDebugSName(image.sectionTable.data() + (k - 1) * coff::kSectionHeaderSize)) {
      plan->renumbering.newNumber[k] = ++kept;
    }
  }
  plan->removedCount = static_cast<std::uint32_t>(count - kept);
  plan->newSectionCount = kept;
  plan->keptSections.reserve(kept);

  // Each kept section is placed and its areas checked in one step; the problems found count only
  // when the plan is not refused.
  const std::uint64_t headersEnd =
      image.SectionTableOffset() + std::uint64_t{kept} * coff::kSectionHeaderSize;
  std::uint64_t position = headersEnd;
  bool tooLarge = false;
  for (std::size_t k = 1; k <= count; ++k) {
    if (plan->renumbering.newNumber[k] == 0) continue;
    // Place never moves the position beyond 32-bit offsets.
    const KeptSection keptSection{static_cast<std::uint32_t>(k),
                                  static_cast<std::uint32_t>(position)};
    plan->keptSections.push_back(keptSection);
    KeptLayout layout;
    layout.header = image.Section(k);
    if (!PlaceAreas(image, &layout.header, &position, &layout)) tooLarge = true;
    if (layout.lineNumbers.size != 0) {
      plan->renumbering.lineNumberMoves.push_back(
          {static_cast<std::uint32_t>(k), layout.lineNumbers.source, layout.lineNumbers.size,
           layout.lineNumbers.target});
    }
    if (!tooLarge) CheckKeptAreas(image, *plan, keptSection, layout, &plan->contentProblems);
  }
  plan->contentsEnd = position;

  // The new section headers and symbol records are made in the workspace when they are written.
  const std::uint64_t made = std::uint64_t{kept} * coff::kSectionHeaderSize + image.symbols.size();
  plan->workspaceSize = static_cast<std::size_t>(std::min<std::uint64_t>(made, kWorkspaceSize));

  // The kept areas add up to more than the whole object when they overlap, and copying them
  // would make the new object larger than the old one; an object without sections is refused by
  // every reader.
  if (position - headersEnd > image.Size()) {
    plan->refusal = Refusal::kAreasOverlap;
  } else if (tooLarge) {
    plan->refusal = Refusal::kTooLarge;
  } else if (kept == 0) {
    plan->refusal = Refusal::kNoSectionLeft;
  }
  if (plan->Refused()) {
    plan->contentProblems.clear();
  } else {
    CheckAssociations(image, plan);
  }

  if (image.symbolCount != 0) {
    plan->padBeforeSymbols = position % 2 != 0;
    const std::uint64_t symbolTable = position + (plan->padBeforeSymbols ? 1 : 0);
    if (symbolTable > coff::kLargestOffset && !plan->Refused()) {
      plan->symbolsTooLarge = true;
    }
    plan->symbolTablePosition = static_cast<std::uint32_t>(symbolTable);
    plan->newSize = symbolTable + image.symbols.size() + image.stringTable.size();
  } else {
    plan->newSize = position;
  }

  // Every other field, NumberOfSymbols included, stays as read, in the form read.
  plan->newHeaderSize = image.form.FileHeaderSize();
  std::copy_n(image.bytes.data(), plan->newHeaderSize, plan->newHeader.data());
  image.form.SetNumberOfSections(plan->newHeader.data(), plan->newSectionCount);
  image.form.SetPointerToSymbolTable(plan->newHeader.data(), plan->symbolTablePosition);
}

}  // namespace tolvar::rewrite
