// The temporary object writer: creation, the front-to-back write, the header correction.
#include "rewrite/writer.h"

#include "platform/message.h"
#include "coff/format.h"
#include "coff/loader.h"

namespace tolvar::rewrite {
namespace {

using coff::kSectionHeaderSize;
using coff::kSymbolSize;

// Append keeps at most this much pending: one mebibyte, 1,048,576 bytes.
constexpr std::size_t kWriteChunk = 1 << 20;

// The result is compared as a signed number, so a negative one counts as a warning just as a short
// one does. The caller isn't told; the count alone later makes ReplaceOriginal keep the original.
void WriteThrough(Host& host, TemporaryObject* temp, const std::uint8_t* data, std::size_t size) {
  // Flushing an empty buffer makes no host call and so can't add a warning.
  if (size == 0) return;
  if (host.Write(temp->tempFile, data, size) != static_cast<std::int64_t>(size)) {
    ++temp->warningCount;
  }
}

// position grows before anything is written and whatever the write gives, so later offsets still
// follow the layout after a failed write.
void Append(Host& host, TemporaryObject* temp, const std::uint8_t* data, std::size_t size) {
  temp->position += size;
  // With 1,000,000 bytes pending and 100,000 more coming, the sum passes the limit: the pending
  // bytes go out first and the new ones start an empty buffer. A piece as large as the limit skips
  // the buffer, but only after this flush, which keeps the file in order.
  if (temp->pending.size() + size > kWriteChunk) {
    FlushPending(host, temp);
    if (size >= kWriteChunk) {
      WriteThrough(host, temp, data, size);
      return;
    }
  }
  temp->pending.insert(temp->pending.end(), data, data + size);
}

// The first symbol that a kept section's relocations refer to and that lies in a removed section
// (or is a .debug$S record, which becomes absolute): such an object cannot be rewritten safely.
// The count carrier of an overflowed table is no relocation and is passed over.
std::optional<std::uint32_t> FirstRemovedTarget(const coff::ObjectImage& image,
                                                const RemovalPlan& plan, const KeptSection& section,
                                                const std::uint8_t* relocations, std::size_t size) {
  const bool overflowed = section.relocationCount > coff::kRelocationCountOverflow;
  // The bound leaves out an incomplete record at the end, so each read stays inside the size bytes
  // the caller fetched.
  for (std::size_t at = overflowed ? coff::kRelocationSize : 0; at + coff::kRelocationSize <= size;
       at += coff::kRelocationSize) {
    const std::uint32_t index = coff::RelocationRecord::Read(relocations + at).SymbolTableIndex;
    // Symbol needs an index inside the table. An index past it names no removed section, so it is
    // passed over.
    if (index >= image.symbolCount) continue;
    const std::uint8_t* symbol = image.Symbol(index);
    // The name is looked at as text only when it is short: a long name's field holds an offset
    // into the string table instead.
    if (plan.renumbering.IsRemoved(coff::symbol::RawSectionNumber(symbol)) ||
        (!coff::symbol::HasLongName(symbol) && coff::IsDebugSName(symbol))) {
      return index;
    }
  }
  return std::nullopt;
}

// Walks the symbol table for section definitions whose COMDAT selection ties a kept section to a
// removed one. The records must still carry their old section numbers here, because the
// renumbering is asked by old number; renumbering them has to come later.
void CheckAssociations(Host& host, const coff::ObjectImage& image, const RemovalPlan& plan,
                       TemporaryObject* temp) {
  const coff::SectionRenumbering& numbers = plan.renumbering;
  for (std::uint32_t index = 0; index < image.symbolCount;) {
    const std::uint8_t* record = image.Symbol(index);
    const std::uint8_t auxCount = coff::symbol::NumberOfAuxSymbols(record);
    const std::uint16_t section = coff::symbol::RawSectionNumber(record);
    // The bound on index + 1 keeps the auxiliary read inside the table even when the last symbol
    // claims auxiliary records it does not have.
    if (auxCount != 0 && index + 1 < image.symbolCount &&
        coff::symbol::StorageClass(record) == coff::kSymClassStatic &&
        numbers.NamesSection(section) && !numbers.IsRemoved(section)) {
      const std::uint8_t* aux = image.Symbol(index + 1);
      const std::uint16_t parent = coff::Load16(aux + coff::kAuxSectionNumberOffset);
      // The parent number means something only for an associative selection, so both tests are
      // needed before it counts.
      if (aux[coff::kAuxSelectionOffset] == coff::kComdatAssociative && numbers.IsRemoved(parent)) {
        PrintMessage(host, "associative section %u refers to removed section %u\n",
                     unsigned{section}, unsigned{parent});
        ++temp->warningCount;
      }
    }
    // Auxiliary records have no symbol layout and must be stepped over: a symbol at 4 with two of
    // them leads to 7.
    index += 1u + auxCount;
  }
}

}  // namespace

// position stays as it is, since Append has already counted these bytes. They are dropped even
// when the write fell short, so no later flush sends them again.
void FlushPending(Host& host, TemporaryObject* temp) {
  WriteThrough(host, temp, temp->pending.data(), temp->pending.size());
  temp->pending.clear();
}

bool CreateTemporaryFile(Host& host, const coff::ObjectImage& image, TemporaryObject* temp) {
  std::string fullPath;
  std::size_t fileNameStart = 0;
  if (!host.FullPath(image.path, &fullPath, &fileNameStart)) {
    PrintMessage(host, "GetFullPathName(%s) failed [%X]\n", image.fileName.c_str(),
                 host.LastError());
    return false;
  }
  // The file goes beside the object, so that ReplaceOriginal can put it in place with a rename.
  const std::string directory = fullPath.substr(0, fileNameStart);
  temp->tempFile = host.CreateTemporaryFile(directory, "~", &temp->tempName);
  if (temp->tempFile == kNoFile) {
    PrintMessage(host, "Couldn't create temporary file %s [%X]\n", temp->tempName.c_str(),
                 host.LastError());
    return false;
  }
  return true;
}

// The section table goes out before the contents it points at, so its offsets hold only while the
// areas follow in the order the plan laid them out. Moving or adding an Append here shifts
// everything behind it.
void WriteHeadersAndSections(Host& host, const Options& options, const coff::ObjectImage& image,
                             const RemovalPlan& plan, TemporaryObject* temp) {
  // The new object is to be used as the old one was.
  if (!host.CopyPermissions(image.objectFile, temp->tempFile)) ++temp->warningCount;
  // Such objects are not copied at all: overlapping areas could make the copy far larger than
  // the object, and an object without sections is refused by every reader.
  const char* refusal = plan.overlapping            ? "section areas overlap\n"
                        : plan.tooLarge             ? "object too large to rewrite\n"
                        : plan.newSectionCount == 0 ? "no section would remain\n"
                                                    : nullptr;
  if (refusal != nullptr) {
    PrintMessage(host, "%s", refusal);
    ++temp->warningCount;
    return;
  }

  if (options.verbose) PrintMessage(host, "writing file header to temporary file...\n");
  std::uint8_t header[coff::kFileHeaderSize];
  // The counts and the symbol table pointer are still the old ones. They hold the place until
  // CorrectHeader, because the position of the symbols is known only after WriteSymbolRecords.
  image.fileHeader.Write(header);
  Append(host, temp, header, sizeof header);
  if (!image.optionalHeader.empty()) {
    if (options.verbose) PrintMessage(host, "writing PE optional header to temporary file...\n");
    Append(host, temp, image.optionalHeader.data(), image.optionalHeader.size());
  }
  if (options.verbose) PrintMessage(host, "writing section table to temporary file...\n");
  Append(host, temp, plan.newSectionTable.data(),
         std::size_t{plan.newSectionCount} * kSectionHeaderSize);

  if (options.verbose) PrintMessage(host, "writing section content to temporary file...\n");
  for (const KeptSection& section : plan.keptSections) {
    std::optional<std::uint32_t> removedTarget;
    // Raw data, relocations and line numbers follow one another for each section; an empty area
    // takes no space and is not looked up.
    for (const Area* area : {&section.rawData, &section.relocations, &section.lineNumbers}) {
      if (area->size == 0) continue;
      const std::uint8_t* bytes = image.Bytes(area->source, area->size);
      if (bytes == nullptr) {
        PrintMessage(host, "section table read error\n");
        ++temp->warningCount;
        // The rest of this section is left out, which shifts the sections behind it. The warning
        // keeps such a file from replacing the object.
        break;
      }
      // The relocations are examined here because their bytes have just been found to lie inside
      // the object.
      if (area == &section.relocations) {
        removedTarget = FirstRemovedTarget(image, plan, section, bytes, area->size);
      }
      Append(host, temp, bytes, area->size);
    }
    // At most one line per section is printed, since the search stops at its first hit.
    if (removedTarget) {
      PrintMessage(host, "relocation in section %u refers to symbol %u of a removed section\n",
                   unsigned{section.oldIndex}, *removedTarget);
      ++temp->warningCount;
    }
  }
  CheckAssociations(host, image, plan, temp);
  if (options.verbose) PrintMessage(host, "section content written to temporary file\n");
}

void WriteSymbolRecords(Host& host, const Options& options, const coff::ObjectImage& image,
                        TemporaryObject* temp) {
  if (options.verbose) PrintMessage(host, "writing symbols to temporary file...\n");
  // At position 1001 one zero byte is added and the records start at 1002.
  if (temp->position % 2 != 0) {
    const std::uint8_t zero = 0;
    Append(host, temp, &zero, 1);
  }
  // The test comes after the pad, which can itself push the position over the limit, and before
  // the position is narrowed to 32 bits.
  if (temp->position > coff::kLargestOffset) {
    PrintMessage(host, "object too large to rewrite\n");
    ++temp->warningCount;
  }
  // position includes the bytes still pending, so no flush is needed to know where the records
  // will stand.
  temp->symbolTablePosition = static_cast<std::uint32_t>(temp->position);
  Append(host, temp, image.symbols.data(), image.symbols.size());
}

void WriteStringTable(Host& host, const Options& options, const coff::ObjectImage& image,
                      TemporaryObject* temp) {
  if (!image.hasStringTable) return;
  if (options.verbose) {
    PrintMessage(host, "writing string table [%X] to temporary file...\n", image.stringTableSize);
  }
  // No pad may come between: a reader finds the string table directly behind the last symbol
  // record.
  Append(host, temp, image.stringTable.data(), image.stringTable.size());
}

// Has to be the last step of the writing. It leaves the file position near the start, so anything
// appended afterwards would overwrite the new object.
void CorrectHeader(Host& host, const coff::ObjectImage& image, const RemovalPlan& plan,
                   TemporaryObject* temp) {
  // The header may still be only in memory; without this flush the read below could find an empty
  // file.
  FlushPending(host, temp);
  std::uint8_t bytes[coff::kFileHeaderSize];
  if (host.Seek(temp->tempFile, 0, SeekOrigin::kStart) != 0 ||
      host.Read(temp->tempFile, bytes, sizeof bytes) != static_cast<std::int64_t>(sizeof bytes)) {
    ++temp->warningCount;
    return;
  }
  coff::FileHeader header = coff::FileHeader::Read(bytes);
  // Without symbol records the new object has no symbol table to point at.
  const std::uint32_t symbolTable = temp->symbolTablePosition.value_or(0);
  // When nothing differs, the second write is saved.
  if (header.NumberOfSections == plan.newSectionCount &&
      header.PointerToSymbolTable == symbolTable && header.NumberOfSymbols == image.symbolCount) {
    return;
  }
  header.NumberOfSections = plan.newSectionCount;
  header.PointerToSymbolTable = symbolTable;
  header.NumberOfSymbols = image.symbolCount;
  header.Write(bytes);
  // The read moved the file position behind the header. Without seeking back, the corrected header
  // would land on the bytes that follow it.
  if (host.Seek(temp->tempFile, 0, SeekOrigin::kStart) != 0) {
    ++temp->warningCount;
    return;
  }
  WriteThrough(host, temp, bytes, sizeof bytes);
}

}  // namespace tolvar::rewrite
