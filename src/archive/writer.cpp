// The library writer: the new layout first (every member's offset and size), then the pieces
// in file order, with the linker members' offsets taken from that layout.
#include "archive/writer.h"

#include <algorithm>

namespace tolvar::archive {
namespace {

// Made pieces up to this size are joined with the one before, so that headers and pads do not
// each become a piece of their own. Lent pieces stay as they are: joining would copy them.
constexpr std::uint64_t kJoinLimit = 64 * 1024;

void Emit(NewLibrary* result, Piece piece) {
  if (piece.size == 0) return;
  result->size += piece.size;
  if (!result->pieces.empty()) {
    Piece& last = result->pieces.back();
    if (piece.fromInput && last.fromInput && last.offset + last.size == piece.offset) {
      last.size += piece.size;
      return;
    }
    const bool joinable = !piece.fromInput && piece.lent.empty();
    if (joinable && !last.fromInput && last.lent.empty() && last.size + piece.size <= kJoinLimit) {
      last.made.insert(last.made.end(), piece.made.begin(), piece.made.end());
      last.size += piece.size;
      return;
    }
  }
  result->pieces.push_back(std::move(piece));
}

bool IsUnchanged(std::span<const MemberContent> contents, std::size_t index) {
  return index >= contents.size() || contents[index].unchanged;
}

std::uint64_t ContentSize(const MemberContent& content) {
  std::uint64_t size = 0;
  for (const Piece& piece : content.pieces) size += piece.size;
  return size;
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
    const std::uint32_t members = LoadLittle32(moved.data());
    for (std::uint64_t k = 0; k < members; ++k) {
      std::uint8_t* at = moved.data() + 4 + 4 * k;
      StoreLittle32(at, target(LoadLittle32(at)));
    }
  }
  return moved;
}

}  // namespace

WriteStatus BuildLibrary(const Library& library, std::span<MemberContent> contents,
                         NewLibrary* result) {
  *result = NewLibrary{};
  const std::size_t count = library.members.size();
  result->headerOffsets.resize(count);
  result->sizes.resize(count);
  result->replaced.resize(count);

  const bool hasLinkerMember = library.firstLinker || library.secondLinker;
  std::uint64_t position = kSignature.size();
  for (std::size_t k = 0; k < count; ++k) {
    const Member& member = library.members[k];
    result->headerOffsets[k] = position;
    if (IsUnchanged(contents, k) || member.kind != MemberKind::kMember) {
      result->sizes[k] = member.size;
      position += member.End() - member.headerOffset;
    } else {
      const std::uint64_t size = ContentSize(contents[k]);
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

  std::size_t pieceCount = 1;
  for (std::size_t k = 0; k < contents.size() && k < count; ++k) {
    pieceCount += 3 + contents[k].pieces.size();
  }
  result->pieces.reserve(pieceCount);
  Emit(result, Piece::Input(0, kSignature.size()));
  for (std::size_t k = 0; k < count; ++k) {
    const Member& member = library.members[k];
    if (member.kind == MemberKind::kFirstLinker || member.kind == MemberKind::kSecondLinker) {
      Emit(result, Piece::Input(member.headerOffset, kMemberHeaderSize));
      Emit(result, Piece::Made(MoveOffsets(library, member, *result)));
      if (member.padded) Emit(result, Piece::Input(member.End() - 1, 1));
    } else if (IsUnchanged(contents, k) || member.kind != MemberKind::kMember) {
      Emit(result, Piece::Input(member.headerOffset, member.End() - member.headerOffset));
    } else {
      const std::span<const std::uint8_t> old = library.Header(member);
      std::vector<std::uint8_t> header(old.begin(), old.end());
      FormatSizeField(result->sizes[k], header.data() + kSizeOffset);
      Emit(result, Piece::Made(std::move(header)));
      for (Piece& piece : contents[k].pieces) Emit(result, std::move(piece));
      contents[k].pieces.clear();
      if (result->sizes[k] % 2 != 0) Emit(result, Piece::Made({kPadByte}));
    }
  }
  return WriteStatus::kOk;
}

}  // namespace tolvar::archive
