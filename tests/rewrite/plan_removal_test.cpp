// What the plan decides for objects made by the test object builder, in both header forms: the
// new section numbers across removed sections, every kind of refusal with its numbers, and the
// associative rules. The plan is the layer that decides these; the run only prints them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "coff/format.h"
#include "coff/loader.h"
#include "rewrite/plan.h"
#include "support/object_builder.h"
#include "support/symbol_objects.h"

namespace tolvar::test {
namespace {

using rewrite::ContentProblem;
using rewrite::Refusal;
using Kind = ContentProblem::Kind;

// Cases tell their sections apart by name, so the content is plain 0xCC filler. The size matters
// in the overlap case alone, where .text has 1,000 bytes.
TestSection Named(const std::string& name, std::size_t size = 16) {
  return MakeSection(name, Bytes(size, 0xCC));
}

// Takes the section by value and hands back the changed copy, so it can wrap Named(...) inside a
// builder chain. symbol is an index into the symbol table that counts auxiliary records too:
// behind one section symbol (records 0 and 1) the next symbol is 2.
TestSection WithRelocationTo(TestSection section, std::uint32_t symbol) {
  section.relocations.push_back({0, symbol, 0x14});
  return section;
}

// One object with the plan expected for it. build is a plain function pointer taking the form, so
// the same description yields a regular and a big object and every expectation below has to hold
// for both.
struct Case {
  const char* name;
  Bytes (*build)(coff::ObjectForm form);
  std::vector<std::uint32_t> newNumbers;  // of sections 1 and on (0: removed)
  Refusal refusal;
  // Compared position by position, so the order counts. The numbers are those of the object as
  // read; the last one is a symbol index for a relocation and the parent's section number for an
  // association.
  std::vector<ContentProblem> problems;
};

TEST(PlanRemoval, DecidesNumbersRefusalsAndAssociations) {
  const Case cases[] = {
      {"kept sections renumbered across removed ones",
       +[](coff::ObjectForm form) {
         // Old sections 1, 3 and 5 become 1, 2 and 3: a kept section's new number is its old one
         // less the removed sections in front of it, so .rdata gets 5 - 2 = 3.
         return ObjectBuilder()
             .Form(form)
             .Section(Named(".text"))
             .Section(Named(".debug$S"))
             .Section(Named(".data"))
             .Section(Named(".debug$S"))
             .Section(Named(".rdata"))
             .SectionSymbol(".text", 1)
             .SectionSymbol(".data", 3)
             .SectionSymbol(".rdata", 5)
             .Build();
       },
       {1, 0, 2, 0, 3},
       Refusal::kNone,
       {}},
      {"every section is .debug$S",
       +[](coff::ObjectForm form) {
         // The numbering is still filled in, with 0 for both sections, although the plan as a
         // whole is refused.
         return ObjectBuilder()
             .Form(form)
             .Section(Named(".debug$S"))
             .Section(Named(".debug$S"))
             .Build();
       },
       {0, 0},
       Refusal::kNoSectionLeft,
       {}},
      // Symbol 2 (behind .text's two records) lies in .debug$S.
      {"relocation to a symbol of a removed section",
       +[](coff::ObjectForm form) {
         return ObjectBuilder()
             .Form(form)
             .Section(WithRelocationTo(Named(".text"), 2))
             .Section(Named(".debug$S"))
             .SectionSymbol(".text", 1)
             .Symbol({"_lost", 0, 2, 0, 2, {}})
             .Build();
       },
       {1, 0},
       Refusal::kNone,
       {{Kind::kRelocationToRemoved, 1, 2}}},
      // A record named .debug$S becomes absolute in the new object, whatever section it names.
      {"relocation to a short-name .debug$S symbol of a kept section",
       +[](coff::ObjectForm form) {
         return ObjectBuilder()
             .Form(form)
             .Section(WithRelocationTo(Named(".text"), 2))
             .Section(Named(".debug$S"))
             .SectionSymbol(".text", 1)
             .Symbol({".debug$S", 0, 1, 0, 3, {}})
             .Build();
       },
       {1, 0},
       Refusal::kNone,
       {{Kind::kRelocationToRemoved, 1, 2}}},
      {"associative section whose parent goes",
       +[](coff::ObjectForm form) {
         // The problem names sections 3 and 2 by their old numbers, even though .xdata would have
         // become section 2 in the new object.
         return ObjectBuilder()
             .Form(form)
             .Section(Named(".text"))
             .Section(Named(".debug$S"))
             .Section(Named(".xdata"))
             .SectionSymbol(".text", 1)
             .SectionSymbol(".xdata", 3, coff::kComdatAssociative, 2)
             .Build();
       },
       {1, 0, 2},
       Refusal::kNone,
       {{Kind::kAssociativeToRemoved, 3, 2}}},
      {"associative section whose parent stays",
       +[](coff::ObjectForm form) {
         // Two associations with .text, neither a problem: .xdata keeps its parent, and the
         // associative .debug$S goes itself, so its own parent does not matter.
         return ObjectBuilder()
             .Form(form)
             .Section(Named(".text"))
             .Section(Named(".debug$S"))
             .Section(Named(".xdata"))
             .SectionSymbol(".text", 1)
             .SectionSymbol(".xdata", 3, coff::kComdatAssociative, 1)
             .SectionSymbol(".debug$S", 2, coff::kComdatAssociative, 1)
             .Build();
       },
       {1, 0, 2},
       Refusal::kNone,
       {}},
      // .data is made to read .text's 1,000 bytes as well: the areas add up to more than the
      // object.
      {"kept areas that overlap",
       +[](coff::ObjectForm form) {
         Bytes object = ObjectBuilder()
                            .Form(form)
                            .Section(Named(".text", 1000))
                            .Section(Named(".data", 8))
                            .Section(Named(".debug$S"))
                            .Build();
         // The raw data position is read back from the built object, because it differs between
         // the forms with the size of the file header.
         const std::uint32_t textData =
             Read32(object, SectionHeaderOffset(object, 1) + kPointerToRawData);
         Patch32(&object, SectionHeaderOffset(object, 2) + kPointerToRawData, textData);
         // Two kept areas of 1,000 bytes make 2,000, while the object has 1,000 + 8 + 16 bytes of
         // section data besides its headers and string table.
         Patch32(&object, SectionHeaderOffset(object, 2) + kSizeOfRawData, 1000);
         return object;
       },
       {1, 2, 0},
       Refusal::kAreasOverlap,
       {}},
      {"kept area past the end",
       +[](coff::ObjectForm form) {
         Bytes object =
             ObjectBuilder().Form(form).Section(Named(".text")).Section(Named(".debug$S")).Build();
         // The 16 bytes of .text now start exactly where the object ends, so not one of them can
         // be read. This is reported as a content problem of section 1, not as a refusal.
         Patch32(&object, SectionHeaderOffset(object, 1) + kPointerToRawData,
                 static_cast<std::uint32_t>(object.size()));
         return object;
       },
       {1, 0},
       Refusal::kNone,
       {{Kind::kAreaUnreadable, 1, 0}}},
  };
  for (const coff::ObjectForm form : {coff::kRegularForm, coff::kBigForm}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (form.big ? ", big form" : ", regular form"));
      const Bytes object = c.build(form);
      coff::ObjectImage image;
      // Headers are decoded before tables, and the plan reads the finished image. A failure here
      // ends the whole test, since a plan for a half-decoded image would say nothing.
      ASSERT_EQ(coff::DecodeHeaders(object, &image), coff::LoadStatus::kOk);
      ASSERT_EQ(coff::DecodeTables(&image), coff::LoadStatus::kOk);
      ASSERT_EQ(image.form.big, form.big);
      rewrite::RemovalPlan plan;
      rewrite::PlanRemoval(image, &plan);

      // Section numbers start at 1, so entry 0 of newNumber belongs to no section and is left out
      // of the comparison.
      std::vector<std::uint32_t> numbers(plan.renumbering.newNumber.begin() + 1,
                                         plan.renumbering.newNumber.end());
      EXPECT_EQ(numbers, c.newNumbers);
      std::uint32_t removed = 0;
      // The expected count comes from the zeros in the case's own numbers, for example 2 for {1,
      // 0, 2, 0, 3}, so a case cannot contradict itself.
      for (const std::uint32_t number : c.newNumbers) removed += number == 0 ? 1 : 0;
      EXPECT_EQ(plan.removedCount, removed);
      EXPECT_EQ(plan.refusal, c.refusal);
      // Has to be an ASSERT: the loop below indexes the plan's problems by the expected count and
      // would read past their end if there were fewer.
      ASSERT_EQ(plan.contentProblems.size(), c.problems.size());
      for (std::size_t k = 0; k < c.problems.size(); ++k) {
        EXPECT_EQ(plan.contentProblems[k].kind, c.problems[k].kind);
        EXPECT_EQ(plan.contentProblems[k].section, c.problems[k].section);
        EXPECT_EQ(plan.contentProblems[k].other, c.problems[k].other);
      }
      EXPECT_FALSE(plan.symbolsTooLarge);
      // A plan that refuses has no new layout to promise; one that does not has its workspace's
      // size for the new headers and symbol records.
      if (c.refusal == Refusal::kNone) {
        // With the numbers {1, 0, 2, 0, 3} this is 5 - 2 = 3 sections.
        EXPECT_EQ(plan.newSectionCount, c.newNumbers.size() - removed);
        EXPECT_GT(plan.workspaceSize, 0u);
      }
    }
  }
}

}  // namespace
}  // namespace tolvar::test
