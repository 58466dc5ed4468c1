// The new number of every section once .debug$S is gone, and the symbol records renumbered to
// match.
#ifndef TOLVAR_REWRITE_RENUMBER_H_
#define TOLVAR_REWRITE_RENUMBER_H_

#include <cstdint>
#include <span>
#include <vector>

namespace tolvar::rewrite {

// Where the line numbers of a kept section lie in the object as read and in the new object.
struct LineNumberMove {
  std::uint16_t section = 0;  // its number in the table as read
  std::uint32_t source = 0;   // PointerToLinenumbers as read
  std::uint32_t size = 0;     // bytes: NumberOfLinenumbers records
  std::uint32_t target = 0;   // PointerToLinenumbers in the new object
};

// The new number of every section of the table as read, and where the line numbers go.
struct SectionRenumbering {
  // newNumber[k] is the new 1-based number of old section k, or 0 when k is removed.
  // Index 0 is unused; the size is NumberOfSections + 1.
  std::vector<std::uint16_t> newNumber;
  // One entry for every kept section that has line numbers, in section order: few objects have
  // any.
  std::vector<LineNumberMove> lineNumberMoves;

  std::size_t SectionCount() const { return newNumber.empty() ? 0 : newNumber.size() - 1; }
  // True for a stored section number that names a section of the table (read unsigned, so that
  // objects with more than 32,767 sections work); 0, -1 and -2 never do.
  bool NamesSection(std::uint16_t stored) const {
    return stored != 0 && stored != 0xFFFF && stored != 0xFFFE && stored <= SectionCount();
  }
  bool IsRemoved(std::uint16_t stored) const {
    return NamesSection(stored) && newNumber[stored] == 0;
  }
  // A function definition's PointerToLinenumber in the new object: moved with the line numbers
  // of its section (stored as read) when it points inside them as read, else as read.
  std::uint32_t MovedLinenumberPointer(std::uint16_t stored, std::uint32_t pointer) const;
};

// Renumbers symbol records (symbolCount of them, auxiliary records included, in file layout) in
// place: every short-name record named .debug$S gets -1; every primary record's section number
// moves to the new table, a removed section's records getting -1; the Number of an associative
// section definition's auxiliary record moves the same way, and so does a function
// definition's PointerToLinenumber with its section's line numbers. Auxiliary records are
// otherwise never read or changed.
void RenumberSymbols(const SectionRenumbering& renumbering, std::span<std::uint8_t> records);

}  // namespace tolvar::rewrite

#endif  // TOLVAR_REWRITE_RENUMBER_H_
