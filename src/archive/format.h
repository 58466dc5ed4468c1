// The layout of an `ar` library as COFF linkers read it: the signature, the 60-byte member
// header with its ASCII fields, and the byte orders of the two linker members.
#ifndef TOLVAR_ARCHIVE_FORMAT_H_
#define TOLVAR_ARCHIVE_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "bytes/little_endian.h"

namespace tolvar::archive {

// Every library starts with these 8 bytes.
inline constexpr std::string_view kSignature = "!<arch>\n";

// A member header: five blank-padded ASCII fields, the decimal size and an end mark. The member's
// data follows; a member of odd size is followed by one pad byte, '\n', so that every header
// starts at an even offset.
inline constexpr std::size_t kMemberHeaderSize = 60;
inline constexpr std::size_t kNameOffset = 0;
inline constexpr std::size_t kNameSize = 16;
inline constexpr std::size_t kDateOffset = 16;
inline constexpr std::size_t kDateSize = 12;
inline constexpr std::size_t kUserIdOffset = 28;
inline constexpr std::size_t kUserIdSize = 6;
inline constexpr std::size_t kGroupIdOffset = 34;
inline constexpr std::size_t kGroupIdSize = 6;
inline constexpr std::size_t kModeOffset = 40;
inline constexpr std::size_t kModeSize = 8;
inline constexpr std::size_t kSizeOffset = 48;
inline constexpr std::size_t kSizeSize = 10;
inline constexpr std::size_t kEndOffset = 58;
inline constexpr std::string_view kHeaderEnd = "`\n";
inline constexpr std::uint8_t kPadByte = '\n';

// The largest member size the 10-digit size field can hold.
inline constexpr std::uint64_t kLargestMemberSize = 9'999'999'999;
// The linker members hold 32-bit member offsets: no member header may start beyond this.
inline constexpr std::uint64_t kLargestMemberOffset = 0xFFFFFFFF;

// The names of the special members, as they stand in the name field before the blank padding.
inline constexpr std::string_view kLinkerMemberName = "/";
inline constexpr std::string_view kLongNamesMemberName = "//";

inline std::uint32_t LoadBig32(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}
inline void StoreBig32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}
// The value of a decimal field: digits from its start, then blanks to its end. A field of
// blanks only has no value (std::nullopt), as has one with any other character in it.
std::optional<std::uint64_t> ParseDecimalField(std::span<const std::uint8_t> field);

// Whether a field is a decimal field or all blanks: the form of the date, user, group and mode
// fields, which some librarians leave blank.
bool IsDecimalOrBlankField(std::span<const std::uint8_t> field);

// The size field for value: its decimal digits, blank-padded to kSizeSize. value must not exceed
// kLargestMemberSize.
void FormatSizeField(std::uint64_t value, std::uint8_t* field);

}  // namespace tolvar::archive

#endif  // TOLVAR_ARCHIVE_FORMAT_H_
