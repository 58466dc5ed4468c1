// The files that begin where an object has its Machine and NumberOfSections with Sig1 0 and
// Sig2 0xFFFF instead: no i386 object, whatever they hold, but some are a normal part of a
// library. Their forms are told apart here, by the Version that follows.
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
  kOther,         // another Version
};

// The import record's header: Sig1, Sig2, Version, Machine, TimeDateStamp, SizeOfData,
// OrdinalOrHint and the type bits; its names follow.
inline constexpr std::size_t kImportHeaderSize = 20;

inline AnonymousForm AnonymousFormOf(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kImportHeaderSize || Load16(bytes.data()) != 0 ||
      Load16(bytes.data() + 2) != 0xFFFF) {
    return AnonymousForm::kNone;
  }
  return Load16(bytes.data() + 4) == 0 ? AnonymousForm::kImportRecord : AnonymousForm::kOther;
}

}  // namespace tolvar::coff

#endif  // TOLVAR_COFF_ANONYMOUS_H_
