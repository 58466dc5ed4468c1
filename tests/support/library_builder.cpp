/*
 * Makes whole ar libraries in memory from test members, plus small payloads to put in them. Build
 * works in two passes: it first settles names, symbols, sizes and header offsets, then appends
 * everything in that same order, because the linker members at the front hold offsets of members
 * behind them. Both passes must agree on sizes, order and padding. Materialize instead joins the
 * pieces of a library planned by the archive writer with the data of replaced members.
 */
#include "support/library_builder.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "archive/format.h"
#include "support/object_builder.h"
#include "support/piece_bytes.h"

namespace tolvar::test {
namespace {

// Longer text is cut at width and shorter text filled with blanks, so the fields behind it keep
// their offsets.
void Field(Bytes* out, const std::string& text, std::size_t width) {
  for (std::size_t k = 0; k < width; ++k) {
    out->push_back(static_cast<std::uint8_t>(k < text.size() ? text[k] : ' '));
  }
}

void Big32(Bytes* out, std::uint32_t v) {
  std::uint8_t b[4];
  archive::StoreBig32(b, v);
  out->insert(out->end(), b, b + 4);
}

void Little32(Bytes* out, std::uint32_t v) {
  std::uint8_t b[4];
  bytes::Store32(b, v);
  out->insert(out->end(), b, b + 4);
}

void Little16(Bytes* out, std::uint16_t v) {
  out->push_back(static_cast<std::uint8_t>(v));
  out->push_back(static_cast<std::uint8_t>(v >> 8));
}

std::size_t Padded(std::size_t size) { return size + size % 2; }

}  // namespace

// The fields take 16 + 12 + 6 + 6 + 8 + 10 = 58 bytes and the two closing characters make 60. size
// excludes the pad byte, which callers append themselves.
Bytes MemberHeader(const std::string& name, std::uint64_t size, const std::string& date,
                   const std::string& userId, const std::string& groupId, const std::string& mode) {
  Bytes header;
  Field(&header, name, 16);
  Field(&header, date, 12);
  Field(&header, userId, 6);
  Field(&header, groupId, 6);
  Field(&header, mode, 8);
  Field(&header, std::to_string(size), 10);
  header.push_back('`');
  header.push_back('\n');
  return header;
}

Bytes LibraryBuilder::Build(LibraryLayout* layout) const {
  const bool microsoft = form_ == LibraryForm::kMicrosoft;
  const bool symbolTable = form_ != LibraryForm::kNoSymbols;

  // Names: short ones in the header, the others in "//".
  std::string longNames;
  std::vector<std::string> nameFields;
  for (const TestMember& member : members_) {
    // The closing slash must fit the 16-byte field too, which leaves 15 characters. A slash inside
    // a short name would read as its end.
    const bool isLong = member.name.size() > 15 || member.name.find('/') != std::string::npos;
    if (!isLong) {
      nameFields.push_back(member.name + "/");
      continue;
    }
    // The number is the name's offset in longNames, taken before the name is appended. After a
    // first name of 20 characters, the second is /21 with the NUL end and /22 with the two-byte
    // end.
    nameFields.push_back("/" + std::to_string(longNames.size()));
    longNames += member.name;
    longNames += microsoft ? std::string(1, '\0') : std::string("/\n");
  }
  const bool hasLongNames = microsoft || !longNames.empty();

  // Symbols in member order, and by name for the second linker member.
  std::vector<std::pair<std::string, std::size_t>> symbols;
  for (std::size_t k = 0; k < members_.size(); ++k) {
    for (const std::string& symbol : members_[k].symbols) symbols.emplace_back(symbol, k);
  }
  std::vector<std::pair<std::string, std::size_t>> sorted = symbols;
  // Pairs compare by name, then by member index, so a symbol defined twice keeps its definitions
  // in member order.
  std::stable_sort(sorted.begin(), sorted.end());

  std::size_t namesSize = 0;
  for (const auto& symbol : symbols) namesSize += symbol.first.size() + 1;
  // A count, a 4-byte offset for each symbol and the names with their NULs: symbols a, b and c
  // give 4 + 12 + 6 = 22.
  const std::size_t firstSize = 4 + 4 * symbols.size() + namesSize;
  // Two counts, member offsets, 2-byte indexes and the names: two members with those three symbols
  // give 4 + 8 + 4 + 6 + 6 = 28.
  const std::size_t secondSize = 4 + 4 * members_.size() + 4 + 2 * symbols.size() + namesSize;

  LibraryLayout where;
  // Offsets count from the start of the file, signature included. The steps below must follow the
  // order in which the members are appended later.
  std::size_t position = archive::kSignature.size();
  if (symbolTable) {
    where.firstLinker = position;
    where.headerOffsets.push_back(position);
    position += archive::kMemberHeaderSize + Padded(firstSize);
  }
  if (microsoft) {
    where.secondLinker = position;
    where.headerOffsets.push_back(position);
    position += archive::kMemberHeaderSize + Padded(secondSize);
  }
  if (hasLongNames) {
    where.longNames = position;
    where.headerOffsets.push_back(position);
    position += archive::kMemberHeaderSize + Padded(longNames.size());
  }
  for (const TestMember& member : members_) {
    where.memberHeaders.push_back(position);
    where.headerOffsets.push_back(position);
    position += archive::kMemberHeaderSize + Padded(member.data.size());
  }

  Bytes out(archive::kSignature.begin(), archive::kSignature.end());
  const auto pad = [&out](std::size_t size) {
    if (size % 2 != 0) out.push_back(archive::kPadByte);
  };
  if (symbolTable) {
    Bytes data;
    Big32(&data, static_cast<std::uint32_t>(symbols.size()));
    for (const auto& symbol : symbols) {
      Big32(&data, static_cast<std::uint32_t>(where.memberHeaders[symbol.second]));
    }
    for (const auto& symbol : symbols)
      data.insert(data.end(), symbol.first.begin(), symbol.first.end() + 1);
    const Bytes header = MemberHeader("/", data.size(), "0", "0", "0", "0");
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), data.begin(), data.end());
    pad(data.size());
  }
  if (microsoft) {
    Bytes data;
    Little32(&data, static_cast<std::uint32_t>(members_.size()));
    for (const std::size_t offset : where.memberHeaders) {
      Little32(&data, static_cast<std::uint32_t>(offset));
    }
    Little32(&data, static_cast<std::uint32_t>(sorted.size()));
    // These indexes into the offset table just written count from 1, so a symbol of members_[0]
    // stores 1.
    for (const auto& symbol : sorted)
      Little16(&data, static_cast<std::uint16_t>(symbol.second + 1));
    for (const auto& symbol : sorted)
      data.insert(data.end(), symbol.first.begin(), symbol.first.end() + 1);
    const Bytes header = MemberHeader("/", data.size(), "0", "0", "0", "0");
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), data.begin(), data.end());
    pad(data.size());
  }
  if (hasLongNames) {
    const Bytes header = MemberHeader("//", longNames.size(), "", "", "", "");
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), longNames.begin(), longNames.end());
    pad(longNames.size());
  }
  for (std::size_t k = 0; k < members_.size(); ++k) {
    const TestMember& member = members_[k];
    const Bytes header = MemberHeader(nameFields[k], member.data.size(), member.date, member.userId,
                                      member.groupId, member.mode);
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), member.data.begin(), member.data.end());
    // Nothing follows the last member, so dropping its pad leaves every offset in the layout
    // valid.
    if (finalPad_ || k + 1 < members_.size()) pad(member.data.size());
  }
  if (layout != nullptr) *layout = where;
  return out;
}

// The header is sized and zeroed first because the patch calls write in place. The data size
// covers both strings with their NULs: _f and a.dll give 3 + 6 = 9.
Bytes ShortImportMember(const std::string& symbol, const std::string& dll, std::uint16_t machine) {
  const std::size_t dataSize = symbol.size() + 1 + dll.size() + 1;
  Bytes out(20, 0);
  Patch16(&out, 0, 0);       // Sig1: IMAGE_FILE_MACHINE_UNKNOWN
  Patch16(&out, 2, 0xFFFF);  // Sig2
  Patch16(&out, 6, machine);
  Patch32(&out, 12, static_cast<std::uint32_t>(dataSize));
  Patch16(&out, 18, 1 << 2);  // IMPORT_OBJECT_CODE, IMPORT_OBJECT_NAME
  out.insert(out.end(), symbol.begin(), symbol.end());
  out.push_back(0);
  out.insert(out.end(), dll.begin(), dll.end());
  out.push_back(0);
  return out;
}

// The sections go in the order that symbol numbers 1 and 2 refer to. Form must come before
// SectionSymbol, which builds its auxiliary record for the form set so far.
Bytes SmallObject(const std::string& function, std::uint16_t machine, coff::ObjectForm form) {
  TestSection text;
  text.name = ".text";
  text.data = {0x31, 0xC0, 0xC3};  // xor eax, eax; ret
  TestSection debug;
  debug.name = ".debug$S";
  debug.characteristics = 0x42100040;
  debug.data = {4, 0, 0, 0, 0xF1, 0, 0, 0, 0, 0, 0, 0};
  TestSymbol symbol;
  symbol.name = function;
  symbol.sectionNumber = 1;
  symbol.type = 0x20;
  return ObjectBuilder()
      .Form(form)
      .Machine(machine)
      .Section(text)
      .Section(debug)
      .SectionSymbol(".text", 1)
      .SectionSymbol(".debug$S", 2)
      .Symbol(symbol)
      .Build();
}

Bytes Materialize(const archive::NewLibrary& library, const Bytes& input,
                  const std::function<Bytes(std::size_t member)>& memberData) {
  Bytes out;
  bytes::PieceList run;
  const std::size_t count = library.library->members.size();
  // Each turn writes the pieces up to the next replaced member, then that member's data. If that
  // member is the last, k equals count and one more Run fetches what follows it. memberData must
  // be callable whenever Run stops at a member, since calling an empty function throws.
  for (std::size_t k = 0;;) {
    run.Clear();
    const std::size_t next = library.Run(k, &run);
    const Bytes made = PieceListBytes(run.pieces, input, &library);
    out.insert(out.end(), made.begin(), made.end());
    if (next == count) break;
    const Bytes data = memberData(next);
    out.insert(out.end(), data.begin(), data.end());
    k = next + 1;
  }
  return out;
}

}  // namespace tolvar::test
