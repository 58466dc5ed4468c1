// UTF-8 and UTF-16 conversions of names, and the long-path form.
#include "platform/wide_names.h"

#include <cstdint>

namespace tolvar {
namespace {

// Used only by Utf8ToUtf16ForDisplay, for bytes that do not decode and for surrogates; Utf8ToUtf16
// fails on the former and passes the latter through.
constexpr char32_t kReplacement = 0xFFFD;

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// A surrogate takes the three-byte branch like its neighbours: 0xD800 becomes ED A0 80, which
// DecodeOne accepts again.
void AppendUtf8(char32_t c, std::string* text) {
  if (c < 0x80) {
    *text += static_cast<char>(c);
  } else if (c < 0x800) {
    *text += static_cast<char>(0xC0 | (c >> 6));
    *text += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *text += static_cast<char>(0xE0 | (c >> 12));
    *text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *text += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *text += static_cast<char>(0xF0 | (c >> 18));
    *text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *text += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void AppendUtf16(char32_t c, std::u16string* units) {
  if (c < 0x10000) {
    *units += static_cast<char16_t>(c);
    return;
  }
  // Leaves 20 bits, ten for each half: U+1F600 gives 0xF600, hence 0xD83D and 0xDE00.
  c -= 0x10000;
  *units += static_cast<char16_t>(0xD800 + (c >> 10));
  *units += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
}

// Decodes the sequence at text[*at] and moves *at past it, or returns false and leaves *at
// alone when no valid sequence starts there. Surrogate code points are valid here.
bool DecodeOne(std::string_view text, std::size_t* at, char32_t* c) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[*at + i]); };
  const std::size_t left = text.size() - *at;
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t value = 0;
  // The second byte's range, which rules out overlong forms and code points beyond U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead < 0x80) {
    *c = lead;
    ++*at;
    return true;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = static_cast<char32_t>(lead & 0x1F);
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = static_cast<char32_t>(lead & 0x0F);
    if (lead == 0xE0) low = 0xA0;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = static_cast<char32_t>(lead & 0x07);
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // Stray continuation bytes end here, as do C0 and C1, which could only encode values below
    // 0x80, and F5 upwards.
    return false;
  }
  // The length test must come first: it keeps byte(1) and the loop below from reading past the end
  // of text.
  if (left < length || byte(1) < low || byte(1) > high) return false;
  for (std::size_t i = 1; i < length; ++i) {
    if (!IsContinuation(byte(i))) return false;
    value = (value << 6) | static_cast<char32_t>(byte(i) & 0x3F);
  }
  *c = value;
  *at += length;
  return true;
}

}  // namespace

// Cannot fail: an unpaired surrogate is encoded on its own, so Utf8ToUtf16 gives back exactly the
// same units.
std::string Utf16ToUtf8(std::u16string_view units) {
  std::string text;
  text.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (IsHighSurrogate(c) && i + 1 < units.size() && IsLowSurrogate(units[i + 1])) {
      c = 0x10000 + ((c - 0xD800) << 10) + (char32_t{units[i + 1]} - 0xDC00);
      ++i;
    }
    AppendUtf8(c, &text);
  }
  return text;
}

bool Utf8ToUtf16(std::string_view text, std::u16string* units) {
  units->clear();
  // Enough for the whole result, since no sequence yields more units than it has bytes.
  units->reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    char32_t c = 0;
    // On failure units keeps what was decoded before the bad sequence, so it is meaningful only
    // after true.
    if (!DecodeOne(text, &at, &c)) return false;
    AppendUtf16(c, units);
  }
  return true;
}

std::u16string Utf8ToUtf16ForDisplay(std::string_view text) {
  std::u16string units;
  units.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    char32_t c = 0;
    if (!DecodeOne(text, &at, &c)) {
      c = kReplacement;
      // DecodeOne left at alone, so this step keeps the loop moving. Skipping a single byte lets
      // decoding resume at the next valid lead; a cut-off E2 82 shows as two replacements.
      ++at;
    } else if (IsSurrogate(c)) {
      c = kReplacement;
    }
    AppendUtf16(c, &units);
  }
  return units;
}

// The prefix makes Windows take the path literally, so fullPath must already be absolute, with
// backslashes and no "." or ".." parts.
std::u16string LongPathForm(std::u16string_view fullPath) {
  if (fullPath.size() <= kLongestPlainPath) return std::u16string(fullPath);
  // Must precede the UNC test, which these prefixes would also pass: \\?\C:\a would turn into
  // \\?\UNC\?\C:\a.
  if (fullPath.starts_with(u"\\\\?\\") || fullPath.starts_with(u"\\\\.\\")) {
    return std::u16string(fullPath);
  }
  // The two leading backslashes are dropped: \\server\share becomes \\?\UNC\server\share.
  if (fullPath.starts_with(u"\\\\")) return u"\\\\?\\UNC\\" + std::u16string(fullPath.substr(2));
  return u"\\\\?\\" + std::u16string(fullPath);
}

}  // namespace tolvar
