// The symbol listing and the string-table listing.
#include "coff/symbols.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/text_line.h"

namespace tolvar::coff {
namespace {

// The longest string a line shows, as the message formatter has always cut them.
constexpr std::uint32_t kLongestShownString = 0x7FFF0000;

}  // namespace

void ListSymbols(Host& host, const ObjectImage& image, const SymbolListing& listing) {
  TextLines lines(host);
  lines.Literal("\nsymbol table\n\n").EndLine();
  const ObjectForm form = image.form;
  // Modulo 2^32, as the 32-bit fields it is made of.
  const std::uint32_t longNameBase =
      image.fileHeader.PointerToSymbolTable + image.fileHeader.NumberOfSymbols * form.SymbolSize();
  std::uint8_t pendingAux = 0;
  for (std::uint32_t index = 0; index < image.symbolCount; ++index) {
    if (pendingAux != 0) {
      --pendingAux;
      continue;
    }
    const std::uint8_t* record = image.Symbol(index);
    if (symbol::HasLongName(record)) {
      const std::uint32_t offset = symbol::NameOffset(record);
      // "%4u. long sym: offset=%5X [%8X] value=%8X section=%5d type=%4X\n"
      lines.Unsigned(index, 4)
          .Literal(". long sym: offset=")
          .Hex(offset, 5)
          .Literal(" [")
          .Hex(longNameBase + offset, 8)
          .Literal("] value=")
          .Hex(symbol::Value(record), 8)
          .Literal(" section=")
          .Signed(form.SectionNumber(record), 5)
          .Literal(" type=")
          .Hex(form.Type(record), 4)
          .Literal("\n")
          .EndLine();
    } else {
      const std::int32_t section =
          listing.shortDebugSAsAbsolute && symbol::IsShortDebugSName(record)
              ? std::int32_t{kSymAbsolute}
              : form.SectionNumber(record);
      // "%4u. short sym ['%-8.8s']: value=%8X, section=%5d, type=%4X\n"
      lines.Unsigned(index, 4)
          .Literal(". short sym ['")
          .Field(reinterpret_cast<const char*>(record), 8, 8, Align::kLeft)
          .Literal("']: value=")
          .Hex(symbol::Value(record), 8)
          .Literal(", section=")
          .Signed(section, 5)
          .Literal(", type=")
          .Hex(form.Type(record), 4)
          .Literal("\n")
          .EndLine();
    }
    pendingAux = form.NumberOfAuxSymbols(record);
  }
}

void ListStringTable(Host& host, const ObjectImage& image) {
  if (!image.hasStringTable || image.stringTableSize <= kStringTableSizeWord) return;
  TextLines lines(host);
  lines.Literal("\nstring table\n\n").EndLine();
  const char* table = reinterpret_cast<const char*>(image.stringTable.data());
  std::uint32_t offset = kStringTableSizeWord;
  std::uint32_t remaining = image.stringTableSize - kStringTableSizeWord;
  while (remaining != 0) {
    // A last string without its NUL is shown as far as the table goes.
    const void* nul = std::memchr(table + offset, '\0', remaining);
    const std::uint32_t length =
        nul ? static_cast<std::uint32_t>(static_cast<const char*>(nul) - (table + offset))
            : remaining;
    const std::uint32_t shown = std::min<std::uint32_t>(length, kLongestShownString);
    // "offs %8X: %.*s\n"
    lines.Literal("offs ")
        .Hex(offset, 8)
        .Literal(": ")
        .Text(std::string_view(table + offset, shown))
        .Literal("\n")
        .EndLine();
    const std::uint32_t step = length + 1;
    if (step > remaining) break;
    offset += step;
    remaining -= step;
  }
}

}  // namespace tolvar::coff
