// Real objects after -d parse cleanly and link to the same executable as the originals.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "coff/format.h"
#include "support/forwarding_host.h"
#include "support/object_builder.h"
#include "support/oracle.h"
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

bool HaveTool(const char* tool) {
  return Shell(std::string("command -v ") + tool + " >/dev/null 2>&1") == 0;
}

std::string ReadText(const fs::path& path) {
  const Bytes bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

std::size_t CountDebugS(const Bytes& object) {
  std::size_t count = 0;
  const std::uint32_t sections = HeaderOf(object).NumberOfSections;
  for (std::size_t k = 1; k <= sections; ++k) {
    const std::size_t at = SectionHeaderOffset(object, k);
    if (at + coff::kSectionHeaderSize <= object.size() && coff::IsDebugSName(object.data() + at)) {
      ++count;
    }
  }
  return count;
}

// Links name in dir into dir/out (as the fixtures' README does); the linker's messages go to
// dir/out.log. Returns the linker's exit status.
int Link(const fs::path& dir, const std::string& name, const std::string& flags,
         const std::string& out) {
  return Shell("cd " + dir.string() + " && " + kLinkCommand + " " + flags + " " + name +
               " /out:" + out + " >" + out + ".log 2>&1");
}

// -d on a copy of source: llvm-readobj reads the result cleanly and finds no .debug$S, lld-link
// makes the same executable of it as of the original, the backup is the original, and a second
// -d finds nothing to do.
void ExpectRewriteLinksTheSame(const fs::path& source) {
  const std::string name = source.filename().string();
  const std::string stem = source.stem().string();
  const Bytes original = ReadFileBytes(source);
  ASSERT_GE(original.size(), coff::kFileHeaderSize);

  ScopedTempDir dir;
  fs::create_directory(dir.path() / "new");
  fs::create_directory(dir.path() / "old");
  const fs::path object = dir.path() / "new" / name;
  WriteFileBytes(object, original);
  WriteFileBytes(dir.path() / "old" / name, original);
  {
    ScopedCurrentDir cwd(dir.path() / "new");
    EXPECT_EQ(RunTolvarWith({"-d", "-q", name}).output,
              "Tolvar: " + name + " modified successfully\n");
  }
  const Bytes rewritten = ReadFileBytes(object);
  EXPECT_EQ(ReadFileBytes(dir.path() / "new" / (stem + ".BAK")), original);

  const fs::path readobj = dir.path() / "readobj";
  EXPECT_EQ(
      Shell("llvm-readobj --file-headers --sections --relocations --symbols " + object.string() +
            " >" + readobj.string() + ".out 2>" + readobj.string() + ".err"),
      0);
  EXPECT_EQ(ReadText(readobj.string() + ".err"), "");
  const std::string listing = ReadText(readobj.string() + ".out");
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
        << ReadText(dir.path() / "old" / "old.exe.log");
    ASSERT_EQ(Link(dir.path() / "new", name, flags, "new.exe"), 0)
        << ReadText(dir.path() / "new" / "new.exe.log");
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
  EXPECT_TRUE(ReadFileBytes(dir.path() / "new" / (stem + ".BAK")) == original)
      << "the backup is not the original any more";
}

class RealObjectRewrite : public testing::TestWithParam<std::string> {};

TEST_P(RealObjectRewrite, LinksToTheSameExecutable) {
  TOLVAR_REQUIRE_ORACLE(HaveTool("lld-link"), "lld-link");
  TOLVAR_REQUIRE_ORACLE(HaveTool("llvm-readobj"), "llvm-readobj");
  ExpectRewriteLinksTheSame(fs::path(TOLVAR_FIXTURES_DIR) / GetParam());
}

// 70,000 sections in the big form, half of them .debug$S: the renumbering of 32-bit section
// numbers and associative parents, and a result that keeps the big form with 35,000 sections.
TEST(LargeBigFormObjectRewrite, LinksToTheSameExecutable) {
  TOLVAR_REQUIRE_ORACLE(HaveTool("lld-link"), "lld-link");
  TOLVAR_REQUIRE_ORACLE(HaveTool("llvm-readobj"), "llvm-readobj");
  TOLVAR_REQUIRE_ORACLE(HaveTool("clang++"), "clang++");
  const fs::path object = LargeBigFormObject();
  ASSERT_FALSE(object.empty()) << "clang++ did not make the large object";
  ExpectRewriteLinksTheSame(object);
}

std::string TestName(const testing::TestParamInfo<std::string>& param) {
  std::string name = param.param;
  std::replace_if(
      name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c) == 0; }, '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RealObjectRewrite, testing::ValuesIn(FixtureNames()), TestName);

}  // namespace
}  // namespace tolvar::test
