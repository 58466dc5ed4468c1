// Fixed-width number and text formatting for listing lines, and the line batch.
#include "platform/text_line.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tolvar {
namespace text {
namespace {

// Two decimal digits for every value from 0 to 99.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Writes the decimal digits of value so that they end at end; returns where they start.
char* Decimal(char* end, std::uint32_t value) {
  while (value >= 100) {
    const std::uint32_t pair = value % 100;
    value /= 100;
    end -= 2;
    std::memcpy(end, kDigitPairs + 2 * pair, 2);
  }
  if (value >= 10) {
    end -= 2;
    std::memcpy(end, kDigitPairs + 2 * value, 2);
  } else {
    *--end = static_cast<char>('0' + value);
  }
  return end;
}

char* Hexadecimal(char* end, std::uint32_t value) {
  do {
    *--end = kHexDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  return end;
}

// Writes length characters at out, filled with blanks to width on the side that align leaves
// free; returns the number written.
std::size_t Padded(char* out, const char* characters, std::size_t length, int width, Align align) {
  const std::size_t columns = width > 0 ? static_cast<std::size_t>(width) : 0;
  const std::size_t fill = columns > length ? columns - length : 0;
  char* text = align == Align::kRight ? out + fill : out;
  if (length != 0) std::memmove(text, characters, length);
  std::memset(align == Align::kRight ? out : out + length, ' ', fill);
  return length + fill;
}

}  // namespace

std::size_t FormatUnsigned(char* out, std::uint32_t value, int width, Align align) {
  char room[kNumberRoom];
  char* const end = room + sizeof room;
  const char* start = Decimal(end, value);
  return Padded(out, start, static_cast<std::size_t>(end - start), width, align);
}

std::size_t FormatSigned(char* out, std::int32_t value, int width, Align align) {
  char room[kNumberRoom];
  char* const end = room + sizeof room;
  // The magnitude in unsigned arithmetic, so that the most negative value has one too.
  const std::uint32_t magnitude =
      value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  char* start = Decimal(end, magnitude);
  if (value < 0) *--start = '-';
  return Padded(out, start, static_cast<std::size_t>(end - start), width, align);
}

std::size_t FormatHex(char* out, std::uint32_t value, int width, Align align) {
  char room[kNumberRoom];
  char* const end = room + sizeof room;
  const char* start = Hexadecimal(end, value);
  return Padded(out, start, static_cast<std::size_t>(end - start), width, align);
}

std::size_t FormatField(char* out, const char* text, std::size_t precision, int width,
                        Align align) {
  const void* nul = precision != 0 ? std::memchr(text, '\0', precision) : nullptr;
  const std::size_t length =
      nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - text) : precision;
  return Padded(out, text, length, width, align);
}

std::size_t FormatText(char* out, std::string_view text, int width, Align align) {
  return Padded(out, text.data(), text.size(), width, align);
}

namespace {

std::size_t Columns(int width) { return width > 0 ? static_cast<std::size_t>(width) : 0; }

// Appends what format writes into room characters.
template <typename Format>
void AppendFormatted(std::string* out, std::size_t room, Format format) {
  const std::size_t at = out->size();
  out->resize(at + room);
  out->resize(at + format(out->data() + at));
}

}  // namespace

void AppendUnsigned(std::string* out, std::uint32_t value, int width, Align align) {
  AppendFormatted(out, std::max(kNumberRoom, Columns(width)),
                  [&](char* at) { return FormatUnsigned(at, value, width, align); });
}

void AppendSigned(std::string* out, std::int32_t value, int width, Align align) {
  AppendFormatted(out, std::max(kNumberRoom, Columns(width)),
                  [&](char* at) { return FormatSigned(at, value, width, align); });
}

void AppendHex(std::string* out, std::uint32_t value, int width, Align align) {
  AppendFormatted(out, std::max(kNumberRoom, Columns(width)),
                  [&](char* at) { return FormatHex(at, value, width, align); });
}

void AppendField(std::string* out, const char* text, std::size_t precision, int width,
                 Align align) {
  AppendFormatted(out, std::max(precision, Columns(width)),
                  [&](char* at) { return FormatField(at, text, precision, width, align); });
}

void AppendText(std::string* out, std::string_view text, int width, Align align) {
  AppendFormatted(out, std::max(text.size(), Columns(width)),
                  [&](char* at) { return FormatText(at, text, width, align); });
}

}  // namespace text

TextLines::TextLines(Host& host, std::size_t batchSize) : host_(host), batchSize_(batchSize) {
  // A batch goes out once it has reached batchSize, so a usual line more fits without growing.
  Grow(batchSize + 512);
}

TextLines::~TextLines() {
  lineStart_ = size_;
  Flush();
}

void TextLines::Grow(std::size_t count) {
  const std::size_t capacity = std::max(capacity_ * 2, size_ + count);
  std::unique_ptr<char[]> larger(new char[capacity]);
  if (size_ != 0) std::memcpy(larger.get(), buffer_.get(), size_);
  buffer_ = std::move(larger);
  capacity_ = capacity;
}

void TextLines::Flush() {
  if (lineStart_ == 0) return;
  host_.WriteOutput(std::string_view(buffer_.get(), lineStart_));
  // The line being built moves to the front.
  std::memmove(buffer_.get(), buffer_.get() + lineStart_, size_ - lineStart_);
  size_ -= lineStart_;
  lineStart_ = 0;
}

}  // namespace tolvar
