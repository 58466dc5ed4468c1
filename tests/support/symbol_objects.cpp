/*
 * Builds COFF objects in memory, in the regular or the big form, by a chain of ObjectBuilder calls
 * that Build() ends. MakeSection and MakeSymbol fill the structs the chain takes, and ImageOf
 * reads form and header back out of the finished bytes. A record's index follows from the order of
 * the calls, aux records included, so a call added or moved shifts the later indexes and with them
 * kRenumberingPrimaries.
 */
#include "support/symbol_objects.h"

#include <algorithm>
#include <span>
#include <utility>

#include "coff/format.h"

namespace tolvar::test {

TestSection MakeSection(const std::string& name, Bytes data) {
  TestSection section;
  section.name = name;
  section.data = std::move(data);
  return section;
}

TestSymbol MakeSymbol(const std::string& name, std::int32_t sectionNumber, std::uint32_t value,
                      std::uint16_t type, std::vector<Bytes> aux) {
  TestSymbol symbol;
  symbol.name = name;
  symbol.sectionNumber = sectionNumber;
  symbol.value = value;
  symbol.type = type;
  symbol.aux = std::move(aux);
  return symbol;
}

coff::ObjectImage ImageOf(const Bytes& object) {
  coff::ObjectImage image;
  image.fileName = "t.obj";
  image.form = FormOf(object);
  image.fileHeader = HeaderOf(object);
  // The count includes aux records: RenumberingObject has 12 primary records but 18 in all.
  // subspan checks no bounds, so the header's offset and count must fit object.
  image.symbolCount = image.fileHeader.NumberOfSymbols;
  const std::size_t begin = image.fileHeader.PointerToSymbolTable;
  image.symbols = std::span<const std::uint8_t>(object).subspan(
      begin, std::size_t{image.symbolCount} * image.form.SymbolSize());
  return image;
}

Bytes RenumberingObject(bool big) {
  // In the big form the section number is 32 bits wide; the zero fill supplies its upper half, so
  // one 16-bit store of 3 serves both forms. A walk that failed to skip aux records would take
  // this one for a symbol.
  Bytes lookalike(big ? coff::kBigSymbolSize : coff::kSymbolSize, 0);
  std::copy(coff::kDebugSName.begin(), coff::kDebugSName.end(), lookalike.begin());
  coff::Store16(lookalike.data() + coff::symbol::kSectionNumberOffset, 3);
  return ObjectBuilder()
      .Form(big ? coff::kBigForm : coff::kRegularForm)
      .Section(MakeSection(".text"))
      .Section(MakeSection(".debug$S"))
      .Section(MakeSection(".data"))
      .Section(MakeSection(".text$x"))
      .Section(MakeSection(".text$mn"))
      .SectionSymbol(".text", 1)                                        // 0
      .SectionSymbol(".debug$S", 2)                                     // 2
      .SectionSymbol(".data", 3)                                        // 4
      .Symbol(MakeSymbol("_a_long_function_name", 4))                   // 6
      .Symbol(MakeSymbol("_inremov", 2))                                // 7
      .Symbol(MakeSymbol("_undef", coff::kSymUndefined))                // 8
      .Symbol(MakeSymbol("_abs", coff::kSymAbsolute))                   // 9
      .Symbol(MakeSymbol("_dbg", coff::kSymDebug))                      // 10
      .SectionSymbol(".text$mn", 5, coff::kComdatAssociative, 3)        // 11
      .SectionSymbol(".text$x", 4, 2, 3)                                // 13, selection any
      .Symbol(MakeSymbol(".file", coff::kSymDebug, 0, 0, {lookalike}))  // 15
      .Symbol(MakeSymbol("_high", 0x8000))                              // 17
      .Build();
}

Bytes LargeSectionNumbersObject(bool big, std::int32_t far, std::int32_t last) {
  // far + 1 is used as a number too, so a regular object takes far up to 0xFEFE. With far 0x12345
  // in a big object, the parent splits into Number 0x2345 and HighNumber 1.
  return ObjectBuilder()
      .Form(big ? coff::kBigForm : coff::kRegularForm)
      .Section(MakeSection(".text"))
      .Symbol(MakeSymbol("_far", far))    // 0
      .Symbol(MakeSymbol("_last", last))  // 1
      .SectionSymbol(".text$mn", far + 1, coff::kComdatAssociative,
                     static_cast<std::uint32_t>(far))  // 2
      .Symbol(MakeSymbol("_low", 4))                   // 4
      .Symbol(MakeSymbol("_abs", coff::kSymAbsolute))  // 5
      .Symbol(MakeSymbol("_dbg", coff::kSymDebug))     // 6
      .Build();
}

}  // namespace tolvar::test
