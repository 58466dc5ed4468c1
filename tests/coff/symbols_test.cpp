// The symbol listing and the string-table listing. The renumbering of the same records for a
// -d pass is tested in tests/rewrite/renumber_test.cpp.
#include "coff/symbols.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "coff/format.h"
#include "coff/image.h"
#include "support/forwarding_host.h"
#include "support/object_builder.h"
#include "support/symbol_objects.h"
#include "support/temp_dir.h"

namespace tolvar::test {
namespace {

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

// The listing of a pass: the records as read, the .debug$S record shown with -1 when the
// listing is for a rewrite (whether or not any section goes), in either form alike.
TEST(SymbolListing, ListsTheRecordsAsRead) {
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

  struct Case {
    const char* name;
    bool dropDebugS;
    std::string listing;
  };
  const Case kCases[] = {
      {"-d, with or without a removed section", true, listingWithDrop},
      {"listing", false, listingAsRead},
  };
  for (const bool big : {false, true}) {
    const Bytes object = RenumberingObject(big);
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.name) + (big ? ", big form" : ""));
      const coff::ObjectImage image = ImageOf(object);
      CapturingHost host;
      coff::ListSymbols(host, image, coff::SymbolListing{c.dropDebugS});
      // The long name's file offset: behind the 18 records of either size.
      std::string listing = c.listing;
      if (big) {
        const std::string regular = "[     229]";
        if (const std::size_t at = listing.find(regular); at != std::string::npos) {
          listing.replace(at, regular.size(), "[     271]");
        }
      }
      EXPECT_EQ(host.output(), listing);
    }
  }
}

// Section numbers beyond the signed 16-bit range list as numbers: a regular object's up to
// 0xFEFF, a big object's beyond 16 bits.
TEST(SymbolListing, LargeSectionNumbersListAsNumbers) {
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
    const Bytes object = LargeSectionNumbersObject(c.big, c.far, c.last);
    const coff::ObjectImage image = ImageOf(object);
    CapturingHost host;
    coff::ListSymbols(host, image, coff::SymbolListing{true});
    EXPECT_EQ(host.output(), c.listing);
  }
}

// A regular object's stored values from 0xFF00 up are the reserved negative numbers, however
// many sections there are; below that every value is a section number.
TEST(SymbolListing, RegularSectionNumbersWidenAt0xFF00) {
  EXPECT_EQ(coff::symbol::SectionNumber(1), 1);
  EXPECT_EQ(coff::symbol::SectionNumber(0x7FFF), 0x7FFF);
  EXPECT_EQ(coff::symbol::SectionNumber(0x8000), 0x8000);
  EXPECT_EQ(coff::symbol::SectionNumber(0xFEFF), 0xFEFF);
  EXPECT_EQ(coff::symbol::SectionNumber(0xFF00), -256);
  EXPECT_EQ(coff::symbol::SectionNumber(0xFFFE), coff::kSymDebug);
  EXPECT_EQ(coff::symbol::SectionNumber(0xFFFF), coff::kSymAbsolute);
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
