// RemovalPlan: everything about the object that -d makes, decided before a byte is written:
// which sections go, where each kept section and its areas land (and so the section table the
// new object carries), the new section numbers (and so its symbol records), the final file
// header and every reason to refuse.
#ifndef TOLVAR_REWRITE_PLAN_H_
#define TOLVAR_REWRITE_PLAN_H_

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "coff/format.h"
#include "coff/image.h"
#include "rewrite/renumber.h"

namespace tolvar::rewrite {

// A file area: size bytes read from source in the object, written at target in the new one.
// Both offsets count from the first byte of their object.
struct Area {
  std::uint32_t source = 0;
  std::uint32_t size = 0;
  std::uint32_t target = 0;
};

// A kept section: its number in the table as read, and where in the new object its first area
// lands. Its new header and its areas follow from those two (see LayOut), so a table of tens of
// thousands of sections costs a few bytes each.
struct KeptSection {
  std::uint32_t oldIndex = 0;  // 1-based position in the table as read
  std::uint32_t start = 0;     // where its raw data, or else its first area, lands
};

// A kept section worked out in full: its header as the new object carries it and its three
// areas, back to back from its start; an area of size 0 is neither read nor written.
struct KeptLayout {
  coff::SectionHeader header;
  Area rawData;
  Area relocations;
  Area lineNumbers;
  std::uint32_t relocationCount = 0;  // the true count, overflow records included
};

// The new section headers and the renumbered symbol records are never held whole: they are made
// in pieces of at most kLargestMadePiece bytes, in a workspace of at most kWorkspaceSize.
inline constexpr std::size_t kLargestMadePiece = 48 * 1024;
inline constexpr std::size_t kWorkspaceSize = 128 * 1024;

// The new object's layout does not follow the input's: behind the headers and the new section
// table, each kept section in table order gets its raw data (when it has any in the object), its
// relocations and its line numbers, back to back; then, at the next even position, the symbol
// records and the string table. An object already laid out that way and without .debug$S
// therefore keeps every offset.
//
// What the plan refuses comes in three kinds, each a value with its numbers (cli/messages.cpp
// says it), in the order they are reported: `refusal` stops the rewrite before anything is
// copied; `contentProblems` are found while checking the kept sections' areas and symbols;
// `symbolsTooLarge` is found where the symbol records would go. An object with any of them is
// not rewritten.
enum class Refusal : std::uint8_t {
  kNone,
  kAreasOverlap,   // the kept areas add up to more than the object
  kTooLarge,       // an area would end beyond 32-bit offsets
  kNoSectionLeft,  // every section is .debug$S
};

struct ContentProblem {
  enum class Kind : std::uint8_t {
    kAreaUnreadable,        // an area of a kept section reaches past the object
    kRelocationToRemoved,   // a relocation of `section` refers to symbol `other`, which goes
    kAssociativeToRemoved,  // associative `section` refers to removed section `other`
  };
  Kind kind = Kind::kAreaUnreadable;
  std::uint32_t section = 0;
  std::uint32_t other = 0;
};

struct RemovalPlan {
  std::uint32_t newSectionCount = 0;
  std::uint32_t removedCount = 0;  // the .debug$S sections left out
  SectionRenumbering renumbering;
  std::vector<KeptSection> keptSections;  // in table order
  // The room in which the new section headers and the renumbered symbol records are made, a
  // piece at a time, when the new object is written and checked (see builder.h): at most
  // kWorkspaceSize. The file steps that write and check take it.
  std::size_t workspaceSize = 0;
  std::uint64_t contentsEnd = 0;  // position behind the last area

  Refusal refusal = Refusal::kNone;
  std::vector<ContentProblem> contentProblems;  // in table order
  bool symbolsTooLarge = false;                 // the symbol records would start beyond 32 bits

  // The final header, as written: the header as read, in its form, with NumberOfSections and
  // PointerToSymbolTable set; its first form.FileHeaderSize() bytes count (NewHeader()).
  std::array<std::uint8_t, coff::kBigFileHeaderSize> newHeader{};
  std::uint32_t newHeaderSize = 0;
  std::uint32_t symbolTablePosition = 0;  // 0 when the object has no symbol records
  bool padBeforeSymbols = false;          // a zero byte puts the symbol records at an even place
  std::uint64_t newSize = 0;              // the new object's length

  bool Refused() const { return refusal != Refusal::kNone; }
  std::span<const std::uint8_t> NewHeader() const { return {newHeader.data(), newHeaderSize}; }
};

// Builds the plan for removing every .debug$S section from a decoded object. Prints nothing and
// takes no memory but the plan's own.
void PlanRemoval(const coff::ObjectImage& image, RemovalPlan* plan);

// The new header and areas of a kept section of a plan that was not refused.
KeptLayout LayOut(const coff::ObjectImage& image, const KeptSection& kept);

}  // namespace tolvar::rewrite

#endif  // TOLVAR_REWRITE_PLAN_H_
