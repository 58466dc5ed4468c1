// The header, section-table, relocation and line-number listings.
#include "coff/listing.h"

#include <cstring>
#include <vector>

#include "coff/loader.h"
#include "platform/text_line.h"

namespace tolvar::coff {
namespace {

// Copies size bytes at offset of the object into *buffer, taken from the host's memory. False,
// with nothing allocated, when the area reaches past the end; false as well without memory.
bool CopyArea(Host& host, const ObjectImage& image, std::uint64_t offset, std::uint64_t size,
              std::vector<std::uint8_t>* buffer) {
  const std::uint8_t* bytes = image.Bytes(offset, size);
  if (bytes == nullptr || !host.Allocate(static_cast<std::size_t>(size), buffer).ok()) {
    return false;
  }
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
  TextLines lines(reporter.host);
  lines.Literal("\nsection table\n\n").EndLine();
  lines.Literal("      Name     FileOffs     Size    Flags Relocs RelOffs Lines LineOffs\n")
      .EndLine();
  lines.Literal("-----------------------------------------------------------------------\n")
      .EndLine();
  // "%4u. %-8.8s %8X %8X %8X %5u %8X %5u %8X\n"
  for (std::size_t k = 1; k <= image.SectionCount(); ++k) {
    const SectionHeader s = image.Section(k);
    lines.Unsigned(static_cast<std::uint32_t>(k), 4)
        .Literal(". ")
        .Field(reinterpret_cast<const char*>(s.Name.data()), s.Name.size(), 8, Align::kLeft)
        .Literal(" ")
        .Hex(s.PointerToRawData, 8)
        .Literal(" ")
        .Hex(s.SizeOfRawData, 8)
        .Literal(" ")
        .Hex(s.Characteristics, 8)
        .Literal(" ")
        .Unsigned(s.NumberOfRelocations, 5)
        .Literal(" ")
        .Hex(s.PointerToRelocations, 8)
        .Literal(" ")
        .Unsigned(s.NumberOfLinenumbers, 5)
        .Literal(" ")
        .Hex(s.PointerToLinenumbers, 8)
        .Literal("\n")
        .EndLine();
  }
}

void ListRelocations(Host& host, const ObjectImage& image) {
  TextLines lines(host);
  std::vector<std::uint8_t> records;
  for (std::size_t k = 1; k <= image.SectionCount(); ++k) {
    const SectionHeader s = image.Section(k);
    if (s.NumberOfRelocations == 0) continue;
    // "\nrelocations for section %u\n\n"
    lines.Literal("\nrelocations for section ")
        .Unsigned(static_cast<std::uint32_t>(k))
        .Literal("\n\n")
        .EndLine();
    const std::uint32_t count = RelocationCount(image, s);
    // One section's records at a time, in a buffer of their own: a section whose records
    // cannot be had keeps its heading and shows nothing more.
    if (!CopyArea(host, image, s.PointerToRelocations, std::uint64_t{count} * kRelocationSize,
                  &records)) {
      continue;
    }
    for (std::size_t i = 0; i < count; ++i) {
      const RelocationRecord r = RelocationRecord::Read(records.data() + i * kRelocationSize);
      // "reloc: VAddr=%8X, SymbolTabIdx=%6u, type=%X\n"
      lines.Literal("reloc: VAddr=")
          .Hex(r.VirtualAddress, 8)
          .Literal(", SymbolTabIdx=")
          .Unsigned(r.SymbolTableIndex, 6)
          .Literal(", type=")
          .Hex(r.Type)
          .Literal("\n")
          .EndLine();
    }
  }
}

void ListLineNumbers(Host& host, const ObjectImage& image) {
  TextLines lines(host);
  std::vector<std::uint8_t> records;
  for (std::size_t k = 1; k <= image.SectionCount(); ++k) {
    const SectionHeader s = image.Section(k);
    if (s.NumberOfLinenumbers == 0) continue;
    // "\nline numbers for section %u\n\n"
    lines.Literal("\nline numbers for section ")
        .Unsigned(static_cast<std::uint32_t>(k))
        .Literal("\n\n")
        .EndLine();
    if (!CopyArea(host, image, s.PointerToLinenumbers,
                  std::uint64_t{s.NumberOfLinenumbers} * kLineNumberSize, &records)) {
      continue;
    }
    for (std::size_t i = 0; i < s.NumberOfLinenumbers; ++i) {
      const LineNumberRecord r = LineNumberRecord::Read(records.data() + i * kLineNumberSize);
      // The first record of a section starts its first function, whatever its line number.
      if (i == 0) {
        // "symbol table index: %8u\n"
        lines.Literal("symbol table index: ")
            .Unsigned(r.SymbolTableIndexOrVirtualAddress, 8)
            .Literal("\n")
            .EndLine();
      } else {
        // "line=%8u, %5u\n"
        lines.Literal("line=")
            .Unsigned(r.SymbolTableIndexOrVirtualAddress, 8)
            .Literal(", ")
            .Unsigned(r.Linenumber, 5)
            .Literal("\n")
            .EndLine();
      }
    }
  }
}

}  // namespace tolvar::coff
