// The structure check of a new object on its own: it reads the places the new header names (the
// header, the optional header, the section table, the pad byte, every function definition's
// PointerToLinenumber) and the length, and nothing else, which is the piece checker's to compare.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coff/format.h"
#include "coff/loader.h"
#include "rewrite/builder.h"
#include "rewrite/plan.h"
#include "rewrite/verify.h"
#include "support/piece_bytes.h"
#include "support/temp_dir.h"

namespace tolvar::test {
namespace {

// The bytes of the new object that the structure check reads.
std::vector<bool> StructuralBytes(const coff::ObjectImage& image, const rewrite::RemovalPlan& plan,
                                  std::size_t size) {
  std::vector<bool> structural(size, false);
  const auto mark = [&](std::uint64_t from, std::uint64_t count) {
    for (std::uint64_t at = from; at < from + count; ++at) {
      structural[static_cast<std::size_t>(at)] = true;
    }
  };
  const std::uint64_t header = image.form.FileHeaderSize();
  mark(0, header + image.optionalHeader.size() +
              std::uint64_t{plan.newSectionCount} * coff::kSectionHeaderSize);
  if (plan.padBeforeSymbols) mark(plan.contentsEnd, 1);
  const std::uint32_t recordSize = image.form.SymbolSize();
  for (std::uint32_t index = 0; index + 1 < image.symbolCount;
       index += 1u + image.form.NumberOfAuxSymbols(image.Symbol(index))) {
    if (!image.form.IsFunctionDefinition(image.Symbol(index))) continue;
    mark(plan.symbolTablePosition + std::uint64_t{index + 1} * recordSize +
             coff::kAuxLinenumberPointerOffset,
         4);
  }
  return structural;
}

TEST(ReadsAsPlanned, ReadsTheHeaderTablesAndPointersAndNothingElse) {
  for (const char* fixture :
       {"clang_c_debug.obj", "gas_lines.obj", "nasm_safeseh.obj", "clang_cpp_o1.obj"}) {
    SCOPED_TRACE(fixture);
    const Bytes in = Fixture(fixture);
    coff::ObjectImage image;
    ASSERT_EQ(coff::DecodeHeaders(in, &image), coff::LoadStatus::kOk);
    ASSERT_EQ(coff::DecodeTables(&image), coff::LoadStatus::kOk);
    rewrite::RemovalPlan plan;
    rewrite::PlanRemoval(image, &plan);
    ASSERT_FALSE(plan.Refused());
    const rewrite::NewObject object = rewrite::BuildNewObject(image, plan);
    const Bytes written = PieceListBytes(object.pieces, image.bytes, &object);
    ASSERT_EQ(written.size(), plan.newSize);
    ASSERT_TRUE(rewrite::ReadsAsPlanned(written, image, plan, object));
    const std::vector<bool> structural = StructuralBytes(image, plan, written.size());
    for (std::size_t at = 0; at < written.size(); ++at) {
      Bytes changed = written;
      changed[at] ^= 0x10;
      EXPECT_EQ(rewrite::ReadsAsPlanned(changed, image, plan, object), !structural[at])
          << "byte " << at;
    }
    const Bytes shorter(written.begin(), written.end() - 1);
    EXPECT_FALSE(rewrite::ReadsAsPlanned(shorter, image, plan, object));
    Bytes longer = written;
    longer.push_back(0);
    EXPECT_FALSE(rewrite::ReadsAsPlanned(longer, image, plan, object));
  }
}

}  // namespace
}  // namespace tolvar::test
