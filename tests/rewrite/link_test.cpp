// Real objects after -d parse cleanly and link to the same executable as the originals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "coff/format.h"
#include "support/forwarding_host.h"
#include "support/host_files.h"
#include "support/object_builder.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace tolvar::test {
namespace {

namespace fs = std::filesystem;

constexpr char kLinkCommand[] =
    "lld-link /debug:none /brepro /nodefaultlib /entry:mainCRTStartup /subsystem:console";

std::vector<std::string> FixtureNames() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(TOLVAR_FIXTURES_DIR)) {
    if (entry.path().extension() == ".obj") names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Links name in dir into dir/out (as the fixtures' README does); the linker's messages go to
// dir/out.log. Returns the linker's exit status.
int Link(const fs::path& dir, const std::string& name, const std::string& flags,
         const std::string& out) {
  return Shell("cd " + dir.string() + " && " + kLinkCommand + " " + flags + " " + name +
               " /out:" + out + " >" + out + ".log 2>&1");
}

// The object original, named name, after -d: llvm-readobj reads it without .debug$S, lld-link
// links it to the executable the original gives, the backup is the original, and a second -d
// changes nothing.
void ExpectRewriteLinksTheSame(const Bytes& original, const std::string& name) {
  const std::string stem = fs::path(name).stem().string();
  ASSERT_GE(original.size(), coff::kFileHeaderSize);

  ScopedTempDir dir;
  fs::create_directory(dir.path() / "new");
  fs::create_directory(dir.path() / "old");
  const fs::path object = dir.path() / "new" / name;
  WriteFileBytes(object, original);
  WriteFileBytes(dir.path() / "old" / name, original);
  // An object without .debug$S is left as it is, without a backup.
  const bool removes = CountDebugS(original) != 0;
  {
    ScopedCurrentDir cwd(dir.path() / "new");
    EXPECT_EQ(RunTolvarWith({"-d", "-q", name}).output,
              "Tolvar: " + name + (removes ? " modified successfully\n" : " unchanged\n"));
  }
  const Bytes rewritten = ReadFileBytes(object);
  if (removes) {
    EXPECT_EQ(ReadFileBytes(dir.path() / "new" / (stem + ".BAK")), original);
  } else {
    EXPECT_TRUE(rewritten == original);
    EXPECT_FALSE(FileExists(dir.path() / "new" / (stem + ".BAK")));
  }

  int status = 0;
  std::string errors;
  const std::string listing =
      Capture("llvm-readobj --file-headers --sections --relocations --symbols " + object.string(),
              &status, &errors);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(errors, "");
  const std::size_t sectionsAt = listing.find("\nSections [");
  ASSERT_NE(sectionsAt, std::string::npos) << listing;
  const std::string sections =
      listing.substr(sectionsAt, listing.find("\nRelocations [") - sectionsAt);
  EXPECT_EQ(sections.find("Name: .debug$S"), std::string::npos) << sections;
  ASSERT_GE(rewritten.size(), coff::kFileHeaderSize);
  EXPECT_EQ(CountDebugS(rewritten), 0u);
  // The big form stays the big form.
  EXPECT_EQ(FormOf(rewritten), FormOf(original));
  EXPECT_EQ(std::size_t{HeaderOf(rewritten).NumberOfSections},
            std::size_t{HeaderOf(original).NumberOfSections} - CountDebugS(original));

  std::vector<std::string> linkFlags = {""};
  if (name == "nasm_safeseh.obj") linkFlags.push_back("/safeseh");
  for (const std::string& flags : linkFlags) {
    SCOPED_TRACE("linked with '" + flags + "'");
    ASSERT_EQ(Link(dir.path() / "old", name, flags, "old.exe"), 0)
        << ReadText((dir.path() / "old" / "old.exe.log").string());
    ASSERT_EQ(Link(dir.path() / "new", name, flags, "new.exe"), 0)
        << ReadText((dir.path() / "new" / "new.exe.log").string());
    const Bytes oldExe = ReadFileBytes(dir.path() / "old" / "old.exe");
    EXPECT_FALSE(oldExe.empty());
    EXPECT_TRUE(ReadFileBytes(dir.path() / "new" / "new.exe") == oldExe)
        << "the executables differ";
  }

  // A second run finds nothing to remove: the object and its backup (the original) stay.
  {
    ScopedCurrentDir cwd(dir.path() / "new");
    EXPECT_EQ(RunTolvarWith({"-d", "-q", name}).output, "Tolvar: " + name + " unchanged\n");
  }
  EXPECT_TRUE(ReadFileBytes(object) == rewritten) << "a second -d changed the object";
  if (removes) {
    EXPECT_TRUE(ReadFileBytes(dir.path() / "new" / (stem + ".BAK")) == original)
        << "the backup is not the original any more";
  }
}

class RealObjectRewrite : public testing::TestWithParam<std::string> {};

TEST_P(RealObjectRewrite, LinksToTheSameExecutable) {
  TOLVAR_REQUIRE_TOOLS("lld-link", "llvm-readobj");
  const std::string name = GetParam();
  const Bytes original = Fixture(name);
  if (name.rfind("res_", 0) != 0) {
    ExpectRewriteLinksTheSame(original, name);
    return;
  }
  // A resource object is no program and has nothing to remove: it stays as it is, without a
  // backup.
  ScopedTempDir dir;
  WriteFileBytes(dir.path() / name, original);
  {
    ScopedCurrentDir cwd(dir.path());
    EXPECT_EQ(RunTolvarWith({"-d", "-q", name}).output, "Tolvar: " + name + " unchanged\n");
  }
  EXPECT_EQ(ReadFileBytes(dir.path() / name), original);
  EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{name});
}

// 70,000 sections in the big form, half of them .debug$S: the renumbering of 32-bit section
// numbers and associative parents, and a result that keeps the big form with 35,000 sections.
TEST(LargeBigFormObjectRewrite, LinksToTheSameExecutable) {
  TOLVAR_REQUIRE_TOOLS("lld-link", "llvm-readobj", "clang++");
  const fs::path object = LargeBigFormObject();
  ASSERT_FALSE(object.empty()) << "clang++ did not make the large object";
  ExpectRewriteLinksTheSame(ReadFileBytes(object), object.filename().string());
}

std::string TestName(const testing::TestParamInfo<std::string>& param) {
  std::string name = param.param;
  std::replace_if(
      name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c) == 0; }, '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RealObjectRewrite, testing::ValuesIn(FixtureNames()), TestName);

// Section numbers above 32,767 on both sides of the rewrite: a clang object of 17,000 COMDAT
// functions, each with an associative .debug$S and a variable of its own, made in the build tree
// rather than kept (it is 11 MB).
TEST(ManySections, AClangObjectOfMoreThan32767SectionsLinksTheSame) {
  TOLVAR_REQUIRE_TOOLS("clang", "lld-link", "llvm-readobj");
  const fs::path object = ManySectionsObject();
  ASSERT_FALSE(object.empty()) << "clang did not make the object";
  const std::string name = object.filename().string();
  const Bytes original = ReadFileBytes(object);
  ASSERT_GE(original.size(), coff::kFileHeaderSize);
  // 17,000 sections of each kind go, more than 32,767 stay.
  ASSERT_GT(Read16(original, 2), 0x8000u + 17000u);
  ExpectRewriteLinksTheSame(original, name);
}

// A function definition's line numbers, seen through its symbol record: the first line-number
// record of a function names the function's symbol index (with line number 0), and the
// auxiliary record's PointerToLinenumber points at that record.
struct FunctionLines {
  std::uint32_t symbolIndex = 0;
  std::uint32_t pointer = 0;            // PointerToLinenumber
  std::uint32_t intoLines = 0;          // its distance from its section's PointerToLinenumbers
  bool insideItsSectionsLines = false;  // at a record of its section's line numbers
  bool atItsOwnFirstRecord = false;     // which names the function with line number 0
};

std::vector<FunctionLines> FunctionsOf(const Bytes& object) {
  std::vector<FunctionLines> functions;
  const coff::ObjectForm form = FormOf(object);
  const std::size_t size = form.SymbolSize();
  const coff::FileHeader header = HeaderOf(object);
  for (std::uint32_t i = 0; i < header.NumberOfSymbols;) {
    const std::size_t at = header.PointerToSymbolTable + std::size_t{i} * size;
    if (at + 2 * size > object.size()) break;
    const std::uint8_t* record = object.data() + at;
    if (form.IsFunctionDefinition(record)) {
      FunctionLines f;
      f.symbolIndex = i;
      f.pointer = Read32(object, at + size + coff::kAuxLinenumberPointerOffset);
      const coff::SectionHeader section = coff::SectionHeader::Read(
          object.data() +
          SectionHeaderOffset(object, static_cast<std::size_t>(form.SectionNumber(record))));
      const std::uint32_t start = section.PointerToLinenumbers;
      f.intoLines = f.pointer - start;
      f.insideItsSectionsLines = f.pointer >= start &&
                                 f.pointer < start + section.NumberOfLinenumbers * 6u &&
                                 (f.pointer - start) % coff::kLineNumberSize == 0;
      f.atItsOwnFirstRecord = f.insideItsSectionsLines && f.pointer + 6u <= object.size() &&
                              Read32(object, f.pointer) == i && Read16(object, f.pointer + 4) == 0;
      functions.push_back(f);
    }
    i += 1u + form.NumberOfAuxSymbols(record);
  }
  return functions;
}

// A GNU as object whose line numbers follow its .debug$S: after -d they lie further forward, and
// each function's pointer to them has moved with them; GNU objdump shows the same disassembly
// with line numbers, and the same symbols with the same line numbers.
TEST(GnuLineNumbers, FunctionsPointAtTheirLineNumbersAfterTheRewrite) {
  TOLVAR_REQUIRE_TOOLS("i686-w64-mingw32-objdump");
  const std::string name = "gas_lines.obj";
  const Bytes original = Fixture(name);
  ASSERT_GE(original.size(), coff::kFileHeaderSize);
  ScopedTempDir dir;
  fs::create_directory(dir.path() / "new");
  fs::create_directory(dir.path() / "old");
  WriteFileBytes(dir.path() / "old" / name, original);
  WriteFileBytes(dir.path() / "new" / name, original);
  {
    ScopedCurrentDir cwd(dir.path() / "new");
    EXPECT_EQ(RunTolvarWith({"-d", "-q", name}).output,
              "Tolvar: " + name + " modified successfully\n");
  }
  const Bytes rewritten = ReadFileBytes(dir.path() / "new" / name);
  ASSERT_GE(rewritten.size(), coff::kFileHeaderSize);

  const std::vector<FunctionLines> before = FunctionsOf(original);
  const std::vector<FunctionLines> after = FunctionsOf(rewritten);
  ASSERT_EQ(before.size(), 2u);
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t f = 0; f < after.size(); ++f) {
    SCOPED_TRACE("function at symbol " + std::to_string(after[f].symbolIndex));
    EXPECT_EQ(after[f].symbolIndex, before[f].symbolIndex);
    EXPECT_TRUE(before[f].atItsOwnFirstRecord);
    EXPECT_TRUE(after[f].insideItsSectionsLines);
    EXPECT_TRUE(after[f].atItsOwnFirstRecord);
    EXPECT_EQ(after[f].intoLines, before[f].intoLines);
    EXPECT_LT(after[f].pointer, before[f].pointer);
  }

  for (const char* options : {"-d -l", "-t"}) {
    SCOPED_TRACE(options);
    int status = 0;
    std::string errors;
    const auto dump = [&](const char* side) {
      return Capture("cd " + (dir.path() / side).string() + " && i686-w64-mingw32-objdump " +
                         options + " " + name,
                     &status, &errors);
    };
    const std::string old = dump("old");
    ASSERT_EQ(status, 0) << errors;
    std::string now = dump("new");
    ASSERT_EQ(status, 0) << errors;
    EXPECT_EQ(errors, "");
    if (std::string(options) == "-t") {
      // The symbol listing shows the pointers themselves ("lnnos 234"), and the section number
      // of the removed section's symbol; everything else, each function's line numbers
      // included, is as it was.
      std::string expected = old;
      for (std::size_t f = 0; f < before.size(); ++f) {
        const std::string was = "lnnos " + std::to_string(before[f].pointer) + " ";
        const std::size_t at = expected.find(was);
        ASSERT_NE(at, std::string::npos) << old;
        expected.replace(at, was.size(), "lnnos " + std::to_string(after[f].pointer) + " ");
      }
      const std::string debugS = "(sec  4)(fl 0x00)(ty    0)(scl   3) (nx 1) 0x00000000 .debug$S";
      const std::size_t at = expected.find(debugS);
      ASSERT_NE(at, std::string::npos) << old;
      expected.replace(at, 8, "(sec -1)");
      EXPECT_NE(old.find("\n_helper :\n   1 : 0000000c\n   2 : 00000011\n"), std::string::npos)
          << old;
      EXPECT_EQ(now, expected);
    } else {
      EXPECT_NE(old.find("gas_lines.s:2"), std::string::npos) << old;
      EXPECT_EQ(now, old);
    }
  }
}

}  // namespace
}  // namespace tolvar::test
