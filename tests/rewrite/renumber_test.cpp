// The renumbering of symbols' sections for the new object of a -d pass: the records the symbol
// listing shows as read (tests/coff/symbols_test.cpp), renumbered across a removed section.
#include "rewrite/renumber.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "coff/format.h"
#include "coff/image.h"
#include "support/object_builder.h"
#include "support/symbol_objects.h"

namespace tolvar::test {
namespace {

rewrite::SectionRenumbering Renumbering(std::size_t sectionCount, std::size_t removed) {
  rewrite::SectionRenumbering renumbering;
  renumbering.newNumber.assign(sectionCount + 1, 0);
  std::uint32_t next = 0;
  for (std::size_t k = 1; k <= sectionCount; ++k) {
    if (k != removed) renumbering.newNumber[k] = ++next;
  }
  return renumbering;
}

// The records of a pass, read in the form of the image they come from.
struct Records {
  coff::ObjectForm form;
  const Bytes& bytes;

  const std::uint8_t* Record(std::uint32_t index) const {
    return bytes.data() + std::size_t{index} * form.SymbolSize();
  }
  std::int32_t Section(std::uint32_t index) const { return form.SectionNumber(Record(index)); }
  std::uint32_t AuxNumber(std::uint32_t index) const {
    return form.AssociatedSection(Record(index));
  }
};

// The records of image as a -d pass writes them: renumbered when there is a renumbering, as
// read when there is none.
Bytes Renumbered(const coff::ObjectImage& image, const rewrite::SectionRenumbering* renumbering) {
  Bytes records(image.symbols.begin(), image.symbols.end());
  if (renumbering != nullptr) rewrite::RenumberSymbols(image.form, *renumbering, records);
  return records;
}

// Only section-number fields change, and of the aux records only an associative COMDAT's
// parent: the .debug$S record becomes absolute even when no section goes, and a record in a
// removed section too; the reserved numbers, the aux record that looks like a .debug$S record
// and a number from 0x8000 stay.
TEST(RenumberSymbols, RenumbersSectionNumbersAndNothingElse) {
  const std::vector<std::int32_t> asRead = {1, 2, 3, 4, 2, 0, -1, -2, 5, 4, -2, 0x8000};
  const std::vector<std::int32_t> renumbered = {1, -1, 2, 3, -1, 0, -1, -2, 4, 3, -2, 0x8000};
  const std::vector<std::int32_t> onlyDebugS = {1, -1, 3, 4, 2, 0, -1, -2, 5, 4, -2, 0x8000};
  const rewrite::SectionRenumbering removeSecond = Renumbering(5, 2);
  const rewrite::SectionRenumbering removeNone = Renumbering(5, 0);

  struct Case {
    const char* name;
    const rewrite::SectionRenumbering* renumbering;
    std::vector<std::int32_t> sections;
    std::uint32_t associated;  // the Number of record 11's aux record afterwards
  };
  const Case kCases[] = {
      {"-d", &removeSecond, renumbered, 2},
      {"as read", nullptr, asRead, 3},
      {"-d without a removed section", &removeNone, onlyDebugS, 3},
  };
  const std::span<const std::uint32_t> primaries = kRenumberingPrimaries;
  // The same records in either form are renumbered alike.
  for (const bool big : {false, true}) {
    const Bytes object = RenumberingObject(big);
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + (big ? ", big form" : ""));
      const coff::ObjectImage image = ImageOf(object);
      const Bytes written = Renumbered(image, c.renumbering);
      const Records records{image.form, written};
      const std::size_t size = image.form.SymbolSize();
      for (std::size_t i = 0; i < c.sections.size(); ++i) {
        EXPECT_EQ(records.Section(primaries[i]), c.sections[i]) << "record " << primaries[i];
      }
      EXPECT_EQ(records.AuxNumber(12), c.associated);
      EXPECT_EQ(records.AuxNumber(14), 3u);  // not associative: never renumbered
      // Nothing but section-number fields changes: every aux record but 12 stays as read.
      for (std::uint32_t i = 0; i < image.symbolCount; ++i) {
        if (i == 12) continue;
        Bytes a(records.Record(i), records.Record(i) + size);
        Bytes b(image.Symbol(i), image.Symbol(i) + size);
        const bool isPrimary = std::find(primaries.begin(), primaries.end(), i) != primaries.end();
        if (isPrimary) {
          image.form.SetSectionNumber(a.data(), 0);
          image.form.SetSectionNumber(b.data(), 0);
          EXPECT_EQ(a, b) << "record " << i;
        } else {
          EXPECT_EQ(a, b) << "aux record " << i;
        }
      }
    }
  }
}

// Section numbers beyond the signed 16-bit range renumber as numbers: a regular object's up to
// 0xFEFF, a big object's beyond 16 bits, whose associative parent stands in Number and
// HighNumber together.
TEST(RenumberSymbols, LargeSectionNumbersRenumberAsNumbers) {
  struct Case {
    const char* name;
    bool big;
    std::int32_t far, last;  // far + 1 is a COMDAT section associated with far
  };
  const Case kCases[] = {{"regular", false, 0x9000, 40000}, {"big", true, 0x1FFFF, 140000}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Bytes object = LargeSectionNumbersObject(c.big, c.far, c.last);
    const coff::ObjectImage image = ImageOf(object);
    const rewrite::SectionRenumbering renumbering =
        Renumbering(static_cast<std::size_t>(c.last), 5);
    const Bytes written = Renumbered(image, &renumbering);
    const Records records{image.form, written};
    EXPECT_EQ(records.Section(0), c.far - 1);
    EXPECT_EQ(records.Section(1), c.last - 1);
    EXPECT_EQ(records.Section(2), c.far);
    EXPECT_EQ(records.AuxNumber(3), static_cast<std::uint32_t>(c.far - 1));
    EXPECT_EQ(records.Section(4), 4);
    EXPECT_EQ(records.Section(5), coff::kSymAbsolute);
    EXPECT_EQ(records.Section(6), coff::kSymDebug);
  }
}

// A regular object's stored values from 0xFF00 up name no section, however many sections there
// are.
TEST(SectionRenumbering, NamesNoSectionFrom0xFF00) {
  const rewrite::SectionRenumbering renumbering = Renumbering(0xFFFF, 1);
  EXPECT_TRUE(renumbering.NamesSection(coff::symbol::SectionNumber(0xFEFF)));
  EXPECT_FALSE(renumbering.NamesSection(coff::symbol::SectionNumber(0xFF00)));
}

}  // namespace
}  // namespace tolvar::test
