/*
 * Lays out a COFF object in one growing buffer and offers helpers that find, read and patch
 * records in the result. Build reserves the file header and section table as zeros, appends
 * section contents, symbols and strings behind them, and fills in each header once the offsets it
 * holds are known. The helpers work out the form from the bytes themselves, so tests can use them
 * on either form without keeping the builder.
 */
#include "support/object_builder.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tolvar::test {

using coff::Load16;
using coff::Load32;

// The record's size and the way the associated number is stored come from form_ at the time of
// this call, so Form or BigForm must be called earlier in the chain. The symbol takes two table
// indexes, one for itself and one for the auxiliary record.
ObjectBuilder& ObjectBuilder::SectionSymbol(const std::string& name, std::int32_t number,
                                            std::uint8_t selection, std::uint32_t associated) {
  Bytes aux(form_.SymbolSize(), 0);
  form_.SetAssociatedSection(aux.data(), associated);
  aux[coff::kAuxSelectionOffset] = selection;
  TestSymbol symbol;
  symbol.name = name;
  symbol.sectionNumber = number;
  symbol.storageClass = coff::kSymClassStatic;
  symbol.aux.push_back(aux);
  return Symbol(symbol);
}

Bytes ObjectBuilder::Build() const {
  Bytes out(form_.FileHeaderSize(), 0);
  out.insert(out.end(), optionalHeader_.begin(), optionalHeader_.end());
  // Kept as an offset, not a pointer, because the appends below may reallocate the buffer.
  const std::size_t tableOffset = out.size();
  out.resize(out.size() + sections_.size() * coff::kSectionHeaderSize, 0);

  for (std::size_t i = 0; i < sections_.size(); ++i) {
    const TestSection& s = sections_[i];
    coff::SectionHeader h;
    std::memcpy(h.Name.data(), s.name.data(), std::min<std::size_t>(8, s.name.size()));
    h.Characteristics = s.characteristics;
    // A bssSize that is set, even to 0, wins over data, which is then not written.
    if (s.bssSize) {
      h.SizeOfRawData = *s.bssSize;
    } else if (!s.data.empty()) {
      h.SizeOfRawData = static_cast<std::uint32_t>(s.data.size());
      h.PointerToRawData = static_cast<std::uint32_t>(out.size());
      out.insert(out.end(), s.data.begin(), s.data.end());
    }
    if (!s.relocations.empty()) {
      h.NumberOfRelocations = static_cast<std::uint16_t>(s.relocations.size());
      h.PointerToRelocations = static_cast<std::uint32_t>(out.size());
      for (const TestRelocation& r : s.relocations) {
        std::uint8_t record[coff::kRelocationSize];
        coff::RelocationRecord{r.virtualAddress, r.symbolTableIndex, r.type}.Write(record);
        out.insert(out.end(), record, record + sizeof record);
      }
    }
    if (!s.lineNumbers.empty()) {
      h.NumberOfLinenumbers = static_cast<std::uint16_t>(s.lineNumbers.size());
      h.PointerToLinenumbers = static_cast<std::uint32_t>(out.size());
      for (const TestLineNumber& l : s.lineNumbers) {
        std::uint8_t record[coff::kLineNumberSize];
        coff::LineNumberRecord{l.symbolOrAddress, l.line}.Write(record);
        out.insert(out.end(), record, record + sizeof record);
      }
    }
    // Written last, when the offsets of the section's data, relocations and line numbers are
    // known.
    h.Write(out.data() + tableOffset + i * coff::kSectionHeaderSize);
  }

  // The first four bytes hold the table's size, and name offsets count from there too. So the
  // first long name is at 4, and after _mainCRTStartup (15 characters and a NUL) the next is at
  // 20.
  Bytes strings(4, 0);
  std::uint32_t symbolCount = 0;
  const std::size_t symbolOffset = out.size();
  const std::size_t recordSize = form_.SymbolSize();
  // The section number starts at 12 and takes 2 bytes in the regular form but 4 in the big one,
  // which moves the fields behind it by two.
  const std::size_t typeOffset = form_.big ? 16 : 14;
  for (const TestSymbol& s : symbols_) {
    Bytes record(recordSize, 0);
    // A name of exactly 8 bytes fills the field and has no NUL.
    if (s.name.size() <= 8) {
      std::memcpy(record.data(), s.name.data(), s.name.size());
    } else {
      // The first four bytes stay 0, which marks the name as an offset into the string table.
      coff::Store32(record.data() + 4, static_cast<std::uint32_t>(strings.size()));
      strings.insert(strings.end(), s.name.begin(), s.name.end());
      strings.push_back(0);
    }
    coff::Store32(record.data() + 8, s.value);
    form_.SetSectionNumber(record.data(), s.sectionNumber);
    coff::Store16(record.data() + typeOffset, s.type);
    record[typeOffset + 2] = s.storageClass;
    record[typeOffset + 3] = static_cast<std::uint8_t>(s.aux.size());
    out.insert(out.end(), record.begin(), record.end());
    for (const Bytes& aux : s.aux) {
      Bytes padded = aux;
      padded.resize(recordSize, 0);
      out.insert(out.end(), padded.begin(), padded.end());
    }
    // Auxiliary records count as symbols, so a section symbol adds 2.
    symbolCount += 1 + static_cast<std::uint32_t>(s.aux.size());
  }
  for (const std::string& text : extraStrings_) {
    strings.insert(strings.end(), text.begin(), text.end());
    strings.push_back(0);
  }
  // The size includes these four bytes, so a table without strings says 4.
  coff::Store32(strings.data(), static_cast<std::uint32_t>(strings.size()));
  if (stringTable_) out.insert(out.end(), strings.begin(), strings.end());

  const auto sectionCount = static_cast<std::uint32_t>(sections_.size());
  const std::uint32_t symbolTable = symbolCount == 0 ? 0 : static_cast<std::uint32_t>(symbolOffset);
  if (form_.big) {
    std::uint8_t* header = out.data();
    coff::Store16(header + 2, 0xFFFF);  // Sig1 0, Sig2 0xFFFF
    coff::Store16(header + 4, coff::kBigObjectMinVersion);
    coff::Store16(header + 6, machine_);
    coff::Store32(header + 8, timeDateStamp_);
    std::copy(coff::kBigObjectClassId.begin(), coff::kBigObjectClassId.end(), header + 12);
    form_.SetNumberOfSections(header, sectionCount);
    form_.SetPointerToSymbolTable(header, symbolTable);
    coff::Store32(header + 52, symbolCount);
    return out;
  }
  // The regular form: Machine, NumberOfSections, TimeDateStamp, PointerToSymbolTable,
  // NumberOfSymbols, SizeOfOptionalHeader, Characteristics (0).
  std::uint8_t* header = out.data();
  coff::Store16(header + 0, machine_);
  coff::Store16(header + 2, static_cast<std::uint16_t>(sectionCount));
  coff::Store32(header + 4, timeDateStamp_);
  coff::Store32(header + 8, symbolTable);
  coff::Store32(header + 12, symbolCount);
  coff::Store16(header + 16, static_cast<std::uint16_t>(optionalHeader_.size()));
  return out;
}

coff::ObjectForm FormOf(const Bytes& object) {
  return coff::HasBigObjectSignature(object.data(), object.size()) ? coff::kBigForm
                                                                   : coff::kRegularForm;
}

coff::FileHeader HeaderOf(const Bytes& object) {
  return FormOf(object).ReadFileHeader(object.data());
}

// k counts from 1. In a regular object without an optional header, section 2 is at 20 + 1 * 40 =
// 60.
std::size_t SectionHeaderOffset(const Bytes& object, std::size_t k) {
  return FormOf(object).FileHeaderSize() + HeaderOf(object).SizeOfOptionalHeader +
         (k - 1) * coff::kSectionHeaderSize;
}

// index counts auxiliary records as well: behind two section symbols with one each, the next
// symbol has index 4.
std::size_t SymbolOffset(const Bytes& object, std::uint32_t index) {
  return HeaderOf(object).PointerToSymbolTable + std::size_t{index} * FormOf(object).SymbolSize();
}

std::size_t CountDebugS(const Bytes& object) {
  if (object.size() < FormOf(object).FileHeaderSize()) return 0;
  std::size_t count = 0;
  const std::uint32_t sections = HeaderOf(object).NumberOfSections;
  for (std::size_t k = 1; k <= sections; ++k) {
    const std::size_t at = SectionHeaderOffset(object, k);
    // The bounds test comes first, so a header that a cut file no longer holds whole is passed
    // over and its name not read.
    if (at + coff::kSectionHeaderSize <= object.size() && coff::IsDebugSName(object.data() + at)) {
      ++count;
    }
  }
  return count;
}

void Patch16(Bytes* object, std::size_t offset, std::uint16_t value) {
  coff::Store16(object->data() + offset, value);
}
void Patch32(Bytes* object, std::size_t offset, std::uint32_t value) {
  coff::Store32(object->data() + offset, value);
}
std::uint16_t Read16(const Bytes& object, std::size_t offset) {
  return Load16(object.data() + offset);
}
std::uint32_t Read32(const Bytes& object, std::size_t offset) {
  return Load32(object.data() + offset);
}

// The symbol table puts .text at index 0, .debug$S at 2 and _mainCRTStartup at 4, since each
// section symbol has an auxiliary record. Relocations passed in must use these indexes; changing
// the order of the calls would shift them.
Bytes TextAndDebugSObject(Bytes text, Bytes debug, std::vector<TestRelocation> relocations) {
  TestSection textSection;
  textSection.name = ".text";
  textSection.data = std::move(text);
  textSection.relocations = std::move(relocations);
  TestSection debugSection;
  debugSection.name = ".debug$S";
  debugSection.characteristics = 0x42100040;
  debugSection.data = std::move(debug);
  TestSymbol main;
  main.name = "_mainCRTStartup";
  main.sectionNumber = 1;
  return ObjectBuilder()
      .Section(textSection)
      .Section(debugSection)
      .SectionSymbol(".text", 1)
      .SectionSymbol(".debug$S", 2)
      .Symbol(main)
      .Build();
}

}  // namespace tolvar::test
