// PlanRemoval: the shortened section table, the new section numbers and the new layout.
#include "rewrite/plan.h"

#include "platform/message.h"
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

}  // namespace

bool PlanRemoval(Host& host, const Options& options, const coff::ObjectImage& image,
                 RemovalPlan* plan) {
  const std::size_t count = image.SectionCount();
  if (!host.Allocate(image.sectionTableSize, &plan->newSectionTable)) {
    PrintMessage(host, "memory error\n");
    return false;
  }
  // At most 65,536 small entries each: bounded by the 16-bit section count.
  plan->renumbering.newNumber.assign(count + 1, 0);
  plan->keptSections.reserve(count);

  std::uint16_t kept = 0;
  for (std::size_t k = 1; k <= count; ++k) {
    const SectionHeader section = image.Section(k);
    if (options.dropDebugS && section.IsDebugS()) {
      if (options.verbose) PrintMessage(host, ".debug$S section deleted\n");
      continue;
    }
    ++kept;
    plan->renumbering.newNumber[k] = kept;
    KeptSection keptSection;
    keptSection.oldIndex = static_cast<std::uint16_t>(k);
    keptSection.relocationCount = coff::RelocationCount(image, section);
    plan->keptSections.push_back(keptSection);
  }
  plan->newSectionCount = kept;

  std::uint64_t position = coff::kFileHeaderSize + image.fileHeader.SizeOfOptionalHeader +
                           std::uint64_t{kept} * coff::kSectionHeaderSize;
  std::uint8_t* out = plan->newSectionTable.data();
  for (KeptSection& s : plan->keptSections) {
    SectionHeader section = image.Section(s.oldIndex);
    // A section without data in the file (uninitialised data) keeps its pointer, 0 included.
    bool fits = true;
    if (section.SizeOfRawData != 0 && section.PointerToRawData != 0) {
      fits = Place(section.PointerToRawData, section.SizeOfRawData, &position, &s.rawData);
      section.PointerToRawData = s.rawData.target;
    }
    if (fits && s.relocationCount != 0) {
      fits = Place(section.PointerToRelocations,
                   std::uint64_t{s.relocationCount} * coff::kRelocationSize, &position,
                   &s.relocations);
      section.PointerToRelocations = s.relocations.target;
    }
    if (fits && section.NumberOfLinenumbers != 0) {
      fits = Place(section.PointerToLinenumbers,
                   std::uint64_t{section.NumberOfLinenumbers} * coff::kLineNumberSize, &position,
                   &s.lineNumbers);
      section.PointerToLinenumbers = s.lineNumbers.target;
    }
    if (!fits) plan->tooLarge = true;
    section.Write(out);
    out += coff::kSectionHeaderSize;
  }
  plan->newSectionTable.resize(std::size_t{kept} * coff::kSectionHeaderSize);
  plan->contentsEnd = position;
  const std::uint64_t headersEnd =
      coff::kFileHeaderSize + image.fileHeader.SizeOfOptionalHeader + plan->newSectionTable.size();
  plan->overlapping = position - headersEnd > image.fileSize;
  return true;
}

}  // namespace tolvar::rewrite
