// The object loader: open, validate, and read the headers and tables into an ObjectImage.
#include "coff/loader.h"

#include <cstring>

#include "platform/message.h"

namespace tolvar::coff {
namespace {

// Reads exactly count bytes at the current position; a short read is a failure.
bool ReadExactly(Host& host, FileHandle file, void* buffer, std::size_t count) {
  return host.Read(file, buffer, count) == static_cast<std::int64_t>(count);
}

bool Fits(std::uint64_t offset, std::uint64_t size, std::uint64_t fileSize) {
  return offset <= fileSize && size <= fileSize - offset;
}

}  // namespace

LoadStatus ReadHeaders(Host& host, FileHandle file, ObjectImage* image) {
  const std::int64_t size = host.FileSize(file);
  if (size < 0) return LoadStatus::kNotValidObject;
  image->fileSize = static_cast<std::uint64_t>(size);

  std::uint8_t header[kFileHeaderSize];
  if (host.Seek(file, 0, SeekOrigin::kStart) != 0 ||
      !ReadExactly(host, file, header, sizeof header)) {
    return LoadStatus::kNotValidObject;
  }
  image->fileHeader = FileHeader::Read(header);
  if (image->fileHeader.Machine != kMachineI386) return LoadStatus::kNotI386;

  const std::uint16_t optionalSize = image->fileHeader.SizeOfOptionalHeader;
  if (optionalSize > kMaxOptionalHeaderSize) return LoadStatus::kOptionalHeaderTooLarge;
  if (optionalSize != 0) {
    image->optionalHeader.resize(optionalSize);
    if (!ReadExactly(host, file, image->optionalHeader.data(), optionalSize)) {
      return LoadStatus::kOptionalHeaderUnreadable;
    }
  }
  return LoadStatus::kOk;
}

LoadStatus ReadTables(Host& host, FileHandle file, ObjectImage* image) {
  const FileHeader& header = image->fileHeader;
  const std::uint64_t tableOffset = kFileHeaderSize + header.SizeOfOptionalHeader;
  const std::uint32_t tableSize =
      static_cast<std::uint32_t>(header.NumberOfSections) * kSectionHeaderSize;
  // A table that cannot be read in full is refused before its storage is taken.
  if (tableSize == 0 || !Fits(tableOffset, tableSize, image->fileSize)) {
    return LoadStatus::kSectionTableUnreadable;
  }
  // One read brings in the whole file; the tables and, later, every section's areas are taken
  // from that copy. Its size is the file's, so no count in the file can make it larger.
  if (!host.Allocate(static_cast<std::size_t>(image->fileSize), &image->contents)) {
    return LoadStatus::kSectionTableMemory;
  }
  if (host.Seek(file, 0, SeekOrigin::kStart) != 0 ||
      !ReadExactly(host, file, image->contents.data(), image->contents.size())) {
    image->contents.clear();
    return LoadStatus::kSectionTableUnreadable;
  }
  if (!host.Allocate(tableSize, &image->sectionTable)) return LoadStatus::kSectionTableMemory;
  std::memcpy(image->sectionTable.data(), image->Bytes(tableOffset, tableSize), tableSize);
  image->sectionTableSize = tableSize;

  image->symbolCount = header.NumberOfSymbols;
  if (image->symbolCount == 0) return LoadStatus::kOk;

  const std::uint64_t symbolsOffset = header.PointerToSymbolTable;
  const std::uint64_t symbolsSize = std::uint64_t{image->symbolCount} * kSymbolSize;
  const std::uint8_t* symbols = image->Bytes(symbolsOffset, symbolsSize);
  if (symbols == nullptr) return LoadStatus::kSymbolTableUnreadable;
  if (!host.Allocate(static_cast<std::size_t>(symbolsSize), &image->symbols)) {
    return LoadStatus::kSymbolTableMemory;
  }
  std::memcpy(image->symbols.data(), symbols, image->symbols.size());

  // A file that ends before a whole size word has no string table.
  const std::uint64_t stringTableOffset = symbolsOffset + symbolsSize;
  const std::uint8_t* sizeWord = image->Bytes(stringTableOffset, kStringTableSizeWord);
  if (sizeWord == nullptr) return LoadStatus::kOk;
  const std::uint32_t stringTableSize = Load32(sizeWord);
  const std::uint8_t* strings = image->Bytes(stringTableOffset, stringTableSize);
  if (stringTableSize < kStringTableSizeWord || strings == nullptr) {
    return LoadStatus::kStringTableUnreadable;
  }
  if (!host.Allocate(stringTableSize, &image->stringTable)) return LoadStatus::kStringTableMemory;
  std::memcpy(image->stringTable.data(), strings, stringTableSize);
  image->stringTableSize = stringTableSize;
  image->hasStringTable = true;
  return LoadStatus::kOk;
}

bool LoadHeaders(Host& host, const Options& options, ObjectImage* image) {
  if (options.verbose) PrintMessage(host, "\nFile %s\n\n", image->fileName.c_str());
  image->objectFile =
      host.Open(image->path, options.rewrite ? OpenMode::kReadWriteDenyWrite : OpenMode::kReadOnly);
  if (image->objectFile == kNoFile) {
    const std::uint32_t error = host.LastError();
    PrintMessage(host, "cannot open file %s [%X]\n", image->fileName.c_str(), error);
    if (error == ErrorCode::kAccessDenied) PrintMessage(host, "access denied\n");
    return false;
  }
  switch (ReadHeaders(host, image->objectFile, image)) {
    case LoadStatus::kOk:
      return true;
    case LoadStatus::kNotI386:
      PrintMessage(host, "%s is not a 386 COFF object module\n", image->fileName.c_str());
      return false;
    case LoadStatus::kOptionalHeaderTooLarge:
      PrintMessage(host, "Size of optional Header too large [%u]\n",
                   unsigned{image->fileHeader.SizeOfOptionalHeader});
      return false;
    case LoadStatus::kOptionalHeaderUnreadable:
      PrintMessage(host, "Error reading optional Header\n");
      return false;
    default:
      PrintMessage(host, "%s is not a valid object module\n", image->fileName.c_str());
      return false;
  }
}

bool LoadTables(Host& host, ObjectImage* image) {
  switch (ReadTables(host, image->objectFile, image)) {
    case LoadStatus::kOk:
      return true;
    case LoadStatus::kSectionTableMemory:
    case LoadStatus::kSymbolTableMemory:
    case LoadStatus::kStringTableMemory:
      PrintMessage(host, "memory error\n");
      return false;
    case LoadStatus::kSectionTableUnreadable:
      PrintMessage(host, "Couldn't read section table\n");
      return false;
    case LoadStatus::kSymbolTableUnreadable:
      PrintMessage(host, "cannot read symbol table\n");
      return false;
    default:
      PrintMessage(host, "cannot read string table\n");
      return false;
  }
}

bool ReadObjectArea(Host& host, const ObjectImage& image, std::uint64_t offset, std::uint64_t size,
                    std::vector<std::uint8_t>* buffer) {
  const std::uint8_t* bytes = image.Bytes(offset, size);
  if (bytes == nullptr || !host.Allocate(static_cast<std::size_t>(size), buffer)) return false;
  if (size != 0) std::memcpy(buffer->data(), bytes, static_cast<std::size_t>(size));
  return true;
}

std::uint32_t RelocationCount(const ObjectImage& image, const SectionHeader& section) {
  if (!section.HasRelocationOverflow()) return section.NumberOfRelocations;
  const std::uint8_t* first = image.Bytes(section.PointerToRelocations, kRelocationSize);
  if (first == nullptr) return section.NumberOfRelocations;
  // A carrier below 0xFFFF cannot be meant as an overflow count; the stored count then stands.
  const std::uint32_t count = RelocationRecord::Read(first).VirtualAddress;
  return count > kRelocationCountOverflow ? count : section.NumberOfRelocations;
}

}  // namespace tolvar::coff
