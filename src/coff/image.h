// ObjectImage: one object decoded from its bytes, while its pass runs.
#ifndef TOLVAR_COFF_IMAGE_H_
#define TOLVAR_COFF_IMAGE_H_

#include <cstdint>
#include <span>
#include <string>

#include "coff/format.h"

namespace tolvar::coff {

// Every offset in an image (the headers' pointers, the areas a listing or a rewrite takes)
// counts from the first byte of `bytes`, which may be a whole file or one member inside a larger
// one. The image does not own those bytes: whoever made them available keeps them for as long
// as the image is used. The tables too are views into those bytes: nothing writes to them (a
// rewrite makes its own section table and symbol records), so they are never copied.
struct ObjectImage {
  std::string fileName;                 // the name every message about the object shows
  std::span<const std::uint8_t> bytes;  // the object, first byte to last

  ObjectForm form;  // regular or big, decided by DecodeHeaders; every record is read through it
  FileHeader fileHeader;
  std::span<const std::uint8_t> optionalHeader;  // SizeOfOptionalHeader bytes, opaque
  std::span<const std::uint8_t> sectionTable;    // NumberOfSections records as read
  std::uint32_t symbolCount = 0;
  std::span<const std::uint8_t> symbols;  // symbolCount records, auxiliary records included
  bool hasStringTable = false;
  std::span<const std::uint8_t> stringTable;  // the whole table, size word first
  // The size word as read. Below 4 (as resource converters write an empty table) the table is
  // its 4 bytes alone.
  std::uint32_t stringTableSize = 0;

  std::uint64_t Size() const { return bytes.size(); }
  // Where the section table starts: behind the file header and the optional header.
  std::uint64_t SectionTableOffset() const {
    return form.FileHeaderSize() + std::uint64_t{fileHeader.SizeOfOptionalHeader};
  }
  std::size_t SectionCount() const { return sectionTable.size() / kSectionHeaderSize; }
  // The header of the section with 1-based number k, 1 <= k <= SectionCount().
  SectionHeader Section(std::size_t k) const {
    return SectionHeader::Read(sectionTable.data() + (k - 1) * kSectionHeaderSize);
  }
  // The size bytes at offset of the object, or nullptr when they reach past its end.
  const std::uint8_t* Bytes(std::uint64_t offset, std::uint64_t size) const {
    if (offset > bytes.size() || size > bytes.size() - offset) return nullptr;
    return bytes.data() + offset;
  }
  const std::uint8_t* Symbol(std::uint32_t index) const {
    return symbols.data() + static_cast<std::size_t>(index) * form.SymbolSize();
  }
};

}  // namespace tolvar::coff

#endif  // TOLVAR_COFF_IMAGE_H_
