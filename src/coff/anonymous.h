// The files that begin where an object has its Machine and NumberOfSections with Sig1 0 and
// Sig2 0xFFFF instead: an object in the big header form, or no i386 object whatever they hold,
// some of them a normal part of a library. Their forms are told apart here, by the Version that
// follows and the class ID.
#ifndef TOLVAR_COFF_ANONYMOUS_H_
#define TOLVAR_COFF_ANONYMOUS_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "coff/format.h"

namespace tolvar::coff {

enum class AnonymousForm {
  kNone,          // no anonymous header: Sig1 is not 0 or Sig2 not 0xFFFF, or too short for one
  kImportRecord,  // Version 0: the short import record of one imported name, of any Machine
  kBigObject,     // Version 2 or more with the big form's class ID: an object (of any Machine)
  kOther,         // another Version or class ID (an object for link-time code generation)
};

// The import record's header: Sig1, Sig2, Version, Machine, TimeDateStamp, SizeOfData,
// OrdinalOrHint and the type bits; its names follow.
inline constexpr std::size_t kImportHeaderSize = 20;

inline AnonymousForm AnonymousFormOf(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kImportHeaderSize || Load16(bytes.data()) != 0 ||
      Load16(bytes.data() + 2) != 0xFFFF) {
    return AnonymousForm::kNone;
  }
  if (Load16(bytes.data() + 4) == 0) return AnonymousForm::kImportRecord;
  return HasBigObjectSignature(bytes.data(), bytes.size()) ? AnonymousForm::kBigObject
                                                           : AnonymousForm::kOther;
}

}  // namespace tolvar::coff

#endif  // TOLVAR_COFF_ANONYMOUS_H_
