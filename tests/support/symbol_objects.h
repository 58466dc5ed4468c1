// Objects whose symbol records name every kind of section number, for the tests of the symbol
// listing (tests/coff) and of the renumbering of symbols' sections (tests/rewrite), which take
// the same records.
#ifndef TOLVAR_TESTS_SUPPORT_SYMBOL_OBJECTS_H_
#define TOLVAR_TESTS_SUPPORT_SYMBOL_OBJECTS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "coff/image.h"
#include "support/object_builder.h"

namespace tolvar::test {

TestSection MakeSection(const std::string& name, Bytes data = {0});
TestSymbol MakeSymbol(const std::string& name, std::int32_t sectionNumber, std::uint32_t value = 0,
                      std::uint16_t type = 0, std::vector<Bytes> aux = {});

// The symbol records of a built object as the loader holds them: a view into object, which
// outlives the image.
coff::ObjectImage ImageOf(const Bytes& object);

// Five sections, the second of them .debug$S, and records naming each kind of section number:
// the section symbols of sections 1 to 3, a long name in section 4, a symbol in .debug$S, the
// undefined, absolute and debug numbers, an associative COMDAT (11) and a not associative one
// (13) with their aux records, a .file record whose aux record looks like a .debug$S record, and
// a number from 0x8000.
Bytes RenumberingObject(bool big);
// The primary records of RenumberingObject, in order.
inline constexpr std::uint32_t kRenumberingPrimaries[] = {0, 2, 4, 6, 7, 8, 9, 10, 11, 13, 15, 17};

// Section numbers beyond the signed 16-bit range: records in far (0), last (1), a COMDAT section
// far + 1 associated with far (2, aux record 3), section 4 (4), the absolute (5) and the debug
// number (6). A regular object's numbers go up to 0xFEFF, a big object's beyond 16 bits, whose
// associative parent stands in Number and HighNumber together.
Bytes LargeSectionNumbersObject(bool big, std::int32_t far, std::int32_t last);

}  // namespace tolvar::test

#endif  // TOLVAR_TESTS_SUPPORT_SYMBOL_OBJECTS_H_
