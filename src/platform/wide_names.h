// Names as Tolvar holds them (UTF-8) and as a wide system interface takes them (UTF-16), and
// the form of a full path that such an interface takes at any length. No system header: the
// conversions are the same on every host and are tested everywhere.
#ifndef TOLVAR_PLATFORM_WIDE_NAMES_H_
#define TOLVAR_PLATFORM_WIDE_NAMES_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvar {

// The longest full path that the system's path functions take as it is; a longer one needs the
// long-path form.
inline constexpr std::size_t kLongestPlainPath = 259;

// UTF-16 units as UTF-8. A file system may hold names with a surrogate unit that has no
// partner; such a unit becomes the three bytes UTF-8 would give a code point of its value, so
// that every name the system delivers converts back to the very same units.
std::string Utf16ToUtf8(std::u16string_view units);

// UTF-8 (with lone surrogates as Utf16ToUtf8 writes them) as UTF-16 units. False, with *units
// unspecified, when text holds bytes that are not such UTF-8: an invalid, overlong or cut-off
// sequence, or a code point beyond U+10FFFF.
bool Utf8ToUtf16(std::string_view text, std::u16string* units);

// The same for text that is only shown: every byte that does not begin a valid sequence, and
// every lone surrogate, shows as U+FFFD.
std::u16string Utf8ToUtf16ForDisplay(std::string_view text);

// A full path as the wide interfaces take it at any length: unchanged up to kLongestPlainPath
// units and when it already has the \\?\ or \\.\ form; otherwise behind \\?\, and a server
// path (\\server\share\...) as \\?\UNC\server\share\....
std::u16string LongPathForm(std::u16string_view fullPath);

}  // namespace tolvar

#endif  // TOLVAR_PLATFORM_WIDE_NAMES_H_
