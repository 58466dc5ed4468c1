// The numbers the listings print for every real fixture, compared with llvm-readobj's view of
// the same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/forwarding_host.h"
#include "support/object_builder.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace tolvar::test {
namespace {

namespace fs = std::filesystem;

// Two text dumps of one object are reduced to the same Facts structure and then compared piece by
// piece in ExpectListingAgrees. The reference text becomes a tree of Node in ParseReadobj, from
// which FactsFromReadobj picks fields by key; the program's listing is read line by line in
// FactsFromTolvar. Sections and relocation lists are numbered from 1 and symbols by record index,
// so rows of both sides line up by position. Lines that fit no known pattern are mostly passed
// over, so the checks of counts and non-empty lists must stay beside the row comparisons.
constexpr std::uint32_t kNrelocOvfl = 0x01000000;

struct SectionRow {
  std::string name;  // as the listing shows it: 8 characters, blank-padded
  // Declared in the order of the listing's columns, which the brace list in FactsFromTolvar relies
  // on.
  std::uint32_t fileOffs = 0, size = 0, flags = 0, relocs = 0, relOffs = 0, lines = 0, lineOffs = 0;
  bool operator==(const SectionRow&) const = default;
};

struct Relocation {
  // Both parsers fill this by position, so the order of the three fields matters.
  std::uint32_t virtualAddress = 0, symbolIndex = 0, type = 0;
  bool operator==(const Relocation&) const = default;
};

struct Symbol {
  // Counts auxiliary records too, so indices can skip: a symbol at 2 with one auxiliary record is
  // followed by 4.
  std::uint32_t index = 0;
  std::uint32_t value = 0;
  // Signed, because special sections have negative numbers such as -2 for debug symbols.
  int section = 0;
  bool operator==(const Symbol&) const = default;
};

// What both tools say about one object.
struct Facts {
  std::uint32_t sectionCount = 0, symbolTable = 0, symbolCount = 0;
  std::vector<SectionRow> sections;
  std::map<std::uint32_t, std::vector<Relocation>> relocations;  // by section index, from 1
  std::vector<Symbol> symbols;
  // FactsFromReadobj enters every symbol here, FactsFromTolvar just those listed in short form, so
  // the comparison walks the listing's map.
  std::map<std::uint32_t, std::string> shortNames;  // by symbol index
};

// GoogleTest finds these overloads by argument-dependent lookup, so they must stay in the
// namespace of the row types. PrintToString uses them in the failure messages of
// ExpectFirstRowsAgree.
void PrintTo(const SectionRow& s, std::ostream* os) {
  *os << "['" << s.name << "' " << std::hex << s.fileOffs << ' ' << s.size << ' ' << s.flags << ' '
      << std::dec << s.relocs << ' ' << std::hex << s.relOffs << ' ' << std::dec << s.lines << ' '
      << std::hex << s.lineOffs << ']';
}
void PrintTo(const Relocation& r, std::ostream* os) {
  *os << '[' << std::hex << r.virtualAddress << ' ' << std::dec << r.symbolIndex << ' ' << r.type
      << ']';
}
void PrintTo(const Symbol& s, std::ostream* os) {
  *os << '[' << s.index << ' ' << std::hex << s.value << ' ' << std::dec << s.section << ']';
}

// ---- llvm-readobj's output: "Key: value" lines, "Key {" ... "}" and "Key [ (value)" ... "]".

struct Node {
  std::string key;
  std::string value;
  std::vector<Node> children;

  // Gives the first child with that key, or null; the pointer holds only while children is not
  // changed.
  const Node* Child(const std::string& k) const {
    for (const Node& c : children) {
      if (c.key == k) return &c;
    }
    return nullptr;
  }
  // A missing field yields text that Number, LastParenthesised and StoredName cannot convert, so
  // they throw instead of letting it pass as 0.
  std::string Field(const std::string& k) const {
    const Node* c = Child(k);
    return c ? c->value : std::string("(missing " + k + ")");
  }
};

std::string Trim(const std::string& s) {
  const std::size_t begin = s.find_first_not_of(' ');
  if (begin == std::string::npos) return "";
  return s.substr(begin, s.find_last_not_of(' ') - begin + 1);
}

Node ParseReadobj(const std::string& text) {
  Node root;
  // The path from the root to the innermost open block. The pointers stay valid because children
  // are appended to the last node alone: a reallocation there moves closed siblings, never a node
  // on this path.
  std::vector<Node*> open = {&root};
  std::istringstream in(text);
  for (std::string raw; std::getline(in, raw);) {
    const std::string line = Trim(raw);
    if (line.empty()) continue;
    if (line == "}" || line == "]") {
      // The root is never popped, so a surplus closing line still leaves open.back() valid.
      if (open.size() > 1) open.pop_back();
      continue;
    }
    Node node;
    const std::size_t colon = line.find(": ");
    const std::size_t bracket = line.find(" [");
    bool opens = false;
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, " {") == 0 &&
        colon == std::string::npos) {
      node.key = line.substr(0, line.size() - 2);
      opens = true;
    } else if (bracket != std::string::npos && (colon == std::string::npos || bracket < colon)) {
      // A list opens only if its bracket comes before any colon; a later bracket is part of a
      // value. "Characteristics [ (0x60500020)" gives the key "Characteristics" and the value
      // "(0x60500020)".
      node.key = line.substr(0, bracket);
      node.value = Trim(line.substr(bracket + 2));
      opens = true;
    } else if (colon != std::string::npos) {
      node.key = line.substr(0, colon);
      node.value = line.substr(colon + 2);
    } else {
      node.key = line;
    }
    open.back()->children.push_back(std::move(node));
    // The address is taken after push_back, which may have moved the children, and points at the
    // stored node, not the local one that was moved from.
    if (opens) open.push_back(&open.back()->children.back());
  }
  return root;
}

std::uint32_t Number(const std::string& text) {
  // Base 0 lets the prefix decide: "0x40" reads as 64 and "40" as 40. Text that starts with no
  // number throws.
  return static_cast<std::uint32_t>(std::stoul(text, nullptr, 0));
}

// The number in the last pair of parentheses: "IMAGE_SYM_DEBUG (-2)", ".text (5)", "(0x60500020)".
long long LastParenthesised(const std::string& text) {
  const std::size_t open = text.rfind('(');
  const std::size_t close = text.rfind(')');
  // Text without a pair gives -99999, while a pair holding no number throws from stoll.
  if (open == std::string::npos || close == std::string::npos || close < open) return -99999;
  return std::stoll(text.substr(open + 1, close - open - 1), nullptr, 0);
}

// "Name: .text (2E 74 65 78 74 00 00 00)": the stored bytes, as the listing would show them.
std::string StoredName(const std::string& value) {
  // The search runs from the end because the name itself may contain a parenthesis. The closing
  // one stays on the last byte, as in "00)", where stoul stops at it.
  const std::size_t open = value.rfind('(');
  std::istringstream bytes(value.substr(open + 1));
  std::string name;
  for (std::string hex; bytes >> hex && name.size() < 8;) {
    const char c = static_cast<char>(std::stoul(hex, nullptr, 16));
    if (c == '\0') break;
    name.push_back(c);
  }
  // Padding matches the listing's column: the bytes of ".text" stop at the first zero and get
  // three blanks.
  name.resize(8, ' ');
  return name;
}

Facts FactsFromReadobj(const Node& root) {
  Facts facts;
  if (const Node* header = root.Child("ImageFileHeader")) {
    facts.sectionCount = Number(header->Field("SectionCount"));
    facts.symbolTable = Number(header->Field("PointerToSymbolTable"));
    facts.symbolCount = Number(header->Field("SymbolCount"));
  }
  if (const Node* sections = root.Child("Sections")) {
    for (const Node& s : sections->children) {
      if (s.key != "Section") continue;
      SectionRow row;
      row.name = StoredName(s.Field("Name"));
      row.fileOffs = Number(s.Field("PointerToRawData"));
      row.size = Number(s.Field("RawDataSize"));
      row.flags = static_cast<std::uint32_t>(LastParenthesised(s.Field("Characteristics")));
      row.relocs = Number(s.Field("RelocationCount"));
      row.relOffs = Number(s.Field("PointerToRelocations"));
      row.lines = Number(s.Field("LineNumberCount"));
      row.lineOffs = Number(s.Field("PointerToLineNumbers"));
      // Checked before the push, so the expected number is one more than the rows so far; this is
      // what allows section k to be found at index k - 1.
      EXPECT_EQ(Number(s.Field("Number")), facts.sections.size() + 1);
      facts.sections.push_back(row);
    }
  }
  if (const Node* relocations = root.Child("Relocations")) {
    for (const Node& s : relocations->children) {
      // "Section (3) .data"
      const std::uint32_t k =
          static_cast<std::uint32_t>(LastParenthesised(s.key.substr(0, s.key.find(')') + 1)));
      // The key was cut after its first closing parenthesis, since a section name may hold
      // another: "Section (3) .a(1)" must give 3, not 1.
      std::vector<Relocation>& list = facts.relocations[k];
      for (const Node& r : s.children) {
        list.push_back({Number(r.Field("Offset")), Number(r.Field("SymbolIndex")),
                        static_cast<std::uint32_t>(LastParenthesised(r.Field("Type")))});
      }
    }
  }
  if (const Node* symbols = root.Child("Symbols")) {
    std::uint32_t index = 0;
    for (const Node& s : symbols->children) {
      if (s.key != "Symbol") continue;
      facts.symbols.push_back({index, Number(s.Field("Value")),
                               static_cast<int>(LastParenthesised(s.Field("Section")))});
      facts.shortNames[index] = s.Field("Name");
      // The index is derived here by stepping over auxiliary records: after symbol 0 with
      // AuxSymbolCount 1 comes symbol 2.
      index += 1 + Number(s.Field("AuxSymbolCount"));
    }
  }
  return facts;
}

// ---- Tolvar's own listing.

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

Facts FactsFromTolvar(const std::string& output) {
  Facts facts;
  std::istringstream in(output);
  bool inSectionTable = false;
  std::uint32_t relocationSection = 0;
  for (std::string line; std::getline(in, line);) {
    unsigned a = 0, b = 0, c = 0, d = 0, e = 0, f = 0, g = 0;
    int section = 0;
    if (std::sscanf(line.c_str(), "FileHeader: sections=%u, symbol table=%X, symbols=%u", &a, &b,
                    &c) == 3) {
      facts.sectionCount = a;
      facts.symbolTable = b;
      facts.symbolCount = c;
    } else if (StartsWith(line, "-----")) {
      inSectionTable = true;
    } else if (inSectionTable) {
      const std::size_t dot = line.find(". ");
      if (line.empty() || dot == std::string::npos) {
        // The first line without ". " ends the table and is itself consumed, not tried against the
        // patterns below.
        inSectionTable = false;
        continue;
      }
      SectionRow row;
      // Taken by width, as a name may contain blanks. In "   1. .text          3C" the dot is at
      // 4, the name fills 6 to 13 and the numbers start at 14, which is dot + 10.
      row.name = line.substr(dot + 2, 8);
      EXPECT_EQ(
          std::sscanf(line.c_str() + dot + 10, " %X %X %X %u %X %u %X", &a, &b, &c, &d, &e, &f, &g),
          7)
          << line;
      row = {row.name, a, b, c, d, e, f, g};
      facts.sections.push_back(row);
    } else if (std::sscanf(line.c_str(), "relocations for section %u", &a) == 1) {
      relocationSection = a;
      // The bare subscript creates an empty list, so a heading without records still counts when
      // the numbers of lists are compared.
      facts.relocations[a];
    } else if (std::sscanf(line.c_str(), "reloc: VAddr=%X, SymbolTabIdx=%u, type=%X", &a, &b, &c) ==
               3) {
      facts.relocations[relocationSection].push_back({a, b, c});
    } else if (line.find(". short sym ['") != std::string::npos) {
      const std::size_t at = line.find(". short sym ['");
      // The marker is 14 characters and the name 8, so the rest starts at at + 22. Scanning from
      // there keeps quotes, blanks or a zero byte in the name from upsetting sscanf.
      const std::string name = line.substr(at + 14, 8);
      if (std::sscanf(line.c_str(), "%u.", &a) != 1 ||
          std::sscanf(line.c_str() + at + 22, "']: value=%X, section=%d, type=%X", &b, &section,
                      &c) != 3) {
        ADD_FAILURE() << "not understood: " << line;
        continue;
      }
      facts.symbols.push_back({a, b, section});
      // The padding is removed because llvm-readobj's name comes without it.
      facts.shortNames[a] = Trim(name.substr(0, name.find('\0')));
    } else if (std::sscanf(line.c_str(), "%u. long sym: offset=%X [%X] value=%X section=%d", &a, &b,
                           &c, &d, &section) == 5) {
      // The two name offsets in b and c are read just to reach the value; no name is recorded for
      // a long symbol.
      facts.symbols.push_back({a, d, section});
    }
  }
  return facts;
}

// The rows ours and theirs have in common agree; only the first difference is reported, named
// by rowName from its index, since a table can hold 70,000 rows. Their counts are checked apart.
template <typename Row, typename RowName>
void ExpectFirstRowsAgree(const std::vector<Row>& ours, const std::vector<Row>& theirs,
                          const RowName& rowName) {
  // The four-iterator form stops at the end of the shorter list, so unequal lengths are never read
  // past.
  const auto [m, t] = std::mismatch(ours.begin(), ours.end(), theirs.begin(), theirs.end());
  if (m != ours.end() && t != theirs.end()) {
    ADD_FAILURE() << rowName(static_cast<std::size_t>(m - ours.begin())) << ": "
                  << ::testing::PrintToString(*m) << " against " << ::testing::PrintToString(*t);
  }
}

// The listing of object (run in its directory) says what llvm-readobj says about it.
void ExpectListingAgrees(const fs::path& object) {
  // The listing gets the bare file name but llvm-readobj gets object as passed, so a relative path
  // with a directory in it would not resolve from here.
  ScopedCurrentDir cwd(object.parent_path());
  // --expand-relocs prints each relocation's type as a number besides its name.
  const Facts theirs = FactsFromReadobj(ParseReadobj(
      Capture("llvm-readobj --file-headers --sections --relocations --expand-relocs --symbols '" +
              object.string() + "' 2>&1")));
  // Not const: the overflow records are erased from it below, and its map is read with operator[].
  Facts ours = FactsFromTolvar(RunTolvarWith({"-r", "-l", object.filename().string()}).output);

  // Every object here has sections, relocations and symbols: an empty list means output that
  // was not understood.
  ASSERT_GT(theirs.sectionCount, 0u) << "llvm-readobj's output was not understood";
  EXPECT_EQ(theirs.sections.size(), theirs.sectionCount);
  EXPECT_FALSE(theirs.relocations.empty());
  EXPECT_FALSE(theirs.symbols.empty());
  EXPECT_EQ(ours.sectionCount, theirs.sectionCount);
  EXPECT_EQ(ours.symbolTable, theirs.symbolTable);
  EXPECT_EQ(ours.symbolCount, theirs.symbolCount);
  EXPECT_EQ(ours.sections.size(), theirs.sections.size());
  ExpectFirstRowsAgree(ours.sections, theirs.sections,
                       [](std::size_t i) { return "section " + std::to_string(i + 1); });

  // llvm-readobj leaves out the record that carries an overflowing relocation count.
  for (std::size_t k = 1; k <= ours.sections.size(); ++k) {
    const SectionRow& row = ours.sections[k - 1];
    if ((row.flags & kNrelocOvfl) == 0 || row.relocs != 0xFFFF) continue;
    std::vector<Relocation>& list = ours.relocations[static_cast<std::uint32_t>(k)];
    ASSERT_FALSE(list.empty());
    // The first record's address holds the true count, itself included, so this must be checked
    // before the erase. With 65,535 real relocations it holds 65,536, the smallest count that
    // passes the next check.
    EXPECT_EQ(list.front().virtualAddress, list.size());
    EXPECT_GT(list.size(), 0xFFFFu);
    list.erase(list.begin());
  }
  // Must come before the loop, where ours.relocations[k] would add an empty list for a missing
  // section and change the size.
  EXPECT_EQ(ours.relocations.size(), theirs.relocations.size());
  for (const auto& [k, list] : theirs.relocations) {
    const std::vector<Relocation>& mine = ours.relocations[k];
    EXPECT_EQ(mine.size(), list.size()) << "relocations of section " << k;
    ExpectFirstRowsAgree(mine, list, [k = k](std::size_t i) {
      return "relocations of section " + std::to_string(k) + ", record " + std::to_string(i);
    });
  }

  EXPECT_EQ(ours.symbols.size(), theirs.symbols.size());
  // The label needs no position, since the printed Symbol carries its own index.
  ExpectFirstRowsAgree(ours.symbols, theirs.symbols, [](std::size_t) { return "symbol"; });
  // A name the listing shows in short form is the name llvm-readobj reads.
  for (const auto& [index, shortName] : ours.shortNames) {
    // An index that llvm-readobj did not yield makes at() throw, which fails the test.
    EXPECT_EQ(shortName, theirs.shortNames.at(index)) << "symbol " << index;
  }
}

TEST(ReadobjAgreement, EveryFixture) {
  TOLVAR_REQUIRE_TOOLS("llvm-readobj");

  std::vector<fs::path> fixtures;
  for (const auto& entry : fs::directory_iterator(TOLVAR_FIXTURES_DIR)) {
    if (entry.path().extension() == ".obj") fixtures.push_back(entry.path());
  }
  // Directory order is unspecified; sorting keeps the order of failures the same between runs.
  std::sort(fixtures.begin(), fixtures.end());
  // Keeps a wrong or nearly empty directory from passing with little or nothing compared.
  ASSERT_GE(fixtures.size(), 15u);
  for (const fs::path& fixture : fixtures) {
    SCOPED_TRACE(fixture.filename().string());
    ExpectListingAgrees(fixture);
  }
}

// Section numbers above 32,767, in the section table and in the symbol records: a clang object
// of more than 51,000 sections, made in the build tree rather than kept (it is 11 MB).
TEST(ReadobjAgreement, AnObjectOfMoreThan32767Sections) {
  TOLVAR_REQUIRE_TOOLS("llvm-readobj", "clang");
  const fs::path object = ManySectionsObject();
  ASSERT_FALSE(object.empty()) << "clang did not make the object";
  // A 16-bit section number of 40,000 taken as signed would become -25,536, which the comparison
  // of symbols would show.
  ExpectListingAgrees(object);
}

// Section numbers above 65,535 in the section table, the symbols and the associative parents;
// symbol indices counted in 20-byte records.
TEST(ReadobjAgreement, LargeBigFormObjectFromClang) {
  TOLVAR_REQUIRE_TOOLS("llvm-readobj", "clang++");
  const fs::path object = LargeBigFormObject();
  ASSERT_FALSE(object.empty()) << "clang++ did not make the large object";
  const Bytes bytes = ReadFileBytes(object);
  ASSERT_TRUE(FormOf(bytes).big);
  // Confirms that the object really goes beyond 16-bit section numbers; a smaller one could agree
  // without testing that.
  ASSERT_GT(HeaderOf(bytes).NumberOfSections, 70000u);
  ExpectListingAgrees(object);
}

}  // namespace
}  // namespace tolvar::test
