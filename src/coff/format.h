// The records of an i386 COFF object module: sizes, constants, and small value types read and
// written field by field at fixed little-endian offsets, whatever the host's byte order.
#ifndef TOLVAR_COFF_FORMAT_H_
#define TOLVAR_COFF_FORMAT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bytes/little_endian.h"

namespace tolvar::coff {

inline constexpr std::uint32_t kFileHeaderSize = 20;
inline constexpr std::uint32_t kBigFileHeaderSize = 56;  // the extended ("big") header form
inline constexpr std::uint32_t kSectionHeaderSize = 40;
inline constexpr std::uint32_t kRelocationSize = 10;
inline constexpr std::uint32_t kLineNumberSize = 6;
inline constexpr std::uint32_t kSymbolSize = 18;
inline constexpr std::uint32_t kBigSymbolSize = 20;  // symbol and auxiliary records, big form
inline constexpr std::uint32_t kStringTableSizeWord = 4;
// Every pointer field is 32 bits: no area of an object can lie beyond this offset.
inline constexpr std::uint64_t kLargestOffset = 0xFFFFFFFF;
inline constexpr std::uint32_t kMaxOptionalHeaderSize = 224;  // 0xE0, a PE32 optional header

inline constexpr std::uint16_t kMachineI386 = 0x14C;  // IMAGE_FILE_MACHINE_I386

// More relocations than the 16-bit count holds; the first record's VirtualAddress has the count.
inline constexpr std::uint32_t kScnLnkNrelocOvfl = 0x01000000;  // IMAGE_SCN_LNK_NRELOC_OVFL
inline constexpr std::uint16_t kRelocationCountOverflow = 0xFFFF;

// Section numbers are 32-bit signed values inside; a regular object stores 16 bits of them.
inline constexpr std::int32_t kSymUndefined = 0;  // IMAGE_SYM_UNDEFINED
inline constexpr std::int32_t kSymAbsolute = -1;  // IMAGE_SYM_ABSOLUTE
inline constexpr std::int32_t kSymDebug = -2;     // IMAGE_SYM_DEBUG

// The class ID that marks an anonymous header as the big form: the GUID
// D1BAA1C7-BAEE-4BA9-AF20-FAF66AA4DCB8 as stored (Data1, Data2, Data3 little-endian).
inline constexpr std::array<std::uint8_t, 16> kBigObjectClassId = {
    0xC7, 0xA1, 0xBA, 0xD1, 0xEE, 0xBA, 0xA9, 0x4B, 0xAF, 0x20, 0xFA, 0xF6, 0x6A, 0xA4, 0xDC, 0xB8};
inline constexpr std::uint16_t kBigObjectMinVersion = 2;

inline constexpr std::uint8_t kSymClassExternal = 2;   // IMAGE_SYM_CLASS_EXTERNAL
inline constexpr std::uint8_t kSymClassStatic = 3;     // IMAGE_SYM_CLASS_STATIC
inline constexpr std::uint8_t kComdatAssociative = 5;  // IMAGE_COMDAT_SELECT_ASSOCIATIVE

// Offsets inside the auxiliary record of a section definition.
inline constexpr std::size_t kAuxSectionNumberOffset = 12;  // Number, the associated section
inline constexpr std::size_t kAuxSelectionOffset = 14;      // Selection
inline constexpr std::size_t kAuxHighNumberOffset = 16;     // HighNumber, big form only
// The offset inside the auxiliary record of a function definition of PointerToLinenumber, the
// file position of the function's first line-number record.
inline constexpr std::size_t kAuxLinenumberPointerOffset = 8;

// The name of the CodeView symbol section that -d removes: 8 bytes, no NUL.
inline constexpr std::array<char, 8> kDebugSName = {'.', 'd', 'e', 'b', 'u', 'g', '$', 'S'};

using bytes::Load16;
using bytes::Load32;
using bytes::Store16;
using bytes::Store32;

inline bool IsDebugSName(const std::uint8_t* name) {
  return std::memcmp(name, kDebugSName.data(), kDebugSName.size()) == 0;
}

// The file header's fields, from either form. The big form has neither an optional header nor
// Characteristics: both read as 0 there.
struct FileHeader {
  std::uint16_t Machine = 0;
  std::uint32_t NumberOfSections = 0;  // 16 bits in the regular form, 32 in the big form
  std::uint32_t TimeDateStamp = 0;
  std::uint32_t PointerToSymbolTable = 0;
  std::uint32_t NumberOfSymbols = 0;
  std::uint16_t SizeOfOptionalHeader = 0;
  std::uint16_t Characteristics = 0;

  // The regular form, 20 bytes.
  static FileHeader Read(const std::uint8_t* p) {
    FileHeader h;
    h.Machine = Load16(p + 0);
    h.NumberOfSections = Load16(p + 2);
    h.TimeDateStamp = Load32(p + 4);
    h.PointerToSymbolTable = Load32(p + 8);
    h.NumberOfSymbols = Load32(p + 12);
    h.SizeOfOptionalHeader = Load16(p + 16);
    h.Characteristics = Load16(p + 18);
    return h;
  }
  // The big form, 56 bytes: Sig1, Sig2, Version, Machine, TimeDateStamp, ClassID, SizeOfData,
  // Flags, MetaDataSize, MetaDataOffset, NumberOfSections, PointerToSymbolTable,
  // NumberOfSymbols.
  static FileHeader ReadBig(const std::uint8_t* p) {
    FileHeader h;
    h.Machine = Load16(p + 6);
    h.TimeDateStamp = Load32(p + 8);
    h.NumberOfSections = Load32(p + 44);
    h.PointerToSymbolTable = Load32(p + 48);
    h.NumberOfSymbols = Load32(p + 52);
    return h;
  }
};

// True when the size bytes at p start with the big form's header: Sig1 0, Sig2 0xFFFF, Version 2
// or more and its class ID. Only the first 28 bytes are read; fewer bytes are no big header.
inline bool HasBigObjectSignature(const std::uint8_t* p, std::size_t size) {
  return size >= 28 && Load16(p) == 0 && Load16(p + 2) == 0xFFFF &&
         Load16(p + 4) >= kBigObjectMinVersion &&
         std::memcmp(p + 12, kBigObjectClassId.data(), kBigObjectClassId.size()) == 0;
}

struct SectionHeader {
  std::array<std::uint8_t, 8> Name{};
  std::uint32_t VirtualSize = 0;
  std::uint32_t VirtualAddress = 0;
  std::uint32_t SizeOfRawData = 0;
  std::uint32_t PointerToRawData = 0;
  std::uint32_t PointerToRelocations = 0;
  std::uint32_t PointerToLinenumbers = 0;
  std::uint16_t NumberOfRelocations = 0;
  std::uint16_t NumberOfLinenumbers = 0;
  std::uint32_t Characteristics = 0;

  static SectionHeader Read(const std::uint8_t* p) {
    SectionHeader h;
    std::memcpy(h.Name.data(), p, 8);
    h.VirtualSize = Load32(p + 8);
    h.VirtualAddress = Load32(p + 12);
    h.SizeOfRawData = Load32(p + 16);
    h.PointerToRawData = Load32(p + 20);
    h.PointerToRelocations = Load32(p + 24);
    h.PointerToLinenumbers = Load32(p + 28);
    h.NumberOfRelocations = Load16(p + 32);
    h.NumberOfLinenumbers = Load16(p + 34);
    h.Characteristics = Load32(p + 36);
    return h;
  }
  void Write(std::uint8_t* p) const {
    std::memcpy(p, Name.data(), 8);
    Store32(p + 8, VirtualSize);
    Store32(p + 12, VirtualAddress);
    Store32(p + 16, SizeOfRawData);
    Store32(p + 20, PointerToRawData);
    Store32(p + 24, PointerToRelocations);
    Store32(p + 28, PointerToLinenumbers);
    Store16(p + 32, NumberOfRelocations);
    Store16(p + 34, NumberOfLinenumbers);
    Store32(p + 36, Characteristics);
  }
  bool IsDebugS() const { return IsDebugSName(Name.data()); }
  // True when the 16-bit count cannot hold the relocations and the first record carries it.
  bool HasRelocationOverflow() const {
    return (Characteristics & kScnLnkNrelocOvfl) != 0 &&
           NumberOfRelocations == kRelocationCountOverflow;
  }
};

struct RelocationRecord {
  std::uint32_t VirtualAddress = 0;
  std::uint32_t SymbolTableIndex = 0;
  std::uint16_t Type = 0;

  static RelocationRecord Read(const std::uint8_t* p) {
    return {Load32(p + 0), Load32(p + 4), Load16(p + 8)};
  }
  void Write(std::uint8_t* p) const {
    Store32(p + 0, VirtualAddress);
    Store32(p + 4, SymbolTableIndex);
    Store16(p + 8, Type);
  }
};

struct LineNumberRecord {
  std::uint32_t SymbolTableIndexOrVirtualAddress = 0;
  std::uint16_t Linenumber = 0;

  static LineNumberRecord Read(const std::uint8_t* p) { return {Load32(p + 0), Load16(p + 4)}; }
  void Write(std::uint8_t* p) const {
    Store32(p + 0, SymbolTableIndexOrVirtualAddress);
    Store16(p + 4, Linenumber);
  }
};

// A symbol record is kept in its file layout; these accessors read it in place. The fields
// behind Value depend on the form (ObjectForm).
namespace symbol {
inline constexpr std::size_t kNameOffset = 0;
inline constexpr std::size_t kValueOffset = 8;
inline constexpr std::size_t kSectionNumberOffset = 12;

// A name whose first four bytes are zero is a string-table offset (the long form).
inline bool HasLongName(const std::uint8_t* r) { return Load32(r + kNameOffset) == 0; }
// A record whose short name is .debug$S: in an object rewritten without its .debug$S sections
// it becomes absolute (section -1), whatever section it named.
inline bool IsShortDebugSName(const std::uint8_t* r) { return !HasLongName(r) && IsDebugSName(r); }
inline std::uint32_t NameOffset(const std::uint8_t* r) { return Load32(r + 4); }
inline std::uint32_t Value(const std::uint8_t* r) { return Load32(r + kValueOffset); }
// A regular record's stored 16-bit section number as a number: 1 to 0xFEFF name sections (an
// object may have more than 32,767 of them); 0xFF00 and above are the reserved values, read
// signed, so that 0xFFFF is IMAGE_SYM_ABSOLUTE (-1) and 0xFFFE IMAGE_SYM_DEBUG (-2).
inline constexpr std::uint16_t kFirstReservedSectionNumber = 0xFF00;
inline constexpr std::int32_t SectionNumber(std::uint16_t stored) {
  return stored >= kFirstReservedSectionNumber ? std::int32_t{static_cast<std::int16_t>(stored)}
                                               : std::int32_t{stored};
}
}  // namespace symbol

// The header form of one object, decided once when its headers are decoded: the size of its
// file header and of its symbol and auxiliary records, and the width of the section numbers
// they store. Every reader and writer of those records asks it.
//
// Regular form: 20-byte header, 18-byte records, SectionNumber 16 bits (read by
// symbol::SectionNumber), an associative definition's parent in Number (16 bits).
// Big form: 56-byte header, 20-byte records (an auxiliary record is the regular layout and 2
// bytes of padding), SectionNumber 32 bits, the parent in Number and HighNumber together.
struct ObjectForm {
  bool big = false;

  std::uint32_t FileHeaderSize() const { return big ? kBigFileHeaderSize : kFileHeaderSize; }
  std::uint32_t SymbolSize() const { return big ? kBigSymbolSize : kSymbolSize; }

  FileHeader ReadFileHeader(const std::uint8_t* p) const {
    return big ? FileHeader::ReadBig(p) : FileHeader::Read(p);
  }
  // The two header fields a rewrite changes, stored into a header of this form.
  void SetNumberOfSections(std::uint8_t* header, std::uint32_t count) const {
    if (big) {
      Store32(header + 44, count);
    } else {
      Store16(header + 2, static_cast<std::uint16_t>(count));
    }
  }
  void SetPointerToSymbolTable(std::uint8_t* header, std::uint32_t offset) const {
    Store32(header + (big ? 48 : 8), offset);
  }

  std::int32_t SectionNumber(const std::uint8_t* r) const {
    const std::uint8_t* field = r + symbol::kSectionNumberOffset;
    return big ? static_cast<std::int32_t>(Load32(field)) : symbol::SectionNumber(Load16(field));
  }
  // A regular record keeps the low 16 bits: -1 is stored as 0xFFFF.
  void SetSectionNumber(std::uint8_t* r, std::int32_t number) const {
    std::uint8_t* field = r + symbol::kSectionNumberOffset;
    if (big) {
      Store32(field, static_cast<std::uint32_t>(number));
    } else {
      Store16(field, static_cast<std::uint16_t>(number));
    }
  }
  std::uint16_t Type(const std::uint8_t* r) const { return Load16(r + TypeOffset()); }
  std::uint8_t StorageClass(const std::uint8_t* r) const { return r[TypeOffset() + 2]; }
  std::uint8_t NumberOfAuxSymbols(const std::uint8_t* r) const { return r[TypeOffset() + 3]; }
  // A function definition: a function (complex type 2) in a section, external or (as GNU as
  // writes them) static, whose first auxiliary record is a function's (TagIndex, TotalSize,
  // PointerToLinenumber, PointerToNextFunction), not a section definition's.
  bool IsFunctionDefinition(const std::uint8_t* r) const {
    const std::uint8_t storageClass = StorageClass(r);
    return (Type(r) >> 4) == 2 && SectionNumber(r) > 0 && NumberOfAuxSymbols(r) != 0 &&
           (storageClass == kSymClassExternal || storageClass == kSymClassStatic);
  }

  // The section an associative section definition's auxiliary record names.
  std::uint32_t AssociatedSection(const std::uint8_t* aux) const {
    const std::uint32_t low = Load16(aux + kAuxSectionNumberOffset);
    return big ? low | (std::uint32_t{Load16(aux + kAuxHighNumberOffset)} << 16) : low;
  }
  void SetAssociatedSection(std::uint8_t* aux, std::uint32_t number) const {
    Store16(aux + kAuxSectionNumberOffset, static_cast<std::uint16_t>(number));
    if (big) Store16(aux + kAuxHighNumberOffset, static_cast<std::uint16_t>(number >> 16));
  }

  bool operator==(const ObjectForm&) const = default;

 private:
  std::size_t TypeOffset() const { return symbol::kSectionNumberOffset + (big ? 4 : 2); }
};

inline constexpr ObjectForm kRegularForm{false};
inline constexpr ObjectForm kBigForm{true};

}  // namespace tolvar::coff

#endif  // TOLVAR_COFF_FORMAT_H_
