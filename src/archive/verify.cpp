// The library structure check, member by member: each header where the layout put it, as the
// input's but for the size, and the linker members' offsets moved with their members.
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

// A linker member keeps its size and its count of offsets, and every offset names, where it now
// starts, the member that the old one named. (The rest of its data, as it was, is an input piece
// of the layout: its bytes are the piece checker's.)
bool SameLinkerMember(const Library& input, const NewLibrary& layout, const Member& old,
                      Bytes now) {
  const Bytes was = input.Data(old);
  const LinkerOffsets before(old.kind, was);
  const LinkerOffsets after(old.kind, now);
  if (was.size() != now.size() || !before.Fits() || !after.Fits() ||
      before.Count() != after.Count()) {
    return false;
  }
  for (std::uint64_t k = 0; k < before.Count(); ++k) {
    const std::optional<std::size_t> named = input.MemberAt(before.At(k));
    if (!named || after.At(k) != layout.headerOffsets[*named]) return false;
  }
  return true;
}

}  // namespace

bool ReadsAsLaidOut(const Library& input, const NewLibrary& layout, Bytes written, std::size_t k) {
  const std::size_t count = input.members.size();
  if (k >= count || layout.headerOffsets.size() != count || layout.sizes.size() != count ||
      layout.replaced.size() != count) {
    return false;
  }
  // Each member's end is checked against where the next starts; the first starts behind the
  // signature.
  const std::uint64_t at = layout.headerOffsets[k];
  if (k == 0 && (at != kSignature.size() || !HasLibrarySignature(written))) return false;
  Member now;
  if (ReadMemberHeader(written, at, &now) != ArchiveStatus::kOk || now.size != layout.sizes[k]) {
    return false;
  }
  const Member& old = input.members[k];
  const Bytes header = written.subspan(static_cast<std::size_t>(at), kMemberHeaderSize);
  if (!SameHeaderButSize(input.Header(old), header)) return false;
  // Data of odd size has a pad byte behind it (but the last member as read may go without);
  // the last ends the library.
  const std::uint64_t end = now.DataOffset() + now.size;
  const std::uint64_t pad = layout.replaced[k] ? now.size % 2 : (old.padded ? 1 : 0);
  const bool last = k + 1 == count;
  if ((last ? layout.size : layout.headerOffsets[k + 1]) != end + pad ||
      (last && written.size() != layout.size)) {
    return false;
  }
  if (old.kind == MemberKind::kFirstLinker || old.kind == MemberKind::kSecondLinker) {
    return SameLinkerMember(input, layout, old,
                            written.subspan(static_cast<std::size_t>(now.DataOffset()),
                                            static_cast<std::size_t>(now.size)));
  }
  return true;
}

}  // namespace tolvar::archive
