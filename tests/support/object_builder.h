// A tiny builder of synthetic i386 COFF objects for tests, laid out the plain way: file header,
// optional header, section table, each section's raw data, relocations and line numbers back to
// back in table order, then the symbol records and the string table. It writes the regular form
// or, with BigForm(), the big one (56-byte header, 20-byte symbol records, 32-bit section
// numbers).
#ifndef TOLVAR_TESTS_SUPPORT_OBJECT_BUILDER_H_
#define TOLVAR_TESTS_SUPPORT_OBJECT_BUILDER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "coff/format.h"

namespace tolvar::test {

using Bytes = std::vector<std::uint8_t>;

struct TestRelocation {
  std::uint32_t virtualAddress = 0;
  std::uint32_t symbolTableIndex = 0;
  std::uint16_t type = 0x14;  // IMAGE_REL_I386_REL32
};

struct TestLineNumber {
  std::uint32_t symbolOrAddress = 0;
  std::uint16_t line = 0;
};

struct TestSection {
  std::string name;  // up to 8 bytes, stored NUL-padded
  std::uint32_t characteristics = 0x60500020;
  Bytes data;
  std::vector<TestRelocation> relocations;
  std::vector<TestLineNumber> lineNumbers;
  // Uninitialised data: SizeOfRawData set to this, PointerToRawData 0, nothing in the file.
  std::optional<std::uint32_t> bssSize;
};

struct TestSymbol {
  std::string name;  // short names up to 8 bytes; longer ones go to the string table
  std::uint32_t value = 0;
  std::int32_t sectionNumber = 0;  // a regular object stores its low 16 bits
  std::uint16_t type = 0;
  std::uint8_t storageClass = 2;  // IMAGE_SYM_CLASS_EXTERNAL
  std::vector<Bytes> aux;         // each padded or cut to the record size (18, or 20 big)
};

class ObjectBuilder {
 public:
  ObjectBuilder& Machine(std::uint16_t machine) {
    machine_ = machine;
    return *this;
  }
  // The header form, regular unless asked; no optional header goes with the big form.
  ObjectBuilder& Form(coff::ObjectForm form) {
    form_ = form;
    return *this;
  }
  ObjectBuilder& BigForm() { return Form(coff::kBigForm); }
  ObjectBuilder& TimeDateStamp(std::uint32_t stamp) {
    timeDateStamp_ = stamp;
    return *this;
  }
  ObjectBuilder& OptionalHeader(Bytes header) {
    optionalHeader_ = std::move(header);
    return *this;
  }
  ObjectBuilder& Section(TestSection section) {
    sections_.push_back(std::move(section));
    return *this;
  }
  ObjectBuilder& Symbol(TestSymbol symbol) {
    symbols_.push_back(std::move(symbol));
    return *this;
  }
  // A section definition symbol for section number (1-based) with one auxiliary record; the
  // big form stores associated's upper half in HighNumber.
  ObjectBuilder& SectionSymbol(const std::string& name, std::int32_t number,
                               std::uint8_t selection = 0, std::uint32_t associated = 0);
  // Extra strings appended to the string table behind the long symbol names.
  ObjectBuilder& String(const std::string& text) {
    extraStrings_.push_back(text);
    return *this;
  }
  // Leaves the string table out entirely (the file ends behind the symbol records).
  ObjectBuilder& NoStringTable() {
    stringTable_ = false;
    return *this;
  }

  Bytes Build() const;

 private:
  coff::ObjectForm form_ = coff::kRegularForm;
  std::uint16_t machine_ = coff::kMachineI386;
  std::uint32_t timeDateStamp_ = 0;
  Bytes optionalHeader_;
  std::vector<TestSection> sections_;
  std::vector<TestSymbol> symbols_;
  std::vector<std::string> extraStrings_;
  bool stringTable_ = true;
};

// The shape most rewrite tests need: a .text section of the given bytes and relocations, a
// .debug$S section of the given bytes, their section symbols and one external symbol in .text.
Bytes TextAndDebugSObject(Bytes text, Bytes debug, std::vector<TestRelocation> relocations = {});

// The form of an object's header, its counts and the offsets of records inside it, for tests
// that check or patch fields afterwards; either form.
coff::ObjectForm FormOf(const Bytes& object);
coff::FileHeader HeaderOf(const Bytes& object);
std::size_t SectionHeaderOffset(const Bytes& object, std::size_t k);  // k from 1
// Offsets of fields inside a section header, from SectionHeaderOffset.
inline constexpr std::size_t kSizeOfRawData = 16;
inline constexpr std::size_t kPointerToRawData = 20;
std::size_t SymbolOffset(const Bytes& object, std::uint32_t index);
// How many of an object's section headers (those inside the file) are named .debug$S; 0 for a
// file too short for its file header.
std::size_t CountDebugS(const Bytes& object);
void Patch16(Bytes* object, std::size_t offset, std::uint16_t value);
void Patch32(Bytes* object, std::size_t offset, std::uint32_t value);
std::uint16_t Read16(const Bytes& object, std::size_t offset);
std::uint32_t Read32(const Bytes& object, std::size_t offset);

}  // namespace tolvar::test

#endif  // TOLVAR_TESTS_SUPPORT_OBJECT_BUILDER_H_
