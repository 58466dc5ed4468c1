// Decoding one object from its bytes: its headers first, then its tables. Nothing here touches
// a file; the bytes come from whoever owns the file (or the library that holds the object).
#ifndef TOLVAR_COFF_LOADER_H_
#define TOLVAR_COFF_LOADER_H_

#include <cstdint>
#include <span>

#include "coff/image.h"

namespace tolvar::coff {

// Why a decode stopped. Each value has one message (cli/messages.cpp).
enum class LoadStatus {
  kOk,
  kNotValidObject,          // the file header cannot be had in full
  kNotI386,                 // Machine is not 0x14C
  kImportRecord,            // an import record (anonymous.h): no object, a library's entry for
                            // one imported name
  kOtherAnonymous,          // another anonymous header that is no big object: no i386 object
  kOptionalHeaderTooLarge,  // SizeOfOptionalHeader above 224
  kOptionalHeaderUnreadable,
  kSectionTableUnreadable,  // also: no sections, or a table reaching past the end
  kSymbolTableUnreadable,   // also: records reaching past the end
  kStringTableUnreadable,   // a table reaching past the end
};

// Phase one: sets image->bytes and decodes the file header and the optional header from them.
// The anonymous headers that are no object (anonymous.h) come back as statuses of their own.
LoadStatus DecodeHeaders(std::span<const std::uint8_t> bytes, ObjectImage* image);

// Phase two, after DecodeHeaders succeeded: the section table, the symbol records and the string
// table, each checked to lie inside image->bytes and held as a view into them. Nothing is copied
// or allocated, so no count or size in the object costs memory.
LoadStatus DecodeTables(ObjectImage* image);

// The number of relocation records of a section: NumberOfRelocations, or, for a section with
// IMAGE_SCN_LNK_NRELOC_OVFL and 0xFFFF there, the count in the first record's VirtualAddress
// (which includes that first record). Inline: a rewrite asks for every kept section's count
// several times.
inline std::uint32_t RelocationCount(const ObjectImage& image, const SectionHeader& section) {
  if (!section.HasRelocationOverflow()) return section.NumberOfRelocations;
  const std::uint8_t* first = image.Bytes(section.PointerToRelocations, kRelocationSize);
  if (first == nullptr) return section.NumberOfRelocations;
  // A carrier below 0xFFFF cannot be meant as an overflow count; the stored count then stands.
  const std::uint32_t count = RelocationRecord::Read(first).VirtualAddress;
  return count > kRelocationCountOverflow ? count : section.NumberOfRelocations;
}

}  // namespace tolvar::coff

#endif  // TOLVAR_COFF_LOADER_H_
