// The new number of every section once .debug$S is gone, and the symbol records renumbered to
// match.
#ifndef TOLVAR_REWRITE_RENUMBER_H_
#define TOLVAR_REWRITE_RENUMBER_H_

#include <cstdint>
#include <span>
#include <vector>

#include "coff/format.h"

namespace tolvar::rewrite {

// Where the line numbers of a kept section lie in the object as read and in the new object.
struct LineNumberMove {
  std::uint32_t section = 0;  // its number in the table as read
  std::uint32_t source = 0;   // PointerToLinenumbers as read
  std::uint32_t size = 0;     // bytes: NumberOfLinenumbers records
  std::uint32_t target = 0;   // PointerToLinenumbers in the new object
};

// The new number of every section of the table as read, and where the line numbers go.
struct SectionRenumbering {
  // newNumber[k] is the new 1-based number of old section k, or 0 when k is removed.
  // Index 0 is unused; the size is NumberOfSections + 1.
  std::vector<std::uint32_t> newNumber;
  // One entry for every kept section that has line numbers, in section order: few objects have
  // any.
  std::vector<LineNumberMove> lineNumberMoves;

  std::size_t SectionCount() const { return newNumber.empty() ? 0 : newNumber.size() - 1; }
  // True for a section number that names a section of the table; 0 and the negative values
  // (-1 absolute, -2 debug) never do.
  bool NamesSection(std::int64_t number) const {
    return number >= 1 && static_cast<std::uint64_t>(number) <= SectionCount();
  }
  bool IsRemoved(std::int64_t number) const {
    return NamesSection(number) && newNumber[static_cast<std::size_t>(number)] == 0;
  }
  // A function definition's PointerToLinenumber in the new object: moved with the line numbers
  // of its section (as read) when it points inside them as read, else as read.
  std::uint32_t MovedLinenumberPointer(std::int32_t section, std::uint32_t pointer) const;
};

// Renumbers symbol records of the given form (a whole number of them, auxiliary records
// included, in file layout) in place: every short-name record named .debug$S gets -1; every
// primary record's section number moves to the new table, a removed section's records getting
// -1; the parent named by an associative section definition's auxiliary record moves the same
// way, and so does a function definition's PointerToLinenumber with its section's line numbers.
// Auxiliary records are otherwise never read or changed.
void RenumberSymbols(coff::ObjectForm form, const SectionRenumbering& renumbering,
                     std::span<std::uint8_t> records);

}  // namespace tolvar::rewrite

#endif  // TOLVAR_REWRITE_RENUMBER_H_
