// The library reader on real llvm-lib and dlltool libraries, on Microsoft-form libraries built
// here, and on a table of malformed ones.
#include "archive/reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/library_builder.h"
#include "support/object_builder.h"
#include "support/temp_dir.h"

namespace tolvar::test {
namespace {

namespace fs = std::filesystem;
using archive::ArchiveError;
using archive::ArchiveStatus;
using archive::Library;
using archive::MemberKind;

// Linker and long-name members are left out, so the result holds only the members a user put in,
// in file order and with repeated names kept.
std::vector<std::string> MemberNames(const Library& library) {
  std::vector<std::string> names;
  for (const archive::Member& member : library.members) {
    if (member.kind == MemberKind::kMember) names.emplace_back(member.name);
  }
  return names;
}

TEST(LibraryReader, FindsEveryObjectOfAnLlvmLibLibraryAsItWasGiven) {
  const Bytes bytes = Fixture("lib/fixtures.lib");
  Library library;
  ASSERT_EQ(archive::ReadLibrary(bytes, &library).status, ArchiveStatus::kOk);
  // These are indexes into library.members, not file offsets; secondLinker is empty when the
  // library has no such member.
  EXPECT_EQ(library.firstLinker, 0u);
  EXPECT_FALSE(library.secondLinker);
  EXPECT_EQ(library.longNames, 1u);
  const std::vector<std::string> names = {
      "clang_c_plain.obj", "clang_c_debug.obj", "clang_cpp_o0.obj", "clang_cpp_o1.obj",
      "nasm_cv8.obj",      "yasm_cv8.obj",      "nasm_safeseh.obj"};
  ASSERT_EQ(MemberNames(library), names);
  for (const archive::Member& member : library.members) {
    if (member.kind != MemberKind::kMember) continue;
    SCOPED_TRACE(std::string(member.name));
    // Archive members start at even offsets, with a pad byte behind data of odd size.
    EXPECT_EQ(member.headerOffset % 2, 0u);
    const std::span<const std::uint8_t> data = library.Data(member);
    // The data must equal the object file of the same name byte for byte, so a wrong start or a
    // pad byte counted as data would show.
    EXPECT_EQ(Bytes(data.begin(), data.end()), Fixture(std::string(member.name)));
  }
}

TEST(LibraryReader, ReadsAnImportLibraryOfDescriptorsAndShortImportRecords) {
  const Bytes bytes = Fixture("lib/kernel32.lib");
  Library library;
  ASSERT_EQ(archive::ReadLibrary(bytes, &library).status, ArchiveStatus::kOk);
  // All five members share one name, which shows that a name does not identify a member.
  ASSERT_EQ(MemberNames(library), std::vector<std::string>(5, "kernel32.dll"));
  std::size_t shortImports = 0;
  for (const archive::Member& member : library.members) {
    const std::span<const std::uint8_t> data = library.Data(member);
    // A short import record has 0xFFFF in its second 16-bit word, where an ordinary object has its
    // section count. Two of the five are such records; the others are objects.
    if (member.kind == MemberKind::kMember && Read16(Bytes(data.begin(), data.end()), 2) == 0xFFFF)
      ++shortImports;
  }
  EXPECT_EQ(shortImports, 2u);
}

// Mixes what one library may hold: a path too long for the header's name field, an import record,
// a member for another machine and a short name.
TEST(LibraryReader, ReadsTheMicrosoftFormWithFullPathsImportsAndX64Members) {
  const Bytes object = SmallObject("_first");
  const Bytes x64 = SmallObject("second", 0x8664);
  const Bytes import = ShortImportMember("_ExitProcess@4", "kernel32.dll");
  LibraryLayout layout;
  const Bytes bytes =
      LibraryBuilder(LibraryForm::kMicrosoft)
          .Member({"C:\\build\\release\\objects\\first.obj", object, {"_first"}})
          .Member({"kernel32.dll", import, {"__imp__ExitProcess@4", "_ExitProcess@4"}})
          .Member({"x64/second.obj", x64, {"second"}})
          .Member({"short.obj", object, {"_short"}})
          .Build(&layout);
  Library library;
  ASSERT_EQ(archive::ReadLibrary(bytes, &library).status, ArchiveStatus::kOk);
  EXPECT_EQ(library.firstLinker, 0u);
  EXPECT_EQ(library.secondLinker, 1u);
  EXPECT_EQ(library.longNames, 2u);
  EXPECT_EQ(MemberNames(library),
            (std::vector<std::string>{"C:\\build\\release\\objects\\first.obj", "kernel32.dll",
                                      "x64/second.obj", "short.obj"}));
  // Two linker members and the long-name member come first, then the four given, so member k of
  // the builder stands at index 3 + k.
  ASSERT_EQ(library.members.size(), 7u);
  const std::vector<Bytes> data = {object, import, x64, object};
  for (std::size_t k = 0; k < data.size(); ++k) {
    const archive::Member& member = library.members[3 + k];
    EXPECT_EQ(member.headerOffset, layout.memberHeaders[k]);
    EXPECT_EQ(Bytes(library.Data(member).begin(), library.Data(member).end()), data[k]);
  }
  // The third member given has index 3 + 2 = 5. MemberAt takes only the exact start of a header:
  // two bytes further on, still inside the same header, it finds nothing.
  EXPECT_EQ(library.MemberAt(layout.memberHeaders[2]), 5u);
  EXPECT_FALSE(library.MemberAt(layout.memberHeaders[2] + 2));
}

TEST(LibraryReader, AcceptsALastMemberWithoutItsPadAndALibraryWithoutSymbols) {
  // Three bytes are an odd size, so each member would normally be followed by a pad byte.
  const Bytes odd = {1, 2, 3};
  const Bytes bytes = LibraryBuilder(LibraryForm::kNoSymbols)
                          .Member({"a.obj", odd, {}})
                          .Member({"b.obj", odd, {}})
                          .NoFinalPad()
                          .Build();
  Library library;
  ASSERT_EQ(archive::ReadLibrary(bytes, &library).status, ArchiveStatus::kOk);
  ASSERT_EQ(library.members.size(), 2u);
  // The signature takes 8 bytes and each header 60. The first member's data ends at 71 and its pad
  // at 72, where the second header starts; that member's data ends at 135, the end of the file,
  // with no pad to count.
  EXPECT_TRUE(library.members[0].padded);
  EXPECT_FALSE(library.members[1].padded);
  EXPECT_EQ(library.members[1].End(), bytes.size());

  // The signature alone is a valid library without members. The Library filled above is used
  // again, so this also shows that a read drops what an earlier one left.
  const Bytes empty(archive::kSignature.begin(), archive::kSignature.end());
  ASSERT_EQ(archive::ReadLibrary(empty, &library).status, ArchiveStatus::kOk);
  EXPECT_TRUE(library.members.empty());
}

TEST(LibraryReader, TakesNamesWithoutTheirSlashAndBlankOrDecimalFields) {
  Bytes bytes(archive::kSignature.begin(), archive::kSignature.end());
  // Date, owner, group and mode may be blank, but the size may not, as the "size blank" case in
  // kBadCases shows. Both names lack the closing slash, and the second has a blank inside that
  // must be kept.
  for (const Bytes& header : {MemberHeader("plain.obj", 2, "", "", "", ""),
                              MemberHeader("bsd name", 2, "1", "1000", "1000", "100644")}) {
    bytes.insert(bytes.end(), header.begin(), header.end());
    // Two data bytes, an even size, so the next header follows without a pad.
    bytes.push_back('x');
    bytes.push_back('y');
  }
  Library library;
  ASSERT_EQ(archive::ReadLibrary(bytes, &library).status, ArchiveStatus::kOk);
  EXPECT_EQ(MemberNames(library), (std::vector<std::string>{"plain.obj", "bsd name"}));
}

// A Microsoft-form library to break: first and second linker member, "//", two members.
struct Broken {
  Bytes bytes;
  LibraryLayout layout;
};

// The cases count on these exact contents. The long name has 22 characters and a zero byte, so the
// long-name member holds 23 bytes, offsets 0 to 22. There are three symbols: one for the first
// member and two for the second.
Broken MicrosoftLibrary() {
  Broken broken;
  broken.bytes = LibraryBuilder(LibraryForm::kMicrosoft)
                     .Member({"a_long_member_name.obj", SmallObject("_a"), {"_a"}})
                     .Member({"b.obj", SmallObject("_b"), {"_b", "_b2"}})
                     .Build(&broken.layout);
  return broken;
}

// Overwrites in place and leaves the rest of the field as it was, so a text meant to replace a
// whole field must carry its own trailing blanks. The bytes must already exist; nothing grows.
void PutField(Bytes* bytes, std::size_t at, const std::string& text) {
  for (std::size_t k = 0; k < text.size(); ++k)
    (*bytes)[at + k] = static_cast<std::uint8_t>(text[k]);
}

struct BadCase {
  const char* name;
  // Changes the bytes but not the layout, so the recorded offsets still tell where things stood in
  // the intact library.
  std::function<void(Broken*)> breakIt;
  ArchiveStatus status;
  // The offset the error names, from the broken library.
  std::function<std::uint64_t(const Broken&)> offset;
};

// These serve twice: as the base from which a case finds the bytes to change, and as the offset
// function of the case itself.
std::size_t FirstMember(const Broken& b) { return b.layout.memberHeaders[0]; }
std::size_t SecondMember(const Broken& b) { return b.layout.memberHeaders[1]; }
std::size_t FirstLinker(const Broken& b) { return b.layout.firstLinker; }
std::size_t SecondLinker(const Broken& b) { return b.layout.secondLinker; }

// The data offsets of the linker members' fields.
std::size_t FirstLinkerData(const Broken& b) { return b.layout.firstLinker + 60; }
// The first linker member has a big-endian count of 3, three 4-byte offsets, then the names from
// byte 16. The second is little-endian: a member count of 2, two 4-byte offsets, the symbol count
// at byte 12, then 16-bit member indexes from byte 16. Those indexes count from 1, so with two
// members both 0 and 3 are out of range.
std::size_t SecondLinkerData(const Broken& b) { return b.layout.secondLinker + 60; }

// Offsets inside the 60-byte member header: name 0, date 16, mode 40, size 48, end mark 58. Each
// case changes one thing in a fresh copy, so the status and offset belong to that change alone.
const BadCase kBadCases[] = {
    {"header cut short", [](Broken* b) { b->bytes.resize(SecondMember(*b) + 59); },
     ArchiveStatus::kBadMemberHeader, SecondMember},
    {"stray bytes behind the last member",
     [](Broken* b) {
       // Two bytes are too few for a header. The offset function runs after the change, so size()
       // - 2 is where the stray bytes begin.
       b->bytes.insert(b->bytes.end(), {'\n', '\n'});
     },
     ArchiveStatus::kBadMemberHeader, [](const Broken& b) { return b.bytes.size() - 2; }},
    {"end mark", [](Broken* b) { b->bytes[SecondMember(*b) + 58] = '\''; },
     ArchiveStatus::kBadMemberHeader, SecondMember},
    {"size with a letter", [](Broken* b) { PutField(&b->bytes, FirstMember(*b) + 48 + 1, "x"); },
     ArchiveStatus::kBadMemberHeader, FirstMember},
    {"size blank", [](Broken* b) { PutField(&b->bytes, FirstMember(*b) + 48, "          "); },
     ArchiveStatus::kBadMemberHeader, FirstMember},
    {"size with a leading blank",
     [](Broken* b) { PutField(&b->bytes, FirstMember(*b) + 48, " 1"); },
     ArchiveStatus::kBadMemberHeader, FirstMember},
    {"date with a letter",
     [](Broken* b) { PutField(&b->bytes, FirstMember(*b) + 16, "17000000Z"); },
     ArchiveStatus::kBadMemberHeader, FirstMember},
    {"mode with a sign", [](Broken* b) { PutField(&b->bytes, SecondMember(*b) + 40, "-1"); },
     ArchiveStatus::kBadMemberHeader, SecondMember},
    {"name of blanks only",
     [](Broken* b) { PutField(&b->bytes, SecondMember(*b), "                "); },
     ArchiveStatus::kBadMemberHeader, SecondMember},
    {"name of an unknown special member",
     [](Broken* b) { PutField(&b->bytes, SecondMember(*b), "/SYM64/         "); },
     ArchiveStatus::kBadMemberHeader, SecondMember},
    {"a third linker member",
     [](Broken* b) { PutField(&b->bytes, SecondMember(*b), "/               "); },
     ArchiveStatus::kBadMemberHeader, SecondMember},
    {"a second long-name member",
     [](Broken* b) { PutField(&b->bytes, SecondMember(*b), "//              "); },
     ArchiveStatus::kBadMemberHeader, SecondMember},
    {"size past the end",
     [](Broken* b) { PutField(&b->bytes, SecondMember(*b) + 48, "9999999999"); },
     ArchiveStatus::kMemberPastEnd, SecondMember},
    {"size one past the end",
     [](Broken* b) {
       // The largest size that fits is what remains behind the header. With a header at 500 in a
       // library of 700 bytes that is 140, and 141 is written. The blank ends the number within
       // its field.
       PutField(&b->bytes, SecondMember(*b) + 48,
                std::to_string(b->bytes.size() - SecondMember(*b) - 60 + 1) + " ");
     },
     ArchiveStatus::kMemberPastEnd, SecondMember},
    {"long name past the long-name member",
     [](Broken* b) { PutField(&b->bytes, FirstMember(*b), "/9999           "); },
     ArchiveStatus::kBadLongName, FirstMember},
    {"long name at the very end of the long-name member",
     [](Broken* b) { PutField(&b->bytes, FirstMember(*b), "/23             "); },
     ArchiveStatus::kBadLongName, FirstMember},
    {"long name without its end", [](Broken* b) { b->bytes[b->layout.longNames + 60 + 22] = 'x'; },
     ArchiveStatus::kBadLongName, FirstMember},
    {"long name without a long-name member",
     [](Broken* b) { PutField(&b->bytes, b->layout.longNames, "lost.txt/"); },
     ArchiveStatus::kBadLongName, FirstMember},
    {"first linker member: more symbols than it holds",
     [](Broken* b) { Patch32(&b->bytes, FirstLinkerData(*b), 0x00010000); },
     ArchiveStatus::kBadLinkerMember, FirstLinker},
    {"first linker member: too few names",
     [](Broken* b) {
       // Skips the count and the three offsets, then fills each zero byte up to the next header,
       // so no name has an end inside the member.
       for (std::size_t at = FirstLinkerData(*b) + 4 + 12; at < b->layout.secondLinker; ++at)
         if (b->bytes[at] == 0) b->bytes[at] = 'n';
     },
     ArchiveStatus::kBadLinkerMember, FirstLinker},
    {"first linker member: offset into a member's data",
     [](Broken* b) {
       // The second offset belongs to the second member's first symbol. It is big-endian, so its
       // last byte is the lowest, and adding 2 there moves the target two bytes behind the start
       // of that member's header. No carry goes into the higher bytes.
       b->bytes[FirstLinkerData(*b) + 4 + 4 + 3] =
           static_cast<std::uint8_t>(b->bytes[FirstLinkerData(*b) + 4 + 4 + 3] + 2);
     },
     ArchiveStatus::kBadLinkerOffset, [](const Broken& b) { return SecondMember(b) + 2; }},
    {"first linker member: offset of the long-name member",
     [](Broken* b) {
       // The offset is that of a real header, but of the long-name member, which can't define a
       // symbol. Finding a member there is therefore not enough.
       archive::StoreBig32(b->bytes.data() + FirstLinkerData(*b) + 4,
                           static_cast<std::uint32_t>(b->layout.longNames));
     },
     ArchiveStatus::kBadLinkerOffset,
     [](const Broken& b) { return std::uint64_t{b.layout.longNames}; }},
    {"second linker member: more members than it holds",
     [](Broken* b) { Patch32(&b->bytes, SecondLinkerData(*b), 1000); },
     ArchiveStatus::kBadLinkerMember, SecondLinker},
    {"second linker member: more symbols than it holds",
     [](Broken* b) { Patch32(&b->bytes, SecondLinkerData(*b) + 4 + 8, 1000); },
     ArchiveStatus::kBadLinkerMember, SecondLinker},
    {"second linker member: offset past the end",
     [](Broken* b) { Patch32(&b->bytes, SecondLinkerData(*b) + 4, 0x7FFFFFFF); },
     ArchiveStatus::kBadLinkerOffset, [](const Broken&) { return std::uint64_t{0x7FFFFFFF}; }},
    {"second linker member: index 0",
     [](Broken* b) { Patch16(&b->bytes, SecondLinkerData(*b) + 4 + 8 + 4, 0); },
     ArchiveStatus::kBadLinkerMember, SecondLinker},
    {"second linker member: index past the members",
     [](Broken* b) { Patch16(&b->bytes, SecondLinkerData(*b) + 4 + 8 + 4 + 2, 3); },
     ArchiveStatus::kBadLinkerMember, SecondLinker},
};

TEST(LibraryReader, RefusesEveryMalformedLibraryWithItsStatusAndOffset) {
  for (const BadCase& c : kBadCases) {
    SCOPED_TRACE(c.name);
    Broken broken = MicrosoftLibrary();
    {
      Library library;
      // The intact library must read first; otherwise a builder mistake could pass for the refusal
      // a case expects.
      ASSERT_EQ(archive::ReadLibrary(broken.bytes, &library).status, ArchiveStatus::kOk);
    }
    c.breakIt(&broken);
    Library library;
    const ArchiveError error = archive::ReadLibrary(broken.bytes, &library);
    EXPECT_EQ(error.status, c.status);
    // The expected offset is worked out from the broken bytes, since some cases change the length.
    EXPECT_EQ(error.offset, c.offset(broken));
  }
}

TEST(LibraryReader, RefusesBytesWithoutTheSignature) {
  // An empty input, the signature without its final newline, the mark of a thin archive, and the
  // right length in the wrong case. The signature is compared whole and exactly.
  for (const std::string text : {"", "!<arch>", "!<thin>\n", "!<ARCH>\n/ "}) {
    SCOPED_TRACE(text);
    const Bytes bytes(text.begin(), text.end());
    Library library;
    EXPECT_FALSE(archive::HasLibrarySignature(bytes));
    EXPECT_EQ(archive::ReadLibrary(bytes, &library).status, ArchiveStatus::kNotArchive);
  }
}

// Every prefix of real libraries reads, or is refused, and only prefixes that end at a member's
// end (or inside the pad behind it) read.
TEST(LibraryReader, EveryCutOfARealLibraryIsReadOrRefusedCleanly) {
  for (const char* name : {"lib/code.lib", "lib/kernel32.lib"}) {
    SCOPED_TRACE(name);
    const Bytes whole = Fixture(name);
    Library full;
    ASSERT_EQ(archive::ReadLibrary(whole, &full).status, ArchiveStatus::kOk);
    // One entry more than there are bytes, because a member may end at whole.size() itself.
    std::vector<bool> memberEnd(whole.size() + 1, false);
    // A cut right behind the signature leaves an empty library, which reads.
    memberEnd[archive::kSignature.size()] = true;
    for (const archive::Member& member : full.members) {
      // Offsets inside a library held in memory fit size_t.
      memberEnd[static_cast<std::size_t>(member.DataOffset() + member.size)] = true;
      // For odd sizes this is one past the data end when the pad is there, so a cut before the pad
      // and one behind it both count. For even sizes the two marks fall together.
      memberEnd[static_cast<std::size_t>(member.End())] = true;
    }
    // Shorter cuts lack the full signature and are refused for another reason; the whole library
    // was read above.
    for (std::size_t size = archive::kSignature.size(); size < whole.size(); ++size) {
      const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
      Library library;
      const ArchiveStatus status = archive::ReadLibrary(cut, &library).status;
      // A cut that removes members named by the linker member leaves a dangling offset.
      if (status != ArchiveStatus::kBadLinkerOffset && status != ArchiveStatus::kBadLongName) {
        // The equality tests both ways: a cut inside a header or its data must not read, and one
        // at a member's end must.
        EXPECT_EQ(status == ArchiveStatus::kOk, memberEnd[size]) << "cut at " << size;
      }
    }
  }
}

TEST(LibraryReader, KeepsLessPerMemberThanTheHeaderTakes) {
  // Memory stays below the library's size, however many members it has.
  static_assert(sizeof(archive::Member) < archive::kMemberHeaderSize);
  // Many members sharing one long name do not copy it.
  const std::string longName(4000, 'n');
  Bytes bytes(archive::kSignature.begin(), archive::kSignature.end());
  // The size counts the zero byte that ends the name: 4000 + 1.
  const Bytes names = MemberHeader("//", longName.size() + 1);
  bytes.insert(bytes.end(), names.begin(), names.end());
  bytes.insert(bytes.end(), longName.begin(), longName.end());
  bytes.push_back(0);
  bytes.push_back('\n');  // the pad behind 4001 bytes
  for (int k = 0; k < 1000; ++k) {
    // Each header names offset 0 of the long-name member and has no data, so the next header
    // follows directly, 60 bytes on.
    const Bytes header = MemberHeader("/0", 0);
    bytes.insert(bytes.end(), header.begin(), header.end());
  }
  Library library;
  ASSERT_EQ(archive::ReadLibrary(bytes, &library).status, ArchiveStatus::kOk);
  // The long-name member stands at index 0 and the thousand others at 1 to 1000.
  ASSERT_EQ(library.members.size(), 1001u);
  EXPECT_EQ(library.members[1000].name.size(), 4000u);
  // The same start address for the first and the last member shows that both refer to one stored
  // text; equal contents alone would not prove it.
  EXPECT_EQ(library.members[1000].name.data(), library.members[1].name.data());
}

}  // namespace
}  // namespace tolvar::test
