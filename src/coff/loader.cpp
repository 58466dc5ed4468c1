// The object loader: open, validate, and read the headers and tables into an ObjectImage.
#include "coff/loader.h"

#include "cli/message.h"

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
  if (host.Seek(file, 0, SeekOrigin::kStart) != 0 || !ReadExactly(host, file, header, sizeof header)) {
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
  if (!host.Allocate(tableSize, &image->sectionTable)) return LoadStatus::kSectionTableMemory;
  image->sectionTableSize = tableSize;
  if (!ReadExactly(host, file, image->sectionTable.data(), tableSize)) {
    return LoadStatus::kSectionTableUnreadable;
  }

  image->symbolCount = header.NumberOfSymbols;
  if (image->symbolCount == 0) return LoadStatus::kOk;

  const std::uint64_t symbolsOffset = header.PointerToSymbolTable;
  const std::uint64_t symbolsSize = std::uint64_t{image->symbolCount} * kSymbolSize;
  if (!Fits(symbolsOffset, symbolsSize, image->fileSize)) return LoadStatus::kSymbolTableUnreadable;
  if (host.Seek(file, static_cast<std::int64_t>(symbolsOffset), SeekOrigin::kStart) !=
      static_cast<std::int64_t>(symbolsOffset)) {
    return LoadStatus::kSymbolTableUnreadable;
  }
  if (!host.Allocate(static_cast<std::size_t>(symbolsSize), &image->symbols)) {
    return LoadStatus::kSymbolTableMemory;
  }
  if (!ReadExactly(host, file, image->symbols.data(), image->symbols.size())) {
    return LoadStatus::kSymbolTableUnreadable;
  }

  // A file that ends before a whole size word has no string table. A read that fails although
  // the bytes are there is an error: treating it as "no table" would lose the table in a rewrite.
  std::uint8_t sizeWord[kStringTableSizeWord];
  const std::uint64_t stringsOffset = symbolsOffset + symbolsSize + kStringTableSizeWord;
  if (!ReadExactly(host, file, sizeWord, sizeof sizeWord)) {
    return stringsOffset > image->fileSize ? LoadStatus::kOk : LoadStatus::kStringTableUnreadable;
  }
  const std::uint32_t stringTableSize = Load32(sizeWord);
  if (stringTableSize < kStringTableSizeWord ||
      !Fits(stringsOffset, stringTableSize - kStringTableSizeWord, image->fileSize)) {
    return LoadStatus::kStringTableUnreadable;
  }
  if (!host.Allocate(stringTableSize, &image->stringTable)) return LoadStatus::kStringTableMemory;
  Store32(image->stringTable.data(), stringTableSize);
  if (!ReadExactly(host, file, image->stringTable.data() + kStringTableSizeWord,
                   stringTableSize - kStringTableSizeWord)) {
    image->stringTable.clear();
    return LoadStatus::kStringTableUnreadable;
  }
  image->stringTableSize = stringTableSize;
  image->hasStringTable = true;
  return LoadStatus::kOk;
}

bool LoadHeaders(Host& host, const Options& options, ObjectImage* image) {
  if (options.verbose) PrintMessage(host, "\nFile %s\n\n", image->fileName.c_str());
  image->objectFile = host.Open(image->path, options.rewrite ? OpenMode::kReadWriteDenyWrite
                                                             : OpenMode::kReadOnly);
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
  if (!Fits(offset, size, image.fileSize)) return false;
  if (!host.Allocate(static_cast<std::size_t>(size), buffer)) return false;
  if (size == 0) return true;
  if (host.Seek(image.objectFile, static_cast<std::int64_t>(offset), SeekOrigin::kStart) !=
      static_cast<std::int64_t>(offset)) {
    return false;
  }
  return ReadExactly(host, image.objectFile, buffer->data(), static_cast<std::size_t>(size));
}

std::uint32_t RelocationCount(Host& host, const ObjectImage& image, const SectionHeader& section) {
  if (!section.HasRelocationOverflow()) return section.NumberOfRelocations;
  std::vector<std::uint8_t> first;
  if (!ReadObjectArea(host, image, section.PointerToRelocations, kRelocationSize, &first)) {
    return section.NumberOfRelocations;
  }
  // A carrier below 0xFFFF cannot be meant as an overflow count; the stored count then stands.
  const std::uint32_t count = RelocationRecord::Read(first.data()).VirtualAddress;
  return count > kRelocationCountOverflow ? count : section.NumberOfRelocations;
}

}  // namespace tolvar::coff
