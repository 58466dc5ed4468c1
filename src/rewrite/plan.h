// RemovalPlan: which sections -d removes, the section table the new object carries, where each
// kept section's data lands, and the new number of every section.
#ifndef TOLVAR_REWRITE_PLAN_H_
#define TOLVAR_REWRITE_PLAN_H_

#include <cstdint>
#include <vector>

#include "cli/options.h"
#include "coff/image.h"
#include "coff/symbols.h"
#include "platform/host.h"

namespace tolvar::rewrite {

// A file area: size bytes read from source in the object, written at target in the new one.
struct Area {
  std::uint32_t source = 0;
  std::uint32_t size = 0;
  std::uint32_t target = 0;
};

// A kept section and its three areas; an area of size 0 is neither read nor written.
struct KeptSection {
  std::uint16_t oldIndex = 0;  // 1-based position in the table as read
  Area rawData;
  Area relocations;
  Area lineNumbers;
  std::uint32_t relocationCount = 0;  // the true count, overflow records included
};

// The new object's layout does not follow the input's: behind the headers and the new section
// table, each kept section in table order gets its raw data (when it has any in the file), its
// relocations and its line numbers, back to back. An object already laid out that way and
// without .debug$S therefore keeps every offset.
struct RemovalPlan {
  std::vector<std::uint8_t> newSectionTable;  // newSectionCount headers
  std::uint16_t newSectionCount = 0;
  coff::SectionRenumbering renumbering;
  std::vector<KeptSection> keptSections;  // in table order
  std::uint64_t contentsEnd = 0;          // position behind the last area
  bool tooLarge = false;                  // the new layout does not fit 32-bit offsets
  // The kept areas add up to more than the whole object: they overlap, and copying them would
  // make the new object larger than the old one.
  bool overlapping = false;
};

// Builds the plan from the section table as read. Prints ".debug$S section deleted\n" (verbose)
// for each removed section. Fails only when memory cannot be had ("memory error\n").
bool PlanRemoval(Host& host, const Options& options, const coff::ObjectImage& image,
                 RemovalPlan* plan);

}  // namespace tolvar::rewrite

#endif  // TOLVAR_REWRITE_PLAN_H_
