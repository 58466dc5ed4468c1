// ObjectImage: one object file, open and loaded, while its pass runs.
#ifndef TOLVAR_COFF_IMAGE_H_
#define TOLVAR_COFF_IMAGE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "coff/format.h"
#include "platform/host.h"

namespace tolvar::coff {

struct ObjectImage {
  std::string fileName;  // the bare name of the match: every message shows it
  std::string path;      // the name the file is opened, backed up and replaced by
  FileHandle objectFile = kNoFile;
  std::uint64_t fileSize = 0;  // bounds every count before anything is allocated for it
  // The whole file, read once by LoadTables: every later area is taken from here.
  std::vector<std::uint8_t> contents;

  FileHeader fileHeader;
  std::vector<std::uint8_t> optionalHeader;  // SizeOfOptionalHeader bytes, opaque
  std::vector<std::uint8_t> sectionTable;    // NumberOfSections records as read
  std::uint32_t sectionTableSize = 0;
  std::uint32_t symbolCount = 0;
  std::vector<std::uint8_t> symbols;  // symbolCount records, auxiliary records included
  bool hasStringTable = false;
  std::vector<std::uint8_t> stringTable;  // the whole table, size word first
  std::uint32_t stringTableSize = 0;

  std::size_t SectionCount() const { return sectionTable.size() / kSectionHeaderSize; }
  // The header of the section with 1-based number k, 1 <= k <= SectionCount().
  SectionHeader Section(std::size_t k) const {
    return SectionHeader::Read(sectionTable.data() + (k - 1) * kSectionHeaderSize);
  }
  // The size bytes at offset of the file, or nullptr when they reach past its end.
  const std::uint8_t* Bytes(std::uint64_t offset, std::uint64_t size) const {
    if (offset > contents.size() || size > contents.size() - offset) return nullptr;
    return contents.data() + offset;
  }
  const std::uint8_t* Symbol(std::uint32_t index) const {
    return symbols.data() + static_cast<std::size_t>(index) * kSymbolSize;
  }
  std::uint8_t* Symbol(std::uint32_t index) {
    return symbols.data() + static_cast<std::size_t>(index) * kSymbolSize;
  }
};

}  // namespace tolvar::coff

#endif  // TOLVAR_COFF_IMAGE_H_
