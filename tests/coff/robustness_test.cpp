// Truncated and corrupted real objects through the loader, every listing and the rewrite: no
// crash, no sanitizer report, and a rewrite that either leaves the object alone or leaves one
// that loads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "coff/format.h"
#include "coff/image.h"
#include "coff/loader.h"
#include "support/forwarding_host.h"
#include "support/temp_dir.h"

namespace tolvar::test {
namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The sanitized build is many times slower; it runs a third of the mutations.
constexpr int kMutations = kSanitized ? 1000 : 3000;

const char* const kSmallFixtures[] = {
    "clang_c_plain.obj", "clang_c_debug.obj", "clang_cpp_o1.obj", "clang_cpp_o0.obj",
    "nasm_cv8.obj",      "nasm_safeseh.obj",  "yasm_cv8.obj",
};

const char* const kLoaderMessages[] = {
    "is not a valid object module\n",
    "is not a 386 COFF object module\n",
    "Size of optional Header too large",
    "Error reading optional Header\n",
    "memory error\n",
    "Couldn't read section table\n",
    "cannot read symbol table\n",
    "cannot read string table\n",
};

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Where the areas the loader reads end in an object laid out like every fixture: section table
// behind the headers, symbol table and string table last.
struct Layout {
  std::size_t sectionTableEnd = 0;
  std::size_t symbolsBegin = 0;
  std::size_t symbolsEnd = 0;
  std::size_t stringTableEnd = 0;
};

Layout LayoutOf(const Bytes& object) {
  const coff::FileHeader h = coff::FileHeader::Read(object.data());
  Layout layout;
  layout.sectionTableEnd = coff::kFileHeaderSize + h.SizeOfOptionalHeader +
                           std::size_t{h.NumberOfSections} * coff::kSectionHeaderSize;
  layout.symbolsBegin = h.PointerToSymbolTable;
  layout.symbolsEnd = layout.symbolsBegin + std::size_t{h.NumberOfSymbols} * coff::kSymbolSize;
  layout.stringTableEnd = layout.symbolsEnd + coff::Load32(object.data() + layout.symbolsEnd);
  return layout;
}

// What the listing of the object cut to length bytes must end with; empty when it loads.
std::string ExpectedLoaderMessage(const Layout& layout, std::size_t length) {
  if (length < coff::kFileHeaderSize) return "t.obj is not a valid object module\n";
  if (length < layout.sectionTableEnd) return "Couldn't read section table\n";
  if (length < layout.symbolsEnd) return "cannot read symbol table\n";
  if (length < layout.symbolsEnd + coff::kStringTableSizeWord) return "";
  if (length < layout.stringTableEnd) return "cannot read string table\n";
  return "";
}

void CheckTruncation(const fs::path& file, const Layout& layout, std::size_t length) {
  fs::resize_file(file, length);
  SCOPED_TRACE("length " + std::to_string(length));
  const RunResult r = RunTolvarWith({"-r", "-l", "t.obj"});
  EXPECT_EQ(r.status, 1);
  const std::string message = ExpectedLoaderMessage(layout, length);
  std::size_t messages = 0;
  for (const char* m : kLoaderMessages) messages += Count(r.output, m);
  if (message.empty()) {
    EXPECT_EQ(messages, 0u) << r.output;
    EXPECT_NE(r.output.find("\nsymbol table\n\n   0. "), std::string::npos);
    EXPECT_EQ(r.output.find("\nstring table\n\n") != std::string::npos,
              length == layout.stringTableEnd);
  } else {
    EXPECT_EQ(messages, 1u) << r.output;
    EXPECT_TRUE(EndsWith(r.output, message)) << r.output;
  }
}

Layout CheckedLayout(const Bytes& object) {
  const Layout layout = LayoutOf(object);
  EXPECT_LE(layout.sectionTableEnd, layout.symbolsBegin);
  EXPECT_EQ(layout.stringTableEnd, object.size());
  return layout;
}

TEST(Robustness, EveryTruncationOfSmallFixtures) {
  ScopedTempDir dir;
  ScopedCurrentDir cwd(dir.path());
  const fs::path file = dir.path() / "t.obj";
  for (const char* name : kSmallFixtures) {
    SCOPED_TRACE(name);
    const Bytes object = Fixture(name);
    ASSERT_FALSE(object.empty());
    const Layout layout = CheckedLayout(object);
    WriteFileBytes(file, object);
    for (std::size_t length = object.size() + 1; length-- > 0;) {
      CheckTruncation(file, layout, length);
    }
  }
}

TEST(Robustness, SampledTruncationsOfManyRelocations) {
  ScopedTempDir dir;
  ScopedCurrentDir cwd(dir.path());
  const fs::path file = dir.path() / "t.obj";
  const Bytes object = Fixture("clang_many_relocs.obj");
  ASSERT_FALSE(object.empty());
  const Layout layout = CheckedLayout(object);
  // The .data section's relocations: 70,001 records that the listing reads in one piece.
  const coff::SectionHeader data =
      coff::SectionHeader::Read(object.data() + coff::kFileHeaderSize + coff::kSectionHeaderSize);
  const std::size_t relocationsBegin = data.PointerToRelocations;
  const std::size_t relocationsEnd = relocationsBegin + 70001 * std::size_t{coff::kRelocationSize};

  std::vector<std::size_t> lengths = {0,
                                      19,
                                      20,
                                      layout.sectionTableEnd - 1,
                                      layout.sectionTableEnd,
                                      relocationsBegin + 9,
                                      relocationsBegin + 10,
                                      relocationsEnd - 1,
                                      relocationsEnd,
                                      layout.symbolsBegin - 1,
                                      layout.symbolsBegin,
                                      layout.symbolsEnd - 1,
                                      layout.symbolsEnd,
                                      layout.symbolsEnd + 1,
                                      layout.symbolsEnd + 3,
                                      layout.symbolsEnd + 4,
                                      layout.stringTableEnd - 1};
  std::mt19937 random(20240611);
  std::uniform_int_distribution<std::size_t> anywhere(0, object.size() - 1);
  for (int i = 0; i < (kSanitized ? 4 : 16); ++i) lengths.push_back(anywhere(random));
  std::sort(lengths.rbegin(), lengths.rend());
  lengths.insert(lengths.begin(), object.size());

  WriteFileBytes(file, object);
  for (std::size_t length : lengths) CheckTruncation(file, layout, length);
}

// The object's file header, section table and symbol records: the bytes whose corruption the
// loader and the listings must survive, besides any byte at all.
std::size_t PickOffset(const Bytes& object, std::mt19937& random) {
  const Layout layout = LayoutOf(object);
  std::uniform_int_distribution<int> kind(0, 3);
  std::uniform_int_distribution<std::size_t> anywhere(0, object.size() - 1);
  std::uniform_int_distribution<std::size_t> headers(0, layout.sectionTableEnd - 1);
  std::uniform_int_distribution<std::size_t> symbols(layout.symbolsBegin, layout.symbolsEnd - 1);
  switch (kind(random)) {
    case 0:
      return anywhere(random);
    case 1:
    case 2:
      return headers(random);
    default:
      return symbols(random);
  }
}

void Mutate(Bytes* object, std::mt19937& random) {
  std::uniform_int_distribution<int> count(1, 4);
  std::uniform_int_distribution<int> kind(0, 3);
  std::uniform_int_distribution<unsigned> byte(0, 255);
  std::uniform_int_distribution<std::uint32_t> word;
  // Offsets are picked on the unmodified layout, so that the symbol table is still found.
  const Bytes original = *object;
  for (int n = count(random); n > 0; --n) {
    const std::size_t at = PickOffset(original, random);
    switch (kind(random)) {
      case 0:
        (*object)[at] = static_cast<std::uint8_t>(byte(random));
        break;
      case 1:
        (*object)[at] ^= static_cast<std::uint8_t>(1u << (byte(random) % 8));
        break;
      case 2:
        (*object)[at] = (*object)[at] == 0 ? 0xFF : 0;
        break;
      default:
        if (at + 4 <= object->size()) coff::Store32(object->data() + at, word(random));
        break;
    }
  }
}

bool Loads(const fs::path& file) { return LoadObjectFile(file.string()).has_value(); }

TEST(Robustness, RandomMutationsListAndRewriteSafely) {
  ScopedTempDir dir;
  ScopedCurrentDir cwd(dir.path());
  const fs::path file = dir.path() / "t.obj";
  std::vector<std::string> names(std::begin(kSmallFixtures), std::end(kSmallFixtures));
  // Now and then the large one, whose relocation count overflows its 16-bit field.
  names.push_back("clang_many_relocs.obj");
  std::vector<Bytes> fixtures;
  for (const std::string& name : names) {
    fixtures.push_back(Fixture(name));
    ASSERT_FALSE(fixtures.back().empty()) << name;
  }
  std::uniform_int_distribution<int> large(0, 99);
  std::mt19937 random(0x70C0FF);
  int modified = 0;
  for (int i = 0; i < kMutations; ++i) {
    // One mutation in a hundred goes to the large object, the others to the small ones.
    const std::size_t which = large(random) == 0
                                  ? fixtures.size() - 1
                                  : static_cast<std::size_t>(i) % std::size(kSmallFixtures);
    Bytes object = fixtures[which];
    Mutate(&object, random);
    SCOPED_TRACE("mutation " + std::to_string(i) + " of " + names[which]);

    WriteFileBytes(file, object);
    EXPECT_EQ(RunTolvarWith({"-r", "-l", "t.obj"}).status, 1);

    const RunResult r = RunTolvarWith({"-d", "t.obj"});
    EXPECT_EQ(r.status, 1);
    const bool success =
        r.output.find("Tolvar: t.obj modified successfully\n") != std::string::npos;
    // Nothing stays behind, not even the temporary file of a pass that failed.
    for (const std::string& name : ListDirectory(dir.path())) {
      if (name == "t.obj" || (success && name == "t.BAK")) continue;
      ADD_FAILURE() << name << " left\n" << r.output;
      fs::remove(dir.path() / name);
    }
    if (success) {
      ++modified;
      EXPECT_EQ(ReadFileBytes(dir.path() / "t.BAK"), object);
      EXPECT_TRUE(Loads(file)) << r.output;
      fs::remove(dir.path() / "t.BAK");
    } else {
      EXPECT_FALSE(FileExists(dir.path() / "t.BAK"));
      EXPECT_EQ(ReadFileBytes(file), object) << r.output;
    }
    if (HasFailure()) break;
  }
  // Most mutations leave an object that still loads and is rewritten.
  EXPECT_GT(modified, kMutations / 4);
}

}  // namespace
}  // namespace tolvar::test
