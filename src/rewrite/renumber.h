// The new number of every section once .debug$S is gone, and the symbol records renumbered to
// match.
#ifndef TOLVAR_REWRITE_RENUMBER_H_
#define TOLVAR_REWRITE_RENUMBER_H_

#include <cstdint>
#include <span>
#include <vector>

namespace tolvar::rewrite {

// The new number of every section of the table as read.
struct SectionRenumbering {
  // newNumber[k] is the new 1-based number of old section k, or 0 when k is removed.
  // Index 0 is unused; the size is NumberOfSections + 1.
  std::vector<std::uint16_t> newNumber;

  std::size_t SectionCount() const { return newNumber.empty() ? 0 : newNumber.size() - 1; }
  // True for a stored section number that names a section of the table (read unsigned, so that
  // objects with more than 32,767 sections work); 0, -1 and -2 never do.
  bool NamesSection(std::uint16_t stored) const {
    return stored != 0 && stored != 0xFFFF && stored != 0xFFFE && stored <= SectionCount();
  }
  bool IsRemoved(std::uint16_t stored) const {
    return NamesSection(stored) && newNumber[stored] == 0;
  }
};

// Renumbers symbol records (symbolCount of them, auxiliary records included, in file layout) in
// place: every short-name record named .debug$S gets -1; every primary record's section number
// moves to the new table, a removed section's records getting -1; the Number of an associative
// section definition's auxiliary record moves the same way. Auxiliary records are otherwise
// never read or changed.
void RenumberSymbols(const SectionRenumbering& renumbering, std::span<std::uint8_t> records);

}  // namespace tolvar::rewrite

#endif  // TOLVAR_REWRITE_RENUMBER_H_
