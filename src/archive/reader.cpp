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

// Checks the header at offset and, when it is well formed, fills in the member's offset and size.
ArchiveStatus ReadHeader(Bytes bytes, std::uint64_t offset, Member* member) {
  if (bytes.size() - offset < kMemberHeaderSize) return ArchiveStatus::kBadMemberHeader;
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

// The first linker member: symbol count (big-endian), that many member offsets, the names.
ArchiveError CheckFirstLinker(const Library& library, const Member& member) {
  const Bytes data = library.Data(member);
  const ArchiveError bad = {ArchiveStatus::kBadLinkerMember, member.headerOffset};
  if (data.size() < 4) return bad;
  const std::uint64_t symbols = LoadBig32(data.data());
  if (symbols > (data.size() - 4) / 4) return bad;
  for (std::uint64_t k = 0; k < symbols; ++k) {
    const ArchiveError error = CheckOffset(library, LoadBig32(data.data() + 4 + 4 * k));
    if (error.status != ArchiveStatus::kOk) return error;
  }
  if (!HoldsNames(data.subspan(static_cast<std::size_t>(4 + 4 * symbols)), symbols)) return bad;
  return {};
}

// The second linker member: member count, that many member offsets, symbol count, that many
// 1-based member indices (16 bits), the names; every number little-endian.
ArchiveError CheckSecondLinker(const Library& library, const Member& member) {
  const Bytes data = library.Data(member);
  const ArchiveError bad = {ArchiveStatus::kBadLinkerMember, member.headerOffset};
  if (data.size() < 8) return bad;
  const std::uint64_t members = bytes::Load32(data.data());
  if (members > (data.size() - 8) / 4) return bad;
  for (std::uint64_t k = 0; k < members; ++k) {
    const ArchiveError error = CheckOffset(library, bytes::Load32(data.data() + 4 + 4 * k));
    if (error.status != ArchiveStatus::kOk) return error;
  }
  const std::uint64_t countAt = 4 + 4 * members;
  const std::uint64_t symbols = bytes::Load32(data.data() + countAt);
  if (symbols > (data.size() - countAt - 4) / 2) return bad;
  const std::uint64_t indicesAt = countAt + 4;
  for (std::uint64_t k = 0; k < symbols; ++k) {
    const std::uint16_t index = bytes::Load16(data.data() + indicesAt + 2 * k);
    if (index == 0 || index > members) return bad;
  }
  if (!HoldsNames(data.subspan(static_cast<std::size_t>(indicesAt + 2 * symbols)), symbols)) {
    return bad;
  }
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

ArchiveError ReadLibrary(std::span<const std::uint8_t> bytes, Library* library,
                         const std::function<void(std::uint64_t)>& readUpTo) {
  *library = Library{};
  library->bytes = bytes;
  if (!HasLibrarySignature(bytes)) return {ArchiveStatus::kNotArchive, 0};

  // Members whose name is "/N", with N, resolved once the long-name member is known.
  std::vector<std::pair<std::size_t, std::uint64_t>> references;
  std::uint64_t offset = kSignature.size();
  while (offset < bytes.size()) {
    Member member;
    const ArchiveStatus status = ReadHeader(bytes, offset, &member);
    if (status != ArchiveStatus::kOk) return {status, offset};
    const std::size_t index = library->members.size();
    const NameField name =
        ReadNameField(bytes.subspan(static_cast<std::size_t>(offset) + kNameOffset, kNameSize));
    switch (name.form) {
      case NameField::Form::kLinker:
        if (index == 0) {
          member.kind = MemberKind::kFirstLinker;
          library->firstLinker = index;
        } else if (index == 1 && library->firstLinker) {
          member.kind = MemberKind::kSecondLinker;
          library->secondLinker = index;
        } else {
          return {ArchiveStatus::kBadMemberHeader, offset};
        }
        member.name = kLinkerMemberName;
        break;
      case NameField::Form::kLongNames:
        if (library->longNames) return {ArchiveStatus::kBadMemberHeader, offset};
        member.kind = MemberKind::kLongNames;
        member.name = kLongNamesMemberName;
        library->longNames = index;
        break;
      case NameField::Form::kLongReference:
        references.emplace_back(index, name.reference);
        break;
      case NameField::Form::kShort:
        member.name = name.name;
        break;
      case NameField::Form::kBad:
        return {ArchiveStatus::kBadMemberHeader, offset};
    }
    offset = member.DataOffset() + member.size;
    if (member.size % 2 != 0 && offset < bytes.size()) {
      member.padded = true;
      ++offset;
    }
    library->members.push_back(member);
    if (readUpTo) readUpTo(member.DataOffset());
  }

  const Bytes table =
      library->longNames ? library->Data(library->members[*library->longNames]) : Bytes{};
  for (const auto& [index, reference] : references) {
    Member& member = library->members[index];
    const std::optional<std::string_view> name = LongName(table, reference);
    if (!name) return {ArchiveStatus::kBadLongName, member.headerOffset};
    member.name = *name;
  }

  if (library->firstLinker) {
    const ArchiveError error = CheckFirstLinker(*library, library->members[*library->firstLinker]);
    if (error.status != ArchiveStatus::kOk) return error;
  }
  if (library->secondLinker) {
    const ArchiveError error =
        CheckSecondLinker(*library, library->members[*library->secondLinker]);
    if (error.status != ArchiveStatus::kOk) return error;
  }
  return {};
}

}  // namespace tolvar::archive
