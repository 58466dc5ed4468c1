// The fixed-width formatter against vsnprintf with the same conversions, over edge values and
// random ones, and the line batch: whole lines only, in order, nothing lost or left behind.
#include "platform/text_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/forwarding_host.h"

namespace tolvar::test {
namespace {

// The attribute has the compiler check literal formats against their arguments: the format is
// parameter 1 and the values start at 2. Formats put together at run time, as most tests here do,
// escape that check.
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The measuring call uses up args, so the writing call needs a copy taken before it; reading
  // args a second time would be undefined.
  va_list again;
  va_copy(again, args);
  // With no buffer and size 0, vsnprintf writes nothing and returns the length the text would
  // have, terminator not counted.
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  // One byte more than the text, because vsnprintf ends its output with a NUL; the resize below
  // drops it again.
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

// What a Format function writes, given storage of exactly the room it is promised, so that a
// write beyond that room shows under the sanitizers (one byte where no room is promised, so
// that the function is still given storage, as a line's buffer always is).
template <typename Format>
std::string Formatted(std::size_t room, Format format) {
  std::vector<char> storage(room == 0 ? 1 : room);
  const std::size_t length = format(storage.data());
  return std::string(storage.data(), length);
}

// A width of zero or less asks for no padding and so for no room. Without the test, a negative
// width would turn into a huge size.
std::size_t Columns(int width) { return width > 0 ? static_cast<std::size_t>(width) : 0; }

std::string Unsigned(std::uint32_t value, int width = 0, Align align = Align::kRight) {
  // A width is a minimum and never cuts digits, so the storage must hold the longest number even
  // for width 1, and the whole padded column when that is wider.
  return Formatted(std::max(text::kNumberRoom, Columns(width)),
                   [&](char* out) { return text::FormatUnsigned(out, value, width, align); });
}

std::string Signed(std::int32_t value, int width = 0, Align align = Align::kRight) {
  return Formatted(std::max(text::kNumberRoom, Columns(width)),
                   [&](char* out) { return text::FormatSigned(out, value, width, align); });
}

std::string Hex(std::uint32_t value, int width = 0, Align align = Align::kRight) {
  return Formatted(std::max(text::kNumberRoom, Columns(width)),
                   [&](char* out) { return text::FormatHex(out, value, width, align); });
}

std::string Field(const char* characters, std::size_t precision, int width = 0,
                  Align align = Align::kRight) {
  // Precision is the most characters a field can contribute, so the larger of it and the width
  // bounds the output: precision 8 with width 12 needs 12 bytes, with width 1 it needs 8.
  return Formatted(std::max(precision, Columns(width)), [&](char* out) {
    return text::FormatField(out, characters, precision, width, align);
  });
}

std::string Text(std::string_view characters, int width = 0, Align align = Align::kRight) {
  return Formatted(std::max(characters.size(), Columns(width)),
                   [&](char* out) { return text::FormatText(out, characters, width, align); });
}

// The printf conversion for width and align, e.g. "%-8X" for 8, kLeft and 'X'.
std::string Conversion(int width, Align align, const char* letter) {
  std::string format = "%";
  if (align == Align::kLeft) format += '-';
  // Width 0 is left out, since printf would read a 0 in this place as the zero-padding flag and
  // not as a width.
  if (width != 0) format += std::to_string(width);
  return format + letter;
}

struct NumberCase {
  std::uint32_t value;
  int width;
  Align align;
};

std::vector<NumberCase> NumberCases() {
  // Values on both sides of the points where the text grows by a digit, in decimal (9999 and
  // 10000) and in hex (0xFFFFF and 0x100000), and around the change of sign at 0x80000000. Read as
  // signed, 0xFFFF8000 is -32768.
  const std::uint32_t kEdges[] = {
      0,          1,          9,          10,         15,         16,         99,
      100,        255,        256,        999,        1000,       4095,       4096,
      9999,       10000,      65535,      65536,      99999,      100000,     999999,
      1000000,    0xFFFFF,    0x100000,   9999999,    0xFFFFFFF,  0x10000000, 99999999,
      100000000,  999999999,  1000000000, 0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFE,
      0xFFFFFFFF, 0xFFFF8000, 0xFFFF7FFF, 0xABCDEF,   0x1A};
  // From no width to wider than any number: the longest texts are 8 characters in hex, 10 unsigned
  // and 11 signed, so 20 pads every value.
  const int kWidths[] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 11, 12, 20};
  std::vector<NumberCase> cases;
  for (std::uint32_t value : kEdges) {
    for (int width : kWidths) {
      for (Align align : {Align::kRight, Align::kLeft}) cases.push_back({value, width, align});
    }
  }
  // A fixed seed, so that a failing case comes back on the next run.
  std::mt19937 random(20261222);
  std::uniform_int_distribution<int> widths(0, 14);
  std::uniform_int_distribution<int> bits(0, 32);
  for (int i = 0; i < 20000; ++i) {
    // Random lengths as well as random values: most 32-bit values have nine or ten digits.
    const int shift = bits(random);
    // The generator's result type may be wider than 32 bits, though its values are not; the cast
    // makes the shift below work on exactly 32.
    std::uint32_t value = static_cast<std::uint32_t>(random());
    // Shifting a 32-bit value by 32 is undefined, so that draw gives 0 directly. A shift of 28
    // leaves four bits, a value from 0 to 15.
    value = shift == 32 ? 0 : value >> shift;
    cases.push_back({value, widths(random), random() % 2 == 0 ? Align::kRight : Align::kLeft});
  }
  return cases;
}

TEST(TextLine, NumbersAsVsnprintfFormatsThem) {
  for (const NumberCase& c : NumberCases()) {
    // The same bits serve both signs: 0xFFFFFFFF is checked as 4294967295 and as -1.
    const auto asSigned = static_cast<std::int32_t>(c.value);
    const std::string unsignedText = Unsigned(c.value, c.width, c.align);
    const std::string signedText = Signed(asSigned, c.width, c.align);
    const std::string hexText = Hex(c.value, c.width, c.align);
    const std::string u = Conversion(c.width, c.align, "u");
    const std::string d = Conversion(c.width, c.align, "d");
    const std::string x = Conversion(c.width, c.align, "X");
    // The assertions end the test at the first mismatch, as a broken formatter could otherwise
    // report up to 20960 cases three times over.
    ASSERT_EQ(unsignedText, Printf(u.c_str(), c.value)) << u << " of " << c.value;
    ASSERT_EQ(signedText, Printf(d.c_str(), asSigned)) << d << " of " << asSigned;
    ASSERT_EQ(hexText, Printf(x.c_str(), c.value)) << x << " of " << c.value;
  }
}

TEST(TextLine, SignedExtremesAndSectionNumbers) {
  // The minimum has no positive counterpart in 32 bits, so a formatter that simply negates its
  // value would fail on it. Its 11 characters fill width 11 exactly and get one space at 12.
  // Likewise -9999 fills width 5, while -10000 runs over it and must stay whole.
  const std::int32_t kValues[] = {std::numeric_limits<std::int32_t>::min(),
                                  std::numeric_limits<std::int32_t>::max(),
                                  -32768,
                                  32767,
                                  -2,
                                  -1,
                                  0,
                                  -10,
                                  -9999,
                                  -10000};
  for (std::int32_t value : kValues) {
    for (int width : {0, 1, 2, 5, 6, 11, 12}) {
      for (Align align : {Align::kRight, Align::kLeft}) {
        const std::string out = Signed(value, width, align);
        const std::string d = Conversion(width, align, "d");
        EXPECT_EQ(out, Printf(d.c_str(), value)) << d << " of " << value;
      }
    }
  }
}

// Text in storage of exactly its size, so that a read past it shows under the sanitizers.
std::vector<char> Storage(const std::string& bytes) {
  return std::vector<char>(bytes.begin(), bytes.end());
}

TEST(TextLine, FieldsAsVsnprintfFormatsThem) {
  struct Case {
    const char* name;
    std::string bytes;  // the stored field, terminated or not
    std::size_t precision;
  };
  // Strings with NULs inside are built with an explicit length, as a plain literal would end at
  // the first one. A field ends at its first NUL or at the precision, whichever comes first:
  // "ab\0cdefg" gives "ab", and eight NULs give nothing but padding.
  const Case kCases[] = {
      {"eight characters, no NUL", ".debug$S", 8},
      {"short name padded with NULs", std::string(".text\0\0\0", 8), 8},
      {"first byte NUL", std::string(8, '\0'), 8},
      {"NUL in the middle", std::string("ab\0cdefg", 8), 8},
      {"long name stored as slash and offset", "/1234567", 8},
      {"precision below the length", "abcdefghijk", 8},
      {"precision of one", "xyz", 1},
      {"bytes above 0x7F", "\xE4\xF6\xFC\x80\xFF\x01\x02\x7F", 8},
      {"long string", std::string(700, 'q'), 700},
      {"empty", "", 0},
  };
  for (const Case& c : kCases) {
    // This copy carries no terminator, so a formatter that looks for a NUL beyond the precision
    // reads outside the storage.
    const std::vector<char> field = Storage(c.bytes);
    // The reference reads a terminated copy, as far as the precision allows.
    std::string terminated = c.bytes;
    for (int width : {0, 1, 8, 9, 12}) {
      for (Align align : {Align::kRight, Align::kLeft}) {
        const std::string out = Field(field.data(), c.precision, width, align);
        std::string format = "%";
        if (align == Align::kLeft) format += '-';
        if (width != 0) format += std::to_string(width);
        // The star takes the precision from an argument, which must be an int; hence the cast in
        // the call below.
        format += ".*s";
        EXPECT_EQ(out, Printf(format.c_str(), static_cast<int>(c.precision), terminated.c_str()))
            << c.name << " with " << format;
      }
    }
  }
}

TEST(TextLine, TextOfKnownLength) {
  const std::string kTexts[] = {"", "a", "foo.obj", std::string(600, 'z')};
  for (const std::string& text : kTexts) {
    // Width 8 pads "foo.obj" by one space, and 700 pads the 600 characters by 100; width 3 is less
    // than either and must not shorten them.
    for (int width : {0, 3, 8, 700}) {
      for (Align align : {Align::kRight, Align::kLeft}) {
        const std::string out = Text(text, width, align);
        const std::string s = Conversion(width, align, "s");
        EXPECT_EQ(out, Printf(s.c_str(), text.c_str())) << s << " of " << text.size() << " chars";
      }
    }
  }
}

// The listing lines as their printf formats give them, for a spread of values.
TEST(TextLine, ListingLinesAsTheirFormats) {
  std::mt19937 random(7);
  const char name[8] = {'.', 'd', 'a', 't', 'a', '\0', '\0', '\0'};
  for (int i = 0; i < 2000; ++i) {
    const auto a = static_cast<std::uint32_t>(random());
    // The shift, from 0 to 31, spreads the hex lengths; unshifted values would nearly all have
    // seven or eight digits.
    const auto b = static_cast<std::uint32_t>(random()) >> (random() % 32);
    const auto c = static_cast<std::uint16_t>(random());
    // Up to 69999, so that some numbers have five digits and push the four-column field wider.
    const auto k = static_cast<std::uint32_t>(random() % 70000);
    // The full 16-bit range: -32768 takes six characters, one more than its column.
    const auto section = static_cast<std::int16_t>(random());
    const std::string out = Unsigned(k, 4) + ". " + Field(name, 8, 8, Align::kLeft) + ' ' +
                            Hex(a, 8) + ' ' + Hex(b, 8) + ' ' + Unsigned(c, 5) +
                            " section=" + Signed(section, 5) + " type=" + Hex(c) + '\n';
    // The braces give the 16-bit values the exact types that %u, %X and %d expect.
    EXPECT_EQ(out, Printf("%4u. %-8.8s %8X %8X %5u section=%5d type=%X\n", k, name, a, b,
                          unsigned{c}, int{section}, unsigned{c}));
  }
}

// Keeps each WriteOutput call apart.
TEST(TextLines, BatchesOfWholeLinesInOrder) {
  OutputRecordingHost host;
  std::string expected;
  {
    TextLines lines(host, 100);
    for (std::uint32_t i = 0; i < 1000; ++i) {
      // The product wraps modulo 2^32 and scatters the hex values: 0 for the first line, 9E3779B1
      // for the second.
      lines.Literal("line ").Unsigned(i, 5).Literal(": ").Hex(i * 2654435761u, 8);
      // Now and then a line far longer than a batch.
      if (i % 97 == 0) lines.Text(std::string(300, 'L'));
      // The caller supplies the newline; EndLine only marks the line as complete, which makes it
      // eligible for sending.
      lines.Literal("\n").EndLine();
      expected += Printf("line %5u: %8X", i, i * 2654435761u);
      if (i % 97 == 0) expected += std::string(300, 'L');
      expected += '\n';
    }
  }
  // Read after the inner scope has closed, because the last lines may leave only when the batch is
  // destroyed.
  EXPECT_EQ(host.output(), expected);
  // Shows that output went out along the way and not in one piece at the end. The text is 24300
  // bytes, so writes that keep to the bound below number at least 57.
  ASSERT_GT(host.writes().size(), 10u);
  for (const std::string& write : host.writes()) {
    ASSERT_FALSE(write.empty());
    EXPECT_EQ(write.back(), '\n') << "a batch ends inside a line";
    // A batch goes out as soon as it holds the batch size: at most one line beyond it.
    EXPECT_LT(write.size(), 100u + 330u);
  }
}

TEST(TextLines, FlushKeepsTheLineBeingBuiltAndDestructionSendsTheRest) {
  OutputRecordingHost host;
  {
    TextLines lines(host);
    lines.Literal("first\n").EndLine();
    lines.Literal("sec");
    // Only the finished line may go out here; "sec" stays behind and leaves later as part of
    // "second".
    lines.Flush();
    ASSERT_EQ(host.writes(), std::vector<std::string>{"first\n"});
    lines.Literal("ond\n").EndLine();
    lines.Flush();
    // With nothing collected, a repeated flush must not reach the host at all; an empty write
    // would show up as an extra entry.
    lines.Flush();
    ASSERT_EQ(host.writes(), (std::vector<std::string>{"first\n", "second\n"}));
    lines.Literal("third\n").EndLine();
  }
  EXPECT_EQ(host.writes(), (std::vector<std::string>{"first\n", "second\n", "third\n"}));
  EXPECT_EQ(host.output(), "first\nsecond\nthird\n");
}

TEST(TextLines, NothingWrittenWhenNothingCollected) {
  OutputRecordingHost host;
  { TextLines lines(host); }
  // Checks the calls and not the joined text, which would be empty even if an empty write had been
  // made.
  EXPECT_TRUE(host.writes().empty());
}

}  // namespace
}  // namespace tolvar::test
