// Small objects whose counts and sizes claim close to 4 GiB, or more: each is refused with its
// message, nothing is allocated for what the file cannot hold, and no size wraps around. With a
// 32-bit size_t (the 32-bit Windows build) a product or sum taken in size_t would wrap to a
// small number and pass every check; these cases are the ones where that shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/run.h"
#include "coff/format.h"
#include "support/forwarding_host.h"
#include "support/object_builder.h"
#include "support/temp_dir.h"

namespace tolvar::test {
namespace {

constexpr std::uint32_t kDebug = 0x42100040;
constexpr std::uint32_t kData = 0xC0300040;

TestSection Section(const std::string& name, std::size_t size, std::uint32_t characteristics,
                    std::vector<TestRelocation> relocations = {}) {
  TestSection section;
  section.name = name;
  section.characteristics = characteristics;
  section.data.assign(size, 0xCC);
  section.relocations = std::move(relocations);
  return section;
}

// .text (section 1) with two relocations, .debug$S (2), .data (3). The big form has its 32-bit
// section count at 44, its symbol count at 52 and 20-byte records.
Bytes ThreeSections(coff::ObjectForm form = coff::kRegularForm) {
  return ObjectBuilder()
      .Form(form)
      .Section(Section(".text", 16, 0x60500020, {{0, 0}, {4, 0}}))
      .Section(Section(".debug$S", 8, kDebug))
      .Section(Section(".data", 8, kData))
      .SectionSymbol(".text", 1)
      .SectionSymbol(".debug$S", 2)
      .SectionSymbol(".data", 3)
      .Build();
}

constexpr std::size_t kNumberOfRelocations = 32;
constexpr std::size_t kCharacteristics = 36;

// The listing cannot read relocations that the file does not hold: only its heading shows.
const std::string kNoRelocationLines = "\nrelocations for section 1\n\n";

struct Case {
  const char* name;
  Bytes (*build)();
  std::vector<std::string> options;
  std::string output;
};

const Case kCases[] = {
    // 18 * 0x0E38E38F = 2^32 + 6, 18 * 0x0E38E38E = 2^32 - 12.
    {"NumberOfSymbols whose records end 6 bytes past 4 GiB",
     +[] {
       Bytes object = ThreeSections();
       Patch32(&object, 12, 0x0E38E38F);
       return object;
     },
     {"-q"},
     "cannot read symbol table\n"},
    {"NumberOfSymbols whose records end 12 bytes before 4 GiB",
     +[] {
       Bytes object = ThreeSections();
       Patch32(&object, 12, 0x0E38E38E);
       return object;
     },
     {"-q"},
     "cannot read symbol table\n"},
    {"symbol table near 4 GiB with a count that wraps the end past 0",
     +[] {
       Bytes object = ThreeSections();
       Patch32(&object, 8, 0xFFFFFFF0);
       Patch32(&object, 12, 1);
       return object;
     },
     {"-q"},
     "cannot read symbol table\n"},
    // The kept section's raw data would end beyond 32-bit offsets in the new object.
    {"SizeOfRawData of 4 GiB less 16",
     +[] {
       Bytes object = ThreeSections();
       Patch32(&object, SectionHeaderOffset(object, 3) + kSizeOfRawData, 0xFFFFFFF0);
       return object;
     },
     {"-q", "-d"},
     "t.obj: object too large to rewrite\nTolvar: binary not modified due to warnings!\n"},
    // PointerToRawData + SizeOfRawData is 2^32 + 8: taken in 32 bits it lies inside the file.
    // The areas then add up to more than the file has bytes.
    {"raw data whose end wraps past 4 GiB into the file",
     +[] {
       Bytes object = ThreeSections();
       const std::uint32_t pointer =
           Read32(object, SectionHeaderOffset(object, 3) + kPointerToRawData);
       Patch32(&object, SectionHeaderOffset(object, 3) + kSizeOfRawData,
               static_cast<std::uint32_t>(0x100000008ULL - pointer));
       return object;
     },
     {"-q", "-d"},
     "t.obj: section areas overlap\nTolvar: binary not modified due to warnings!\n"},
    {"raw data placed at 4 GiB less 4",
     +[] {
       Bytes object = ThreeSections();
       Patch32(&object, SectionHeaderOffset(object, 3) + kPointerToRawData, 0xFFFFFFFC);
       return object;
     },
     {"-q", "-d"},
     "section table read error\nTolvar: binary not modified due to warnings!\n"},
    // A relocation count from the overflow carrier: 10 * 0x1999999A = 2^32 + 4.
    {"overflowed relocation count whose records end 4 bytes past 4 GiB",
     +[] {
       Bytes object = ThreeSections();
       const std::size_t header = SectionHeaderOffset(object, 1);
       Patch16(&object, header + kNumberOfRelocations, 0xFFFF);
       Patch32(&object, header + kCharacteristics, 0x60500020 | coff::kScnLnkNrelocOvfl);
       const std::uint32_t relocations = Read32(object, header + 24);
       Patch32(&object, relocations, 0x1999999A);
       return object;
     },
     {"-q", "-d", "-r"},
     "t.obj: object too large to rewrite\n" + kNoRelocationLines +
         "Tolvar: binary not modified due to warnings!\n"},
    {"overflowed relocation count 0xFFFFFFFF",
     +[] {
       Bytes object = ThreeSections();
       const std::size_t header = SectionHeaderOffset(object, 1);
       Patch16(&object, header + kNumberOfRelocations, 0xFFFF);
       Patch32(&object, header + kCharacteristics, 0x60500020 | coff::kScnLnkNrelocOvfl);
       Patch32(&object, Read32(object, header + 24), 0xFFFFFFFF);
       return object;
     },
     {"-q", "-d", "-r"},
     "t.obj: object too large to rewrite\n" + kNoRelocationLines +
         "Tolvar: binary not modified due to warnings!\n"},
    // The big form's limits are the same 32 bits, with records of 20 bytes and headers counted
    // in 32 bits.
    {"big form: NumberOfSymbols whose 20-byte records end 4 bytes past 4 GiB",
     +[] {
       Bytes object = ThreeSections(coff::kBigForm);
       Patch32(&object, 52, 0x0CCCCCCD);
       return object;
     },
     {"-q"},
     "cannot read symbol table\n"},
    {"big form: 40 bytes a section header, 24 bytes past 4 GiB",
     +[] {
       Bytes object = ThreeSections(coff::kBigForm);
       Patch32(&object, 44, 0x06666667);
       return object;
     },
     {"-q", "-d"},
     "Couldn't read section table\n"},
    {"big form: SizeOfRawData of 4 GiB less 16",
     +[] {
       Bytes object = ThreeSections(coff::kBigForm);
       Patch32(&object, SectionHeaderOffset(object, 3) + kSizeOfRawData, 0xFFFFFFF0);
       return object;
     },
     {"-q", "-d"},
     "t.obj: object too large to rewrite\nTolvar: binary not modified due to warnings!\n"},
};

TEST(SizeLimits, CountsClaimingAbout4GiBAreRefused) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    ScopedCurrentDir cwd(dir.path());
    const Bytes object = c.build();
    WriteFileBytes(dir.path() / "t.obj", object);
    std::vector<std::string> arguments = c.options;
    arguments.push_back("t.obj");
    AllocationHost host(arguments);
    EXPECT_EQ(RunTolvar(host), 1);
    EXPECT_EQ(host.output(), c.output);
    // Nothing larger than the file was asked for, and the object is as it was.
    EXPECT_LE(host.largest(), object.size());
    EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{"t.obj"});
    EXPECT_EQ(ReadFileBytes(dir.path() / "t.obj"), object);
  }
}

}  // namespace
}  // namespace tolvar::test
