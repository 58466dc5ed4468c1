// The symbol walk with its -d renumbering, and the string-table listing.
#include "coff/symbols.h"

#include <algorithm>
#include <cstring>

#include "platform/message.h"

namespace tolvar::coff {
namespace {

constexpr std::uint16_t kStoredAbsolute = 0xFFFF;  // -1 as stored
// Keeps a listing line's length within what the formatter can count.
constexpr std::uint32_t kLongestShownString = 0x7FFF0000;

void Renumber(const SectionRenumbering& renumbering, std::uint8_t* record) {
  const std::uint16_t stored = symbol::RawSectionNumber(record);
  if (!renumbering.NamesSection(stored)) return;
  const std::uint16_t renumbered = renumbering.newNumber[stored];
  symbol::SetRawSectionNumber(record, renumbered == 0 ? kStoredAbsolute : renumbered);
}

// A section definition (static, with an auxiliary record, in a section) whose COMDAT selection
// is associative names its parent section in the auxiliary record.
void RenumberAssociation(const SectionRenumbering& renumbering, std::uint16_t storedSection,
                         const std::uint8_t* record, std::uint8_t* aux) {
  if (symbol::StorageClass(record) != kSymClassStatic || symbol::NumberOfAuxSymbols(record) == 0 ||
      !renumbering.NamesSection(storedSection) || aux[kAuxSelectionOffset] != kComdatAssociative) {
    return;
  }
  const std::uint16_t parent = Load16(aux + kAuxSectionNumberOffset);
  if (!renumbering.NamesSection(parent) || renumbering.newNumber[parent] == 0) return;
  Store16(aux + kAuxSectionNumberOffset, renumbering.newNumber[parent]);
}

}  // namespace

void ProcessSymbols(Host& host, const Options& options, const SectionRenumbering* renumbering,
                    ObjectImage* image) {
  if (options.verbose) PrintMessage(host, "\nsymbol table\n\n");
  const bool renumber = options.dropDebugS && renumbering != nullptr;
  const std::uint32_t longNameBase =
      image->fileHeader.PointerToSymbolTable + image->fileHeader.NumberOfSymbols * 18u;
  std::uint8_t pendingAux = 0;
  for (std::uint32_t index = 0; index < image->symbolCount; ++index) {
    if (pendingAux != 0) {
      --pendingAux;
      continue;
    }
    std::uint8_t* record = image->Symbol(index);
    const std::uint16_t storedSection = symbol::RawSectionNumber(record);
    if (symbol::HasLongName(record)) {
      if (options.verbose) {
        const std::uint32_t offset = symbol::NameOffset(record);
        PrintMessage(host, "%4u. long sym: offset=%5X [%8X] value=%8X section=%5d type=%4X\n",
                     index, offset, longNameBase + offset, symbol::Value(record),
                     int{symbol::SectionNumber(record)}, unsigned{symbol::Type(record)});
      }
    } else {
      if (options.dropDebugS && IsDebugSName(record)) {
        symbol::SetRawSectionNumber(record, kStoredAbsolute);
      }
      if (options.verbose) {
        PrintMessage(host, "%4u. short sym ['%-8.8s']: value=%8X, section=%5d, type=%4X\n", index,
                     reinterpret_cast<const char*>(record), symbol::Value(record),
                     int{symbol::SectionNumber(record)}, unsigned{symbol::Type(record)});
      }
    }
    if (renumber) {
      Renumber(*renumbering, record);
      if (index + 1 < image->symbolCount) {
        RenumberAssociation(*renumbering, storedSection, record, image->Symbol(index + 1));
      }
    }
    pendingAux = symbol::NumberOfAuxSymbols(record);
  }
}

void ListStringTable(Host& host, const ObjectImage& image) {
  if (!image.hasStringTable || image.stringTableSize <= kStringTableSizeWord) return;
  PrintMessage(host, "\nstring table\n\n");
  const char* table = reinterpret_cast<const char*>(image.stringTable.data());
  std::uint32_t offset = kStringTableSizeWord;
  std::uint32_t remaining = image.stringTableSize - kStringTableSizeWord;
  while (remaining != 0) {
    // A last string without its NUL is shown as far as the table goes.
    const void* nul = std::memchr(table + offset, '\0', remaining);
    const std::uint32_t length =
        nul ? static_cast<std::uint32_t>(static_cast<const char*>(nul) - (table + offset))
            : remaining;
    const int shown = static_cast<int>(std::min<std::uint32_t>(length, kLongestShownString));
    PrintMessage(host, "offs %8X: %.*s\n", offset, shown, table + offset);
    const std::uint32_t step = length + 1;
    if (step > remaining) break;
    offset += step;
    remaining -= step;
  }
}

}  // namespace tolvar::coff
