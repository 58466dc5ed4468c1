// The refusals of a rewrite name the object they are about, as the result line names it (the
// bare name; a library member as "library(member)"), so that a quiet run over many objects says
// which one was refused; "section table read error" stays as it always was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/messages.h"
#include "support/forwarding_host.h"
#include "support/library_builder.h"
#include "support/object_builder.h"
#include "support/temp_dir.h"

namespace tolvar::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kDebug = 0x42100040;
constexpr std::uint32_t kComdat = 0x60501020;

const char kKept[] = "Tolvar: binary not modified due to warnings!\n";

TestSection Section(const std::string& name, std::uint32_t characteristics) {
  TestSection section;
  section.name = name;
  section.characteristics = characteristics;
  section.data.assign(8, 0xCC);
  return section;
}

// .text with a relocation to the section symbol of .debug$S (symbol 2).
Bytes RelocationIntoDebugS() { return TextAndDebugSObject(Bytes(16, 0x90), Bytes(8, 0), {{0, 2}}); }

// A COMDAT section associated with the .debug$S section before it.
Bytes AssociativeToDebugS() {
  return ObjectBuilder()
      .Section(Section(".debug$S", kDebug))
      .Section(Section(".text$x", kComdat))
      .SectionSymbol(".debug$S", 1)
      .SectionSymbol(".text$x", 2, coff::kComdatAssociative, 1)
      .Build();
}

// Nothing but .debug$S.
Bytes OnlyDebugS() {
  return ObjectBuilder().Section(Section(".debug$S", kDebug)).SectionSymbol(".debug$S", 1).Build();
}

// Kept areas that overlap: two sections whose raw data both claim the whole file but its first
// byte, more than the file holds together.
Bytes OverlappingAreas() {
  Bytes object = ObjectBuilder()
                     .Section(Section(".text", 0x60500020))
                     .Section(Section(".debug$S", kDebug))
                     .Section(Section(".data", 0xC0300040))
                     .Build();
  const auto size = static_cast<std::uint32_t>(object.size());
  for (const std::size_t k : {std::size_t{1}, std::size_t{3}}) {
    Patch32(&object, SectionHeaderOffset(object, k) + kPointerToRawData, 1);
    Patch32(&object, SectionHeaderOffset(object, k) + kSizeOfRawData, size - 1);
  }
  return object;
}

struct Refused {
  const char* name;
  Bytes (*build)();
  std::string line;  // behind "NAME: "
};

const Refused kRefused[] = {
    {"relocation", RelocationIntoDebugS,
     "relocation in section 1 refers to symbol 2 of a removed section\n"},
    {"associative", AssociativeToDebugS, "associative section 2 refers to removed section 1\n"},
    {"no section left", OnlyDebugS, "no section would remain\n"},
    {"overlap", OverlappingAreas, "section areas overlap\n"},
};

// The object by a name with a directory part, by a pattern, quiet and verbose: the line names
// the object as the result line would, without the directory.
TEST(RefusalNames, AnObjectIsNamedByItsBareName) {
  for (const Refused& r : kRefused) {
    for (const char* spec : {"objs/x.obj", "objs/*.obj"}) {
      for (const bool quiet : {true, false}) {
        SCOPED_TRACE(std::string(r.name) + " " + spec + (quiet ? " -q" : ""));
        ScopedTempDir dir;
        fs::create_directory(dir.path() / "objs");
        const Bytes object = r.build();
        WriteFileBytes(dir.File("objs/x.obj"), object);
        ScopedCurrentDir cwd(dir.path());
        std::vector<std::string> arguments = {"-d", spec};
        if (quiet) arguments.insert(arguments.begin(), "-q");
        const RunResult run = RunTolvarWith(arguments);
        const std::string line = "x.obj: " + r.line;
        if (quiet) {
          EXPECT_EQ(run.output, line + kKept);
        } else {
          EXPECT_NE(run.output.find("\n" + line), std::string::npos) << run.output;
          EXPECT_TRUE(run.output.ends_with(kKept)) << run.output;
        }
        EXPECT_EQ(ReadFileBytes(dir.File("objs/x.obj")), object);
      }
    }
  }
}

// Members of a library are named as their banners name them, each refusal once, and the
// library stays.
TEST(RefusalNames, ALibraryMemberIsNamedAsLibraryOfMember) {
  LibraryBuilder builder(LibraryForm::kLlvm);
  builder.Member({"good.obj", SmallObject("_good"), {"_good"}});
  std::string expected;
  for (const Refused& r : kRefused) {
    const std::string member = std::string(r.name) + ".obj";
    builder.Member({member, r.build(), {}});
    expected += "t.lib(" + member + "): " + r.line;
  }
  const Bytes library = builder.Build();
  ScopedTempDir dir;
  WriteFileBytes(dir.File("t.lib"), library);
  ScopedCurrentDir cwd(dir.path());
  EXPECT_EQ(RunTolvarWith({"-q", "-d", "t.lib"}).output, expected + kKept);
  EXPECT_EQ(ReadFileBytes(dir.File("t.lib")), library);
  const RunResult verbose = RunTolvarWith({"-d", "t.lib"});
  EXPECT_NE(verbose.output.find("\nFile t.lib(relocation.obj)\n\n"), std::string::npos);
  EXPECT_NE(verbose.output.find("\nt.lib(relocation.obj): " + std::string(kRefused[0].line)),
            std::string::npos)
      << verbose.output;
  EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{"t.lib"});
}

// The lines no small file leads to: the symbol records and a library beyond 32-bit offsets.
TEST(RefusalNames, LinesOfTheLimits) {
  CapturingHost host;
  PrintSymbolsTooLarge(host, "big.obj");
  PrintRefusal(host, "t.lib(m.obj)", rewrite::Refusal::kTooLarge);
  PrintLibraryBuildFailure(host, "big.lib", archive::WriteStatus::kTooLarge);
  PrintContentProblem(host, "x.obj", {rewrite::ContentProblem::Kind::kAreaUnreadable, 1, 0});
  PrintRefusal(host, "x.obj", rewrite::Refusal::kNone);
  PrintLibraryBuildFailure(host, "x.lib", archive::WriteStatus::kOk);
  EXPECT_EQ(host.output(),
            "big.obj: object too large to rewrite\n"
            "t.lib(m.obj): object too large to rewrite\n"
            "big.lib: library too large to rewrite\n"
            "section table read error\n");
}

}  // namespace
}  // namespace tolvar::test
