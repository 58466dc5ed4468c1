// The library reader: one walk over the member headers, then the long names and the linker
// members checked against what the walk found.
#include "archive/reader.h"

#include <algorithm>
#include <cstring>

namespace tolvar::archive {
namespace {

using Bytes = std::span<const std::uint8_t>;

bool AllBlank(Bytes field) {
  return std::all_of(field.begin(), field.end(), [](std::uint8_t c) { return c == ' '; });
}

// What the name field says, before long names are resolved.
struct NameField {
  enum class Form { kLinker, kLongNames, kLongReference, kShort, kBad } form = Form::kBad;
  std::string_view name;        // kShort
  std::uint64_t reference = 0;  // kLongReference: the offset into the long-name member
};

NameField ReadNameField(Bytes field) {
  NameField result;
  const char* text = reinterpret_cast<const char*>(field.data());
  if (field[0] == '/') {
    const Bytes rest = field.subspan(1);
    if (AllBlank(rest)) {
      result.form = NameField::Form::kLinker;
    } else if (rest[0] == '/' && AllBlank(rest.subspan(1))) {
      result.form = NameField::Form::kLongNames;
    } else if (const std::optional<std::uint64_t> reference = ParseDecimalField(rest)) {
      result.form = NameField::Form::kLongReference;
      result.reference = *reference;
    }
    return result;
  }
  // "name/", or a name without its '/' that ends at the blank padding.
  const std::string_view whole(text, field.size());
  std::size_t end = whole.find('/');
  if (end == std::string_view::npos) end = whole.find_last_not_of(' ') + 1;
  if (end == 0) return result;
  result.form = NameField::Form::kShort;
  result.name = whole.substr(0, end);
  return result;
}

}  // namespace

ArchiveStatus ReadMemberHeader(Bytes bytes, std::uint64_t offset, Member* member) {
  if (offset > bytes.size() || bytes.size() - offset < kMemberHeaderSize) {
    return ArchiveStatus::kBadMemberHeader;
  }
  const Bytes header = bytes.subspan(static_cast<std::size_t>(offset), kMemberHeaderSize);
  if (std::memcmp(header.data() + kEndOffset, kHeaderEnd.data(), kHeaderEnd.size()) != 0 ||
      !IsDecimalOrBlankField(header.subspan(kDateOffset, kDateSize)) ||
      !IsDecimalOrBlankField(header.subspan(kUserIdOffset, kUserIdSize)) ||
      !IsDecimalOrBlankField(header.subspan(kGroupIdOffset, kGroupIdSize)) ||
      !IsDecimalOrBlankField(header.subspan(kModeOffset, kModeSize))) {
    return ArchiveStatus::kBadMemberHeader;
  }
  const std::optional<std::uint64_t> size =
      ParseDecimalField(header.subspan(kSizeOffset, kSizeSize));
  if (!size) return ArchiveStatus::kBadMemberHeader;
  member->headerOffset = offset;
  member->size = *size;
  if (*size > bytes.size() - offset - kMemberHeaderSize) return ArchiveStatus::kMemberPastEnd;
  return ArchiveStatus::kOk;
}

namespace {

// Whether names holds at least count NUL-terminated strings.
bool HoldsNames(Bytes names, std::uint64_t count) {
  const std::uint8_t* at = names.data();
  const std::uint8_t* const end = names.data() + names.size();
  for (std::uint64_t found = 0; found < count; ++found) {
    const void* nul = at == end ? nullptr : std::memchr(at, 0, static_cast<std::size_t>(end - at));
    if (nul == nullptr) return false;
    at = static_cast<const std::uint8_t*>(nul) + 1;
  }
  return true;
}

ArchiveError CheckOffset(const Library& library, std::uint32_t offset) {
  const std::optional<std::size_t> index = library.MemberAt(offset);
  if (!index || library.members[*index].kind != MemberKind::kMember) {
    return {ArchiveStatus::kBadLinkerOffset, offset};
  }
  return {};
}

// Every offset of a linker member's table names a member header (no linker or long-name member).
ArchiveError CheckOffsets(const Library& library, const LinkerOffsets& table) {
  for (std::uint64_t k = 0; k < table.Count(); ++k) {
    const ArchiveError error = CheckOffset(library, table.At(k));
    if (error.status != ArchiveStatus::kOk) return error;
  }
  return {};
}

// Whether what follows a linker member's offset table is well formed: the first member's names,
// one for each offset (its symbol count, big-endian); the second's symbol count, that many
// 1-based member indices (16 bits, each naming one of its member count) and the names. It needs
// no other member, so the reader judges it where it reads the member, its bytes at hand.
bool LinkerTailHolds(MemberKind kind, Bytes data) {
  const LinkerOffsets table(kind, data);
  if (!table.Fits()) return false;
  const std::uint64_t tableEnd = table.End();
  if (kind == MemberKind::kFirstLinker) {
    return HoldsNames(data.subspan(static_cast<std::size_t>(tableEnd)), table.Count());
  }
  // The second: member count, the offsets, symbol count, indices, names; all little-endian.
  if (data.size() - tableEnd < 4) return false;
  const std::uint64_t symbols = bytes::Load32(data.data() + tableEnd);
  if (symbols > (data.size() - tableEnd - 4) / 2) return false;
  const std::uint64_t indicesAt = tableEnd + 4;
  for (std::uint64_t k = 0; k < symbols; ++k) {
    const std::uint16_t index = bytes::Load16(data.data() + indicesAt + 2 * k);
    if (index == 0 || index > table.Count()) return false;
  }
  return HoldsNames(data.subspan(static_cast<std::size_t>(indicesAt + 2 * symbols)), symbols);
}

// A linker member: its offset table fits its data (the second's with room for the symbol count
// behind it), every offset names a member, and its tail holds (LinkerTailHolds, judged before).
ArchiveError CheckLinker(const Library& library, const Member& member, bool tailHolds) {
  const Bytes data = library.Data(member);
  const ArchiveError bad = {ArchiveStatus::kBadLinkerMember, member.headerOffset};
  const LinkerOffsets table(member.kind, data);
  if (!table.Fits() ||
      (member.kind == MemberKind::kSecondLinker && data.size() - table.End() < 4)) {
    return bad;
  }
  const ArchiveError error = CheckOffsets(library, table);
  if (error.status != ArchiveStatus::kOk) return error;
  if (!tailHolds) return bad;
  return {};
}

// The long name at reference: up to a NUL or to "/\n", whichever comes first. One scan from the
// reference, so that many names in a large table cost no more than the table.
std::optional<std::string_view> LongName(Bytes table, std::uint64_t reference) {
  if (reference >= table.size()) return std::nullopt;
  const std::size_t start = static_cast<std::size_t>(reference);
  for (std::size_t at = start; at < table.size(); ++at) {
    if (table[at] == 0 || (table[at] == '/' && at + 1 < table.size() && table[at + 1] == '\n')) {
      return std::string_view(reinterpret_cast<const char*>(table.data()) + start, at - start);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::size_t> Library::MemberAt(std::uint64_t headerOffset) const {
  for (const std::size_t guess : {lastFound_, lastFound_ + 1}) {
    if (guess < members.size() && members[guess].headerOffset == headerOffset) {
      lastFound_ = guess;
      return guess;
    }
  }
  const auto found = std::lower_bound(
      members.begin(), members.end(), headerOffset,
      [](const Member& m, std::uint64_t offset) { return m.headerOffset < offset; });
  if (found == members.end() || found->headerOffset != headerOffset) return std::nullopt;
  lastFound_ = static_cast<std::size_t>(found - members.begin());
  return lastFound_;
}

bool HasLibrarySignature(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= kSignature.size() &&
         std::memcmp(bytes.data(), kSignature.data(), kSignature.size()) == 0;
}

LinkerOffsets::LinkerOffsets(MemberKind kind, std::span<const std::uint8_t> data)
    : kind_(kind), data_(data) {
  if (data.size() < kTableOffset) return;
  count_ = Load(kind, data.data());
  fits_ = count_ <= (data.size() - kTableOffset) / 4;
  if (!fits_) count_ = 0;
}

std::uint32_t LinkerOffsets::Load(MemberKind kind, const std::uint8_t* p) {
  return kind == MemberKind::kFirstLinker ? LoadBig32(p) : bytes::Load32(p);
}

void LinkerOffsets::Store(MemberKind kind, std::uint8_t* p, std::uint32_t offset) {
  if (kind == MemberKind::kFirstLinker) {
    StoreBig32(p, offset);
  } else {
    bytes::Store32(p, offset);
  }
}

LibraryReader::LibraryReader(std::span<const std::uint8_t> bytes, Library* library)
    : bytes_(bytes), library_(library) {
  *library = Library{};
  library->bytes = bytes;
  if (!HasLibrarySignature(bytes)) {
    error_ = {ArchiveStatus::kNotArchive, 0};
    done_ = true;
    return;
  }
  offset_ = kSignature.size();
}

bool LibraryReader::Next() {
  if (done_) return false;
  if (offset_ >= bytes_.size()) {
    done_ = true;
    error_ = Finish();
    return false;
  }
  Library* library = library_;
  const auto fail = [this](ArchiveStatus status) {
    error_ = {status, offset_};
    done_ = true;
    return false;
  };
  Member member;
  const ArchiveStatus status = ReadMemberHeader(bytes_, offset_, &member);
  if (status != ArchiveStatus::kOk) return fail(status);
  const std::size_t index = library->members.size();
  const NameField name =
      ReadNameField(bytes_.subspan(static_cast<std::size_t>(offset_) + kNameOffset, kNameSize));
  switch (name.form) {
    case NameField::Form::kLinker:
      if (index == 0) {
        member.kind = MemberKind::kFirstLinker;
        library->firstLinker = index;
      } else if (index == 1 && library->firstLinker) {
        member.kind = MemberKind::kSecondLinker;
        library->secondLinker = index;
      } else {
        return fail(ArchiveStatus::kBadMemberHeader);
      }
      member.name = kLinkerMemberName;
      break;
    case NameField::Form::kLongNames:
      if (library->longNames) return fail(ArchiveStatus::kBadMemberHeader);
      member.kind = MemberKind::kLongNames;
      member.name = kLongNamesMemberName;
      library->longNames = index;
      break;
    case NameField::Form::kLongReference:
      references_.emplace_back(index, name.reference);
      break;
    case NameField::Form::kShort:
      member.name = name.name;
      break;
    case NameField::Form::kBad:
      return fail(ArchiveStatus::kBadMemberHeader);
  }
  offset_ = member.DataOffset() + member.size;
  if (member.size % 2 != 0 && offset_ < bytes_.size()) {
    member.padded = true;
    ++offset_;
  }
  if (member.kind == MemberKind::kFirstLinker || member.kind == MemberKind::kSecondLinker) {
    linkerTailHolds_[index] = LinkerTailHolds(member.kind, library->Data(member));
  }
  library->members.push_back(member);
  return true;
}

ArchiveError LibraryReader::Finish() {
  Library* library = library_;
  const Bytes table =
      library->longNames ? library->Data(library->members[*library->longNames]) : Bytes{};
  for (const auto& [index, reference] : references_) {
    Member& member = library->members[index];
    const std::optional<std::string_view> name = LongName(table, reference);
    if (!name) return {ArchiveStatus::kBadLongName, member.headerOffset};
    member.name = *name;
  }
  for (const std::optional<std::size_t>& linker : {library->firstLinker, library->secondLinker}) {
    if (!linker) continue;
    const ArchiveError error =
        CheckLinker(*library, library->members[*linker], linkerTailHolds_[*linker]);
    if (error.status != ArchiveStatus::kOk) return error;
  }
  return {};
}

ArchiveError ReadLibrary(std::span<const std::uint8_t> bytes, Library* library) {
  LibraryReader reader(bytes, library);
  while (reader.Next()) {
  }
  return reader.Error();
}

}  // namespace tolvar::archive
