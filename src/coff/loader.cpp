// The object decoder: validate the headers and tables of an object given as bytes and point at
// them.
#include "coff/loader.h"

#include <algorithm>

#include "coff/anonymous.h"

namespace tolvar::coff {

LoadStatus DecodeHeaders(std::span<const std::uint8_t> bytes, ObjectImage* image) {
  image->bytes = bytes;
  switch (AnonymousFormOf(bytes)) {
    case AnonymousForm::kNone:
      image->form = kRegularForm;
      break;
    case AnonymousForm::kBigObject:
      image->form = kBigForm;
      break;
    case AnonymousForm::kImportRecord:
      return LoadStatus::kImportRecord;
    case AnonymousForm::kOther:
      return LoadStatus::kOtherAnonymous;
  }
  const std::uint8_t* header = image->Bytes(0, image->form.FileHeaderSize());
  if (header == nullptr) return LoadStatus::kNotValidObject;
  image->fileHeader = image->form.ReadFileHeader(header);
  if (image->fileHeader.Machine != kMachineI386) return LoadStatus::kNotI386;

  // Only the regular form has an optional header: the big form's size reads as 0.
  const std::uint16_t optionalSize = image->fileHeader.SizeOfOptionalHeader;
  if (optionalSize > kMaxOptionalHeaderSize) return LoadStatus::kOptionalHeaderTooLarge;
  if (optionalSize != 0) {
    const std::uint8_t* optional = image->Bytes(image->form.FileHeaderSize(), optionalSize);
    if (optional == nullptr) return LoadStatus::kOptionalHeaderUnreadable;
    image->optionalHeader = {optional, optionalSize};
  }
  return LoadStatus::kOk;
}

LoadStatus DecodeTables(ObjectImage* image) {
  const FileHeader& header = image->fileHeader;
  // A big form's 32-bit count can claim more than 4 GiB of headers: the product is 64-bit.
  const std::uint64_t tableSize = std::uint64_t{header.NumberOfSections} * kSectionHeaderSize;
  const std::uint8_t* table = image->Bytes(image->SectionTableOffset(), tableSize);
  if (tableSize == 0 || table == nullptr) return LoadStatus::kSectionTableUnreadable;
  image->sectionTable = {table, static_cast<std::size_t>(tableSize)};

  image->symbolCount = header.NumberOfSymbols;
  if (image->symbolCount == 0) return LoadStatus::kOk;

  const std::uint64_t symbolsOffset = header.PointerToSymbolTable;
  const std::uint64_t symbolsSize = std::uint64_t{image->symbolCount} * image->form.SymbolSize();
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

}  // namespace tolvar::coff
