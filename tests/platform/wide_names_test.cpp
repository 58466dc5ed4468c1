// The conversions between the UTF-8 names inside and the UTF-16 names of the wide system
// interfaces, and the long-path form of full paths.
#include "platform/wide_names.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvar {
namespace {

TEST(WideNames, RoundTripsEveryKindOfName) {
  struct Case {
    const char* utf8;
    std::u16string utf16;
  };
  const Case kCases[] = {
      {"", u""},
      {"plain.obj", u"plain.obj"},
      {"caf\xC3\xA9.obj", u"caf\u00E9.obj"},
      {"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.obj",
       u"\u043F\u0440\u0438\u043C\u0435\u0440.obj"},
      {"\xCE\xB1\xCE\xB2.obj", u"\u03B1\u03B2.obj"},
      {"\xE4\xBE\x8B\xE5\xAD\x90.obj", u"\u4F8B\u5B50.obj"},
      {"\xEF\xBF\xBF", u"\uFFFF"},
      // Beyond the basic plane: one code point, two units.
      {"x\xF0\x9F\x98\x80.obj", u"x\U0001F600.obj"},
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      // Lone surrogates, which Windows file names may hold, survive as three bytes each.
      {"\xED\xA0\x80.obj", std::u16string(1, u'\xD800') + u".obj"},
      {"a\xED\xBF\xBF", u"a" + std::u16string(1, u'\xDFFF')},
      {"\xED\xB0\x80\xED\xA0\x80",
       std::u16string{static_cast<char16_t>(0xDC00), static_cast<char16_t>(0xD800)}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
    std::u16string units;
    ASSERT_TRUE(Utf8ToUtf16(c.utf8, &units));
    EXPECT_EQ(units, c.utf16);
    // Shown as it is, but a lone surrogate cannot be shown.
    if (c.utf16.find_first_of(u"\xD800\xDC00\xDFFF") == std::u16string::npos) {
      EXPECT_EQ(Utf8ToUtf16ForDisplay(c.utf8), c.utf16);
    }
  }
  EXPECT_EQ(Utf8ToUtf16ForDisplay("\xED\xA0\x80.obj \xF0\x9F\x98\x80"), u"\uFFFD.obj \U0001F600");
}

TEST(WideNames, RefusesWhatIsNotUtf8AndShowsItAsReplacements) {
  struct Case {
    const char* bytes;
    std::u16string shown;
  };
  const Case kCases[] = {
      {"caf\xE9.obj", u"caf\uFFFD.obj"},        // a code page's byte
      {"\xC3", u"\uFFFD"},                      // cut off
      {"\xE4\xBE", u"\uFFFD\uFFFD"},            // cut off after two of three
      {"\xC0\xAF", u"\uFFFD\uFFFD"},            // overlong '/'
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},  // overlong '/'
      {"\xF0\x80\x80\xAF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
      {"\xF8\x88\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\x80x", u"\uFFFDx"},  // a continuation byte alone
      {"\xC3(", u"\uFFFD("},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.bytes);
    std::u16string units;
    EXPECT_FALSE(Utf8ToUtf16(c.bytes, &units));
    EXPECT_EQ(Utf8ToUtf16ForDisplay(c.bytes), c.shown);
  }
}

TEST(WideNames, LongPathFormBeyondTheOldLimit) {
  const std::u16string fits = u"C:\\" + std::u16string(kLongestPlainPath - 3, u'a');
  const std::u16string over = fits + u"b";
  const std::u16string server = u"\\\\server\\share\\" + std::u16string(300, u'c');
  struct Case {
    std::u16string path;
    std::u16string form;
  };
  const Case kCases[] = {
      {u"C:\\x.obj", u"C:\\x.obj"},
      {u"\\\\server\\share\\x.obj", u"\\\\server\\share\\x.obj"},
      {fits, fits},
      {over, u"\\\\?\\" + over},
      {server, u"\\\\?\\UNC\\server\\share\\" + std::u16string(300, u'c')},
      {u"\\\\?\\" + over, u"\\\\?\\" + over},
      {u"\\\\?\\UNC\\s\\" + over, u"\\\\?\\UNC\\s\\" + over},
      {u"\\\\.\\" + over, u"\\\\.\\" + over},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path.size());
    EXPECT_EQ(LongPathForm(c.path), c.form);
  }
}

}  // namespace
}  // namespace tolvar
