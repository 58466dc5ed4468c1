// The object loader's refusals and acceptances, each run through the whole program on one file.
#include "coff/loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/run.h"
#include "coff/format.h"
#include "coff/image.h"
#include "support/forwarding_host.h"
#include "support/object_builder.h"
#include "support/symbol_objects.h"
#include "support/temp_dir.h"

namespace tolvar::test {
namespace {

// One section of 4 bytes at 0x3C, two symbols at 0x40 (one with a long name) and a string
// table of 26 bytes at 0x64: 126 bytes in all. A rewrite takes one buffer, in which it makes the
// new section table (40 bytes) and symbol records (36): 76 bytes, no other request's size.
constexpr std::size_t kStringsOffset = 0x64;
constexpr std::size_t kObjectSize = 126;

// That object; in the big form it has a 56-byte header, the section at 0x60, the symbols at
// 0x64 in 20-byte records and the string table at 0x8C: 166 bytes.
Bytes BaseObject(coff::ObjectForm form = coff::kRegularForm) {
  return ObjectBuilder()
      .Form(form)
      .Section(MakeSection(".text", {0xC3, 0x90, 0x90, 0x90}))
      .Symbol(MakeSymbol("_main", 1))
      .Symbol(MakeSymbol("_a_long_function_name", 1))
      .Build();
}
constexpr std::size_t kBigNumberOfSections = 44;

Bytes Truncated(Bytes object, std::size_t size) {
  object.resize(size);
  return object;
}

Bytes Patched32(Bytes object, std::size_t offset, std::uint32_t value) {
  Patch32(&object, offset, value);
  return object;
}

Bytes Patched16(Bytes object, std::size_t offset, std::uint16_t value) {
  Patch16(&object, offset, value);
  return object;
}

// The base object with a string table holding only its size word, of the given value.
Bytes WithStringTableSize(std::uint32_t size) {
  Bytes object = Truncated(BaseObject(), kStringsOffset + 4);
  Patch32(&object, kStringsOffset, size);
  return object;
}
Bytes WithEmptyStringTable() { return WithStringTableSize(4); }

const char kBanner[] = "\nFile t.obj\n\n";
const char kBaseHeaderLine[] = "FileHeader: sections=1, symbol table=40, symbols=2\n";
const char kBaseSectionTable[] =
    "\nsection table\n\n"
    "      Name     FileOffs     Size    Flags Relocs RelOffs Lines LineOffs\n"
    "-----------------------------------------------------------------------\n"
    "   1. .text          3C        4 60500020     0        0     0        0\n";
const char kBaseSymbols[] =
    "\nsymbol table\n\n"
    "   0. short sym ['_main   ']: value=       0, section=    1, type=   0\n"
    "   1. long sym: offset=    4 [      68] value=       0 section=    1 type=   0\n";
const char kBaseStrings[] = "\nstring table\n\noffs        4: _a_long_function_name\n";

const char kBigListing[] =
    "FileHeader: sections=1, symbol table=64, symbols=2\n"
    "\nsection table\n\n"
    "      Name     FileOffs     Size    Flags Relocs RelOffs Lines LineOffs\n"
    "-----------------------------------------------------------------------\n"
    "   1. .text          60        4 60500020     0        0     0        0\n"
    "\nsymbol table\n\n"
    "   0. short sym ['_main   ']: value=       0, section=    1, type=   0\n"
    "   1. long sym: offset=    4 [      90] value=       0 section=    1 type=   0\n"
    "\nstring table\n\noffs        4: _a_long_function_name\n";

// An anonymous header (Sig1 0, Sig2 0xFFFF) of the given version, machine and class ID, followed
// by the rest of the big object.
Bytes Anonymous(std::uint16_t version, std::uint16_t machine, std::uint8_t classIdFirstByte) {
  Bytes object = BaseObject(coff::kBigForm);
  Patch16(&object, 4, version);
  Patch16(&object, 6, machine);
  object[12] = classIdFirstByte;
  return object;
}

std::string Verbose(const std::string& afterBanner) { return kBanner + afterBanner; }
std::string AfterHeaderLine(const std::string& message) {
  return std::string(kBanner) + kBaseHeaderLine + message;
}
const std::string kBaseUpToSymbols =
    std::string(kBanner) + kBaseHeaderLine + kBaseSectionTable + kBaseSymbols;

// What the image holds after a successful load; checked by loading the file directly.
struct Loaded {
  std::uint32_t symbolCount = 0;
  std::optional<std::uint32_t> stringTableSize;  // none: the image has no string table
};

struct Case {
  const char* name;
  std::function<Bytes()> object;
  bool quiet;
  std::string expected;
  std::optional<Loaded> loaded = std::nullopt;  // set for the objects that load
};

const Case kCases[] = {
    {"empty file", [] { return Bytes(); }, false, Verbose("t.obj is not a valid object module\n")},
    {"empty file, quiet", [] { return Bytes(); }, true, "t.obj is not a valid object module\n"},
    {"19 bytes", [] { return Truncated(BaseObject(), 19); }, false,
     Verbose("t.obj is not a valid object module\n")},
    {"19 bytes, quiet", [] { return Truncated(BaseObject(), 19); }, true,
     "t.obj is not a valid object module\n"},
    {"x86-64 object",
     [] { return ObjectBuilder().Machine(0x8664).Section(MakeSection(".text", {})).Build(); },
     false, Verbose("t.obj is not a 386 COFF object module\n")},
    {"x86-64 object, quiet",
     [] { return ObjectBuilder().Machine(0x8664).Section(MakeSection(".text", {})).Build(); }, true,
     "t.obj is not a 386 COFF object module\n"},
    {"MZ executable",
     [] {
       Bytes image(512, 0);
       image[0] = 'M';
       image[1] = 'Z';
       image[2] = 0x90;
       Patch32(&image, 0x3C, 0x80);  // e_lfanew
       image[0x80] = 'P';
       image[0x81] = 'E';
       Patch16(&image, 0x84, coff::kMachineI386);
       return image;
     },
     false, Verbose("t.obj is not a 386 COFF object module\n")},
    {"optional header of 224 bytes",
     [] {
       return ObjectBuilder()
           .OptionalHeader(Bytes(224, 0xAB))
           .Section(MakeSection(".text", {0xC3}))
           .Build();
     },
     false,
     Verbose("FileHeader: sections=1, symbol table=0, symbols=0\n"
             "\nsection table\n\n"
             "      Name     FileOffs     Size    Flags Relocs RelOffs Lines LineOffs\n"
             "-----------------------------------------------------------------------\n"
             "   1. .text         11C        1 60500020     0        0     0        0\n"),
     Loaded{0, std::nullopt}},
    {"optional header of 225 bytes",
     [] {
       return ObjectBuilder()
           .OptionalHeader(Bytes(225, 0))
           .Section(MakeSection(".text", {}))
           .Build();
     },
     false, Verbose("Size of optional Header too large [225]\n")},
    {"optional header of 225 bytes, quiet",
     [] {
       return ObjectBuilder()
           .OptionalHeader(Bytes(225, 0))
           .Section(MakeSection(".text", {}))
           .Build();
     },
     true, "Size of optional Header too large [225]\n"},
    {"optional header cut short",
     [] {
       return Truncated(
           ObjectBuilder().OptionalHeader(Bytes(100, 0)).Section(MakeSection(".t", {})).Build(),
           20 + 99);
     },
     false, Verbose("Error reading optional Header\n")},
    {"no sections", [] { return Patched16(BaseObject(), 2, 0); }, false,
     Verbose("FileHeader: sections=0, symbol table=40, symbols=2\nCouldn't read section table\n")},
    {"no sections, quiet", [] { return Patched16(BaseObject(), 2, 0); }, true,
     "Couldn't read section table\n"},
    {"section table cut short", [] { return Truncated(BaseObject(), 20 + 39); }, false,
     AfterHeaderLine("Couldn't read section table\n")},
    {"more sections than the file holds", [] { return Patched16(BaseObject(), 2, 0xFFFF); }, false,
     Verbose("FileHeader: sections=65535, symbol table=40, symbols=2\n"
             "Couldn't read section table\n")},
    {"no symbols, pointer garbage",
     [] { return Patched32(Patched32(BaseObject(), 12, 0), 8, 0xDEADBEEF); }, false,
     Verbose(std::string("FileHeader: sections=1, symbol table=DEADBEEF, symbols=0\n") +
             kBaseSectionTable),
     Loaded{0, std::nullopt}},
    {"symbol table at the end of the file", [] { return Patched32(BaseObject(), 8, kObjectSize); },
     false,
     Verbose("FileHeader: sections=1, symbol table=7E, symbols=2\ncannot read symbol table\n")},
    {"symbol table far beyond the end", [] { return Patched32(BaseObject(), 8, 0xFFFFFFF0); }, true,
     "cannot read symbol table\n"},
    {"symbol records running past the end", [] { return Patched32(BaseObject(), 8, 0x64); }, true,
     "cannot read symbol table\n"},
    {"NumberOfSymbols 0xFFFFFFFF", [] { return Patched32(BaseObject(), 12, 0xFFFFFFFF); }, false,
     Verbose("FileHeader: sections=1, symbol table=40, symbols=4294967295\n"
             "cannot read symbol table\n")},
    // 18 times this count is 2^32 + 6: a size computed in 32 bits would ask for 6 bytes.
    {"NumberOfSymbols wrapping 32 bits", [] { return Patched32(BaseObject(), 12, 0x0E38E38F); },
     true, "cannot read symbol table\n"},
    {"file ends behind the symbols", [] { return Truncated(BaseObject(), kStringsOffset); }, false,
     kBaseUpToSymbols, Loaded{2, std::nullopt}},
    {"1 byte behind the symbols", [] { return Truncated(BaseObject(), kStringsOffset + 1); }, true,
     "", Loaded{2, std::nullopt}},
    {"2 bytes behind the symbols", [] { return Truncated(BaseObject(), kStringsOffset + 2); }, true,
     "", Loaded{2, std::nullopt}},
    {"3 bytes behind the symbols", [] { return Truncated(BaseObject(), kStringsOffset + 3); },
     false, kBaseUpToSymbols, Loaded{2, std::nullopt}},
    // A size word below 4, as resource converters write for a table without strings, reads as
    // an empty table of its 4 bytes; what follows it is no string.
    {"string table size 0", [] { return WithStringTableSize(0); }, false, kBaseUpToSymbols,
     Loaded{2, 0}},
    {"string table size 1", [] { return WithStringTableSize(1); }, true, "", Loaded{2, 1}},
    {"string table size 3, strings behind it",
     [] { return Patched32(BaseObject(), kStringsOffset, 3); }, false, kBaseUpToSymbols,
     Loaded{2, 3}},
    {"string table size 4", [] { return WithEmptyStringTable(); }, false, kBaseUpToSymbols,
     Loaded{2, 4}},
    {"string table size 4, quiet", [] { return WithEmptyStringTable(); }, true, "", Loaded{2, 4}},
    {"string table one byte larger than the file",
     [] { return Patched32(BaseObject(), kStringsOffset, 27); }, false,
     AfterHeaderLine("cannot read string table\n")},
    {"string table size 0xFFFFFFFF",
     [] { return Patched32(BaseObject(), kStringsOffset, 0xFFFFFFFF); }, true,
     "cannot read string table\n"},
    {"whole object", [] { return BaseObject(); }, false, kBaseUpToSymbols + kBaseStrings,
     Loaded{2, 26}},
    // The big form: recognised by its signature, version and class ID, i386 only.
    {"big form object", [] { return BaseObject(coff::kBigForm); }, false, Verbose(kBigListing),
     Loaded{2, 26}},
    {"big form of version 3", [] { return Anonymous(3, coff::kMachineI386, 0xC7); }, false,
     Verbose(kBigListing), Loaded{2, 26}},
    {"big form x86-64 object", [] { return Anonymous(2, 0x8664, 0xC7); }, true,
     "t.obj is not a 386 COFF object module\n"},
    {"import record (version 0)", [] { return Anonymous(0, coff::kMachineI386, 0xC7); }, true,
     "t.obj is not a 386 COFF object module\n"},
    {"anonymous header of version 1", [] { return Anonymous(1, coff::kMachineI386, 0xC7); }, true,
     "t.obj is not a 386 COFF object module\n"},
    {"anonymous header of another class ID", [] { return Anonymous(2, coff::kMachineI386, 0xC8); },
     false, Verbose("t.obj is not a 386 COFF object module\n")},
    {"big form header cut short", [] { return Truncated(BaseObject(coff::kBigForm), 55); }, false,
     Verbose("t.obj is not a valid object module\n")},
    {"big form, no sections",
     [] { return Patched32(BaseObject(coff::kBigForm), kBigNumberOfSections, 0); }, true,
     "Couldn't read section table\n"},
    {"big form, 0xFFFFFFFF sections",
     [] { return Patched32(BaseObject(coff::kBigForm), kBigNumberOfSections, 0xFFFFFFFF); }, false,
     Verbose("FileHeader: sections=4294967295, symbol table=64, symbols=2\n"
             "Couldn't read section table\n")},
    // 40 times this count is 2^32 + 24: a size computed in 32 bits would ask for 24 bytes.
    {"big form, section count wrapping 32 bits",
     [] { return Patched32(BaseObject(coff::kBigForm), kBigNumberOfSections, 0x06666667); }, true,
     "Couldn't read section table\n"},
    {"big form, symbol records running past the end",
     [] { return Patched32(BaseObject(coff::kBigForm), 52, 4); }, true,
     "cannot read symbol table\n"},
};

TEST(Loader, FailureTable) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    ScopedCurrentDir cwd(dir.path());
    const Bytes object = c.object();
    WriteFileBytes(dir.path() / "t.obj", object);

    std::vector<std::string> arguments;
    if (c.quiet) arguments.push_back("-q");
    arguments.push_back("t.obj");
    AllocationHost host(arguments, std::nullopt);
    EXPECT_EQ(RunTolvar(host), 1);
    EXPECT_EQ(host.output(), c.expected);
    // No count or size word ever costs more memory than the file has bytes.
    EXPECT_LE(host.largest(), std::max<std::size_t>(object.size(), 1));
    EXPECT_EQ(ReadFileBytes(dir.path() / "t.obj"), object);

    if (!c.loaded) continue;
    const std::optional<LoadedObject> loaded = LoadObjectFile("t.obj");
    ASSERT_TRUE(loaded.has_value());
    const coff::ObjectImage& image = loaded->image;
    EXPECT_EQ(image.symbolCount, c.loaded->symbolCount);
    EXPECT_EQ(image.form, FormOf(object));
    EXPECT_EQ(image.symbols.size(), std::size_t{c.loaded->symbolCount} * image.form.SymbolSize());
    EXPECT_EQ(image.hasStringTable, c.loaded->stringTableSize.has_value());
    if (c.loaded->stringTableSize) {
      EXPECT_EQ(image.stringTableSize, *c.loaded->stringTableSize);
      EXPECT_EQ(image.stringTable.size(),
                std::max(*c.loaded->stringTableSize, coff::kStringTableSizeWord));
    }
  }
}

// The anonymous headers: the loader says which it read, so that a library pass can name an import
// record without reading headers itself; an object file that is one is "not a 386 COFF object
// module" all the same (the table above).
TEST(Loader, NamesTheAnonymousHeadersItRead) {
  struct StatusCase {
    const char* name;
    Bytes object;
    coff::LoadStatus status;
  };
  const StatusCase cases[] = {
      {"big form object", Anonymous(2, coff::kMachineI386, 0xC7), coff::LoadStatus::kOk},
      {"big form x86-64 object", Anonymous(2, 0x8664, 0xC7), coff::LoadStatus::kNotI386},
      {"import record", Anonymous(0, coff::kMachineI386, 0xC7), coff::LoadStatus::kImportRecord},
      {"import record of another machine", Anonymous(0, 0x8664, 0xC7),
       coff::LoadStatus::kImportRecord},
      {"version 1", Anonymous(1, coff::kMachineI386, 0xC7), coff::LoadStatus::kOtherAnonymous},
      {"another class ID", Anonymous(2, coff::kMachineI386, 0xC8),
       coff::LoadStatus::kOtherAnonymous},
      {"import record cut to 19 bytes", Truncated(Anonymous(0, coff::kMachineI386, 0xC7), 19),
       coff::LoadStatus::kNotValidObject},
      {"regular object of machine 0", Patched16(BaseObject(), 0, 0), coff::LoadStatus::kNotI386},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    coff::ObjectImage image;
    EXPECT_EQ(coff::DecodeHeaders(c.object, &image), c.status);
  }
}

// The loader holds the tables as views into the object's bytes and takes no memory for them; the
// memory a rewrite needs is taken by its plan, and a request refused there ends the pass with
// "memory error", the object as it was and no temporary file left.
TEST(Loader, TablesTakeNoMemoryTheRewriteReportsItsOwn) {
  struct MemoryCase {
    const char* name;
    std::vector<std::string> arguments;
    std::optional<std::size_t> failingAllocation;
    std::string expected;
  };
  const MemoryCase cases[] = {
      {"listing", {"t.obj"}, std::nullopt, kBaseUpToSymbols + kBaseStrings},
      {"no memory for making the new tables", {"-q", "-d", "t.obj"}, 76, "memory error\n"},
  };
  for (const MemoryCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    ScopedCurrentDir cwd(dir.path());
    const Bytes object = BaseObject();
    WriteFileBytes(dir.path() / "t.obj", object);
    AllocationHost host(c.arguments, c.failingAllocation);
    EXPECT_EQ(RunTolvar(host), 1);
    EXPECT_EQ(host.output(), c.expected);
    if (!c.failingAllocation) {
      EXPECT_EQ(host.count(), 0);
    }
    EXPECT_EQ(ReadFileBytes(dir.path() / "t.obj"), object);
    std::vector<std::filesystem::path> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      left.push_back(entry.path().filename());
    }
    EXPECT_EQ(left, std::vector<std::filesystem::path>{"t.obj"});
  }
}

TEST(Loader, MissingFile) {
  ScopedTempDir dir;
  ScopedCurrentDir cwd(dir.path());
  WriteFileBytes(dir.path() / "t.obj", BaseObject());
  // The directory search finds the file, which then is gone by the time it is opened.
  class VanishingHost : public CapturingHost {
   public:
    using CapturingHost::CapturingHost;
    Result<FileHandle> OpenAt(DirectoryHandle directory, const std::string& name,
                              OpenMode mode) override {
      std::filesystem::remove(name);
      return CapturingHost::OpenAt(directory, name, mode);
    }
  };
  VanishingHost host({"t.obj"});
  EXPECT_EQ(RunTolvar(host), 1);
  EXPECT_EQ(host.output(), "\nFile t.obj\n\ncannot open file t.obj [2]\n");
}

}  // namespace
}  // namespace tolvar::test
