// The library writer: the new layout first (every member's offset and size), then the pieces in
// file order, run by run, with the linker members' offsets moved as that layout says.
#include "archive/writer.h"

#include <algorithm>

namespace tolvar::archive {
namespace {

constexpr std::uint8_t kPad[1] = {kPadByte};

// The list may be shorter than the member list, and a missing entry counts as unchanged. An entry
// holding 0 is still a replacement, by empty data.
bool IsUnchanged(std::span<const std::optional<std::uint64_t>> newSizes, std::size_t index) {
  return index >= newSizes.size() || !newSizes[index];
}

bool IsLinker(const Member& member) {
  return member.kind == MemberKind::kFirstLinker || member.kind == MemberKind::kSecondLinker;
}

// A linker member as pieces: its header and count as they are, its offset table made later in
// parts, and the rest of its data (and its pad) as it is.
void AddLinkerMember(const Library& library, std::size_t index, bytes::PieceList* run) {
  const Member& member = library.members[index];
  const LinkerOffsets table(member.kind, library.Data(member));
  // The 60 header bytes and the 4-byte count go as one area, because the number of offsets stays
  // the same.
  run->AddInput(member.headerOffset, kMemberHeaderSize + LinkerOffsets::kTableOffset);
  const std::uint64_t tableAt = member.DataOffset() + LinkerOffsets::kTableOffset;
  // A table of 30000 offsets becomes pieces of 12288, 12288 and 5424 offsets; an empty table adds
  // none.
  for (std::uint64_t first = 0; first < table.Count(); first += kOffsetsPerPiece) {
    const std::uint64_t count = std::min<std::uint64_t>(kOffsetsPerPiece, table.Count() - first);
    run->Add(Piece::Later(kLinkerOffsets, static_cast<std::uint32_t>(index), tableAt + 4 * first,
                          4 * count));
  }
  // The subtraction relies on a table that fits its data; with a larger count the unsigned length
  // would wrap.
  run->AddInput(member.DataOffset() + table.End(),
                member.End() - member.DataOffset() - table.End());
}

}  // namespace

bool NewLibrary::MakePiece(const Piece& piece, std::span<std::uint8_t> out) const {
  if (piece.first >= sizes.size() || out.size() != piece.Size()) return false;
  const Member& member = library->members[piece.first];
  if (piece.IsLater(kMemberHeader)) {
    if (out.size() != kMemberHeaderSize) return false;
    const std::span<const std::uint8_t> old = library->Header(member);
    std::copy(old.begin(), old.end(), out.begin());
    // The copied header already holds the name, date and mode, so the size field is the one part
    // overwritten.
    FormatSizeField(sizes[piece.first], out.data() + kSizeOffset);
    return true;
  }
  // The offset is tested first so that the subtraction after it cannot wrap, and a size divisible
  // by 4 keeps the loop from splitting an offset.
  if (!piece.IsLater(kLinkerOffsets) || !IsLinker(member) || piece.size % 4 != 0 ||
      piece.inputOffset > library->bytes.size() ||
      piece.size > library->bytes.size() - piece.inputOffset) {
    return false;
  }
  const std::uint8_t* in = library->bytes.data() + piece.inputOffset;
  // Each old offset is turned into a member index, and that index picks the new offset. An offset
  // at which no member starts fails the whole piece.
  for (std::size_t at = 0; at < out.size(); at += 4) {
    const std::optional<std::size_t> named =
        library->MemberAt(LinkerOffsets::Load(member.kind, in + at));
    if (!named) return false;
    LinkerOffsets::Store(member.kind, out.data() + at,
                         static_cast<std::uint32_t>(headerOffsets[*named]));
  }
  return true;
}

// To go on, the caller passes the returned index plus one. That holds for a replaced last member
// too: the call with the member count adds its pad if its new size is odd.
std::size_t NewLibrary::Run(std::size_t from, bytes::PieceList* run) const {
  const std::size_t count = library->members.size();
  if (from == 0) {
    run->AddInput(0, kSignature.size());
  } else if (from <= count && replaced[from - 1] && sizes[from - 1] % 2 != 0) {
    run->Add(Piece::Made(kPad));
  }
  for (std::size_t k = from; k < count; ++k) {
    const Member& member = library->members[k];
    if (IsLinker(member)) {
      AddLinkerMember(*library, k, run);
    } else if (!replaced[k]) {
      run->AddInput(member.headerOffset, member.End() - member.headerOffset);
    } else {
      run->Add(Piece::Later(kMemberHeader, static_cast<std::uint32_t>(k), member.headerOffset,
                            kMemberHeaderSize));
      return k;
    }
  }
  return count;
}

WriteStatus BuildLibrary(const Library& library,
                         std::span<const std::optional<std::uint64_t>> newSizes,
                         NewLibrary* result) {
  result->library = &library;
  const std::size_t count = library.members.size();
  result->headerOffsets.assign(count, 0);
  result->sizes.assign(count, 0);
  result->replaced.assign(count, false);

  const bool hasLinkerMember = library.firstLinker || library.secondLinker;
  std::uint64_t position = kSignature.size();
  for (std::size_t k = 0; k < count; ++k) {
    const Member& member = library.members[k];
    result->headerOffsets[k] = position;
    // A size given for a linker or long-name member is ignored. Linker tables are rewritten in
    // place at the same length, so one pass settles every position.
    if (IsUnchanged(newSizes, k) || member.kind != MemberKind::kMember) {
      result->sizes[k] = member.size;
      position += member.End() - member.headerOffset;
    } else {
      const std::uint64_t size = *newSizes[k];
      if (size > kLargestMemberSize) return WriteStatus::kTooLarge;
      result->sizes[k] = size;
      result->replaced[k] = true;
      // A first member replaced by 5 bytes starts at 8, and the next at 8 + 60 + 5 + 1 = 74.
      position += kMemberHeaderSize + size + size % 2;
    }
    // The limit is on where a member starts, not where it ends, and does not apply without a
    // linker member to hold the offset.
    if (hasLinkerMember && member.kind == MemberKind::kMember &&
        result->headerOffsets[k] > kLargestMemberOffset) {
      return WriteStatus::kTooLarge;
    }
  }
  result->size = position;
  return WriteStatus::kOk;
}

}  // namespace tolvar::archive
