// The library writer and the structure check of its read-back: unchanged members give the same
// library, changed sizes move every linker-member offset (as llvm-ar and llvm-nm see it),
// everything but the linker members' offsets is copied from the input rather than made, and a
// change to any member header or linker-member offset on disk fails the check.
#include "archive/writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "archive/reader.h"
#include "archive/verify.h"
#include "support/library_builder.h"
#include "support/object_builder.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace tolvar::test {
namespace {

namespace fs = std::filesystem;
using archive::Library;
using archive::MemberKind;
using archive::NewLibrary;
using archive::Piece;
using archive::WriteStatus;

struct NamedLibrary {
  std::string name;
  Bytes bytes;
};

std::vector<NamedLibrary> Libraries() {
  std::vector<NamedLibrary> libraries;
  for (const char* name : {"lib/fixtures.lib", "lib/code.lib", "lib/kernel32.lib"}) {
    libraries.push_back({fs::path(name).filename().string(), Fixture(name)});
  }
  const Bytes object = SmallObject("_first");
  libraries.push_back(
      {"microsoft.lib", LibraryBuilder(LibraryForm::kMicrosoft)
                            .Member({"C:\\build\\release\\objects\\first.obj", object, {"_first"}})
                            .Member({"kernel32.dll",
                                     ShortImportMember("_ExitProcess@4", "kernel32.dll"),
                                     {"__imp__ExitProcess@4", "_ExitProcess@4"}})
                            .Member({"x64.obj", SmallObject("second", 0x8664), {"second"}})
                            .Member({"odd.obj", Bytes(7, 'o'), {}})
                            .Member({"short.obj", SmallObject("_short"), {"_short", "_zz_last"}})
                            .Build()});
  libraries.push_back({"nosymbols.lib", LibraryBuilder(LibraryForm::kNoSymbols)
                                            .Member({"a.obj", Bytes(3, 'a'), {}})
                                            .Member({"b.obj", Bytes(5, 'b'), {}})
                                            .NoFinalPad()
                                            .Build()});
  return libraries;
}

// Every member's data with k + 1 zero bytes added behind it (k its position): sizes change by
// odd and even amounts. The new sizes go to the writer; the new data is the caller's, which it
// writes in place of each member's data piece and checks in the library's read-back check.
struct GrownLibrary {
  std::vector<std::optional<std::uint64_t>> sizes;
  std::vector<Bytes> data;

  Bytes Written(const NewLibrary& result, const Bytes& input) const {
    return Materialize(result, input, [this](std::size_t k) { return data[k]; });
  }
};

// The structure check of every member of written.
bool ReadsAsLaidOut(const Library& library, const NewLibrary& layout, const Bytes& written) {
  for (std::size_t k = 0; k < library.members.size(); ++k) {
    if (!archive::ReadsAsLaidOut(library, layout, written, k)) return false;
  }
  return true;
}

// The pieces of a layout's runs, the replaced members' data left out.
std::vector<Piece> RunPieces(const NewLibrary& layout) {
  std::vector<Piece> pieces;
  bytes::PieceList run;
  for (std::size_t k = 0;;) {
    run.Clear();
    const std::size_t next = layout.Run(k, &run);
    pieces.insert(pieces.end(), run.pieces.begin(), run.pieces.end());
    if (next == layout.library->members.size()) return pieces;
    k = next + 1;
  }
}

GrownLibrary Grown(const Library& library) {
  GrownLibrary grown;
  grown.sizes.resize(library.members.size());
  grown.data.resize(library.members.size());
  for (std::size_t k = 0; k < library.members.size(); ++k) {
    const archive::Member& member = library.members[k];
    if (member.kind != MemberKind::kMember) continue;
    const std::span<const std::uint8_t> old = library.Data(member);
    grown.data[k].assign(old.begin(), old.end());
    grown.data[k].resize(old.size() + k + 1, 0);
    grown.sizes[k] = grown.data[k].size();
  }
  return grown;
}

TEST(LibraryWriter, UnchangedMembersGiveTheSameLibraryFromInputPieces) {
  for (const NamedLibrary& input : Libraries()) {
    SCOPED_TRACE(input.name);
    Library library;
    ASSERT_EQ(archive::ReadLibrary(input.bytes, &library).status, archive::ArchiveStatus::kOk);
    const std::vector<std::optional<std::uint64_t>> unchanged(library.members.size());
    NewLibrary result;
    ASSERT_EQ(archive::BuildLibrary(library, unchanged, &result), WriteStatus::kOk);
    EXPECT_EQ(Materialize(result, input.bytes), input.bytes);
    EXPECT_EQ(result.size, input.bytes.size());
    // Only the linker members' offset tables are made; everything else is copied.
    std::uint64_t made = 0;
    for (const Piece& piece : RunPieces(result)) made += piece.FromInput() ? 0 : piece.size;
    std::uint64_t offsetTables = 0;
    for (const archive::Member& member : library.members) {
      if (member.kind == MemberKind::kFirstLinker || member.kind == MemberKind::kSecondLinker) {
        offsetTables += 4 * archive::LinkerOffsets(member.kind, library.Data(member)).Count();
      }
    }
    EXPECT_EQ(made, offsetTables);
    EXPECT_TRUE(ReadsAsLaidOut(library, result, input.bytes));
  }
}

TEST(LibraryWriter, NewSizesMoveEveryOffsetAndKeepEverythingElse) {
  for (const NamedLibrary& input : Libraries()) {
    SCOPED_TRACE(input.name);
    Library library;
    ASSERT_EQ(archive::ReadLibrary(input.bytes, &library).status, archive::ArchiveStatus::kOk);
    const GrownLibrary grown = Grown(library);
    NewLibrary result;
    ASSERT_EQ(archive::BuildLibrary(library, grown.sizes, &result), WriteStatus::kOk);
    const Bytes written = grown.Written(result, input.bytes);
    EXPECT_EQ(written.size(), result.size);
    ASSERT_TRUE(ReadsAsLaidOut(library, result, written));
    Library readBack;
    ASSERT_EQ(archive::ReadLibrary(written, &readBack).status, archive::ArchiveStatus::kOk);
    ASSERT_EQ(readBack.members.size(), library.members.size());
    for (std::size_t k = 0; k < library.members.size(); ++k) {
      const archive::Member& old = library.members[k];
      const archive::Member& now = readBack.members[k];
      EXPECT_EQ(now.headerOffset % 2, 0u);
      if (old.kind != MemberKind::kMember) continue;
      EXPECT_EQ(now.size, old.size + k + 1);
      const auto data = readBack.Data(now);
      const auto oldData = library.Data(old);
      EXPECT_TRUE(std::equal(oldData.begin(), oldData.end(), data.begin()));
    }
    // Every symbol names the member of the same name at its new offset: the first linker
    // member's offsets and the second's, read with the library's own rules.
    for (const MemberKind kind : {MemberKind::kFirstLinker, MemberKind::kSecondLinker}) {
      const std::optional<std::size_t> at =
          kind == MemberKind::kFirstLinker ? library.firstLinker : library.secondLinker;
      if (!at) continue;
      const auto oldData = library.Data(library.members[*at]);
      const auto newData = readBack.Data(readBack.members[*at]);
      const bool big = kind == MemberKind::kFirstLinker;
      const std::uint32_t count =
          big ? archive::LoadBig32(oldData.data()) : bytes::Load32(oldData.data());
      for (std::uint32_t s = 0; s < count; ++s) {
        const std::uint8_t* o = oldData.data() + 4 + 4 * s;
        const std::uint8_t* n = newData.data() + 4 + 4 * s;
        const std::uint32_t before = big ? archive::LoadBig32(o) : bytes::Load32(o);
        const std::uint32_t after = big ? archive::LoadBig32(n) : bytes::Load32(n);
        EXPECT_EQ(readBack.MemberAt(after), library.MemberAt(before));
      }
    }
  }
}

// llvm-ar and llvm-nm are the oracles: the member list and the whole map and symbol listing
// come out the same after every member's size changed.
// llvm-ar and llvm-nm are run through a POSIX shell: not from the Windows builds.
#ifndef _WIN32
TEST(LibraryWriter, LlvmToolsSeeTheSameMembersAndMapAfterSizesChange) {
  TOLVAR_REQUIRE_TOOLS("llvm-ar", "llvm-nm");
  for (const NamedLibrary& input : Libraries()) {
    SCOPED_TRACE(input.name);
    if (input.name == "microsoft.lib" || input.name == "nosymbols.lib") continue;
    Library library;
    ASSERT_EQ(archive::ReadLibrary(input.bytes, &library).status, archive::ArchiveStatus::kOk);
    const GrownLibrary grown = Grown(library);
    NewLibrary result;
    ASSERT_EQ(archive::BuildLibrary(library, grown.sizes, &result), WriteStatus::kOk);
    ScopedTempDir dir;
    WriteFileBytes(dir.path() / "old.lib", input.bytes);
    WriteFileBytes(dir.path() / "new.lib", grown.Written(result, input.bytes));
    for (const std::string tool : {"llvm-ar t", "llvm-nm --print-armap"}) {
      SCOPED_TRACE(tool);
      int oldStatus = 0, newStatus = 0;
      std::string oldErrors, newErrors;
      const std::string before = Capture(tool + " " + dir.File("old.lib"), &oldStatus, &oldErrors);
      const std::string after = Capture(tool + " " + dir.File("new.lib"), &newStatus, &newErrors);
      EXPECT_EQ(oldStatus, 0) << oldErrors;
      EXPECT_EQ(newStatus, 0) << newErrors;
      EXPECT_FALSE(before.empty());
      EXPECT_EQ(after, before);
    }
  }
}

TEST(LibraryWriter, MicrosoftFormKeepsBothLinkerMembersReadableByLlvmAr) {
  TOLVAR_REQUIRE_TOOLS("llvm-ar");
  for (const NamedLibrary& input : Libraries()) {
    if (input.name != "microsoft.lib") continue;
    Library library;
    ASSERT_EQ(archive::ReadLibrary(input.bytes, &library).status, archive::ArchiveStatus::kOk);
    const GrownLibrary grown = Grown(library);
    NewLibrary result;
    ASSERT_EQ(archive::BuildLibrary(library, grown.sizes, &result), WriteStatus::kOk);
    ScopedTempDir dir;
    WriteFileBytes(dir.path() / "old.lib", input.bytes);
    WriteFileBytes(dir.path() / "new.lib", grown.Written(result, input.bytes));
    const std::string before = Capture("llvm-ar t " + dir.File("old.lib"));
    EXPECT_EQ(
        before,
        "C:\\build\\release\\objects\\first.obj\nkernel32.dll\nx64.obj\nodd.obj\nshort.obj\n");
    EXPECT_EQ(Capture("llvm-ar t " + dir.File("new.lib")), before);
  }
}
#endif  // _WIN32

TEST(LibraryWriter, RefusesSizesAndOffsetsTheFieldsCannotHold) {
  const Bytes input = LibraryBuilder(LibraryForm::kLlvm)
                          .Member({"a.obj", Bytes(2, 'a'), {"_a"}})
                          .Member({"b.obj", Bytes(2, 'b'), {"_b"}})
                          .Build();
  Library library;
  ASSERT_EQ(archive::ReadLibrary(input, &library).status, archive::ArchiveStatus::kOk);
  ASSERT_EQ(library.members.size(), 3u);
  struct Case {
    const char* name;
    std::uint64_t size;
    WriteStatus status;
  };
  // b's header comes right behind a's data (of even size, so without a pad).
  const std::uint64_t within = archive::kLargestMemberOffset - 1 - library.members[1].DataOffset();
  const Case cases[] = {
      {"largest size field, b beyond 32 bits", archive::kLargestMemberSize, WriteStatus::kTooLarge},
      {"size beyond the field", archive::kLargestMemberSize + 1, WriteStatus::kTooLarge},
      {"b just within 32 bits", within, WriteStatus::kOk},
      {"b just beyond 32 bits", within + 2, WriteStatus::kTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The writer only lays the members out: no data of that size is ever made.
    std::vector<std::optional<std::uint64_t>> sizes(3);
    sizes[1] = c.size;
    NewLibrary result;
    EXPECT_EQ(archive::BuildLibrary(library, sizes, &result), c.status);
  }
}

// The structure check reads every member header and every linker-member offset of the new
// library, and nothing else (the other bytes are the piece checker's): a byte changed in a
// header or in a linker member's count or offsets fails it, any other byte does not, nor does the
// library as written; a library one byte shorter or longer fails.
TEST(LibraryWriter, TheStructureCheckReadsEveryHeaderAndOffset) {
  for (const char* name : {"lib/code.lib", "lib/kernel32.lib"}) {
    SCOPED_TRACE(name);
    const Bytes input = Fixture(name);
    Library library;
    ASSERT_EQ(archive::ReadLibrary(input, &library).status, archive::ArchiveStatus::kOk);
    const GrownLibrary grown = Grown(library);
    NewLibrary result;
    ASSERT_EQ(archive::BuildLibrary(library, grown.sizes, &result), WriteStatus::kOk);
    const Bytes written = grown.Written(result, input);
    ASSERT_TRUE(ReadsAsLaidOut(library, result, written));
    std::vector<bool> structural(written.size(), false);
    for (std::size_t at = 0; at < archive::kSignature.size(); ++at) structural[at] = true;
    for (std::size_t k = 0; k < library.members.size(); ++k) {
      const archive::Member& member = library.members[k];
      const auto header = static_cast<std::size_t>(result.headerOffsets[k]);
      for (std::size_t at = 0; at < archive::kMemberHeaderSize; ++at)
        structural[header + at] = true;
      if (member.kind == MemberKind::kFirstLinker || member.kind == MemberKind::kSecondLinker) {
        const archive::LinkerOffsets table(member.kind, library.Data(member));
        for (std::size_t at = 0; at < table.End(); ++at) {
          structural[header + archive::kMemberHeaderSize + at] = true;
        }
      }
    }
    for (std::size_t at = 0; at < written.size(); ++at) {
      Bytes changed = written;
      changed[at] ^= 0x20;
      EXPECT_EQ(ReadsAsLaidOut(library, result, changed), !structural[at]) << "byte " << at;
    }
    const Bytes shorter(written.begin(), written.end() - 1);
    EXPECT_FALSE(ReadsAsLaidOut(library, result, shorter));
    Bytes longer = written;
    longer.push_back('\n');
    EXPECT_FALSE(ReadsAsLaidOut(library, result, longer));
  }
}

}  // namespace
}  // namespace tolvar::test
