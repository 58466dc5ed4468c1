// Real libraries after -d: llvm-ar lists the same members, llvm-nm prints the same map and
// symbols, llvm-readobj reads every member without a warning and finds no .debug$S, lld-link
// links the drivers to the same executables (also with /wholearchive), a second -d changes
// nothing and the backup is the original. A Microsoft-form library keeps both linker members
// right, and a warning in one member leaves the whole library untouched.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/reader.h"
#include "coff/loader.h"
#include "support/forwarding_host.h"
#include "support/library_builder.h"
#include "support/object_builder.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace tolvar::test {
namespace {

namespace fs = std::filesystem;

constexpr char kLinkCommand[] =
    "lld-link /debug:none /brepro /nodefaultlib /entry:mainCRTStartup /subsystem:console";

struct RealLibrary {
  const char* name;
  const char* driver;                // the object linked against it, or nullptr
  bool wholeArchive;                 // whether it also links with /wholearchive
  bool hasDebugS;                    // whether some member has a .debug$S section
  std::vector<std::string> notI386;  // the members named as no i386 object, in order
  std::size_t importRecords = 0;     // its members that are import records
  const char* linkFlags = "";        // what the link needs besides the usual flags
};

const RealLibrary kLibraries[] = {
    {"code.lib", "driver.obj", true, true, {}},
    // Regular members and members of the big form, each stripped.
    {"mixed.lib", "mixed_driver.obj", true, true, {}},
    // llvm-dlltool: three objects and an import record for each function.
    {"kernel32.lib", "import_driver.obj", false, false, {}, 2},
    // GNU dlltool: objects only (a head, a tail and one for each function), which declare no
    // safe exception handlers.
    {"gnu_kernel32.lib", "import_driver.obj", false, false, {}, 0, "/safeseh:no"},
    // Each member is a whole program; the library cannot be linked (see the fixtures' README).
    {"fixtures.lib", nullptr, false, true, {}},
};

void PrintTo(const RealLibrary& library, std::ostream* out) { *out << library.name; }

// How many i386 members of a library still have a .debug$S section, decoded with the loader.
std::size_t MembersWithDebugS(const Bytes& bytes) {
  archive::Library library;
  EXPECT_EQ(archive::ReadLibrary(bytes, &library).status, archive::ArchiveStatus::kOk);
  std::unique_ptr<Host> host = MakeRealHost();
  std::size_t count = 0;
  for (const archive::Member& member : library.members) {
    if (member.kind != archive::MemberKind::kMember) continue;
    coff::ObjectImage image;
    if (coff::DecodeHeaders(library.Data(member), &image) != coff::LoadStatus::kOk) continue;
    EXPECT_EQ(coff::DecodeTables(&image), coff::LoadStatus::kOk) << member.name;
    for (std::size_t k = 1; k <= image.SectionCount(); ++k) {
      if (image.Section(k).IsDebugS()) {
        ++count;
        break;
      }
    }
  }
  return count;
}

std::string NotI386Lines(const RealLibrary& library) {
  std::string lines;
  for (const std::string& member : library.notI386) {
    lines += std::string(library.name) + "(" + member + ") is not a 386 COFF object module\n";
  }
  return lines;
}

std::string ResultLines(const RealLibrary& library, const std::string& result) {
  return NotI386Lines(library) + "Tolvar: " + library.name + " " + result + "\n";
}

class RealLibraryRewrite : public testing::TestWithParam<RealLibrary> {};

TEST_P(RealLibraryRewrite, ToolsSeeTheSameLibraryAndLinksGiveTheSameExecutable) {
  TOLVAR_REQUIRE_TOOLS("llvm-ar", "llvm-nm", "llvm-readobj", "lld-link");
  const RealLibrary& c = GetParam();
  const std::string stem = fs::path(c.name).stem().string();
  const Bytes original = ReadFileBytes(fs::path(TOLVAR_FIXTURES_DIR) / "lib" / c.name);
  ASSERT_FALSE(original.empty());
  ScopedTempDir dir;
  const fs::path library = dir.path() / c.name;
  WriteFileBytes(library, original);
  WriteFileBytes(dir.path() / "old.lib", original);
  {
    ScopedCurrentDir cwd(dir.path());
    // An import record is named in verbose mode only.
    std::string listing = RunTolvarWith({c.name}).output;
    std::size_t named = 0;
    for (std::size_t at = listing.find(") is an import record\n"); at != std::string::npos;
         at = listing.find(") is an import record\n", at + 1)) {
      ++named;
    }
    EXPECT_EQ(named, c.importRecords);
    EXPECT_EQ(RunTolvarWith({"-q", c.name}).output, NotI386Lines(c));
    // A library none of whose members has .debug$S is left as it is, without a backup.
    EXPECT_EQ(RunTolvarWith({"-d", "-q", c.name}).output,
              ResultLines(c, c.hasDebugS ? "modified successfully" : "unchanged"));
  }
  const Bytes rewritten = ReadFileBytes(library);
  if (c.hasDebugS) {
    EXPECT_EQ(ReadFileBytes(dir.path() / (stem + ".BAK")), original);
    EXPECT_NE(rewritten, original);
  } else {
    EXPECT_FALSE(FileExists(dir.path() / (stem + ".BAK")));
    EXPECT_TRUE(rewritten == original);
  }
  EXPECT_EQ(MembersWithDebugS(original) > 0, c.hasDebugS);
  EXPECT_EQ(MembersWithDebugS(rewritten), 0u);

  for (const std::string tool : {"llvm-ar t", "llvm-ar tv", "llvm-nm --print-armap"}) {
    SCOPED_TRACE(tool);
    int status = 0;
    std::string errors;
    const std::string before = Capture(tool + " " + dir.File("old.lib"));
    const std::string after = Capture(tool + " " + library.string(), &status, &errors);
    EXPECT_EQ(status, 0) << errors;
    EXPECT_EQ(errors, "");
    // llvm-ar tv shows sizes, which change; the names and their order do not.
    if (tool == "llvm-ar tv") {
      EXPECT_EQ(std::count(after.begin(), after.end(), '\n'),
                std::count(before.begin(), before.end(), '\n'));
    } else {
      EXPECT_EQ(after, before);
    }
  }
  {
    int status = 0;
    std::string errors;
    Capture("llvm-readobj --file-headers --sections --relocations --symbols " + library.string(),
            &status, &errors);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(errors, "");
    // The section listing alone: a removed section's symbol keeps its name.
    const std::string sections = Capture("llvm-readobj --sections " + library.string());
    EXPECT_EQ(sections.find("Name: .debug$S"), std::string::npos);
    EXPECT_NE(sections.find("Format: COFF-i386"), std::string::npos);
  }

  if (c.driver != nullptr) {
    const std::string driver = (fs::path(TOLVAR_FIXTURES_DIR) / "lib" / c.driver).string();
    std::vector<std::string> forms = {""};
    if (c.wholeArchive) forms.push_back("/wholearchive:");
    for (const std::string& form : forms) {
      SCOPED_TRACE("linked with '" + form + "'");
      const std::string link =
          std::string(kLinkCommand) + " " + c.linkFlags + " " + driver + " " + form;
      int status = 0;
      std::string errors;
      Capture(link + dir.File("old.lib") + " /out:" + dir.File("old.exe"), &status, &errors);
      ASSERT_EQ(status, 0) << errors;
      Capture(link + library.string() + " /out:" + dir.File("new.exe"), &status, &errors);
      ASSERT_EQ(status, 0) << errors;
      const Bytes oldExe = ReadFileBytes(dir.path() / "old.exe");
      EXPECT_FALSE(oldExe.empty());
      EXPECT_TRUE(ReadFileBytes(dir.path() / "new.exe") == oldExe) << "the executables differ";
    }
  }

  // A second run finds nothing to remove: the library and its backup stay byte for byte.
  for (const char* noBackup : {"-n", "-q"}) {
    ScopedCurrentDir cwd(dir.path());
    EXPECT_EQ(RunTolvarWith({"-d", "-q", noBackup, c.name}).output, ResultLines(c, "unchanged"));
  }
  EXPECT_TRUE(ReadFileBytes(library) == rewritten) << "a second -d changed the library";
  if (c.hasDebugS) {
    EXPECT_EQ(ReadFileBytes(dir.path() / (stem + ".BAK")), original);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RealLibraryRewrite, testing::ValuesIn(kLibraries),
                         [](const testing::TestParamInfo<RealLibrary>& param) {
                           return fs::path(param.param.name).stem().string();
                         });

// The Microsoft form: both linker members name every member at its new offset, as llvm-ar and
// our reader see them, the full-path long name and the import and x64 members stay as they were.
TEST(MicrosoftLibraryRewrite, KeepsBothLinkerMembersAndTheOtherMembers) {
  TOLVAR_REQUIRE_TOOLS("llvm-ar");
  const Bytes import = ShortImportMember("_ExitProcess@4", "kernel32.dll");
  const Bytes x64 = SmallObject("second", 0x8664);
  const Bytes original =
      LibraryBuilder(LibraryForm::kMicrosoft)
          .Member({"C:\\build\\release\\objects\\first.obj", SmallObject("_first"), {"_first"}})
          .Member({"kernel32.dll", import, {"__imp__ExitProcess@4", "_ExitProcess@4"}})
          .Member({"x64.obj", x64, {"second"}})
          .Member({"last.obj", SmallObject("_last"), {"_last", "_last2"}})
          .Build();
  ScopedTempDir dir;
  WriteFileBytes(dir.path() / "ms.lib", original);
  WriteFileBytes(dir.path() / "old.lib", original);
  {
    ScopedCurrentDir cwd(dir.path());
    EXPECT_EQ(RunTolvarWith({"-d", "-q", "ms.lib"}).output,
              "ms.lib(x64.obj) is not a 386 COFF object module\n"
              "Tolvar: ms.lib modified successfully\n");
  }
  const Bytes rewritten = ReadFileBytes(dir.path() / "ms.lib");
  EXPECT_EQ(MembersWithDebugS(original), 2u);
  EXPECT_EQ(MembersWithDebugS(rewritten), 0u);
  EXPECT_EQ(Capture("llvm-ar t " + dir.File("ms.lib")),
            Capture("llvm-ar t " + dir.File("old.lib")));

  archive::Library before, after;
  ASSERT_EQ(archive::ReadLibrary(original, &before).status, archive::ArchiveStatus::kOk);
  ASSERT_EQ(archive::ReadLibrary(rewritten, &after).status, archive::ArchiveStatus::kOk);
  ASSERT_TRUE(after.secondLinker && after.longNames);
  ASSERT_EQ(after.members.size(), before.members.size());
  for (std::size_t k = 0; k < before.members.size(); ++k) {
    EXPECT_EQ(after.members[k].name, before.members[k].name);
    if (before.members[k].name == "kernel32.dll" || before.members[k].name == "x64.obj") {
      const auto a = before.Data(before.members[k]);
      const auto b = after.Data(after.members[k]);
      EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end()));
    }
  }
  // Each linker member's k-th offset names the member it named before.
  for (const std::size_t at : {*after.firstLinker, *after.secondLinker}) {
    const auto oldData = before.Data(before.members[at]);
    const auto newData = after.Data(after.members[at]);
    const bool big = at == *after.firstLinker;
    const std::uint32_t count =
        big ? archive::LoadBig32(oldData.data()) : bytes::Load32(oldData.data());
    ASSERT_GT(count, 0u);
    for (std::uint32_t s = 0; s < count; ++s) {
      const auto load = [big](const std::uint8_t* p) {
        return big ? archive::LoadBig32(p) : bytes::Load32(p);
      };
      EXPECT_EQ(after.members[*after.MemberAt(load(newData.data() + 4 + 4 * s))].name,
                before.members[*before.MemberAt(load(oldData.data() + 4 + 4 * s))].name);
    }
    // The rest (counts, indices, names) is as it was.
    EXPECT_TRUE(std::equal(oldData.begin() + 4 + 4 * count, oldData.end(),
                           newData.begin() + 4 + 4 * count, newData.end()));
  }
}

// code.lib's members and symbols in the Microsoft form, with full paths as names: lld-link links
// the driver against it to the same executable before and after -d, and llvm-nm prints the
// same map.
TEST(MicrosoftLibraryRewrite, RealMembersLinkToTheSameExecutable) {
  TOLVAR_REQUIRE_TOOLS("lld-link", "llvm-nm");
  const Bytes code = ReadFileBytes(fs::path(TOLVAR_FIXTURES_DIR) / "lib" / "code.lib");
  archive::Library parsed;
  ASSERT_EQ(archive::ReadLibrary(code, &parsed).status, archive::ArchiveStatus::kOk);
  ASSERT_TRUE(parsed.firstLinker);
  // The first linker member: count, offsets, then the names in the same order.
  const auto table = parsed.Data(parsed.members[*parsed.firstLinker]);
  const std::uint32_t count = archive::LoadBig32(table.data());
  std::vector<std::vector<std::string>> symbols(parsed.members.size());
  const char* name = reinterpret_cast<const char*>(table.data()) + 4 + 4 * count;
  for (std::uint32_t s = 0; s < count; ++s) {
    symbols[*parsed.MemberAt(archive::LoadBig32(table.data() + 4 + 4 * s))].push_back(name);
    name += std::strlen(name) + 1;
  }
  LibraryBuilder builder(LibraryForm::kMicrosoft);
  for (std::size_t k = 0; k < parsed.members.size(); ++k) {
    const archive::Member& member = parsed.members[k];
    if (member.kind != archive::MemberKind::kMember) continue;
    const auto data = parsed.Data(member);
    builder.Member({"D:\\src\\release\\" + std::string(member.name),
                    Bytes(data.begin(), data.end()), symbols[k]});
  }
  const Bytes original = builder.Build();
  ScopedTempDir dir;
  WriteFileBytes(dir.path() / "ms.lib", original);
  WriteFileBytes(dir.path() / "old.lib", original);
  {
    ScopedCurrentDir cwd(dir.path());
    EXPECT_EQ(RunTolvarWith({"-d", "-q", "ms.lib"}).output,
              "Tolvar: ms.lib modified successfully\n");
  }
  EXPECT_EQ(MembersWithDebugS(ReadFileBytes(dir.path() / "ms.lib")), 0u);
  EXPECT_EQ(Capture("llvm-nm --print-armap " + dir.File("ms.lib")),
            Capture("llvm-nm --print-armap " + dir.File("old.lib")));
  const std::string driver = (fs::path(TOLVAR_FIXTURES_DIR) / "lib" / "driver.obj").string();
  for (const std::string form : {"", "/wholearchive:"}) {
    SCOPED_TRACE("linked with '" + form + "'");
    int status = 0;
    std::string errors;
    const std::string link = std::string(kLinkCommand) + " " + driver + " " + form;
    Capture(link + dir.File("old.lib") + " /out:" + dir.File("old.exe"), &status, &errors);
    ASSERT_EQ(status, 0) << errors;
    Capture(link + dir.File("ms.lib") + " /out:" + dir.File("new.exe"), &status, &errors);
    ASSERT_EQ(status, 0) << errors;
    const Bytes oldExe = ReadFileBytes(dir.path() / "old.exe");
    EXPECT_FALSE(oldExe.empty());
    EXPECT_TRUE(ReadFileBytes(dir.path() / "new.exe") == oldExe) << "the executables differ";
  }
}

// One member that cannot be rewritten safely (a kept section refers to a symbol of .debug$S)
// leaves the whole library as it was, in listing and in quiet mode alike.
TEST(LibraryRewriteWarnings, AWarningInOneMemberLeavesTheLibraryUntouched) {
  TestSection text;
  text.name = ".text";
  text.data = Bytes(8, 0x90);
  text.relocations = {{0, 2, 0x06}};  // refers to the .debug$S section symbol (index 2)
  TestSection debug;
  debug.name = ".debug$S";
  debug.characteristics = 0x42100040;
  debug.data = {4, 0, 0, 0};
  const Bytes unsafe = ObjectBuilder()
                           .Section(text)
                           .Section(debug)
                           .SectionSymbol(".text", 1)
                           .SectionSymbol(".debug$S", 2)
                           .Build();
  const Bytes original = LibraryBuilder(LibraryForm::kMicrosoft)
                             .Member({"fine.obj", SmallObject("_fine"), {"_fine"}})
                             .Member({"unsafe.obj", unsafe, {}})
                             .Member({"after.obj", SmallObject("_after"), {"_after"}})
                             .Build();
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"-d", "-q"}, {"-d", "-n"}, {"-d"}}) {
    SCOPED_TRACE(options.back());
    ScopedTempDir dir;
    WriteFileBytes(dir.path() / "t.lib", original);
    std::vector<std::string> arguments = options;
    arguments.push_back("t.lib");
    RunResult result;
    {
      ScopedCurrentDir cwd(dir.path());
      result = RunTolvarWith(arguments);
    }
    EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{"t.lib"});
    EXPECT_EQ(ReadFileBytes(dir.path() / "t.lib"), original);
    const std::string last = "Tolvar: binary not modified due to warnings!\n";
    ASSERT_GE(result.output.size(), last.size());
    EXPECT_EQ(result.output.substr(result.output.size() - last.size()), last) << result.output;
    EXPECT_EQ(result.output.find("modified successfully"), std::string::npos);
    // The members behind the one at fault are still listed.
    if (options.size() == 2 && options[1] == "-n") {
      EXPECT_NE(result.output.find("\nFile t.lib(after.obj)\n"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace tolvar::test
