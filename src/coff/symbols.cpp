// The symbol listing and the string-table listing.
#include "coff/symbols.h"

#include <algorithm>
#include <cstring>

#include "platform/message.h"

namespace tolvar::coff {
namespace {

// Keeps a listing line's length within what the formatter can count.
constexpr std::uint32_t kLongestShownString = 0x7FFF0000;

}  // namespace

void ListSymbols(Host& host, const ObjectImage& image, const SymbolListing& listing) {
  PrintMessage(host, "\nsymbol table\n\n");
  const std::uint32_t longNameBase =
      image.fileHeader.PointerToSymbolTable + image.fileHeader.NumberOfSymbols * kSymbolSize;
  std::uint8_t pendingAux = 0;
  for (std::uint32_t index = 0; index < image.symbolCount; ++index) {
    if (pendingAux != 0) {
      --pendingAux;
      continue;
    }
    const std::uint8_t* record = image.Symbol(index);
    if (symbol::HasLongName(record)) {
      const std::uint32_t offset = symbol::NameOffset(record);
      PrintMessage(host, "%4u. long sym: offset=%5X [%8X] value=%8X section=%5d type=%4X\n", index,
                   offset, longNameBase + offset, symbol::Value(record),
                   int{symbol::SectionNumber(record)}, unsigned{symbol::Type(record)});
    } else {
      const int section = listing.shortDebugSAsAbsolute && IsDebugSName(record)
                              ? int{kSymAbsolute}
                              : int{symbol::SectionNumber(record)};
      PrintMessage(host, "%4u. short sym ['%-8.8s']: value=%8X, section=%5d, type=%4X\n", index,
                   reinterpret_cast<const char*>(record), symbol::Value(record), section,
                   unsigned{symbol::Type(record)});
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
