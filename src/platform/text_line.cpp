// Fixed-width number and text formatting for listing lines, and the line batch.
#include "platform/text_line.h"

#include <algorithm>
#include <bit>
#include <cstddef>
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

// The number of decimal digits of value.
std::size_t DecimalDigits(std::uint32_t value) {
  std::size_t digits = 1;
  if (value >= 100000000) {
    digits += 8;
    value /= 100000000;
  }
  if (value >= 10000) {
    digits += 4;
    value /= 10000;
  }
  if (value >= 100) {
    digits += 2;
    value /= 100;
  }
  if (value >= 10) ++digits;
  return digits;
}

std::size_t HexDigits(std::uint32_t value) {
  return (32 - static_cast<std::size_t>(std::countl_zero(value | 1)) + 3) / 4;
}

// Writes the decimal digits of value so that they end at end.
void Decimal(char* end, std::uint32_t value) {
  while (value >= 100) {
    const std::uint32_t pair = value % 100;
    value /= 100;
    end -= 2;
    std::memcpy(end, kDigitPairs + 2 * pair, 2);
  }
  if (value >= 10) {
    std::memcpy(end - 2, kDigitPairs + 2 * value, 2);
  } else {
    end[-1] = static_cast<char>('0' + value);
  }
}

void Hexadecimal(char* end, std::uint32_t value) {
  do {
    *--end = kHexDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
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

// A field of up to this many characters is written in place: blanks over the whole of it in one
// store of fixed size, then the characters of the number (written backwards from their end by
// write) where the alignment puts them. A wider field is built aside and padded.
constexpr std::size_t kShortField = 16;

template <typename Write>
std::size_t NumberField(char* out, std::size_t length, int width, Align align, Write write) {
  const std::size_t columns = width > 0 ? static_cast<std::size_t>(width) : 0;
  const std::size_t size = columns > length ? columns : length;
  if (size > kShortField) {
    char aside[kShortField];
    write(aside + length);
    return Padded(out, aside, length, width, align);
  }
  std::memset(out, ' ', kShortField);
  write(align == Align::kRight ? out + size : out + length);
  return size;
}

}  // namespace

std::size_t FormatUnsigned(char* out, std::uint32_t value, int width, Align align) {
  return NumberField(out, DecimalDigits(value), width, align,
                     [value](char* end) { Decimal(end, value); });
}

std::size_t FormatSigned(char* out, std::int32_t value, int width, Align align) {
  // The magnitude in unsigned arithmetic, so that the most negative value has one too.
  const bool negative = value < 0;
  const std::uint32_t magnitude =
      negative ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
  const std::size_t digits = DecimalDigits(magnitude);
  return NumberField(out, digits + (negative ? 1 : 0), width, align,
                     [magnitude, digits, negative](char* end) {
                       Decimal(end, magnitude);
                       if (negative) end[-1 - static_cast<std::ptrdiff_t>(digits)] = '-';
                     });
}

std::size_t FormatHex(char* out, std::uint32_t value, int width, Align align) {
  return NumberField(out, HexDigits(value), width, align,
                     [value](char* end) { Hexadecimal(end, value); });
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
