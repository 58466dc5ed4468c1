// Reading an `ar` library from its bytes: the members in file order, the linker members and the
// long-name member recognised, every member's name resolved, and every offset the linker
// members hold checked against the member headers. Nothing of what the members contain is
// looked at.
#ifndef TOLVAR_ARCHIVE_READER_H_
#define TOLVAR_ARCHIVE_READER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "archive/format.h"

namespace tolvar::archive {

enum class MemberKind : std::uint8_t {
  kFirstLinker,   // "/" as the first member: big-endian symbol count, member offsets, names
  kSecondLinker,  // "/" directly behind the first (Microsoft form): little-endian member
                  // count and offsets, symbol count, 16-bit member indices, sorted names
  kLongNames,     // "//": the names that do not fit the 16-byte name field
  kMember,        // every other member: an object, an import record, anything
};

struct Member {
  // As linkers read it: the name field up to its '/', or the long name that "/N" refers to
  // (which may be a full path). Points into the library's bytes.
  std::string_view name;
  std::uint64_t headerOffset = 0;  // where the 60-byte header starts; the data follows it
  std::uint64_t size = 0;          // the size field: the data's length, without the pad
  MemberKind kind = MemberKind::kMember;
  // Whether the library holds the pad byte behind data of odd size (the last member may end
  // the file without it).
  bool padded = false;

  std::uint64_t DataOffset() const { return headerOffset + kMemberHeaderSize; }
  // Behind the data and its pad, as far as the library holds them.
  std::uint64_t End() const { return DataOffset() + size + (padded ? 1 : 0); }
};

// A library as read. Every view (names, headers, data) points into the bytes it was read from,
// which must outlive it. Its memory is bounded by those bytes: a member takes less room here
// than its 60-byte header takes there, and names are not copied.
struct Library {
  std::span<const std::uint8_t> bytes;
  std::vector<Member> members;  // in file order, the special members included
  std::optional<std::size_t> firstLinker;
  std::optional<std::size_t> secondLinker;
  std::optional<std::size_t> longNames;

  std::span<const std::uint8_t> Header(const Member& member) const {
    return bytes.subspan(static_cast<std::size_t>(member.headerOffset), kMemberHeaderSize);
  }
  std::span<const std::uint8_t> Data(const Member& member) const {
    return bytes.subspan(static_cast<std::size_t>(member.DataOffset()),
                         static_cast<std::size_t>(member.size));
  }
  // The index of the member whose header starts at headerOffset, if there is one. A linker
  // member names each member's symbols one after the other, so the member found last and the
  // one behind it are tried before the search.
  std::optional<std::size_t> MemberAt(std::uint64_t headerOffset) const;

 private:
  mutable std::size_t lastFound_ = 0;
};

// Why a library could not be read. Each comes with the offset that ArchiveError names.
enum class ArchiveStatus {
  kOk,
  kNotArchive,       // the bytes do not start with "!<arch>\n"
  kBadMemberHeader,  // a header cut short, a field or end mark not well formed, a name that is
                     // none of the forms above, or a linker or long-name member out of place
  kMemberPastEnd,    // the size field reaches past the end of the library
  kBadLinkerMember,  // the counts of a linker member do not fit its size, or an index of the
                     // second one is no member
  kBadLinkerOffset,  // a linker-member offset at which no member header starts
  kBadLongName,      // "/N" past the end of the long-name member, or with no name ending there
};

struct ArchiveError {
  ArchiveStatus status = ArchiveStatus::kOk;
  // kBadLinkerOffset: the offset the linker member holds; otherwise where the header of the
  // member at fault starts (0 for kNotArchive).
  std::uint64_t offset = 0;
};

// Whether bytes start with the library signature.
bool HasLibrarySignature(std::span<const std::uint8_t> bytes);

// Reads the member header at offset of bytes into *member (its offset and size; its name and kind
// are the reader's to find): kBadMemberHeader when it is cut short or not well formed,
// kMemberPastEnd when its data reaches past the end of bytes.
ArchiveStatus ReadMemberHeader(std::span<const std::uint8_t> bytes, std::uint64_t offset,
                               Member* member);

// Reads the library in bytes into *library. On failure returns what stopped it; *library is
// then incomplete and must not be used.
ArchiveError ReadLibrary(std::span<const std::uint8_t> bytes, Library* library);

// ReadLibrary a step at a time, for a caller that lets the bytes behind it go: the member
// headers front to back, one at each Next (a linker member's names where it is read), then the
// long names and the linker members' offsets at the last.
class LibraryReader {
 public:
  // Reads into *library, which must outlive the reader.
  LibraryReader(std::span<const std::uint8_t> bytes, Library* library);
  // Reads the next member header; after the last, checks the names and the linker members.
  // False once the library is read or a failure stopped it (Error says which).
  bool Next();
  // How far the headers are read: every byte before it has been looked at.
  std::uint64_t Position() const { return offset_; }
  // What stopped the reading; kOk once the whole library is read.
  ArchiveError Error() const { return error_; }

 private:
  ArchiveError Finish();

  std::span<const std::uint8_t> bytes_;
  Library* library_;
  std::uint64_t offset_ = 0;
  bool done_ = false;
  ArchiveError error_;
  // Members whose name is "/N", with N, resolved once the long-name member is known.
  std::vector<std::pair<std::size_t, std::uint64_t>> references_;
  // Whether what follows the offsets of the linker member at 0 and at 1 is well formed.
  bool linkerTailHolds_[2] = {false, false};
};

// The member offsets that a linker member's data holds, read and written in one place: the first
// linker member holds one for each symbol, big-endian; the second one for each member,
// little-endian; each behind the 32-bit count at the start of the data, in the same byte order.
class LinkerOffsets {
 public:
  static constexpr std::size_t kTableOffset = 4;

  // The table of the linker member of kind (kFirstLinker or kSecondLinker) whose data is given.
  LinkerOffsets(MemberKind kind, std::span<const std::uint8_t> data);
  // Whether the data holds the count and that many offsets.
  bool Fits() const { return fits_; }
  std::uint32_t Count() const { return count_; }
  // The k-th offset, k < Count(), of a table that fits.
  std::uint32_t At(std::uint64_t k) const {
    return Load(kind_, data_.data() + kTableOffset + 4 * k);
  }
  // Where the table ends in the data.
  std::uint64_t End() const { return kTableOffset + std::uint64_t{4} * count_; }

  // One offset at p, in the byte order of kind.
  static std::uint32_t Load(MemberKind kind, const std::uint8_t* p);
  static void Store(MemberKind kind, std::uint8_t* p, std::uint32_t offset);

 private:
  MemberKind kind_;
  std::span<const std::uint8_t> data_;
  std::uint32_t count_ = 0;
  bool fits_ = false;
};

}  // namespace tolvar::archive

#endif  // TOLVAR_ARCHIVE_READER_H_
