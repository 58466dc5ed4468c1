// The header, section-table, relocation and line-number listings.
#include "coff/listing.h"

#include <cstring>
#include <vector>

#include "coff/loader.h"

namespace tolvar::coff {
namespace {

// Copies size bytes at offset of the object into *buffer, taken from the host's memory. False,
// with nothing allocated, when the area reaches past the end; false as well without memory.
bool CopyArea(Host& host, const ObjectImage& image, std::uint64_t offset, std::uint64_t size,
              std::vector<std::uint8_t>* buffer) {
  const std::uint8_t* bytes = image.Bytes(offset, size);
  if (bytes == nullptr || !host.Allocate(static_cast<std::size_t>(size), buffer)) return false;
  if (size != 0) std::memcpy(buffer->data(), bytes, static_cast<std::size_t>(size));
  return true;
}

}  // namespace

void PrintFileHeaderLine(const Reporter& reporter, const ObjectImage& image) {
  PrintProgress(reporter, "FileHeader: sections=%u, symbol table=%X, symbols=%u\n",
                unsigned{image.fileHeader.NumberOfSections}, image.fileHeader.PointerToSymbolTable,
                image.fileHeader.NumberOfSymbols);
}

void PrintSectionTable(const Reporter& reporter, const ObjectImage& image) {
  if (!reporter.verbose) return;
  Host& host = reporter.host;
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
    if (!CopyArea(host, image, s.PointerToRelocations, std::uint64_t{count} * kRelocationSize,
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
    if (!CopyArea(host, image, s.PointerToLinenumbers,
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
