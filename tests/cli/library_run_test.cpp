// Static libraries through the whole program: each member listed as an object of the name
// "lib(member)", members that are no i386 object named and skipped, malformed libraries refused
// untouched, and -d replacing a library as it replaces an object, or leaving it after a warning.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "archive/reader.h"
#include "support/forwarding_host.h"
#include "support/library_builder.h"
#include "support/object_builder.h"
#include "support/temp_dir.h"

namespace tolvar::test {
namespace {

namespace fs = std::filesystem;

// The start of an anonymous object of Version 1 (as a compiler writes for link-time code
// generation): Sig1 0, Sig2 0xFFFF, then Version, Machine and more than an import record has.
Bytes AnonymousObjectMember() {
  Bytes bytes(64, 0);
  Patch16(&bytes, 2, 0xFFFF);
  Patch16(&bytes, 4, 1);
  Patch16(&bytes, 6, 0x14C);
  return bytes;
}

// A library whose members are one of each kind: an i386 object with .debug$S, short import
// records for i386 and x64, an x64 object, i386 and x64 objects of the big form, an anonymous
// object and an i386 object named by a full path.
Bytes MixedLibrary() {
  return LibraryBuilder(LibraryForm::kMicrosoft)
      .Member({"first.obj", SmallObject("_first"), {"_first"}})
      .Member({"kernel32.dll",
               ShortImportMember("_ExitProcess@4", "kernel32.dll"),
               {"__imp__ExitProcess@4", "_ExitProcess@4"}})
      .Member({"user32.dll",
               ShortImportMember("MessageBoxA", "user32.dll", 0x8664),
               {"__imp_MessageBoxA", "MessageBoxA"}})
      .Member({"x64.obj", SmallObject("second", 0x8664), {"second"}})
      .Member({"big.obj", SmallObject("_big", 0x14C, coff::kBigForm), {"_big"}})
      .Member({"bigx64.obj", SmallObject("bigx64", 0x8664, coff::kBigForm), {"bigx64"}})
      .Member({"anonymous.obj", AnonymousObjectMember(), {}})
      // LLVM bitcode: its magic makes Machine 0x4342.
      .Member({"bitcode.obj",
               {'B', 'C',  0xC0, 0xDE, 0x35, 0x14, 0,    0,    5,    0,   0,
                0,   0x62, 0x0C, 0x30, 0x24, 0x4A, 0x59, 0xBE, 0x66, 0xEE},
               {}})
      .Member({"tiny.obj", {0x4C, 0x01, 0, 0}, {}})
      .Member({"C:\\build\\objects\\last.obj", SmallObject("_last"), {"_last"}})
      .Build();
}

// Sig1 0, Sig2 0xFFFF, Version 0: the short import record of one name.
bool IsImportRecord(std::span<const std::uint8_t> data) {
  const Bytes bytes(data.begin(), data.end());
  return bytes.size() >= 20 && Read16(bytes, 0) == 0 && Read16(bytes, 2) == 0xFFFF &&
         Read16(bytes, 4) == 0;
}

// The listing of each member is the listing of an object file of the name "lib(member)" with
// the member's bytes: the oracle is the program itself, run on such files. An import record,
// which a file of its own is not, is only named, in verbose mode.
std::string ListedAsObjects(const Bytes& library, const std::string& libraryName,
                            const std::vector<std::string>& options) {
  archive::Library parsed;
  EXPECT_EQ(archive::ReadLibrary(library, &parsed).status, archive::ArchiveStatus::kOk);
  const bool verbose = std::find(options.begin(), options.end(), "-q") == options.end();
  std::string expected = verbose ? "\nFile " + libraryName + "\n\n" : "";
  for (const archive::Member& member : parsed.members) {
    if (member.kind != archive::MemberKind::kMember) continue;
    ScopedTempDir dir;
    // A name the directory search hands back as it is: no separators (on Win32 ':' is one).
    std::string name = libraryName + "(" + std::string(member.name) + ")";
    std::replace_if(
        name.begin(), name.end(), [](char c) { return c == '\\' || c == ':'; }, '_');
    const auto data = parsed.Data(member);
    const std::string shownName = libraryName + "(" + std::string(member.name) + ")";
    if (IsImportRecord(data)) {
      if (verbose) {
        expected += "\nFile " + shownName + "\n\n" + shownName + " is an import record\n";
      }
      continue;
    }
    WriteFileBytes(dir.path() / name, Bytes(data.begin(), data.end()));
    std::vector<std::string> arguments = options;
    arguments.push_back(name);
    std::string listed = RunIn(dir.path(), arguments).output;
    for (std::size_t at = listed.find(name); at != std::string::npos;
         at = listed.find(name, at + shownName.size())) {
      listed.replace(at, name.size(), shownName);
    }
    expected += listed;
  }
  return expected;
}

TEST(LibraryRun, ListsEveryMemberAsTheObjectOfItsName) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case cases[] = {
      {"fixtures.lib", Fixture("lib/fixtures.lib")},
      {"code.lib", Fixture("lib/code.lib")},
      {"kernel32.lib", Fixture("lib/kernel32.lib")},
      {"mixed.lib", MixedLibrary()},
  };
  for (const Case& c : cases) {
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, {"-r", "-l"}, {"-q", "-r"}}) {
      SCOPED_TRACE(std::string(c.name) + " with " + std::to_string(options.size()) + " options");
      ScopedTempDir dir;
      WriteFileBytes(dir.path() / c.name, c.bytes);
      std::vector<std::string> arguments = options;
      arguments.push_back(c.name);
      const RunResult result = RunIn(dir.path(), arguments);
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.output, ListedAsObjects(c.bytes, c.name, options));
    }
  }
}

// With -d each member's part of the output is an object's -d output up to its result: the same
// listings and progress lines; the renaming lines and the one result line come for the library.
TEST(LibraryRun, RewritePrintsEachMemberAsAnObjectAndOneResult) {
  const Bytes library = Fixture("lib/code.lib");
  archive::Library parsed;
  ASSERT_EQ(archive::ReadLibrary(library, &parsed).status, archive::ArchiveStatus::kOk);
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"-d"}, {"-d", "-r", "-l"}, {"-d", "-n"}}) {
    SCOPED_TRACE(options.back());
    std::string expected = "\nFile code.lib\n\n";
    for (const archive::Member& member : parsed.members) {
      if (member.kind != archive::MemberKind::kMember) continue;
      ScopedTempDir dir;
      const std::string name = "code.lib(" + std::string(member.name) + ")";
      const auto data = parsed.Data(member);
      WriteFileBytes(dir.path() / name, Bytes(data.begin(), data.end()));
      std::vector<std::string> arguments = options;
      arguments.push_back(name);
      const std::string output = RunIn(dir.path(), arguments).output;
      const std::size_t tail = std::min(output.find("\nrenaming "), output.find("\ndeleting "));
      ASSERT_NE(tail, std::string::npos) << output;
      expected += output.substr(0, tail + 1);
    }
    expected +=
        options.back() == "-n" ? "deleting code.lib...\n" : "renaming code.lib to code.BAK...\n";
    expected += "renaming temporary file to code.lib...\nTolvar: code.lib modified successfully\n";
    ScopedTempDir dir;
    WriteFileBytes(dir.path() / "code.lib", library);
    std::vector<std::string> arguments = options;
    arguments.push_back("code.lib");
    EXPECT_EQ(RunIn(dir.path(), arguments).output, expected);
  }
}

TEST(LibraryRun, NamesMembersThatAreNoI386ObjectAndCopiesThem) {
  ScopedTempDir dir;
  WriteFileBytes(dir.path() / "mixed.lib", MixedLibrary());
  // The import records are named in verbose mode only.
  const std::string skipped =
      "mixed.lib(x64.obj) is not a 386 COFF object module\n"
      "mixed.lib(bigx64.obj) is not a 386 COFF object module\n"
      "mixed.lib(anonymous.obj) is not a 386 COFF object module\n"
      "mixed.lib(bitcode.obj) is not a 386 COFF object module\n"
      "mixed.lib(tiny.obj) is not a valid object module\n";
  const Bytes original = MixedLibrary();
  EXPECT_EQ(RunIn(dir.path(), {"-q", "mixed.lib"}).output, skipped);
  // They are no warning: the library is rewritten, and they are in it as they were.
  EXPECT_EQ(RunIn(dir.path(), {"-q", "-d", "mixed.lib"}).output,
            skipped + "Tolvar: mixed.lib modified successfully\n");
  archive::Library before, after;
  const Bytes rewritten = ReadFileBytes(dir.path() / "mixed.lib");
  ASSERT_EQ(archive::ReadLibrary(original, &before).status, archive::ArchiveStatus::kOk);
  ASSERT_EQ(archive::ReadLibrary(rewritten, &after).status, archive::ArchiveStatus::kOk);
  ASSERT_EQ(after.members.size(), before.members.size());
  for (std::size_t k = 0; k < before.members.size(); ++k) {
    const std::string name(before.members[k].name);
    EXPECT_EQ(std::string(after.members[k].name), name);
    // The linker members' offsets move; everything else of them is checked by the writer's tests.
    if (name == "/") continue;
    const auto a = before.Data(before.members[k]);
    const auto b = after.Data(after.members[k]);
    const bool same = std::equal(a.begin(), a.end(), b.begin(), b.end());
    const bool rewrittenObject =
        name == "first.obj" || name == "big.obj" || name == "C:\\build\\objects\\last.obj";
    EXPECT_EQ(same, !rewrittenObject) << name;
  }
  const RunResult verbose = RunIn(dir.path(), {"mixed.lib"});
  EXPECT_NE(verbose.output.find("\nFile mixed.lib(C:\\build\\objects\\last.obj)\n\nFileHeader: "),
            std::string::npos)
      << verbose.output;
  for (const char* member : {"kernel32.dll", "user32.dll"}) {
    const std::string name = std::string("mixed.lib(") + member + ")";
    const std::string lines = "\nFile " + name + "\n\n" + name + " is an import record\n\nFile ";
    EXPECT_NE(verbose.output.find(lines), std::string::npos) << verbose.output;
  }
}

// An i386 member that does not decode is a failure of that member: its message, the other
// members still listed, and with -d the library left as it was.
TEST(LibraryRun, AnI386MemberThatDoesNotDecodeLeavesTheLibraryUntouched) {
  Bytes cut = SmallObject("_cut");
  cut.resize(30);  // inside the section table
  const Bytes original = LibraryBuilder(LibraryForm::kLlvm)
                             .Member({"good.obj", SmallObject("_good"), {"_good"}})
                             .Member({"cut.obj", cut, {"_cut"}})
                             .Member({"after.obj", SmallObject("_after"), {"_after"}})
                             .Build();
  ScopedTempDir dir;
  WriteFileBytes(dir.path() / "t.lib", original);
  EXPECT_EQ(RunIn(dir.path(), {"-q", "t.lib"}).output, "Couldn't read section table\n");
  EXPECT_EQ(RunIn(dir.path(), {"-q", "-d", "t.lib"}).output,
            "Couldn't read section table\nTolvar: binary not modified due to warnings!\n");
  EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{"t.lib"});
  EXPECT_EQ(ReadFileBytes(dir.path() / "t.lib"), original);
  const std::string verbose = RunIn(dir.path(), {"t.lib"}).output;
  EXPECT_NE(verbose.find("\nFile t.lib(cut.obj)\n\nFileHeader: sections=2"), std::string::npos);
  EXPECT_NE(verbose.find("\nFile t.lib(after.obj)\n\nFileHeader: "), std::string::npos);
}

// A library with nothing to rewrite (no members, or only members that are no i386 object) is
// left alone as an unchanged object is: no temporary file, no backup, the unchanged line.
TEST(LibraryRun, ALibraryWithNothingToRewriteIsUnchanged) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::string lines;
  };
  const Case cases[] = {
      {"empty", Bytes(archive::kSignature.begin(), archive::kSignature.end()), ""},
      {"imports only",
       LibraryBuilder(LibraryForm::kMicrosoft)
           .Member({"kernel32.dll",
                    ShortImportMember("_ExitProcess@4", "kernel32.dll"),
                    {"__imp__ExitProcess@4", "_ExitProcess@4"}})
           .Member({"x64.obj", SmallObject("second", 0x8664), {"second"}})
           .Build(),
       "t.lib(x64.obj) is not a 386 COFF object module\n"},
  };
  for (const Case& c : cases) {
    for (const char* noBackup : {"-q", "-n"}) {
      SCOPED_TRACE(std::string(c.name) + " " + noBackup);
      ScopedTempDir dir;
      WriteFileBytes(dir.path() / "t.lib", c.bytes);
      EXPECT_EQ(RunIn(dir.path(), {"-d", "-q", noBackup, "t.lib"}).output,
                c.lines + "Tolvar: t.lib unchanged\n");
      EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{"t.lib"});
      EXPECT_EQ(ReadFileBytes(dir.path() / "t.lib"), c.bytes);
    }
  }
}

struct BadLibrary {
  const char* name;
  std::function<void(Bytes*, const LibraryLayout&)> breakIt;
  std::string message;  // with %X for the offset, from the layout
  std::function<std::size_t(const Bytes&, const LibraryLayout&)> offset;
};

std::string Hex(std::size_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%zX", value);
  return text;
}

TEST(LibraryRun, RefusesMalformedLibrariesAndLeavesThemUntouched) {
  const std::vector<BadLibrary> cases = {
      {"header end mark",
       [](Bytes* b, const LibraryLayout& l) { (*b)[l.memberHeaders[1] + 58] = 'x'; },
       "t.lib: bad archive member header at offset %X\n",
       [](const Bytes&, const LibraryLayout& l) { return l.memberHeaders[1]; }},
      {"size past the end",
       [](Bytes* b, const LibraryLayout& l) {
         std::copy_n("99999", 5, b->begin() + static_cast<std::ptrdiff_t>(l.memberHeaders[3] + 48));
       },
       "t.lib: archive member at offset %X reaches past the end of the file\n",
       [](const Bytes&, const LibraryLayout& l) { return l.memberHeaders[3]; }},
      {"linker member count",
       [](Bytes* b, const LibraryLayout& l) { (*b)[l.firstLinker + 60] = 0x7F; },
       "t.lib: bad archive linker member at offset %X\n",
       [](const Bytes&, const LibraryLayout& l) { return l.firstLinker; }},
      {"linker member offset",
       [](Bytes* b, const LibraryLayout& l) { Patch32(b, l.secondLinker + 60 + 4, 0x1234); },
       "t.lib: archive linker member names offset %X, where no member starts\n",
       [](const Bytes&, const LibraryLayout&) { return std::size_t{0x1234}; }},
      {"long name",
       [](Bytes* b, const LibraryLayout& l) {
         std::copy_n("/999", 4, b->begin() + static_cast<std::ptrdiff_t>(l.memberHeaders[3]));
       },
       "t.lib: archive member name at offset %X reaches past the long-name member\n",
       [](const Bytes&, const LibraryLayout& l) { return l.memberHeaders[3]; }},
  };
  for (const BadLibrary& c : cases) {
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"-q"}, {"-q", "-d"}, {"-d", "-n"}}) {
      SCOPED_TRACE(std::string(c.name) + ", " + options.back());
      LibraryLayout layout;
      Bytes bytes = LibraryBuilder(LibraryForm::kMicrosoft)
                        .Member({"first.obj", SmallObject("_first"), {"_first"}})
                        .Member({"kernel32.dll",
                                 ShortImportMember("_ExitProcess@4", "kernel32.dll"),
                                 {"__imp__ExitProcess@4"}})
                        .Member({"x64.obj", SmallObject("second", 0x8664), {"second"}})
                        .Member({"C:\\build\\objects\\last.obj", SmallObject("_last"), {"_last"}})
                        .Build(&layout);
      c.breakIt(&bytes, layout);
      ScopedTempDir dir;
      WriteFileBytes(dir.path() / "t.lib", bytes);
      const auto before = Snapshot(dir.path());
      std::vector<std::string> arguments = options;
      arguments.push_back("t.lib");
      const RunResult result = RunIn(dir.path(), arguments);
      std::string expected = c.message;
      expected.replace(expected.find("%X"), 2, Hex(c.offset(bytes, layout)));
      if (options.front() == "-d") expected = "\nFile t.lib\n\n" + expected;
      EXPECT_EQ(result.output, expected);
      EXPECT_EQ(Snapshot(dir.path()), before);
    }
  }
}

}  // namespace
}  // namespace tolvar::test
