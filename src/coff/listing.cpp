// The header, section-table, relocation and line-number listings.
#include "coff/listing.h"

#include <vector>

#include "platform/message.h"
#include "coff/loader.h"

namespace tolvar::coff {

void PrintFileHeaderLine(Host& host, const Options& options, const ObjectImage& image) {
  if (!options.verbose) return;
  PrintMessage(host, "FileHeader: sections=%u, symbol table=%X, symbols=%u\n",
               unsigned{image.fileHeader.NumberOfSections}, image.fileHeader.PointerToSymbolTable,
               image.fileHeader.NumberOfSymbols);
}

void PrintSectionTable(Host& host, const Options& options, const ObjectImage& image) {
  if (!options.verbose) return;
  PrintMessage(host, "\nsection table\n\n");
  PrintMessage(host, "      Name     FileOffs     Size    Flags Relocs RelOffs Lines LineOffs\n");
  PrintMessage(host, "-----------------------------------------------------------------------\n");
  for (std::size_t k = 1; k <= image.SectionCount(); ++k) {
    const SectionHeader s = image.Section(k);
    PrintMessage(host, "%4u. %-8.8s %8X %8X %8X %5u %8X %5u %8X\n", static_cast<unsigned>(k),
                 reinterpret_cast<const char*>(s.Name.data()), s.PointerToRawData, s.SizeOfRawData,
                 s.Characteristics, unsigned{s.NumberOfRelocations}, s.PointerToRelocations,
                 unsigned{s.NumberOfLinenumbers}, s.PointerToLinenumbers);
  }
}

void ListRelocations(Host& host, const ObjectImage& image) {
  std::vector<std::uint8_t> records;
  for (std::size_t k = 1; k <= image.SectionCount(); ++k) {
    const SectionHeader s = image.Section(k);
    if (s.NumberOfRelocations == 0) continue;
    PrintMessage(host, "\nrelocations for section %u\n\n", static_cast<unsigned>(k));
    const std::uint32_t count = RelocationCount(image, s);
    if (!ReadObjectArea(host, image, s.PointerToRelocations, std::uint64_t{count} * kRelocationSize,
                        &records)) {
      continue;
    }
    for (std::size_t i = 0; i < count; ++i) {
      const RelocationRecord r = RelocationRecord::Read(records.data() + i * kRelocationSize);
      PrintMessage(host, "reloc: VAddr=%8X, SymbolTabIdx=%6u, type=%X\n", r.VirtualAddress,
                   r.SymbolTableIndex, unsigned{r.Type});
    }
  }
}

void ListLineNumbers(Host& host, const ObjectImage& image) {
  std::vector<std::uint8_t> records;
  for (std::size_t k = 1; k <= image.SectionCount(); ++k) {
    const SectionHeader s = image.Section(k);
    if (s.NumberOfLinenumbers == 0) continue;
    PrintMessage(host, "\nline numbers for section %u\n\n", static_cast<unsigned>(k));
    if (!ReadObjectArea(host, image, s.PointerToLinenumbers,
                        std::uint64_t{s.NumberOfLinenumbers} * kLineNumberSize, &records)) {
      continue;
    }
    for (std::size_t i = 0; i < s.NumberOfLinenumbers; ++i) {
      const LineNumberRecord r = LineNumberRecord::Read(records.data() + i * kLineNumberSize);
      // The first record of a section starts its first function, whatever its line number.
      if (i == 0) {
        PrintMessage(host, "symbol table index: %8u\n", r.SymbolTableIndexOrVirtualAddress);
      } else {
        PrintMessage(host, "line=%8u, %5u\n", r.SymbolTableIndexOrVirtualAddress,
                     unsigned{r.Linenumber});
      }
    }
  }
}

}  // namespace tolvar::coff
