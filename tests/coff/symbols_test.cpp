// The symbol listing, the string-table listing and the -d renumbering of symbols' sections.
#include "coff/symbols.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "coff/format.h"
#include "coff/image.h"
#include "rewrite/renumber.h"
#include "support/forwarding_host.h"
#include "support/object_builder.h"
#include "support/temp_dir.h"

namespace tolvar::test {
namespace {

TestSection MakeSection(const std::string& name, Bytes data = {0}) {
  TestSection section;
  section.name = name;
  section.data = std::move(data);
  return section;
}

TestSymbol MakeSymbol(const std::string& name, std::int32_t sectionNumber, std::uint32_t value = 0,
                      std::uint16_t type = 0, std::vector<Bytes> aux = {}) {
  TestSymbol symbol;
  symbol.name = name;
  symbol.sectionNumber = sectionNumber;
  symbol.value = value;
  symbol.type = type;
  symbol.aux = std::move(aux);
  return symbol;
}

// A regular record's stored 16 bits, as the builder takes them.
std::int32_t Stored(std::uint16_t raw) { return static_cast<std::int16_t>(raw); }

// The output from the line announcing the symbol table on.
std::string FromSymbolTable(const std::string& output) {
  const std::size_t at = output.find("\nsymbol table\n\n");
  return at == std::string::npos ? "(no symbol table)\n" + output : output.substr(at);
}

class SymbolListingTest : public ::testing::Test {
 protected:
  SymbolListingTest() : cwd_(dir_.path()) {}

  std::string ListFromSymbols(const Bytes& object) {
    WriteFileBytes(dir_.path() / "t.obj", object);
    return FromSymbolTable(RunTolvarWith({"t.obj"}).output);
  }

  ScopedTempDir dir_;
  ScopedCurrentDir cwd_;
};

TEST_F(SymbolListingTest, PrimaryRecordsAuxRecordsAndSectionNumbers) {
  // An aux record that looks like a symbol named .debug$S must stay unread. The comments give
  // each primary record's index.
  Bytes lookalike(coff::kSymbolSize, 0);
  std::copy(coff::kDebugSName.begin(), coff::kDebugSName.end(), lookalike.begin());
  Bytes object = ObjectBuilder()
                     .Section(MakeSection(".text"))
                     .Section(MakeSection(".data"))
                     .SectionSymbol(".text", 1)                                            // 0
                     .Symbol(MakeSymbol(".file", coff::kSymDebug, 0, 0, {lookalike, {}}))  // 2
                     .Symbol(MakeSymbol("_undef", coff::kSymUndefined, 0, 0x20))           // 5
                     .Symbol(MakeSymbol("_abs", coff::kSymAbsolute, 0xFFFFFFFF))           // 6
                     .Symbol(MakeSymbol("ABCDEFGH", 2, 0x41414141, 0x5A5A))                // 7
                     .Symbol(MakeSymbol("_high", 0x8000))                                  // 8
                     .Symbol(MakeSymbol("_neg16", -16))                                    // 9
                     .Symbol(MakeSymbol("_a_long_function_name", 2, 0x10, 0x20))           // 10
                     .Symbol(MakeSymbol("_another_long_name", 1))                          // 11
                     .Symbol(MakeSymbol("", 1, 0x1234))                                    // 12
                     .Symbol(MakeSymbol(std::string("_x\0junk", 7), 1))                    // 13
                     .Symbol(MakeSymbol("_last", 1, 0, 0, {{}}))                           // 14
                     .Build();
  // Symbols at 0x66 (two sections of one byte behind a 100-byte header), 16 records: the
  // string table starts at 0x66 + 16 * 18 = 0x186.
  ASSERT_EQ(Read32(object, 8), 0x66u);
  ASSERT_EQ(Read32(object, 12), 16u);
  // Record 11's name offset, moved so that the name's file offset wraps around 2^32.
  Patch32(&object, SymbolOffset(object, 11) + 4, 0xFFFFFFF0);
  // The last primary record announces 5 aux records where 1 is left.
  object[SymbolOffset(object, 14) + 17] = 5;
  EXPECT_EQ(ListFromSymbols(object),
            "\nsymbol table\n\n"
            "   0. short sym ['.text   ']: value=       0, section=    1, type=   0\n"
            "   2. short sym ['.file   ']: value=       0, section=   -2, type=   0\n"
            "   5. short sym ['_undef  ']: value=       0, section=    0, type=  20\n"
            "   6. short sym ['_abs    ']: value=FFFFFFFF, section=   -1, type=   0\n"
            "   7. short sym ['ABCDEFGH']: value=41414141, section=    2, type=5A5A\n"
            "   8. short sym ['_high   ']: value=       0, section=32768, type=   0\n"
            "   9. short sym ['_neg16  ']: value=       0, section=  -16, type=   0\n"
            "  10. long sym: offset=    4 [     18A] value=      10 section=    2 type=  20\n"
            "  11. long sym: offset=FFFFFFF0 [     176] value=       0 section=    1 type=   0\n"
            "  12. long sym: offset=    0 [     186] value=    1234 section=    1 type=   0\n"
            "  13. short sym ['_x      ']: value=       0, section=    1, type=   0\n"
            "  14. short sym ['_last   ']: value=       0, section=    1, type=   0\n"
            "\nstring table\n\n"
            "offs        4: _a_long_function_name\n"
            "offs       1A: _another_long_name\n");
}

TEST_F(SymbolListingTest, StringTables) {
  struct Case {
    const char* name;
    std::string strings;  // the table behind its size word
    std::string expected;
  };
  const std::string longString(3000, 'x');
  const Case kCases[] = {
      {"size 4", "", ""},
      {"strings ending at the end", std::string("alpha\0beta\0", 11),
       "offs        4: alpha\noffs        A: beta\n"},
      {"empty strings", std::string("\0alpha\0\0\0beta\0", 14),
       "offs        4: \noffs        5: alpha\noffs        B: \noffs        C: \n"
       "offs        D: beta\n"},
      {"last string without its NUL", std::string("alpha\0gamma", 11),
       "offs        4: alpha\noffs        A: gamma\n"},
      {"only NULs", std::string("\0\0", 2), "offs        4: \noffs        5: \n"},
      {"a 3000-character string", longString + std::string("\0end\0", 5),
       "offs        4: " + longString + "\noffs      BBD: end\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Bytes object = ObjectBuilder()
                       .Section(MakeSection(".text"))
                       .Symbol(MakeSymbol("_main", 1))
                       .NoStringTable()
                       .Build();
    const std::size_t sizeWord = object.size();
    object.resize(sizeWord + 4);
    Patch32(&object, sizeWord, static_cast<std::uint32_t>(4 + c.strings.size()));
    object.insert(object.end(), c.strings.begin(), c.strings.end());
    EXPECT_EQ(ListFromSymbols(object),
              "\nsymbol table\n\n"
              "   0. short sym ['_main   ']: value=       0, section=    1, type=   0\n" +
                  (c.expected.empty() ? "" : "\nstring table\n\n" + c.expected));
  }
}

// The symbol records of a built object as the loader holds them: a view into object, which
// outlives the image.
coff::ObjectImage ImageOf(const Bytes& object) {
  coff::ObjectImage image;
  image.fileName = "t.obj";
  image.form = FormOf(object);
  image.fileHeader = HeaderOf(object);
  image.symbolCount = image.fileHeader.NumberOfSymbols;
  const std::size_t begin = image.fileHeader.PointerToSymbolTable;
  image.symbols = std::span<const std::uint8_t>(object).subspan(
      begin, std::size_t{image.symbolCount} * image.form.SymbolSize());
  return image;
}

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

// What a -d pass shows and writes: the listing of the records as read (the .debug$S record shown
// with -1 when the listing is for a rewrite), and the records renumbered for the new object when
// there is a renumbering; nothing else touches the records.
struct SymbolPass {
  std::string listing;
  Bytes records;
};

SymbolPass RunSymbolPass(const coff::ObjectImage& image, bool verbose, bool removeDebugS,
                         const rewrite::SectionRenumbering* renumbering) {
  CapturingHost host;
  if (verbose) coff::ListSymbols(host, image, coff::SymbolListing{removeDebugS});
  SymbolPass pass{host.output(), Bytes(image.symbols.begin(), image.symbols.end())};
  if (removeDebugS && renumbering != nullptr) {
    rewrite::RenumberSymbols(image.form, *renumbering, pass.records);
  }
  return pass;
}

// Five sections, the second of them .debug$S, and records naming each kind of section number.
Bytes RenumberingObject(bool big) {
  ObjectBuilder builder;
  if (big) builder.BigForm();
  Bytes lookalike(big ? coff::kBigSymbolSize : coff::kSymbolSize, 0);
  std::copy(coff::kDebugSName.begin(), coff::kDebugSName.end(), lookalike.begin());
  coff::Store16(lookalike.data() + coff::symbol::kSectionNumberOffset, 3);
  return builder.Section(MakeSection(".text"))
      .Section(MakeSection(".debug$S"))
      .Section(MakeSection(".data"))
      .Section(MakeSection(".text$x"))
      .Section(MakeSection(".text$mn"))
      .SectionSymbol(".text", 1)                                        // 0
      .SectionSymbol(".debug$S", 2)                                     // 2
      .SectionSymbol(".data", 3)                                        // 4
      .Symbol(MakeSymbol("_a_long_function_name", 4))                   // 6
      .Symbol(MakeSymbol("_inremov", 2))                                // 7
      .Symbol(MakeSymbol("_undef", coff::kSymUndefined))                // 8
      .Symbol(MakeSymbol("_abs", coff::kSymAbsolute))                   // 9
      .Symbol(MakeSymbol("_dbg", coff::kSymDebug))                      // 10
      .SectionSymbol(".text$mn", 5, coff::kComdatAssociative, 3)        // 11
      .SectionSymbol(".text$x", 4, 2, 3)                                // 13, selection any
      .Symbol(MakeSymbol(".file", coff::kSymDebug, 0, 0, {lookalike}))  // 15
      .Symbol(MakeSymbol("_high", 0x8000))                              // 17
      .Build();
}

TEST(SymbolPass, ListsAsReadAndRenumbersForTheNewObject) {
  const std::string listingAsRead =
      "\nsymbol table\n\n"
      "   0. short sym ['.text   ']: value=       0, section=    1, type=   0\n"
      "   2. short sym ['.debug$S']: value=       0, section=    2, type=   0\n"
      "   4. short sym ['.data   ']: value=       0, section=    3, type=   0\n"
      "   6. long sym: offset=    4 [     229] value=       0 section=    4 type=   0\n"
      "   7. short sym ['_inremov']: value=       0, section=    2, type=   0\n"
      "   8. short sym ['_undef  ']: value=       0, section=    0, type=   0\n"
      "   9. short sym ['_abs    ']: value=       0, section=   -1, type=   0\n"
      "  10. short sym ['_dbg    ']: value=       0, section=   -2, type=   0\n"
      "  11. short sym ['.text$mn']: value=       0, section=    5, type=   0\n"
      "  13. short sym ['.text$x ']: value=       0, section=    4, type=   0\n"
      "  15. short sym ['.file   ']: value=       0, section=   -2, type=   0\n"
      "  17. short sym ['_high   ']: value=       0, section=32768, type=   0\n";
  std::string listingWithDrop = listingAsRead;
  const std::string debugSLine =
      "   2. short sym ['.debug$S']: value=       0, section=    2, type=   0\n";
  listingWithDrop.replace(
      listingWithDrop.find(debugSLine), debugSLine.size(),
      "   2. short sym ['.debug$S']: value=       0, section=   -1, type=   0\n");

  const std::vector<std::int32_t> asRead = {1, 2, 3, 4, 2, 0, -1, -2, 5, 4, -2, 0x8000};
  const std::vector<std::int32_t> renumbered = {1, -1, 2, 3, -1, 0, -1, -2, 4, 3, -2, 0x8000};
  const std::vector<std::int32_t> onlyDebugS = {1, -1, 3, 4, 2, 0, -1, -2, 5, 4, -2, 0x8000};
  const rewrite::SectionRenumbering removeSecond = Renumbering(5, 2);
  const rewrite::SectionRenumbering removeNone = Renumbering(5, 0);

  struct Case {
    const char* name;
    bool verbose;
    bool dropDebugS;
    const rewrite::SectionRenumbering* renumbering;
    std::string listing;
    std::vector<std::int32_t> sections;
    std::uint32_t associated;  // the Number of record 11's aux record afterwards
  };
  const Case kCases[] = {
      {"-d", true, true, &removeSecond, listingWithDrop, renumbered, 2},
      {"-d -q", false, true, &removeSecond, "", renumbered, 2},
      {"listing", true, false, nullptr, listingAsRead, asRead, 3},
      {"-d without a removed section", true, true, &removeNone, listingWithDrop, onlyDebugS, 3},
  };
  const std::uint32_t primaries[] = {0, 2, 4, 6, 7, 8, 9, 10, 11, 13, 15, 17};
  // The same records in either form list, and are renumbered, alike.
  for (const bool big : {false, true}) {
    const Bytes object = RenumberingObject(big);
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + (big ? ", big form" : ""));
      const coff::ObjectImage image = ImageOf(object);
      const SymbolPass pass = RunSymbolPass(image, c.verbose, c.dropDebugS, c.renumbering);
      const Records records{image.form, pass.records};
      const std::size_t size = image.form.SymbolSize();
      // The long name's file offset: behind the 18 records of either size.
      std::string listing = c.listing;
      if (big) {
        const std::string regular = "[     229]";
        if (const std::size_t at = listing.find(regular); at != std::string::npos) {
          listing.replace(at, regular.size(), "[     271]");
        }
      }
      EXPECT_EQ(pass.listing, listing);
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
        const bool isPrimary =
            std::find(std::begin(primaries), std::end(primaries), i) != std::end(primaries);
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

// Section numbers beyond the signed 16-bit range: a regular object's up to 0xFEFF, a big
// object's beyond 16 bits, whose associative parent stands in Number and HighNumber together.
TEST(SymbolPass, LargeSectionNumbersListAndRenumberAsNumbers) {
  struct Case {
    const char* name;
    bool big;
    std::int32_t far, last;  // far + 1 is a COMDAT section associated with far
    std::string listing;
  };
  const Case kCases[] = {
      {"regular", false, 0x9000, 40000,
       "\nsymbol table\n\n"
       "   0. short sym ['_far    ']: value=       0, section=36864, type=   0\n"
       "   1. short sym ['_last   ']: value=       0, section=40000, type=   0\n"
       "   2. short sym ['.text$mn']: value=       0, section=36865, type=   0\n"
       "   4. short sym ['_low    ']: value=       0, section=    4, type=   0\n"
       "   5. short sym ['_abs    ']: value=       0, section=   -1, type=   0\n"
       "   6. short sym ['_dbg    ']: value=       0, section=   -2, type=   0\n"},
      {"big", true, 0x1FFFF, 140000,
       "\nsymbol table\n\n"
       "   0. short sym ['_far    ']: value=       0, section=131071, type=   0\n"
       "   1. short sym ['_last   ']: value=       0, section=140000, type=   0\n"
       "   2. short sym ['.text$mn']: value=       0, section=131072, type=   0\n"
       "   4. short sym ['_low    ']: value=       0, section=    4, type=   0\n"
       "   5. short sym ['_abs    ']: value=       0, section=   -1, type=   0\n"
       "   6. short sym ['_dbg    ']: value=       0, section=   -2, type=   0\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ObjectBuilder builder;
    if (c.big) builder.BigForm();
    const Bytes object = builder.Section(MakeSection(".text"))
                             .Symbol(MakeSymbol("_far", c.far))    // 0
                             .Symbol(MakeSymbol("_last", c.last))  // 1
                             .SectionSymbol(".text$mn", c.far + 1, coff::kComdatAssociative,
                                            static_cast<std::uint32_t>(c.far))  // 2
                             .Symbol(MakeSymbol("_low", 4))                     // 4
                             .Symbol(MakeSymbol("_abs", coff::kSymAbsolute))    // 5
                             .Symbol(MakeSymbol("_dbg", coff::kSymDebug))       // 6
                             .Build();
    const coff::ObjectImage image = ImageOf(object);
    const rewrite::SectionRenumbering renumbering =
        Renumbering(static_cast<std::size_t>(c.last), 5);
    const SymbolPass pass = RunSymbolPass(image, true, true, &renumbering);
    const Records records{image.form, pass.records};
    EXPECT_EQ(pass.listing, c.listing);
    EXPECT_EQ(records.Section(0), c.far - 1);
    EXPECT_EQ(records.Section(1), c.last - 1);
    EXPECT_EQ(records.Section(2), c.far);
    EXPECT_EQ(records.AuxNumber(3), static_cast<std::uint32_t>(c.far - 1));
    EXPECT_EQ(records.Section(4), 4);
    EXPECT_EQ(records.Section(5), coff::kSymAbsolute);
    EXPECT_EQ(records.Section(6), coff::kSymDebug);
  }
}

// A regular object's stored values from 0xFF00 up are the reserved negative numbers and name no
// section, however many sections there are; below that every value is a section number.
TEST(SymbolPass, RegularSectionNumbersWidenAt0xFF00) {
  EXPECT_EQ(coff::symbol::SectionNumber(1), 1);
  EXPECT_EQ(coff::symbol::SectionNumber(0x7FFF), 0x7FFF);
  EXPECT_EQ(coff::symbol::SectionNumber(0x8000), 0x8000);
  EXPECT_EQ(coff::symbol::SectionNumber(0xFEFF), 0xFEFF);
  EXPECT_EQ(coff::symbol::SectionNumber(0xFF00), -256);
  EXPECT_EQ(coff::symbol::SectionNumber(0xFFFE), coff::kSymDebug);
  EXPECT_EQ(coff::symbol::SectionNumber(0xFFFF), coff::kSymAbsolute);
  const rewrite::SectionRenumbering renumbering = Renumbering(0xFFFF, 1);
  EXPECT_TRUE(renumbering.NamesSection(coff::symbol::SectionNumber(0xFEFF)));
  EXPECT_FALSE(renumbering.NamesSection(coff::symbol::SectionNumber(0xFF00)));
}

// The listing shows 1 to 0xFEFF as section numbers and the reserved values from 0xFF00 on as
// signed 16-bit numbers, in long-name and short-name records alike.
TEST(SymbolListing, SectionNumbersUpTo0xFEFFUnsignedReservedOnesSigned) {
  struct Case {
    std::uint16_t stored;
    const char* shown;  // in five places
  };
  const Case cases[] = {{0x7FFF, "32767"}, {0x8000, "32768"}, {0xFEFF, "65279"}, {0xFF00, " -256"},
                        {0xFFFD, "   -3"}, {0xFFFE, "   -2"}, {0xFFFF, "   -1"}, {0, "    0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    const Bytes object = ObjectBuilder()
                             .Section(MakeSection(".text"))
                             .Symbol(MakeSymbol("_short", Stored(c.stored)))
                             .Symbol(MakeSymbol("_a_long_name", Stored(c.stored)))
                             .Build();
    const coff::ObjectImage image = ImageOf(object);
    CapturingHost host;
    coff::ListSymbols(host, image, coff::SymbolListing{});
    const std::string shown = c.shown;
    EXPECT_EQ(host.output(),
              "\nsymbol table\n\n"
              "   0. short sym ['_short  ']: value=       0, section=" +
                  shown +
                  ", type=   0\n"
                  "   1. long sym: offset=    4 [      65] value=       0 section=" +
                  shown + " type=   0\n");
  }
}

}  // namespace
}  // namespace tolvar::test
