// The -d rewrite of built objects: new section table, layout, renumbered symbols, messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "cli/run.h"
#include "coff/format.h"
#include "coff/loader.h"
#include "rewrite/builder.h"
#include "rewrite/plan.h"
#include "rewrite/verify.h"
#include "support/forwarding_host.h"
#include "support/object_builder.h"
#include "support/piece_bytes.h"
#include "support/temp_dir.h"

namespace tolvar::test {
namespace {

using coff::FileHeader;
using coff::SectionHeader;

// The expected messages below spell this name out, and RunOn looks for the backup under t.BAK, so
// a different name has to be changed in those places as well.
constexpr char kObjectName[] = "t.obj";
constexpr std::uint32_t kComdat = 0x60501020;  // code, IMAGE_SCN_LNK_COMDAT
constexpr std::uint32_t kData = 0xC0300040;
constexpr std::uint32_t kDebug = 0x42100040;
// Given to section symbols of COMDAT functions where a selection other than the associative one is
// needed, so that their auxiliary records name no parent to renumber.
constexpr std::uint8_t kSelectAny = 2;

// Counts the writes that start at position 0 of a file: the header is written once, with its
// final values, and never corrected afterwards.
class WriteRecordingHost : public CapturingHost {
 public:
  using CapturingHost::CapturingHost;
  // The position is looked at before the write is passed on; afterwards it would have moved past 0
  // and nothing would be counted.
  Result<std::size_t> Write(FileHandle file, const void* data, std::size_t count) override {
    CountAtStart(file);
    return CapturingHost::Write(file, data, count);
  }
  Result<std::uint64_t> WriteGather(FileHandle file, const ConstBuffer* buffers,
                                    std::size_t count) override {
    CountAtStart(file);
    return CapturingHost::WriteGather(file, buffers, count);
  }
  // The target's position is the one that matters here; where the source is read from is given by
  // offset and says nothing about a write at the start.
  Result<std::uint64_t> CopyFromFile(FileHandle source, std::uint64_t offset, std::uint64_t size,
                                     FileHandle target) override {
    CountAtStart(target);
    return CapturingHost::CopyFromFile(source, offset, size, target);
  }
  int writesAtStart() const { return writesAtStart_; }

 private:
  // Seeking by 0 from the current position reports the position without moving it, so the write
  // that follows lands where it would have landed anyway. A seek that fails counts as nothing.
  void CountAtStart(FileHandle file) {
    const Result<std::uint64_t> position = ForwardingHost::Seek(file, 0, SeekOrigin::kCurrent);
    if (position.ok() && *position == 0) ++writesAtStart_;
  }
  // One total for all files of the run, not one per file. A value of 0 therefore means that no
  // file was begun at all, and 1 that a single file was begun a single time.
  int writesAtStart_ = 0;
};

// Everything a test may ask about a finished run, copied out of the temporary directory before
// RunOn returns and the directory goes out of scope.
struct Outcome {
  std::string output;
  Bytes object;                    // under the object's name afterwards
  Bytes backup;                    // under its backup name, empty when there is none
  std::vector<std::string> files;  // the directory afterwards
  int writesAtStart = 0;
};

// Runs the program in process on input, stored as t.obj in a fresh directory. Callers pass the
// options; the object's name is added behind them here. Nothing is judged in this function, so it
// serves runs that modify, refuse or leave the object alone.
Outcome RunOn(const Bytes& input, std::vector<std::string> arguments) {
  ScopedTempDir dir;
  WriteFileBytes(dir.path() / kObjectName, input);
  // Declared after dir, so it is destroyed first: the current directory is restored before the
  // temporary one goes.
  ScopedCurrentDir cwd(dir.path());
  arguments.push_back(kObjectName);
  WriteRecordingHost host(arguments);
  RunTolvar(host);
  Outcome outcome;
  outcome.output = host.output();
  outcome.object = ReadFileBytes(dir.path() / kObjectName);
  outcome.backup = ReadFileBytes(dir.path() / "t.BAK");
  // The full listing also shows a temporary file left behind, which looking at the object and its
  // backup alone would miss.
  outcome.files = ListDirectory(dir.path());
  outcome.writesAtStart = host.writesAtStart();
  return outcome;
}

// Byte i is seed + 7 * i modulo 256, so Filled(3, 2) gives 2, 9, 16. As 7 is odd, no value repeats
// within 256 bytes, and data copied from a position that is a few bytes off compares as different.
Bytes Filled(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return bytes;
}

// Builds a section from a size and a seed instead of ready bytes. Sections of one object mostly
// get different seeds, so that data ending up under the wrong header is noticed.
TestSection MakeSection(const std::string& name, std::size_t size, std::uint8_t seed,
                        std::vector<TestRelocation> relocations = {},
                        std::vector<TestLineNumber> lineNumbers = {},
                        std::uint32_t characteristics = 0x60500020) {
  TestSection section;
  section.name = name;
  section.characteristics = characteristics;
  section.data = Filled(size, seed);
  section.relocations = std::move(relocations);
  section.lineNumbers = std::move(lineNumbers);
  return section;
}

// Has a size but no bytes in the file. The built header keeps PointerToRawData 0, which
// CheckLayout takes as the sign that there is no raw data to compare.
TestSection BssSection(std::uint32_t size) {
  TestSection section;
  section.name = ".bss";
  section.characteristics = 0xC0300080;
  section.bssSize = size;
  return section;
}

// A symbol with a single record and no auxiliary ones. section is 32 bits wide because the big
// form tests need numbers such as 65536; 0 is an undefined symbol, and -1 and -2 are the special
// absolute and debug numbers.
TestSymbol MakeSymbol(const std::string& name, std::int32_t section, std::uint32_t value = 0,
                      std::uint8_t storageClass = 2) {
  TestSymbol symbol;
  symbol.name = name;
  symbol.sectionNumber = section;
  symbol.value = value;
  symbol.storageClass = storageClass;
  return symbol;
}

// The bytes from from up to but not including to. Nothing is checked here, so callers that slice a
// result first assert that it is long enough.
Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t to) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

void Append(Bytes* to, const Bytes& bytes) { to->insert(to->end(), bytes.begin(), bytes.end()); }

// k counts from 1, as section numbers do. SectionHeaderOffset finds the table behind the file
// header of either form and behind an optional header; k must be a section the object has.
SectionHeader HeaderAt(const Bytes& object, std::size_t k) {
  return SectionHeader::Read(object.data() + SectionHeaderOffset(object, k));
}

// The worked example: .text 256 bytes at 140 with 2 relocations at 396, .debug$S 80 bytes at
// 416 with 3 relocations at 496, .data 16 bytes at 526, the symbol records at 542.
Bytes WorkedExample() {
  // Section symbols take two records each, so .text is symbol 0, .debug$S 2 and .data 4, and the
  // others are 6 to 10, 11 records in all. The relocations of .text refer to 7 and 8, outside
  // .debug$S. The one to 10, a label in .debug$S, is no obstacle because it goes together with its
  // section.
  Bytes object =
      ObjectBuilder()
          .Section(MakeSection(".text", 256, 1, {{0x10, 7, 0x14}, {0x20, 8, 0x06}}))
          .Section(MakeSection(".debug$S", 80, 2, {{0x4, 6, 0x0B}, {0x8, 6, 0x0A}, {0xC, 10, 0x0B}},
                               {}, kDebug))
          .Section(MakeSection(".data", 16, 3, {}, {}, kData))
          .SectionSymbol(".text", 1)
          .SectionSymbol(".debug$S", 2)
          .SectionSymbol(".data", 3)
          .Symbol(MakeSymbol("_mainCRTStartup", 1))
          .Symbol(MakeSymbol("_value", 3, 4))
          .Symbol(MakeSymbol("_extern", 0))
          .Symbol(MakeSymbol("@feat.00", -1, 1, 3))
          .Symbol(MakeSymbol("_label_in_debug_section", 2, 8, 3))
          .Build();
  // Values other than 0 in fields the rewrite has no reason to touch, so that a new header that
  // leaves them out is noticed.
  Patch32(&object, 4, 0x5EED1234);  // TimeDateStamp
  Patch16(&object, 18, 0x0104);     // Characteristics
  return object;
}

// Checks one small object in full, first by single fields, which make a failure easy to read, then
// byte for byte against a result put together by hand from slices of the input.
TEST(WorkedExample, ResultHasExactBytes) {
  const Bytes in = WorkedExample();
  // The object is the one of the example.
  ASSERT_EQ(HeaderAt(in, 1).PointerToRawData, 140u);
  ASSERT_EQ(HeaderAt(in, 1).PointerToRelocations, 396u);
  ASSERT_EQ(HeaderAt(in, 2).PointerToRawData, 416u);
  ASSERT_EQ(HeaderAt(in, 2).PointerToRelocations, 496u);
  ASSERT_EQ(HeaderAt(in, 3).PointerToRawData, 526u);
  ASSERT_EQ(Read32(in, 8), 542u);
  const std::uint32_t symbolCount = Read32(in, 12);
  ASSERT_EQ(symbolCount, 11u);
  // 542 + 11 * 18 = 740, the start of the string table, which is expected to be carried over
  // unchanged.
  const std::size_t stringsAt = 542 + symbolCount * coff::kSymbolSize;

  const Outcome r = RunOn(in, {"-d", "-q"});
  EXPECT_EQ(r.output, "Tolvar: t.obj modified successfully\n");
  EXPECT_EQ(r.backup, in);
  const Bytes& out = r.object;

  EXPECT_EQ(Read16(out, 2), 2u);            // NumberOfSections
  // Two headers end at 20 + 2 * 40 = 100. The data of .text runs from there to 356, its
  // relocations to 376 and .data to 392. That is 542 less 150: the header's 40 bytes and the 80 +
  // 30 of .debug$S.
  EXPECT_EQ(Read32(out, 8), 392u);          // PointerToSymbolTable
  EXPECT_EQ(Read32(out, 12), symbolCount);  // NumberOfSymbols
  EXPECT_EQ(Read32(out, 4), 0x5EED1234u);
  EXPECT_EQ(Read16(out, 18), 0x0104u);
  EXPECT_EQ(HeaderAt(out, 1).PointerToRawData, 100u);
  EXPECT_EQ(HeaderAt(out, 1).PointerToRelocations, 356u);
  EXPECT_EQ(HeaderAt(out, 2).PointerToRawData, 376u);
  // .data has no relocations, so its pointer stays 0 and is not moved along with the rest.
  EXPECT_EQ(HeaderAt(out, 2).PointerToRelocations, 0u);
  EXPECT_EQ(out.size(), 392 + (in.size() - 542));

  // Starts from the bytes as read and patches the fields that should change, so any other
  // difference in the result fails the comparison below.
  Bytes expected(in.begin(), in.begin() + 20);
  Patch16(&expected, 2, 2);
  Patch32(&expected, 8, 392);
  Bytes text = Slice(in, SectionHeaderOffset(in, 1), SectionHeaderOffset(in, 2));
  // Offsets 20 and 24 of a section header hold PointerToRawData and PointerToRelocations.
  Patch32(&text, 20, 100);
  Patch32(&text, 24, 356);
  // The header of .data is the last in the table, so it ends at 140, where the contents begin.
  Bytes data = Slice(in, SectionHeaderOffset(in, 3), 140);
  Patch32(&data, 20, 376);
  Append(&expected, text);
  Append(&expected, data);
  Append(&expected, Slice(in, 140, 416));  // .text's data and relocations
  Append(&expected, Slice(in, 526, 542));  // .data's data
  Bytes symbols = Slice(in, 542, stringsAt);
  // The section number is at offset 12 of a record, and 0xFFFF is -1, an absolute symbol. Symbols
  // of the removed section stay in the table under that number, because dropping them would shift
  // every symbol index that relocations use. .text keeps 1, _extern 0 and @feat.00 -1, so those
  // records need no patch.
  Patch16(&symbols, 2 * coff::kSymbolSize + 12, 0xFFFF);   // .debug$S
  Patch16(&symbols, 4 * coff::kSymbolSize + 12, 2);        // .data
  Patch16(&symbols, 7 * coff::kSymbolSize + 12, 2);        // _value in .data
  Patch16(&symbols, 10 * coff::kSymbolSize + 12, 0xFFFF);  // the label in .debug$S
  Append(&expected, symbols);
  Append(&expected, Slice(in, stringsAt, in.size()));
  EXPECT_EQ(out, expected);
  // The backup adds nothing to this count, as it comes from renaming the object, not from writing
  // a second file.
  EXPECT_EQ(r.writesAtStart, 1);
}

struct KeptLayout {
  std::size_t oldIndex;  // 1-based position in the table as read
  std::uint32_t rawData;
  std::uint32_t relocations;
  std::uint32_t lineNumbers;
};

// Expected change in a section definition's auxiliary record. The index counts all records, so for
// a section symbol at 8 it is 9.
struct AuxNumber {
  std::uint32_t auxIndex;  // symbol index of the auxiliary record
  std::uint16_t number;    // its associated section afterwards
};

struct AuxPointer {
  std::uint32_t auxIndex;  // symbol index of a function definition's auxiliary record
  std::uint32_t pointer;   // its PointerToLinenumber afterwards
};

// An object and the layout it should have after -d. All positions are written out as numbers
// instead of being computed by the test, so a mistake in the layout rule cannot hide in the
// expectation as well.
struct LayoutCase {
  const char* name;
  Bytes (*build)();
  std::vector<KeptLayout> kept;  // the new section table, in order, with its three pointers
  std::uint32_t symbolTable;
  // Auxiliary records have no entry here: a section symbol adds one number although it takes two
  // records.
  std::vector<std::int16_t> sectionNumbers;  // of every primary symbol record afterwards
  std::vector<AuxNumber> auxNumbers;
  bool headerRewritten;  // the new header differs from the one read
  bool unchanged;        // the new object is the old one byte for byte
  std::vector<AuxPointer> auxPointers = {};
};

// NumberOfRelocations has 16 bits. When the overflow flag is set, the first relocation is no real
// one: its first four bytes hold the true count, itself included.
std::uint32_t TrueRelocationCount(const Bytes& object, const SectionHeader& s) {
  return s.HasRelocationOverflow() ? Read32(object, s.PointerToRelocations) : s.NumberOfRelocations;
}

// Runs -d -q on the case's object and compares header, section table, contents, symbols and
// strings with the case. It reads 20-byte headers, 18-byte records and 16-bit section numbers, so
// it fits objects in the regular form; big objects have tests of their own. A failed ASSERT ends
// this function but not the loop that calls it.
void CheckLayout(const LayoutCase& c) {
  const Bytes in = c.build();
  const Outcome r = RunOn(in, {"-d", "-q"});
  if (c.unchanged) {
    // Nothing to change: nothing is written, replaced or backed up.
    EXPECT_EQ(r.output, "Tolvar: t.obj unchanged\n");
    EXPECT_EQ(r.object, in);
    EXPECT_TRUE(r.backup.empty());
    EXPECT_EQ(r.files, std::vector<std::string>{kObjectName});
    EXPECT_EQ(r.writesAtStart, 0);
  } else {
    EXPECT_EQ(r.output, "Tolvar: t.obj modified successfully\n");
    EXPECT_EQ(r.backup, in);
    EXPECT_EQ(r.writesAtStart, 1);
  }
  ASSERT_GE(r.object.size(), coff::kFileHeaderSize);
  // Both directions are tested: a header that should change has to differ, and one that should
  // stay has to be equal.
  EXPECT_EQ(Slice(r.object, 0, coff::kFileHeaderSize) != Slice(in, 0, coff::kFileHeaderSize),
            c.headerRewritten);
  const Bytes& out = r.object;
  ASSERT_GE(out.size(), coff::kFileHeaderSize);

  const FileHeader was = FileHeader::Read(in.data());
  const FileHeader now = FileHeader::Read(out.data());
  EXPECT_EQ(now.Machine, was.Machine);
  EXPECT_EQ(now.TimeDateStamp, was.TimeDateStamp);
  EXPECT_EQ(now.SizeOfOptionalHeader, was.SizeOfOptionalHeader);
  EXPECT_EQ(now.Characteristics, was.Characteristics);
  EXPECT_EQ(now.NumberOfSections, c.kept.size());
  EXPECT_EQ(now.PointerToSymbolTable, c.symbolTable);
  EXPECT_EQ(now.NumberOfSymbols, was.NumberOfSymbols);
  // The section table lies behind the optional header, whose size is taken from the object as read
  // and must be the same in the new one.
  const std::size_t tableAt = coff::kFileHeaderSize + was.SizeOfOptionalHeader;
  ASSERT_GE(out.size(), tableAt + c.kept.size() * coff::kSectionHeaderSize);
  EXPECT_EQ(Slice(out, coff::kFileHeaderSize, tableAt), Slice(in, coff::kFileHeaderSize, tableAt));

  // Grows to the end of the furthest area found below. It starts at the end of the new section
  // table, so an object without any contents still has a proper value.
  std::size_t contentsEnd = tableAt + c.kept.size() * coff::kSectionHeaderSize;
  // Compares one area at its old and new position. An empty area is passed over, because its
  // pointer may hold anything and need not lie inside the file. The length is asserted before
  // slicing; that ASSERT leaves the lambda alone, and the remaining areas are still compared.
  const auto checkArea = [&](const char* what, std::uint32_t from, std::uint32_t to,
                             std::size_t size) {
    if (size == 0) return;
    SCOPED_TRACE(what);
    ASSERT_LE(to + size, out.size());
    EXPECT_EQ(Slice(out, to, to + size), Slice(in, from, from + size));
    contentsEnd = std::max(contentsEnd, to + size);
  };
  for (std::size_t j = 0; j < c.kept.size(); ++j) {
    SCOPED_TRACE("new section " + std::to_string(j + 1));
    const KeptLayout& want = c.kept[j];
    // The old header is found by the case's 1-based position in the table as read, the new one by
    // its place in the list. For a case that keeps sections 2 and 3, new section 1 is compared
    // with old section 2.
    const SectionHeader old = HeaderAt(in, want.oldIndex);
    const SectionHeader neu = HeaderAt(out, j + 1);
    EXPECT_EQ(neu.Name, old.Name);
    EXPECT_EQ(neu.VirtualSize, old.VirtualSize);
    EXPECT_EQ(neu.VirtualAddress, old.VirtualAddress);
    EXPECT_EQ(neu.SizeOfRawData, old.SizeOfRawData);
    EXPECT_EQ(neu.NumberOfRelocations, old.NumberOfRelocations);
    EXPECT_EQ(neu.NumberOfLinenumbers, old.NumberOfLinenumbers);
    EXPECT_EQ(neu.Characteristics, old.Characteristics);
    EXPECT_EQ(neu.PointerToRawData, want.rawData);
    EXPECT_EQ(neu.PointerToRelocations, want.relocations);
    EXPECT_EQ(neu.PointerToLinenumbers, want.lineNumbers);
    // A section such as .bss has a size but no position, and no bytes of it are in the file.
    checkArea("raw data", old.PointerToRawData, neu.PointerToRawData,
              old.PointerToRawData == 0 ? 0 : old.SizeOfRawData);
    // The true count is needed here: with the 16-bit field alone, relocations past 65,535 would go
    // uncompared.
    checkArea("relocations", old.PointerToRelocations, neu.PointerToRelocations,
              std::size_t{TrueRelocationCount(in, old)} * coff::kRelocationSize);
    checkArea("line numbers", old.PointerToLinenumbers, neu.PointerToLinenumbers,
              std::size_t{old.NumberOfLinenumbers} * coff::kLineNumberSize);
  }

  // Without symbol records there is no string table either, so the object has to end with its last
  // area, without padding.
  if (was.NumberOfSymbols == 0) {
    EXPECT_EQ(out.size(), contentsEnd);
    return;
  }
  // Symbols at the next even position, a zero byte in front when the contents end odd.
  EXPECT_EQ(c.symbolTable, contentsEnd + contentsEnd % 2);
  // For contents that end at 65 the symbols go to 66 and byte 65 must be 0. The second condition
  // keeps a result that was cut short from being read past its end.
  if (contentsEnd % 2 != 0 && contentsEnd < out.size()) {
    EXPECT_EQ(out[contentsEnd], 0);
  }

  const std::size_t symbolsSize = std::size_t{was.NumberOfSymbols} * coff::kSymbolSize;
  ASSERT_LE(c.symbolTable + symbolsSize, out.size());
  // The old records serve as the expectation. The loop and the lists of the case then patch in
  // what should differ, so values, names and types are checked without being listed.
  Bytes expected = Slice(in, was.PointerToSymbolTable, was.PointerToSymbolTable + symbolsSize);
  const Bytes actual = Slice(out, c.symbolTable, c.symbolTable + symbolsSize);
  std::size_t primary = 0;
  // Byte 17 of a record is its number of auxiliary records, which are stepped over because their
  // bytes at offset 12 are no section number. The patches touch offset 12 and 13, so they do not
  // disturb this count.
  for (std::uint32_t i = 0; i < was.NumberOfSymbols; i += 1u + expected[i * 18 + 17]) {
    ASSERT_LT(primary, c.sectionNumbers.size()) << "more primary records than expected";
    const std::int16_t number = c.sectionNumbers[primary++];
    Patch16(&expected, i * 18 + 12, static_cast<std::uint16_t>(number));
    // The parent named by a removed section's definition no longer matters.
    if (number == -1 && expected[i * 18 + 17] != 0 && i + 1 < was.NumberOfSymbols) {
      // Taking over the actual value makes the comparison accept whatever the rewrite left there,
      // be it the old parent or a new number.
      Patch16(&expected, (i + 1) * 18 + 12, Read16(actual, (i + 1) * 18 + 12));
    }
  }
  // Catches the opposite mistake to the assertion in the loop: a case that lists more symbols than
  // the object has.
  EXPECT_EQ(primary, c.sectionNumbers.size());
  // Applied after the loop, so a parent that a case states explicitly is compared even where the
  // loop would have accepted any value.
  for (const AuxNumber& aux : c.auxNumbers) Patch16(&expected, aux.auxIndex * 18 + 12, aux.number);
  for (const AuxPointer& aux : c.auxPointers) {
    Patch32(&expected, aux.auxIndex * 18 + coff::kAuxLinenumberPointerOffset, aux.pointer);
  }
  EXPECT_EQ(actual, expected);
  // The string table follows the records directly, unchanged, and the object ends with it.
  EXPECT_EQ(Slice(out, c.symbolTable + symbolsSize, out.size()),
            Slice(in, was.PointerToSymbolTable + symbolsSize, in.size()));
}

// The positions follow from one sum. Contents start at 20 + the optional header + 40 for each kept
// section. Every area then follows the previous one without a gap: data, 10 bytes per relocation,
// 6 per line number. The symbols come at the next even position.
const LayoutCase kLayoutCases[] = {
    {".debug$S first: kept pointers move by 40 and its span",
     +[] {
       // .text was at 140 + 32 + 20 = 192 and goes to 100. Those 92 bytes are the 40 of the
       // removed header and the 52 of the removed data and relocations.
       return ObjectBuilder()
           .Section(MakeSection(".debug$S", 32, 1, {{0, 6}, {4, 2}}, {}, kDebug))
           .Section(MakeSection(".text", 16, 2, {{1, 7}}))
           .Section(MakeSection(".data", 8, 3, {}, {}, kData))
           .SectionSymbol(".debug$S", 1)
           .SectionSymbol(".text", 2)
           .SectionSymbol(".data", 3)
           .Symbol(MakeSymbol("_mainCRTStartup", 2))
           .Symbol(MakeSymbol("_x", 3))
           .Build();
     },
     {{2, 100, 116, 0}, {3, 126, 0, 0}},
     134,
     {-1, 1, 2, 1, 2},
     {},
     true,
     false},
    {".debug$S last: kept pointers move by 40 only",
     +[] {
       // The same sections as before in another order, so the new layout is the same. .text moves
       // from 140 to 100, the size of one header, as nothing in front of it is removed.
       return ObjectBuilder()
           .Section(MakeSection(".text", 16, 2, {{1, 7}}))
           .Section(MakeSection(".data", 8, 3, {}, {}, kData))
           .Section(MakeSection(".debug$S", 32, 1, {{0, 6}, {4, 2}}, {}, kDebug))
           .SectionSymbol(".text", 1)
           .SectionSymbol(".data", 2)
           .SectionSymbol(".debug$S", 3)
           .Symbol(MakeSymbol("_mainCRTStartup", 1))
           .Symbol(MakeSymbol("_x", 2))
           .Build();
     },
     {{1, 100, 116, 0}, {2, 126, 0, 0}},
     134,
     {1, 2, -1, 1, 2},
     {},
     true,
     false},
    {".debug$S with SizeOfRawData 0 is removed too",
     +[] {
       // The name decides, not the content. A section without data still has a header of 40 bytes
       // to remove and a symbol to make absolute.
       return ObjectBuilder()
           .Section(MakeSection(".text", 16, 2, {{1, 4}}))
           .Section(MakeSection(".debug$S", 0, 1, {}, {}, kDebug))
           .Section(MakeSection(".data", 8, 3, {}, {}, kData))
           .SectionSymbol(".text", 1)
           .SectionSymbol(".debug$S", 2)
           .Symbol(MakeSymbol("_x", 3))
           .Build();
     },
     {{1, 100, 116, 0}, {3, 126, 0, 0}},
     134,
     {1, -1, 2},
     {},
     true,
     false},
    {"relocations and line numbers behind a removed section with both",
     +[] {
       // The removed span is 10 bytes of data, 10 of relocations and 12 of line numbers.
       // Afterwards .text has its data at 60, its two relocations at 68 and its three line numbers
       // at 88, which end at 106.
       return ObjectBuilder()
           .Section(MakeSection(".debug$S", 10, 1, {{0, 0}}, {{0, 0}, {4, 7}}, kDebug))
           .Section(MakeSection(".text", 8, 2, {{1, 2}, {3, 2}}, {{2, 0}, {2, 10}, {5, 11}}))
           .SectionSymbol(".debug$S", 1)
           .SectionSymbol(".text", 2)
           .Build();
     },
     {{2, 60, 68, 88}},
     106,
     {-1, 1},
     {},
     true,
     false},
    {"contents ending odd: one zero byte, then the symbols",
     +[] {
       return ObjectBuilder()
           .Section(MakeSection(".text", 5, 2))
           .Section(MakeSection(".debug$S", 6, 1, {}, {}, kDebug))
           .SectionSymbol(".text", 1)
           .Symbol(MakeSymbol("_in_debug", 2))
           .Build();
     },
     {{1, 60, 0, 0}},
     66,
     {1, -1},
     {},
     true,
     false},
    {".debug$S removed, symbols read at an odd position move to the next even one",
     +[] {
       // The input has 100 bytes of headers and 3 + 8 of data, so its symbols begin at 111. The
       // new contents end at 63 and the symbols go to 64: the position is worked out afresh, not
       // shifted by a fixed amount.
       return ObjectBuilder()
           .Section(MakeSection(".text", 3, 2))
           .Section(MakeSection(".debug$S", 8, 3, {}, {}, kDebug))
           .SectionSymbol(".text", 1)
           .SectionSymbol(".debug$S", 2)
           .Symbol(MakeSymbol("_mainCRTStartup", 1))
           .Build();
     },
     {{1, 60, 0, 0}},
     64,
     {1, -1, 1},
     {},
     true,
     false},
    {"no .debug$S, plain layout, even symbols: byte for byte as read",
     +[] {
       // .debug$T, .debug$s and .debug are close to the name that is removed, but it has to match
       // exactly, upper and lower case included.
       return ObjectBuilder()
           .Section(MakeSection(".text", 16, 2, {{1, 8}}, {{8, 0}}))
           .Section(MakeSection(".debug$T", 12, 3, {}, {}, kDebug))
           .Section(MakeSection(".debug$s", 8, 4, {}, {}, kDebug))
           .Section(MakeSection(".debug", 4, 5, {}, {}, kDebug))
           .Section(BssSection(0x40))
           .SectionSymbol(".text", 1)
           .SectionSymbol(".debug$T", 2)
           .SectionSymbol(".debug$s", 3)
           .SectionSymbol(".debug", 4)
           .Symbol(MakeSymbol("_mainCRTStartup", 1))
           .Symbol(MakeSymbol("_zeroed", 5))
           .Build();
     },
     {{1, 220, 236, 246}, {2, 252, 0, 0}, {3, 264, 0, 0}, {4, 272, 0, 0}, {5, 0, 0, 0}},
     276,
     {1, 2, 3, 4, 1, 5},
     {},
     false,
     true},
    {"a symbol named .debug$S without such a section: nothing removed, nothing rewritten",
     +[] {
       // With no such section to remove and no relocation that refers to the symbol, it keeps
       // section number 1 instead of becoming absolute.
       return ObjectBuilder()
           .Section(MakeSection(".text", 16, 2))
           .Symbol(MakeSymbol(".debug$S", 1, 0, 3))
           .Symbol(MakeSymbol("_mainCRTStartup", 1))
           .Build();
     },
     {{1, 60, 0, 0}},
     76,
     {1, 1},
     {},
     false,
     true},
    {".bss keeps PointerToRawData 0 and takes no room",
     +[] {
       // .bss still needs its header, so three headers end at 140. .data follows .text at 156 as
       // if .bss were not there, and .bss stays section 2 while .data goes from 4 to 3.
       return ObjectBuilder()
           .Section(MakeSection(".text", 16, 2))
           .Section(BssSection(0x100))
           .Section(MakeSection(".debug$S", 8, 1, {}, {}, kDebug))
           .Section(MakeSection(".data", 4, 3, {}, {}, kData))
           .SectionSymbol(".bss", 2)
           .SectionSymbol(".data", 4)
           .Build();
     },
     {{1, 140, 0, 0}, {2, 0, 0, 0}, {4, 156, 0, 0}},
     160,
     {2, 3},
     {},
     true,
     false},
    {"pointers of empty areas keep the values read",
     +[] {
       Bytes object = ObjectBuilder()
                          .Section(MakeSection(".debug$S", 8, 1, {}, {}, kDebug))
                          .Section(MakeSection(".text", 0, 2))
                          .Section(MakeSection(".debug$T", 12, 3, {}, {}, kDebug))
                          .SectionSymbol(".text", 2)
                          .Build();
       // As clang and nasm write them: an empty section pointing at the next one's data, and
       // pointers to relocations and line numbers that a section does not have.
       Patch32(&object, SectionHeaderOffset(object, 2) + 20, 148);
       Patch32(&object, SectionHeaderOffset(object, 3) + 24, 0xABCD);
       Patch32(&object, SectionHeaderOffset(object, 3) + 28, 0x77);
       return object;
     },
     {{2, 148, 0, 0}, {3, 100, 0xABCD, 0x77}},
     112,
     {1},
     {},
     true,
     false},
    {"several .debug$S, COMDAT style, with associative sections",
     +[] {
       // Covers a parent that is renumbered and the special section numbers together. .rdata$r, at
       // record 8, names section 3, which becomes 2, hence {9, 2}. The numbers 0, -1 and -2 name
       // no section and stay, and so does 0x7FFF, which lies past the end of the table.
       return ObjectBuilder()
           .Section(MakeSection(".text$a", 16, 1, {{1, 15}}, {}, kComdat))
           .Section(MakeSection(".debug$S", 8, 2, {{0, 14}}, {}, kDebug | 0x1000))
           .Section(MakeSection(".text$b", 16, 3, {}, {}, kComdat))
           .Section(MakeSection(".debug$S", 8, 4, {}, {}, kDebug | 0x1000))
           .Section(MakeSection(".rdata$r", 4, 5, {}, {}, 0x40301040))
           .Section(MakeSection(".debug$S", 12, 6, {{0, 17}}, {}, kDebug))
           .Section(MakeSection(".data", 4, 7, {}, {}, kData))
           .SectionSymbol(".text$a", 1, kSelectAny)
           .SectionSymbol(".debug$S", 2, coff::kComdatAssociative, 1)
           .SectionSymbol(".text$b", 3, kSelectAny)
           .SectionSymbol(".debug$S", 4, coff::kComdatAssociative, 3)
           .SectionSymbol(".rdata$r", 5, coff::kComdatAssociative, 3)
           .SectionSymbol(".debug$S", 6)
           .SectionSymbol(".data", 7)
           .Symbol(MakeSymbol("_function_a", 1))
           .Symbol(MakeSymbol("_b", 3))
           .Symbol(MakeSymbol("_r", 5))
           .Symbol(MakeSymbol("_d", 7))
           .Symbol(MakeSymbol("_undefined_symbol", 0))
           .Symbol(MakeSymbol("_abs", -1))
           .Symbol(MakeSymbol(".file", -2, 0, 0x67))
           .Symbol(MakeSymbol("_beyond", 0x7FFF))
           .Build();
     },
     {{1, 180, 196, 0}, {3, 206, 0, 0}, {5, 222, 0, 0}, {7, 226, 0, 0}},
     230,
     {1, -1, 2, -1, 3, -1, 4, 1, 2, 3, 4, 0, -1, -2, 0x7FFF},
     {{9, 2}},
     true,
     false},
    {"optional header copied, section table behind it",
     +[] {
       // The table starts at 20 + 28 = 48, so the one header left ends at 88 and the data of .text
       // at 92.
       return ObjectBuilder()
           .OptionalHeader(Filled(28, 9))
           .Section(MakeSection(".debug$S", 8, 1, {}, {}, kDebug))
           .Section(MakeSection(".text", 4, 2))
           .SectionSymbol(".text", 2)
           .Build();
     },
     {{2, 88, 0, 0}},
     92,
     {1},
     {},
     true,
     false},
    {"no symbol records: PointerToSymbolTable 0",
     +[] {
       // A pointer of 0 goes with a count of 0. The object then ends at 64, right behind the four
       // bytes of .text.
       return ObjectBuilder()
           .Section(MakeSection(".debug$S", 8, 1, {}, {}, kDebug))
           .Section(MakeSection(".text", 4, 2))
           .NoStringTable()
           .Build();
     },
     {{2, 60, 0, 0}},
     0,
     {},
     {},
     true,
     false},
    {"more than 65,535 relocations, all copied",
     +[] {
       // 65,537 records with the carrier, two more than the 16-bit field can express. A copy that
       // went by the field would lose the last two; here 655,370 bytes follow the data at 64.
       TestSection data = MakeSection(".data", 4, 3, {}, {}, kData | coff::kScnLnkNrelocOvfl);
       data.relocations.assign(65537, TestRelocation{0, 2, 0x06});
       data.relocations[0].virtualAddress = 65537;  // the count, this carrier included
       data.relocations[0].symbolTableIndex = 0;
       for (std::uint32_t i = 1; i < 65537; ++i) data.relocations[i].virtualAddress = i * 4;
       Bytes object = ObjectBuilder()
                          .Section(MakeSection(".debug$S", 8, 1, {}, {}, kDebug))
                          .Section(data)
                          .SectionSymbol(".debug$S", 1)
                          .SectionSymbol(".data", 2)
                          .Build();
       // Set by hand after building: 0xFFFF together with the flag sends a reader to the first
       // record for the count.
       Patch16(&object, SectionHeaderOffset(object, 2) + 32, 0xFFFF);
       return object;
     },
     {{2, 60, 64, 0}},
     64 + 65537 * 10,
     {-1, 1},
     {},
     true,
     false},
};

// A symbol of the given type and storage class in section with one auxiliary record whose
// PointerToLinenumber and PointerToNextFunction are given.
TestSymbol WithFunctionAux(const std::string& name, std::int32_t section, std::uint16_t type,
                           std::uint8_t storageClass, std::uint32_t pointer,
                           std::uint32_t next = 0) {
  // The auxiliary record is zero apart from the two pointers, so any change to another byte shows
  // up in the comparison. The caller picks type and class, because both are needed to make a
  // function definition.
  TestSymbol symbol = MakeSymbol(name, section, 0, storageClass);
  symbol.type = type;
  Bytes aux(coff::kSymbolSize, 0);
  coff::Store32(aux.data() + coff::kAuxLinenumberPointerOffset, pointer);
  coff::Store32(aux.data() + 12, next);
  symbol.aux.push_back(aux);
  return symbol;
}

// .debug$S (8 bytes at 140), .text (16 bytes at 148, its 4 line numbers at 164 to 188) and
// .text$b (8 bytes, no line numbers), and records of every kind that might hold a pointer to
// line numbers in their first auxiliary record. After -d the line numbers of .text lie at 116.
Bytes FunctionsWithLineNumbers() {
  // Each symbol takes two records, so the auxiliary record of the symbol numbered n in the margin
  // is n + 1. The line numbers of .text move by 48, 40 for the header and 8 for the data of
  // .debug$S. The symbols probe the edges of the range (163, 164, 187, 188) and the conditions on
  // storage class, type and section.
  constexpr std::uint16_t kFunction = 0x20;
  constexpr std::uint8_t kLabel = 6;
  return ObjectBuilder()
      .Section(MakeSection(".debug$S", 8, 1, {}, {}, kDebug))
      .Section(MakeSection(".text", 16, 2, {}, {{0, 0}, {3, 1}, {8, 0}, {12, 1}}))
      .Section(MakeSection(".text$b", 8, 3))
      .Symbol(WithFunctionAux("_ext", 2, kFunction, coff::kSymClassExternal, 164 + 6))  // 0
      .Symbol(WithFunctionAux("_stat", 2, kFunction, coff::kSymClassStatic, 164))       // 2
      .Symbol(WithFunctionAux("_last", 2, kFunction, coff::kSymClassExternal, 187))     // 4
      .Symbol(WithFunctionAux("_past", 2, kFunction, coff::kSymClassExternal, 188))     // 6
      .Symbol(WithFunctionAux("_before", 2, kFunction, coff::kSymClassStatic, 163))     // 8
      .Symbol(WithFunctionAux("_label", 2, kFunction, kLabel, 170))                     // 10
      .Symbol(WithFunctionAux("_data", 2, 0, coff::kSymClassExternal, 170))             // 12
      .Symbol(WithFunctionAux("_other", 3, kFunction, coff::kSymClassExternal, 170))    // 14
      .Symbol(WithFunctionAux("_undef", 0, kFunction, coff::kSymClassExternal, 170))    // 16
      // A static function whose PointerToNextFunction reads, at the offsets of a section
      // definition, as an associative selection of the removed section 1.
      .Symbol(WithFunctionAux("_assoc", 2, kFunction, coff::kSymClassStatic, 176,
                              0x00050001))  // 18
      .Build();
}

TEST(RewriteLayout, FunctionsLineNumberPointersMoveWithTheirLineNumbers) {
  // The pointers 170, 164, 187 and 176 each lose 48. 188 is one past the last byte and 163 one
  // before the first, so both stay. _other also keeps 170: that position lies in the line numbers
  // of .text, while the function is in .text$b.
  CheckLayout({"function definitions",
               FunctionsWithLineNumbers,
               {{2, 100, 0, 116}, {3, 140, 0, 0}},
               148,
               {1, 1, 1, 1, 1, 1, 1, 2, 0, 1},
               {},
               true,
               false,
               // Inside the line numbers of its own section (its last byte included) a
               // function's pointer moves by as much as they do: external and static alike.
               // Anywhere else, or in a record that is no function definition, it stays.
               {{1, 116 + 6}, {3, 116}, {5, 139}, {19, 128}}});
}

// The big form: a function definition's auxiliary record is the regular layout in 20 bytes, and
// its PointerToLinenumber moves with its section's line numbers as in a regular object.
TEST(RewriteLayout, BigFormFunctionsLineNumberPointersMove) {
  constexpr std::uint16_t kFunction = 0x20;
  const Bytes in =
      ObjectBuilder()
          .BigForm()
          .Section(MakeSection(".debug$S", 8, 1, {}, {}, kDebug))
          .Section(MakeSection(".text", 16, 2, {}, {{0, 0}, {3, 1}, {8, 0}, {12, 1}}))
          .Symbol(WithFunctionAux("_first", 2, kFunction, coff::kSymClassExternal, 0))  // 0
          .Symbol(WithFunctionAux("_second", 2, kFunction, coff::kSymClassStatic, 0))   // 2
          .Symbol(WithFunctionAux("_outside", 2, kFunction, coff::kSymClassStatic, 7))  // 4
          .Build();
  // The position is read from the built object and patched in afterwards, as the symbols have to
  // be described before the layout is known.
  const std::uint32_t lines = HeaderAt(in, 2).PointerToLinenumbers;
  Bytes object = in;
  Patch32(&object, SymbolOffset(object, 1) + coff::kAuxLinenumberPointerOffset, lines);
  Patch32(&object, SymbolOffset(object, 3) + coff::kAuxLinenumberPointerOffset, lines + 12);
  const Outcome r = RunOn(object, {"-d", "-q"});
  EXPECT_EQ(r.output, "Tolvar: t.obj modified successfully\n");
  ASSERT_TRUE(FormOf(r.object).big);
  const std::uint32_t moved = HeaderAt(r.object, 1).PointerToLinenumbers;
  // The shift is the 8 bytes of data and one section header, 48 in all; the size of the file
  // header does not enter into it, as it stays the same.
  EXPECT_EQ(moved, lines - 8 - coff::kSectionHeaderSize);
  const auto pointer = [&](std::uint32_t aux) {
    return Read32(r.object, SymbolOffset(r.object, aux) + coff::kAuxLinenumberPointerOffset);
  };
  EXPECT_EQ(pointer(1), moved);
  EXPECT_EQ(pointer(3), moved + 12);
  // 7 lies in the file header, outside the section's line numbers, and so has to survive as it
  // was.
  EXPECT_EQ(pointer(5), 7u);
}

// A string table whose size word is below 4, as resource converters write one without strings,
// is an empty table: it is listed as nothing and written back as read, size word and all.
TEST(RewriteLayout, AnEmptyStringTableIsWrittenBackAsRead) {
  // 4 is the regular size of an empty table, counting the size word itself. The smaller values
  // must give the same listing and be written back, not corrected to 4.
  for (const std::uint32_t size : {0u, 1u, 3u, 4u}) {
    SCOPED_TRACE(size);
    Bytes in = ObjectBuilder()
                   .Section(MakeSection(".text", 6, 1))
                   .Section(MakeSection(".debug$S", 8, 2, {}, {}, kDebug))
                   .SectionSymbol(".text", 1)
                   .SectionSymbol(".debug$S", 2)
                   .Symbol(MakeSymbol("_main", 1))
                   .Build();
    // Every name here has at most 8 characters and fits into its record (.debug$S just so), which
    // leaves the size word as the last four bytes of the object.
    ASSERT_EQ(Read32(in, in.size() - 4), 4u);
    Patch32(&in, in.size() - 4, size);
    // Runs without -q, since the listing and the progress messages are part of what is checked.
    const Outcome r = RunOn(in, {"-d"});
    EXPECT_NE(r.output.find("\nsymbol table\n\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("\nstring table\n"), std::string::npos) << r.output;
    char line[64];
    std::snprintf(line, sizeof line, "writing string table [%X] to temporary file...\n", size);
    EXPECT_NE(r.output.find(line), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Tolvar: t.obj modified successfully\n"), std::string::npos);
    // 20 + 40 for the header and .text, 6 bytes of it, 5 records of 18, the size word.
    ASSERT_EQ(r.object.size(), 20u + 40u + 6u + 5u * 18u + 4u);
    EXPECT_EQ(Read32(r.object, r.object.size() - 4), size);
    EXPECT_EQ(r.backup, in);
  }
}

// The structure check knows where each function's pointer must point, apart from the symbol
// records the pieces make: a written pointer that did not move with its line numbers, or moved
// where they did not go, fails it.
TEST(RewriteLayout, TheCheckFindsAFunctionPointerThatDidNotMove) {
  const Bytes in = FunctionsWithLineNumbers();
  coff::ObjectImage image;
  ASSERT_EQ(coff::DecodeHeaders(in, &image), coff::LoadStatus::kOk);
  ASSERT_EQ(coff::DecodeTables(&image), coff::LoadStatus::kOk);
  rewrite::RemovalPlan plan;
  rewrite::PlanRemoval(image, &plan);
  // Builds the new object in memory with the same steps the program uses and joins its pieces into
  // plain bytes, so that single bytes can be altered before the check sees them.
  const rewrite::NewObject object = rewrite::BuildNewObject(image, plan);
  const Bytes written = PieceListBytes(object.pieces, image.bytes, &object);
  ASSERT_EQ(written.size(), object.size);
  // The unaltered bytes have to pass first; otherwise the failures expected below could have any
  // cause.
  EXPECT_TRUE(rewrite::ReadsAsPlanned(written, image, plan, object));
  struct Change {
    std::uint32_t auxIndex;
    std::uint32_t pointer;
  };
  // _ext's pointer as read; _past's moved as if it lay inside.
  for (const Change& change : {Change{1, 164 + 6}, Change{7, 140}}) {
    SCOPED_TRACE(change.auxIndex);
    Bytes wrong = written;
    // 148 is where the new symbol table starts, as worked out for this object in the layout test
    // above.
    Patch32(&wrong, 148 + change.auxIndex * 18 + coff::kAuxLinenumberPointerOffset, change.pointer);
    EXPECT_FALSE(rewrite::ReadsAsPlanned(wrong, image, plan, object));
  }
}

TEST(RewriteLayout, NewTableContentsAndSymbols) {
  // A failed assertion ends CheckLayout for that case, and the loop goes on with the next.
  for (const LayoutCase& c : kLayoutCases) {
    SCOPED_TRACE(c.name);
    CheckLayout(c);
  }
}

// An object of 800 COMDAT functions, each with an associative .debug$S and an associative kept
// .rdata, and a .file record of 200 auxiliary records among them: its 1,600 new section headers
// and 7,401 symbol records are written, and checked, in several pieces each, and the group of
// the .file record lies across the point where a piece of 2,474 records would end.
Bytes ManyFunctions() {
  // A function adds three section symbols of two records and its own symbol with two auxiliary
  // ones, 9 records in all. The .file group of 201 is put in front of function 274, at records 274
  // * 9 = 2,466 to 2,666, so a limit of 2,474 falls inside it.
  ObjectBuilder builder;
  for (std::uint16_t f = 0; f < 800; ++f) {
    // The relocation refers to the function's section symbol.
    const auto symbol = static_cast<std::uint32_t>(9 * f + (f >= 274 ? 201 : 0));
    builder
        .Section(
            MakeSection(".text$mn", 16, static_cast<std::uint8_t>(f), {{4, symbol}}, {}, kComdat))
        .Section(MakeSection(".debug$S", 8, 1, {}, {}, kDebug))
        .Section(MakeSection(".rdata$r", 8, 2, {}, {}, kComdat));
  }
  for (std::uint16_t f = 0; f < 800; ++f) {
    if (f == 274) {
      TestSymbol file = MakeSymbol(".file", coff::kSymDebug, 0, 103);
      // Auxiliary records that, read as primary ones, would name section 257 and be renumbered.
      file.aux.assign(200, Bytes(coff::kSymbolSize, 1));
      builder.Symbol(file);
    }
    const auto text = static_cast<std::int16_t>(3 * f + 1);
    TestSymbol function = MakeSymbol("_f" + std::to_string(f), text);
    // Filler of the same kind for the functions: read as primary records, these would name section
    // 257 too, and a walk that lost count of the auxiliary records would change them.
    function.aux.assign(2, Bytes(coff::kSymbolSize, 1));
    builder.SectionSymbol(".text$mn", text, 2)
        .SectionSymbol(".debug$S", static_cast<std::int16_t>(text + 1), coff::kComdatAssociative,
                       static_cast<std::uint16_t>(text))
        .SectionSymbol(".rdata$r", static_cast<std::int16_t>(text + 2), coff::kComdatAssociative,
                       static_cast<std::uint16_t>(text))
        .Symbol(function);
  }
  return builder.Build();
}

TEST(RewriteLayout, TablesOfManyPieces) {
  // The lists start empty and are filled in by the loop, as 1,600 sections are too many to write
  // down.
  LayoutCase c{"800 functions", ManyFunctions, {}, 0, {}, {}, true, false};
  std::uint32_t at = coff::kFileHeaderSize + 1600 * coff::kSectionHeaderSize;
  for (std::uint16_t f = 0; f < 800; ++f) {
    // Two of three sections remain, so function f has its code in new section 2f + 1 and its
    // .rdata$r in 2f + 2.
    const auto text = static_cast<std::int16_t>(2 * f + 1);
    c.kept.push_back({std::size_t{3u * f + 1}, at, at + 16, 0});
    // The data of .text$mn takes 16 bytes and its relocation 10, so .rdata$r lies 26 further on,
    // and its 8 bytes bring the next function to 34.
    c.kept.push_back({std::size_t{3u * f + 3}, at + 26, 0, 0});
    at += 34;
    // Has to come before the numbers of function 274, the place where ManyFunctions puts the .file
    // record.
    if (f == 274) c.sectionNumbers.push_back(coff::kSymDebug);
    c.sectionNumbers.insert(c.sectionNumbers.end(),
                            {text, -1, static_cast<std::int16_t>(text + 1), text});
    // The .rdata$r definition's auxiliary record names its parent by the new number.
    c.auxNumbers.push_back(
        {9u * f + (f >= 274 ? 201u : 0u) + 5u, static_cast<std::uint16_t>(text)});
  }
  // 64,020 bytes of headers and 800 * 34 of contents give 91,220, an even position that needs no
  // padding.
  c.symbolTable = at;
  CheckLayout(c);
}

// An object that -d has to refuse. The whole output is compared, so the warnings, their order and
// the closing line are all fixed by the case.
struct UnsafeCase {
  const char* name;
  Bytes (*build)(coff::ObjectForm form);
  std::string output;  // with -q, in either form
};

const UnsafeCase kUnsafeCases[] = {
    {"relocations of kept sections refer to symbols of a removed section",
     +[](coff::ObjectForm form) {
       // .text refers to two symbols of .debug$S, first 6 and then 2, but one line is expected for
       // it, naming the first in the order of its relocations. Symbol 7 lies in .data and is no
       // problem. The lines follow the order of the sections.
       return ObjectBuilder()
           .Form(form)
           .Section(MakeSection(".text", 16, 1, {{0, 7}, {4, 6}, {8, 2}}))
           .Section(MakeSection(".debug$S", 8, 2, {{0, 0}}, {}, kDebug))
           .Section(MakeSection(".data", 8, 3, {{0, 2}}, {}, kData))
           .SectionSymbol(".text", 1)
           .SectionSymbol(".debug$S", 2)
           .SectionSymbol(".data", 3)
           .Symbol(MakeSymbol("_in_debug", 2))
           .Symbol(MakeSymbol("_x", 3))
           .Build();
     },
     "t.obj: relocation in section 1 refers to symbol 6 of a removed section\n"
     "t.obj: relocation in section 3 refers to symbol 2 of a removed section\n"
     "Tolvar: binary not modified due to warnings!\n"},
    {"a relocation refers to a record named .debug$S, which becomes absolute",
     +[](coff::ObjectForm form) {
       // Neither section is named .debug$S, and the symbol lies in the kept .text. The name of the
       // record alone makes the relocation in .data a reason to refuse.
       return ObjectBuilder()
           .Form(form)
           .Section(MakeSection(".text", 16, 1))
           .Section(MakeSection(".data", 8, 3, {{0, 2}}, {}, kData))
           .SectionSymbol(".text", 1)
           .Symbol(MakeSymbol(".debug$S", 1, 0, 3))
           .Build();
     },
     "t.obj: relocation in section 2 refers to symbol 2 of a removed section\n"
     "Tolvar: binary not modified due to warnings!\n"},
    {"a kept associative section whose parent is removed",
     +[](coff::ObjectForm form) {
       // The removed parent comes first in the table, so .text$x would become section 1 itself;
       // the message uses the numbers as read.
       return ObjectBuilder()
           .Form(form)
           .Section(MakeSection(".debug$S", 8, 1, {}, {}, kDebug))
           .Section(MakeSection(".text$x", 8, 2, {}, {}, kComdat))
           .SectionSymbol(".debug$S", 1)
           .SectionSymbol(".text$x", 2, coff::kComdatAssociative, 1)
           .Build();
     },
     "t.obj: associative section 2 refers to removed section 1\n"
     "Tolvar: binary not modified due to warnings!\n"},
    {"every section is .debug$S, so none would remain",
     +[](coff::ObjectForm form) {
       return ObjectBuilder()
           .Form(form)
           .Section(MakeSection(".debug$S", 8, 1, {}, {}, kDebug))
           .Section(MakeSection(".debug$S", 8, 2, {}, {}, kDebug))
           .SectionSymbol(".debug$S", 1)
           .SectionSymbol(".debug$S", 2)
           .Build();
     },
     "t.obj: no section would remain\n"
     "Tolvar: binary not modified due to warnings!\n"},
};

TEST(RewriteLayout, UnsafeObjectsStayUntouched) {
  for (const coff::ObjectForm form : {coff::kRegularForm, coff::kBigForm}) {
    for (const UnsafeCase& c : kUnsafeCases) {
      SCOPED_TRACE(std::string(c.name) + (form.big ? ", big form" : ", regular form"));
      const Bytes in = c.build(form);
      ASSERT_EQ(FormOf(in).big, form.big);
      const Outcome r = RunOn(in, {"-d", "-q"});
      EXPECT_EQ(r.output, c.output);
      EXPECT_EQ(r.object, in);
      // One entry means that neither a backup nor a temporary file is left behind by the refused
      // run.
      EXPECT_EQ(r.files, std::vector<std::string>{kObjectName});
    }
  }
}

// The big form: the new object keeps the 56-byte header with NumberOfSections and
// PointerToSymbolTable set and every other byte as read (however few sections remain), its
// 20-byte symbol records renumbered with 32-bit section numbers, an associative parent in Number
// and HighNumber together.
TEST(RewriteLayout, BigFormKeepsItsFormWithWideNumbers) {
  // 1 .debug$S, 2 to 65536 COMDAT functions of one byte, 65537 .rdata$x and 65538 .debug$S, both
  // associated with 65536 (Number 0, HighNumber 1), which becomes 65535 (0xFFFF, 0), while
  // .rdata$x becomes 65536.
  constexpr std::uint32_t kFunctions = 65535;
  // The functions begin at section 2, so the last of the 65,535 is 65536, the first number that
  // does not fit in 16 bits. Removing section 1 brings it down to 65535.
  constexpr std::int32_t kLastFunction = 65536;
  ObjectBuilder builder;
  builder.BigForm()
      .TimeDateStamp(0x5EED0001)
      .Section(MakeSection(".debug$S", 8, 1, {}, {}, kDebug));
  for (std::uint32_t f = 0; f < kFunctions; ++f) {
    builder.Section(MakeSection(".text$f", 1, static_cast<std::uint8_t>(f), {}, {}, kComdat));
  }
  // The relocation of .rdata$x refers to _last (symbol 8).
  builder.Section(MakeSection(".rdata$x", 4, 7, {{0, 8, 0x06}}, {}, 0x40301040))
      .Section(MakeSection(".debug$S", 8, 2, {{0, 8, 0x0B}}, {}, kDebug | 0x1000))
      .SectionSymbol(".debug$S", 1)                                                   // 0
      .SectionSymbol(".text$f", kLastFunction, kSelectAny)                            // 2
      .SectionSymbol(".rdata$x", kLastFunction + 1, coff::kComdatAssociative, 65536)  // 4
      .SectionSymbol(".debug$S", kLastFunction + 2, coff::kComdatAssociative, 65536)  // 6
      .Symbol(MakeSymbol("_last", kLastFunction))                                     // 8
      .Symbol(MakeSymbol("_abs", coff::kSymAbsolute))                                 // 9
      .Symbol(MakeSymbol("_first", 2));                                               // 10
  // Patched after building, since these header bytes are not set through the builder here.
  Bytes in = builder.Build();
  // SizeOfData, Flags, MetaDataSize and MetaDataOffset are kept as read, even when not 0.
  for (std::size_t at = 28; at < 44; ++at) in[at] = static_cast<std::uint8_t>(at);
  Patch16(&in, 4, 3);  // Version

  const Outcome r = RunOn(in, {"-d", "-q"});
  EXPECT_EQ(r.output, "Tolvar: t.obj modified successfully\n");
  const Bytes& out = r.object;
  ASSERT_TRUE(FormOf(out).big);
  const FileHeader now = HeaderOf(out);
  EXPECT_EQ(now.NumberOfSections, kFunctions + 1);
  EXPECT_EQ(now.NumberOfSymbols, 11u);
  // The header: the one read but for the two counts' fields.
  Bytes header = Slice(in, 0, coff::kBigFileHeaderSize);
  // Both fields are taken from the result, so this comparison covers the other bytes of the
  // header. The section count is checked above, and a wrong symbol table position would show in
  // the symbol checks below.
  coff::kBigForm.SetNumberOfSections(header.data(), now.NumberOfSections);
  coff::kBigForm.SetPointerToSymbolTable(header.data(), now.PointerToSymbolTable);
  EXPECT_EQ(Slice(out, 0, coff::kBigFileHeaderSize), header);
  // Sections 2 to 65537 moved up by one, their headers behind the 56 bytes.
  EXPECT_EQ(HeaderAt(out, 1).PointerToRawData,
            coff::kBigFileHeaderSize + (kFunctions + 1) * coff::kSectionHeaderSize);
  // .rdata$x was section 65537 and has to be the last one, 65536, now that a .debug$S is gone at
  // either end of the table.
  EXPECT_EQ(HeaderAt(out, kFunctions + 1).Name, HeaderAt(in, kFunctions + 2).Name);

  const coff::ObjectForm form = coff::kBigForm;
  const auto symbol = [&](std::uint32_t index) { return out.data() + SymbolOffset(out, index); };
  EXPECT_EQ(form.SectionNumber(symbol(0)), coff::kSymAbsolute);
  EXPECT_EQ(form.SectionNumber(symbol(2)), kLastFunction - 1);
  EXPECT_EQ(form.SectionNumber(symbol(4)), kLastFunction);
  EXPECT_EQ(form.AssociatedSection(symbol(5)), 65535u);
  // Checked apart from the joined number, because both halves have to be written: with the old
  // HighNumber 1 left in place, the parent would read as 65536 + 65535 = 131,071.
  EXPECT_EQ(Read16(out, SymbolOffset(out, 5) + coff::kAuxHighNumberOffset), 0u);
  EXPECT_EQ(form.SectionNumber(symbol(6)), coff::kSymAbsolute);
  EXPECT_EQ(form.SectionNumber(symbol(8)), kLastFunction - 1);
  EXPECT_EQ(form.SectionNumber(symbol(9)), coff::kSymAbsolute);
  EXPECT_EQ(form.SectionNumber(symbol(10)), 1);

  // Nothing left to remove, and the big form with fewer than 65,280 sections stays as it is.
  const Outcome again = RunOn(out, {"-d", "-q"});
  EXPECT_EQ(again.output, "Tolvar: t.obj unchanged\n");
  const Bytes small = ObjectBuilder()
                          .BigForm()
                          .Section(MakeSection(".debug$S", 8, 1, {}, {}, kDebug))
                          .Section(MakeSection(".text", 4, 2))
                          .SectionSymbol(".text", 2)
                          .Build();
  const Outcome few = RunOn(small, {"-d", "-q"});
  EXPECT_EQ(few.output, "Tolvar: t.obj modified successfully\n");
  ASSERT_TRUE(FormOf(few.object).big);
  EXPECT_EQ(HeaderOf(few.object).NumberOfSections, 1u);
  EXPECT_EQ(coff::kBigForm.SectionNumber(few.object.data() + SymbolOffset(few.object, 0)), 1);
}

// The lines of the plan, the writer and the replacement, and the headings between them.
std::vector<std::string> ProgressLines(const std::string& output) {
  // These have to match a whole line, so that a longer line which merely begins with "symbol
  // table" is not picked up. The prefixes below are for lines that go on with a name, a number or
  // a size.
  static const char* const kLines[] = {".debug$S section deleted",
                                       "section content written to temporary file", "symbol table",
                                       "string table"};
  static const char* const kPrefixes[] = {"writing ", "relocations for section",
                                          "line numbers for section", "renaming ", "Tolvar: "};
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    const bool wanted = std::any_of(std::begin(kLines), std::end(kLines),
                                    [&](const char* text) { return line == text; }) ||
                        std::any_of(std::begin(kPrefixes), std::end(kPrefixes),
                                    [&](const char* prefix) { return line.rfind(prefix, 0) == 0; });
    if (wanted) lines.push_back(line);
  }
  return lines;
}

// The order of the messages shows the order of the steps: the section is dropped, the pieces are
// written from header to string table, and the renames come last, with the object moved to its
// backup name before the new file takes its place.
TEST(RewriteMessages, VerboseOrder) {
  struct Case {
    const char* name;
    bool optionalHeader;
    std::vector<std::string> arguments;
    std::vector<std::string> lines;
  };
  // The size in brackets is hexadecimal: 4 bytes of size word, 15 for _mainCRTStartup and its
  // closing zero make 20, printed as 14. With -r and -l the listings stand between the contents
  // and the symbols and call .text section 2, its number as read, though it becomes section 1.
  const Case kCases[] = {
      {"with an optional header",
       true,
       {"-d"},
       {".debug$S section deleted", "writing file header to temporary file...",
        "writing PE optional header to temporary file...",
        "writing section table to temporary file...",
        "writing section content to temporary file...", "section content written to temporary file",
        "symbol table", "writing symbols to temporary file...", "string table",
        "writing string table [14] to temporary file...", "renaming t.obj to t.BAK...",
        "renaming temporary file to t.obj...", "Tolvar: t.obj modified successfully"}},
      {"without an optional header, with relocations and line numbers listed",
       false,
       {"-d", "-r", "-l"},
       {".debug$S section deleted", "writing file header to temporary file...",
        "writing section table to temporary file...",
        "writing section content to temporary file...", "section content written to temporary file",
        "relocations for section 2", "line numbers for section 2", "symbol table",
        "writing symbols to temporary file...", "string table",
        "writing string table [14] to temporary file...", "renaming t.obj to t.BAK...",
        "renaming temporary file to t.obj...", "Tolvar: t.obj modified successfully"}},
      {"quiet", true, {"-d", "-q"}, {"Tolvar: t.obj modified successfully"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ObjectBuilder builder;
    if (c.optionalHeader) builder.OptionalHeader(Filled(0x1C, 4));
    const Bytes in = builder.Section(MakeSection(".debug$S", 8, 1, {}, {}, kDebug))
                         .Section(MakeSection(".text", 8, 2, {{0, 2}}, {{2, 0}, {3, 4}}))
                         .SectionSymbol(".debug$S", 1)
                         .Symbol(MakeSymbol("_mainCRTStartup", 2))
                         .Build();
    const Outcome r = RunOn(in, c.arguments);
    EXPECT_EQ(ProgressLines(r.output), c.lines) << r.output;
    if (c.arguments.size() == 2 && c.arguments[1] == "-q") {
      // ProgressLines drops lines it does not know, so the quiet run is compared in full as well,
      // to prove that nothing else is printed.
      EXPECT_EQ(r.output, "Tolvar: t.obj modified successfully\n");
    }
  }
}

}  // namespace
}  // namespace tolvar::test
