// The library writer: the new layout first (every member's offset and size), then the pieces
// in file order, with the linker members' offsets taken from that layout.
#include "archive/writer.h"

#include <algorithm>

namespace tolvar::archive {
namespace {

constexpr std::uint8_t kPad[1] = {kPadByte};

// Room for the headers of 1,024 replaced members in one gathered write.
constexpr std::size_t kWorkspaceSize = 1024 * kMemberHeaderSize;

bool IsUnchanged(std::span<const std::optional<std::uint64_t>> newSizes, std::size_t index) {
  return index >= newSizes.size() || !newSizes[index];
}

// The data of a linker member with every member offset moved to where that member now starts.
std::vector<std::uint8_t> MoveOffsets(const Library& library, const Member& member,
                                      const NewLibrary& layout) {
  const std::span<const std::uint8_t> data = library.Data(member);
  std::vector<std::uint8_t> moved(data.begin(), data.end());
  const auto target = [&](std::uint32_t old) {
    return static_cast<std::uint32_t>(layout.headerOffsets[*library.MemberAt(old)]);
  };
  if (member.kind == MemberKind::kFirstLinker) {
    const std::uint32_t symbols = LoadBig32(moved.data());
    for (std::uint64_t k = 0; k < symbols; ++k) {
      std::uint8_t* at = moved.data() + 4 + 4 * k;
      StoreBig32(at, target(LoadBig32(at)));
    }
  } else {
    const std::uint32_t members = bytes::Load32(moved.data());
    for (std::uint64_t k = 0; k < members; ++k) {
      std::uint8_t* at = moved.data() + 4 + 4 * k;
      bytes::Store32(at, target(bytes::Load32(at)));
    }
  }
  return moved;
}

}  // namespace

bool NewLibrary::MakePiece(const Piece& piece, std::span<std::uint8_t> out) const {
  if (!piece.IsLater(kMemberHeader) || piece.first >= sizes.size() ||
      out.size() != kMemberHeaderSize) {
    return false;
  }
  const std::span<const std::uint8_t> old = library->Header(library->members[piece.first]);
  std::copy(old.begin(), old.end(), out.begin());
  FormatSizeField(sizes[piece.first], out.data() + kSizeOffset);
  return true;
}

WriteStatus BuildLibrary(const Library& library,
                         std::span<const std::optional<std::uint64_t>> newSizes,
                         NewLibrary* result) {
  result->library = &library;
  result->pieces.clear();
  result->size = 0;
  result->linkerMembers.clear();
  const std::size_t count = library.members.size();
  result->headerOffsets.assign(count, 0);
  result->sizes.assign(count, 0);
  result->replaced.assign(count, false);

  const bool hasLinkerMember = library.firstLinker || library.secondLinker;
  std::uint64_t position = kSignature.size();
  for (std::size_t k = 0; k < count; ++k) {
    const Member& member = library.members[k];
    result->headerOffsets[k] = position;
    if (IsUnchanged(newSizes, k) || member.kind != MemberKind::kMember) {
      result->sizes[k] = member.size;
      position += member.End() - member.headerOffset;
    } else {
      const std::uint64_t size = *newSizes[k];
      if (size > kLargestMemberSize) return WriteStatus::kTooLarge;
      result->sizes[k] = size;
      result->replaced[k] = true;
      position += kMemberHeaderSize + size + size % 2;
    }
    if (hasLinkerMember && member.kind == MemberKind::kMember &&
        result->headerOffsets[k] > kLargestMemberOffset) {
      return WriteStatus::kTooLarge;
    }
  }

  // The new linker members' data stays where it is made: the pieces lend it.
  result->linkerMembers.reserve(2);
  result->workspace.resize(kWorkspaceSize);
  result->AddInput(0, kSignature.size());
  for (std::size_t k = 0; k < count; ++k) {
    const Member& member = library.members[k];
    if (member.kind == MemberKind::kFirstLinker || member.kind == MemberKind::kSecondLinker) {
      result->AddInput(member.headerOffset, kMemberHeaderSize);
      result->linkerMembers.push_back(MoveOffsets(library, member, *result));
      result->Add(Piece::Made(result->linkerMembers.back()));
      if (member.padded) result->AddInput(member.End() - 1, 1);
    } else if (!result->replaced[k]) {
      result->AddInput(member.headerOffset, member.End() - member.headerOffset);
    } else {
      const auto index = static_cast<std::uint32_t>(k);
      result->Add(Piece::Later(kMemberHeader, index, member.headerOffset, kMemberHeaderSize));
      result->Add(Piece::Later(kMemberData, index, member.DataOffset(), result->sizes[k]));
      if (result->sizes[k] % 2 != 0) result->Add(Piece::Made(kPad));
    }
  }
  return WriteStatus::kOk;
}

}  // namespace tolvar::archive
