// The object decoder: validate the headers and tables of an object given as bytes and point at
// them.
#include "coff/loader.h"

#include <algorithm>

#include "platform/message.h"

namespace tolvar::coff {

LoadStatus DecodeHeaders(std::span<const std::uint8_t> bytes, ObjectImage* image) {
  image->bytes = bytes;
  const std::uint8_t* header = image->Bytes(0, kFileHeaderSize);
  if (header == nullptr) return LoadStatus::kNotValidObject;
  image->fileHeader = FileHeader::Read(header);
  if (image->fileHeader.Machine != kMachineI386) return LoadStatus::kNotI386;

  const std::uint16_t optionalSize = image->fileHeader.SizeOfOptionalHeader;
  if (optionalSize > kMaxOptionalHeaderSize) return LoadStatus::kOptionalHeaderTooLarge;
  if (optionalSize != 0) {
    const std::uint8_t* optional = image->Bytes(kFileHeaderSize, optionalSize);
    if (optional == nullptr) return LoadStatus::kOptionalHeaderUnreadable;
    image->optionalHeader = {optional, optionalSize};
  }
  return LoadStatus::kOk;
}

LoadStatus DecodeTables(ObjectImage* image) {
  const FileHeader& header = image->fileHeader;
  const std::uint64_t tableOffset = kFileHeaderSize + header.SizeOfOptionalHeader;
  const std::uint32_t tableSize =
      static_cast<std::uint32_t>(header.NumberOfSections) * kSectionHeaderSize;
  const std::uint8_t* table = image->Bytes(tableOffset, tableSize);
  if (tableSize == 0 || table == nullptr) return LoadStatus::kSectionTableUnreadable;
  image->sectionTable = {table, tableSize};
  image->sectionTableSize = tableSize;

  image->symbolCount = header.NumberOfSymbols;
  if (image->symbolCount == 0) return LoadStatus::kOk;

  const std::uint64_t symbolsOffset = header.PointerToSymbolTable;
  const std::uint64_t symbolsSize = std::uint64_t{image->symbolCount} * kSymbolSize;
  const std::uint8_t* symbols = image->Bytes(symbolsOffset, symbolsSize);
  if (symbols == nullptr) return LoadStatus::kSymbolTableUnreadable;
  image->symbols = {symbols, static_cast<std::size_t>(symbolsSize)};

  // Bytes that end before a whole size word hold no string table.
  const std::uint64_t stringTableOffset = symbolsOffset + symbolsSize;
  const std::uint8_t* sizeWord = image->Bytes(stringTableOffset, kStringTableSizeWord);
  if (sizeWord == nullptr) return LoadStatus::kOk;
  const std::uint32_t stringTableSize = Load32(sizeWord);
  // Resource converters write 0 for a table without strings: a size word that cannot even count
  // itself holds an empty table, kept as its 4 bytes.
  const std::uint32_t tableBytes = std::max(stringTableSize, kStringTableSizeWord);
  const std::uint8_t* strings = image->Bytes(stringTableOffset, tableBytes);
  if (strings == nullptr) return LoadStatus::kStringTableUnreadable;
  image->stringTable = {strings, tableBytes};
  image->stringTableSize = stringTableSize;
  image->hasStringTable = true;
  return LoadStatus::kOk;
}

void PrintLoadFailure(Host& host, const ObjectImage& image, LoadStatus status) {
  const char* name = image.fileName.c_str();
  switch (status) {
    case LoadStatus::kOk:
      return;
    case LoadStatus::kNotValidObject:
      PrintMessage(host, "%s is not a valid object module\n", name);
      return;
    case LoadStatus::kNotI386:
      PrintMessage(host, "%s is not a 386 COFF object module\n", name);
      return;
    case LoadStatus::kOptionalHeaderTooLarge:
      PrintMessage(host, "Size of optional Header too large [%u]\n",
                   unsigned{image.fileHeader.SizeOfOptionalHeader});
      return;
    case LoadStatus::kOptionalHeaderUnreadable:
      PrintMessage(host, "Error reading optional Header\n");
      return;
    case LoadStatus::kNoMemory:
      PrintMessage(host, "memory error\n");
      return;
    case LoadStatus::kSectionTableUnreadable:
      PrintMessage(host, "Couldn't read section table\n");
      return;
    case LoadStatus::kSymbolTableUnreadable:
      PrintMessage(host, "cannot read symbol table\n");
      return;
    case LoadStatus::kStringTableUnreadable:
      PrintMessage(host, "cannot read string table\n");
      return;
  }
}


}  // namespace tolvar::coff
