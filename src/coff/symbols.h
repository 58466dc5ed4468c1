// The symbol pass (listing and -d renumbering) and the string-table listing.
#ifndef TOLVAR_COFF_SYMBOLS_H_
#define TOLVAR_COFF_SYMBOLS_H_

#include <cstdint>
#include <vector>

#include "cli/options.h"
#include "coff/image.h"
#include "platform/host.h"

namespace tolvar::coff {

// The new number of every section of the table as read, for -d.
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

// Prints one line per primary symbol record in verbose mode. With dropDebugS, stores -1 in
// every short-name record named .debug$S (before its line), and after each line moves the
// record's section number to the new table: a removed section's records get -1. The Number of
// an associative section definition's auxiliary record is renumbered the same way. Auxiliary
// records are otherwise never read or changed. renumbering may be null: nothing is renumbered.
void ProcessSymbols(Host& host, const Options& options, const SectionRenumbering* renumbering,
                    ObjectImage* image);

// Prints every string of the string table (verbose mode; only when the image has one).
void ListStringTable(Host& host, const ObjectImage& image);

}  // namespace tolvar::coff

#endif  // TOLVAR_COFF_SYMBOLS_H_
