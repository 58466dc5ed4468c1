// The file-header line, the section table and the relocation and line-number listings, as the
// whole program prints them for built objects and for a real one.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/run.h"
#include "support/forwarding_host.h"
#include "support/object_builder.h"
#include "support/temp_dir.h"

namespace tolvar::test {
namespace {

// Builds COFF objects in memory or takes a real one from the fixtures directory, runs the whole
// program on them and compares the printed text. The helpers fill sections and symbols for an
// ObjectBuilder; header fields are then patched where a test needs values that disagree with the
// records. The fixture writes the bytes to a temporary directory and runs the program on them by
// relative name. RecordsObject and the string constants after it belong together: two tests
// assemble their expected output from those pieces, so a changed record needs a changed constant.
TestSection MakeSection(const std::string& name, std::uint32_t characteristics, Bytes data,
                        std::vector<TestRelocation> relocations = {},
                        std::vector<TestLineNumber> lineNumbers = {}) {
  TestSection section;
  section.name = name;
  section.characteristics = characteristics;
  section.data = std::move(data);
  section.relocations = std::move(relocations);
  section.lineNumbers = std::move(lineNumbers);
  return section;
}

// Section numbers count from 1, and 0 marks an undefined symbol, as for _puts in the worked
// example.
TestSymbol MakeSymbol(const std::string& name, std::int16_t sectionNumber, std::uint32_t value) {
  TestSymbol symbol;
  symbol.name = name;
  symbol.sectionNumber = sectionNumber;
  symbol.value = value;
  return symbol;
}

// Blank lines stay as empty strings, but the newline that ends the text adds no extra element:
// "a\n\nb\n" gives "a", "", "b". The line counts and indexes in the tests rely on this.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Writes the object as name in a fresh directory and runs the program there.
class ListingTest : public ::testing::Test {
 protected:
  ListingTest() : cwd_(dir_.path()) {}

  // The file name goes in as the last argument, behind the options, and is relative to the current
  // directory, so the output reads "File t.obj" with no temporary path in it.
  RunResult Run(const Bytes& object, std::vector<std::string> arguments,
                const std::string& name = "t.obj") {
    WriteFileBytes(dir_.path() / name, object);
    arguments.push_back(name);
    return RunTolvarWith(arguments);
  }

  // Must stay declared before cwd_: members are built in declaration order, and cwd_ is
  // initialised from dir_.path(). Destruction runs the other way, so cwd_ goes first.
  ScopedTempDir dir_;
  ScopedCurrentDir cwd_;
};

TEST_F(ListingTest, WorkedExampleByteForByte) {
  const Bytes object =
      ObjectBuilder()
          .Section(MakeSection(".text", 0xE0500020, Bytes(0x3A, 0x90),
                               {{0x05, 6, 0x14}, {0x12, 7, 0x14}, {0x20, 8, 6}}))
          .Section(MakeSection(".data", 0xC0300040, Bytes(0x14, 0), {{0x00, 2, 6}, {0x08, 0, 6}}))
          .SectionSymbol(".text", 1)
          .SectionSymbol(".data", 2)
          .Symbol(MakeSymbol("_main", 1, 0))
          .Symbol(MakeSymbol("_helper", 1, 0x20))
          .Symbol(MakeSymbol("_counter", 2, 0))
          .Symbol(MakeSymbol("_table", 2, 4))
          .Symbol(MakeSymbol("_puts", 0, 0))
          .Build();
  // The offsets follow from the layout: 20 bytes of file header and 2 * 40 of section headers put
  // .text at 0x64. Its 0x3A bytes end at 0x9E, where 3 relocations of 10 bytes lead to 0xBC; .data
  // and its 2 relocations then end at 0xE4, the symbol table. The 9 symbols are 5 plain ones plus
  // 2 section symbols that take two entries each.
  const std::string expected =
      "\n"
      "File demo.obj\n"
      "\n"
      "FileHeader: sections=2, symbol table=E4, symbols=9\n"
      "\n"
      "section table\n"
      "\n"
      "      Name     FileOffs     Size    Flags Relocs RelOffs Lines LineOffs\n"
      "-----------------------------------------------------------------------\n"
      "   1. .text          64       3A E0500020     3       9E     0        0\n"
      "   2. .data          BC       14 C0300040     2       D0     0        0\n";
  const RunResult r = Run(object, {}, "demo.obj");
  // substr throws when its start lies behind the end of the string, so a shorter output has to
  // stop the test here.
  ASSERT_GE(r.output.size(), expected.size()) << r.output;
  EXPECT_EQ(r.output.substr(0, expected.size()), expected);
  EXPECT_EQ(r.output.substr(expected.size(), 16), "\nsymbol table\n\n ");
}

TEST_F(ListingTest, SectionNamesAsStored) {
  // The second name needs the explicit length 4, since a plain literal would end at its leading
  // zero byte. That byte also ends the name in the listing, so row 2 shows a blank name and no
  // XYZ.
  Bytes object = ObjectBuilder()
                     .Section(MakeSection("ABCDEFGH", 0xFFFFFFFF, {1, 2, 3}))
                     .Section(MakeSection(std::string("\0XYZ", 4), 0, {}))
                     .Section(MakeSection("/4", 0x40, {}))
                     .Section(MakeSection(".t\xE9xt", 0x20, {}))
                     .Section(MakeSection(".debug$S", 0x42100040, {4}))
                     .Symbol(MakeSymbol("_x", 1, 0))
                     .String("a_long_section_name")
                     .Build();
  // The bytes behind an 8-character name are VirtualSize; nothing of them may show.
  Patch32(&object, SectionHeaderOffset(object, 1) + 8, 0x5A5A5A5A);
  // Section 5 is the other name that fills all 8 bytes and so has no terminator; a read past it
  // would show the patched bytes as "ZZZZ".
  Patch32(&object, SectionHeaderOffset(object, 5) + 8, 0x5A5A5A5A);
  // "/4" names the string at offset 4 of the loaded string table; the row shows it as stored.
  const std::string expected =
      "\nFile t.obj\n\n"
      "FileHeader: sections=5, symbol table=E0, symbols=1\n"
      "\nsection table\n\n"
      "      Name     FileOffs     Size    Flags Relocs RelOffs Lines LineOffs\n"
      "-----------------------------------------------------------------------\n"
      "   1. ABCDEFGH       DC        3 FFFFFFFF     0        0     0        0\n"
      "   2.                 0        0        0     0        0     0        0\n"
      "   3. /4              0        0       40     0        0     0        0\n"
      "   4. .t\xE9xt           0        0       20     0        0     0        0\n"
      "   5. .debug$S       DF        1 42100040     0        0     0        0\n"
      "\nsymbol table\n\n";
  const RunResult r = Run(object, {});
  EXPECT_EQ(r.output.substr(0, expected.size()), expected);
  EXPECT_NE(r.output.find("offs        4: a_long_section_name\n"), std::string::npos);
}

// The row number is padded to four columns, so 9999 still fits and 10000 pushes its row one column
// to the right.
TEST_F(ListingTest, TenThousandSectionsShiftTheLastRow) {
  ObjectBuilder builder;
  for (int k = 1; k < 10000; ++k) builder.Section(MakeSection("s", 0x60500020, {}));
  builder.Section(MakeSection(".last", 0xC0000040, {0xAA, 0xBB}));
  const RunResult r = Run(builder.Build(), {});
  const std::vector<std::string> lines = Lines(r.output);
  // Nine lines come before the first row, from the blank line at the top to the dashes. The exact
  // total also shows that nothing follows the table when the object has no symbols, and it guards
  // the indexes below.
  ASSERT_EQ(lines.size(), 9u + 10000u) << r.output.substr(0, 400);
  EXPECT_EQ(lines[3], "FileHeader: sections=10000, symbol table=0, symbols=0");
  EXPECT_EQ(lines[9], "   1. s               0        0 60500020     0        0     0        0");
  EXPECT_EQ(lines[9 + 9998],
            "9999. s               0        0 60500020     0        0     0        0");
  // The file header and 10000 section headers take 20 + 400000 = 400020 bytes, which is 0x61A94.
  // The empty sections before it add no data.
  EXPECT_EQ(lines[9 + 9999],
            "10000. .last       61A94        2 C0000040     0        0     0        0");
}

// Five sections: 1 and 3 with readable records, 2 with none, 4 with records beyond the end of
// the file, 5 with the relocation-overflow flag and a count carrier the file cannot hold.
Bytes RecordsObject() {
  Bytes object =
      ObjectBuilder()
          .Section(MakeSection(".text", 0x60500020, Bytes(16, 0xCC),
                               {{0x1A, 5, 6}, {0xFFFFFFFF, 4294967295u, 0x14}, {0x100, 0, 7}},
                               {{5, 7}, {0x10, 3}, {9, 0}, {0x20, 65535}}))
          .Section(MakeSection(".data", 0xC0300040, Bytes(4, 0)))
          .Section(MakeSection(".rdata", 0x40300040, Bytes(8, 0), {{0x8, 2, 7}, {0xC, 1, 6}},
                               {{3, 12}, {0x40, 0}}))
          .Section(MakeSection(".bad", 0x60500020, {}, {{0, 0, 6}, {4, 0, 6}}, {{1, 0}}))
          .Section(MakeSection(".ovfl", 0xC1300040, Bytes(4, 0), {{0xFFFFFFFF, 0, 0}}))
          .Symbol(MakeSymbol("_a", 1, 0))
          .Symbol(MakeSymbol("_b", 3, 0))
          .Build();
  Patch32(&object, SectionHeaderOffset(object, 4) + 24, 0xFFFFFF00);  // PointerToRelocations
  // PointerToLinenumbers: the one record would end 4 bytes behind the end of the file.
  Patch32(&object, SectionHeaderOffset(object, 4) + 28,
          static_cast<std::uint32_t>(object.size() - 2));
  // With the overflow flag (0x01000000) set and a count of 0xFFFF, the real count is the address
  // field of the first relocation. Here that is 0xFFFFFFFF records of 10 bytes, far more than the
  // file holds.
  Patch16(&object, SectionHeaderOffset(object, 5) + 32, 0xFFFF);  // NumberOfRelocations
  return object;
}

// Addresses and types print in hexadecimal, symbol indexes in decimal. Section 2 has no
// relocations and therefore gets no heading at all.
const char kSection1Relocations[] =
    "\nrelocations for section 1\n\n"
    "reloc: VAddr=      1A, SymbolTabIdx=     5, type=6\n"
    "reloc: VAddr=FFFFFFFF, SymbolTabIdx=4294967295, type=14\n"
    "reloc: VAddr=     100, SymbolTabIdx=     0, type=7\n";
// Kept apart from its records so that a case can expect the heading alone.
const char kSection3Heading[] = "\nrelocations for section 3\n\n";
const char kSection3Relocations[] =
    "reloc: VAddr=       8, SymbolTabIdx=     2, type=7\n"
    "reloc: VAddr=       C, SymbolTabIdx=     1, type=6\n";
// Records that cannot be read still leave their section's heading, with nothing under it.
const char kUnreadableRelocations[] =
    "\nrelocations for section 4\n\n"
    "\nrelocations for section 5\n\n";
const char kSection1LinesHeading[] = "\nline numbers for section 1\n\n";
// The position of a record decides its form, not its line number: the first one prints as a symbol
// index although its number is 7, and the third prints as a line although its number is 0.
// Addresses are decimal here, so 0x10 shows as 16.
const char kSection1Lines[] =
    "symbol table index:        5\n"
    "line=      16,     3\n"
    "line=       9,     0\n"
    "line=      32, 65535\n";
const char kSection3AndUnreadableLines[] =
    "\nline numbers for section 3\n\n"
    "symbol table index:        3\n"
    "line=      64,     0\n"
    "\nline numbers for section 4\n\n";

// Compares the complete output, so it also proves that -q drops the file header line, the section
// table and the symbols.
TEST_F(ListingTest, QuietRelocationAndLineListings) {
  struct Case {
    const char* name;
    std::optional<std::size_t> failingAllocation;
    std::string expected;
  };
  const std::string relocs3 = std::string(kSection3Heading) + kSection3Relocations;
  const std::string lines1 = std::string(kSection1LinesHeading) + kSection1Lines;
  // The numbers match the buffer sizes of the named listings: 2 relocations * 10 bytes = 20 and 4
  // line records * 6 bytes = 24. They must change along with the record counts in RecordsObject. A
  // listing without its buffer keeps its heading, and the ones after it still appear.
  const Case kCases[] = {
      {"all buffers", std::nullopt,
       kSection1Relocations + relocs3 + kUnreadableRelocations + lines1 +
           kSection3AndUnreadableLines},
      {"no buffer for section 3's relocations", 20,
       kSection1Relocations + std::string(kSection3Heading) + kUnreadableRelocations + lines1 +
           kSection3AndUnreadableLines},
      {"no buffer for section 1's line numbers", 24,
       kSection1Relocations + relocs3 + kUnreadableRelocations + kSection1LinesHeading +
           kSection3AndUnreadableLines},
  };
  WriteFileBytes(dir_.path() / "t.obj", RecordsObject());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {"-q", "-r", "-l", "t.obj"};
    if (c.failingAllocation) {
      AllocationHost host(arguments, *c.failingAllocation);
      EXPECT_EQ(RunTolvar(host), 1);
      EXPECT_EQ(host.output(), c.expected);
    } else {
      EXPECT_EQ(RunTolvarWith(arguments).output, c.expected);
    }
  }
}

TEST_F(ListingTest, ListingsStandBetweenSectionTableAndSymbols) {
  // The options are given in reverse order on purpose: relocations come before line numbers either
  // way.
  const RunResult r = Run(RecordsObject(), {"-l", "-r"});
  const std::string listings = std::string(kSection1Relocations) + kSection3Heading +
                               kSection3Relocations + kUnreadableRelocations +
                               kSection1LinesHeading + kSection1Lines + kSection3AndUnreadableLines;
  const std::size_t at = r.output.find(listings);
  ASSERT_NE(at, std::string::npos) << r.output;
  // The row shows the stored count, 65535, and not the one from the carrier record.
  const std::string lastRow =
      "   5. .ovfl         168        4 C1300040 65535      16C     0        0\n";
  // Keeps the unsigned subtraction below from wrapping around.
  ASSERT_GE(at, lastRow.size());
  EXPECT_EQ(r.output.substr(at - lastRow.size(), lastRow.size()), lastRow);
  EXPECT_EQ(r.output.substr(at + listings.size(), 16), "\nsymbol table\n\n ");
}

TEST(ListingRealObject, OverflowSectionListsEveryRelocationCarrierFirst) {
  ScopedCurrentDir cwd(TOLVAR_FIXTURES_DIR);
  const RunResult r = RunTolvarWith({"-q", "-r", "clang_many_relocs.obj"});
  std::vector<std::pair<std::string, std::size_t>> sections;  // heading, reloc lines under it
  std::vector<std::string> firstLines;
  for (const std::string& line : Lines(r.output)) {
    // rfind with position 0 can match only at the start of the line, which makes it a prefix test.
    if (line.rfind("relocations for section ", 0) == 0) {
      sections.emplace_back(line, 0);
    } else if (line.rfind("reloc: ", 0) == 0) {
      ASSERT_FALSE(sections.empty());
      // Stores only the first relocation line under each heading, so firstLines runs parallel to
      // sections as long as every heading has at least one record.
      if (sections.back().second++ == 0) firstLines.push_back(line);
    } else {
      EXPECT_EQ(line, "");
    }
  }
  // Three headings for sections 1, 2 and 4: section 3 gets none.
  ASSERT_EQ(sections.size(), 3u);
  EXPECT_EQ(sections[0], std::make_pair(std::string("relocations for section 1"), std::size_t{2}));
  // The total does not fit the 16-bit count in the section header, whose limit is 65535. It
  // includes the carrier, which is listed like any other record, so 70000 relocations follow it.
  EXPECT_EQ(sections[1],
            std::make_pair(std::string("relocations for section 2"), std::size_t{70001}));
  EXPECT_EQ(sections[2], std::make_pair(std::string("relocations for section 4"), std::size_t{43}));
  // The count carrier: 70,001 = 0x11171, no symbol, type 0.
  EXPECT_EQ(firstLines[1], "reloc: VAddr=   11171, SymbolTabIdx=     0, type=0");
}

}  // namespace
}  // namespace tolvar::test
