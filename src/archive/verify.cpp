// The library read-back check: the bytes against the pieces, then the structure against the
// input's.
#include "archive/verify.h"

#include <cstring>

namespace tolvar::archive {
namespace {

using Bytes = std::span<const std::uint8_t>;

bool Equal(Bytes a, Bytes b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

bool SameHeaderButSize(Bytes a, Bytes b) {
  return Equal(a.first(kSizeOffset), b.first(kSizeOffset)) &&
         Equal(a.subspan(kEndOffset), b.subspan(kEndOffset));
}

// The member offsets a linker member holds, in order.
std::vector<std::uint32_t> LinkerOffsets(const Library& library, const Member& member) {
  const Bytes data = library.Data(member);
  std::vector<std::uint32_t> offsets;
  if (member.kind == MemberKind::kFirstLinker) {
    const std::uint32_t count = LoadBig32(data.data());
    for (std::uint64_t k = 0; k < count; ++k) offsets.push_back(LoadBig32(data.data() + 4 + 4 * k));
  } else {
    const std::uint32_t count = bytes::Load32(data.data());
    for (std::uint64_t k = 0; k < count; ++k) {
      offsets.push_back(bytes::Load32(data.data() + 4 + 4 * k));
    }
  }
  return offsets;
}

// Everything of a linker member but its offsets is as it was, and every offset names the member
// that the old one named.
bool SameLinkerMember(const Library& input, const Member& old, const Library& written,
                      const Member& now) {
  const Bytes oldData = input.Data(old);
  const Bytes newData = written.Data(now);
  const std::vector<std::uint32_t> before = LinkerOffsets(input, old);
  const std::size_t offsetsEnd = 4 + 4 * before.size();
  if (oldData.size() != newData.size() || !Equal(oldData.first(4), newData.first(4)) ||
      !Equal(oldData.subspan(offsetsEnd), newData.subspan(offsetsEnd))) {
    return false;
  }
  const std::vector<std::uint32_t> after = LinkerOffsets(written, now);
  for (std::size_t k = 0; k < before.size(); ++k) {
    if (input.MemberAt(before[k]) != written.MemberAt(after[k])) return false;
  }
  return true;
}

}  // namespace

bool VerifyNewLibrary(const Library& input, const NewLibrary& layout, Bytes written,
                      Library* readBack, const bytes::PieceFilter& comparedElsewhere,
                      const MemberCheck& checkMember, const bytes::Progress& progress) {
  const auto elsewhere = [&comparedElsewhere](const Piece& piece) {
    return piece.IsLater(kMemberData) || (comparedElsewhere && comparedElsewhere(piece));
  };
  if (!bytes::WrittenAsPieces(layout.pieces, written, input.bytes, &layout, elsewhere, progress)) {
    return false;
  }
  const auto writtenUpTo = [&progress](std::uint64_t offset) {
    if (progress) progress(0, offset);
  };
  if (ReadLibrary(written, readBack, writtenUpTo).status != ArchiveStatus::kOk) return false;
  const std::size_t count = input.members.size();
  if (readBack->members.size() != count || layout.headerOffsets.size() != count ||
      layout.replaced.size() != count) {
    return false;
  }
  for (std::size_t k = 0; k < count; ++k) {
    const Member& old = input.members[k];
    const Member& now = readBack->members[k];
    if (now.kind != old.kind || now.name != old.name ||
        now.headerOffset != layout.headerOffsets[k] || now.size != layout.sizes[k] ||
        !SameHeaderButSize(input.Header(old), readBack->Header(now))) {
      return false;
    }
    switch (old.kind) {
      case MemberKind::kFirstLinker:
      case MemberKind::kSecondLinker:
        if (!SameLinkerMember(input, old, *readBack, now)) return false;
        break;
      case MemberKind::kLongNames:
        // Its bytes, like those of every member that stays, are an input piece of the layout,
        // compared above (or file to file by the caller); here it is enough that it stands where
        // the layout put it.
        break;
      case MemberKind::kMember:
        if (layout.replaced[k] && (!checkMember || !checkMember(k, readBack->Data(now)))) {
          return false;
        }
        break;
    }
    if (progress) progress(old.End(), now.End());
  }
  return true;
}

}  // namespace tolvar::archive
