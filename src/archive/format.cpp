// The ASCII fields of a member header.
#include "archive/format.h"

namespace tolvar::archive {
namespace {

bool IsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// The number of leading digits of field, when everything behind them is blank; nullopt otherwise.
std::optional<std::size_t> DigitsBeforeBlanks(std::span<const std::uint8_t> field) {
  std::size_t digits = 0;
  while (digits < field.size() && IsDigit(field[digits])) ++digits;
  for (std::size_t at = digits; at < field.size(); ++at) {
    if (field[at] != ' ') return std::nullopt;
  }
  return digits;
}

}  // namespace

std::optional<std::uint64_t> ParseDecimalField(std::span<const std::uint8_t> field) {
  const std::optional<std::size_t> digits = DigitsBeforeBlanks(field);
  if (!digits || *digits == 0) return std::nullopt;
  // The widest field has 16 bytes; 16 decimal digits fit 64 bits.
  std::uint64_t value = 0;
  for (std::size_t at = 0; at < *digits; ++at) value = value * 10 + (field[at] - '0');
  return value;
}

bool IsDecimalOrBlankField(std::span<const std::uint8_t> field) {
  return DigitsBeforeBlanks(field).has_value();
}

void FormatSizeField(std::uint64_t value, std::uint8_t* field) {
  std::uint8_t digits[kSizeSize];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<std::uint8_t>('0' + value % 10);
    value /= 10;
  } while (value != 0 && count < kSizeSize);
  for (std::size_t at = 0; at < kSizeSize; ++at) {
    field[at] = at < count ? digits[count - 1 - at] : std::uint8_t{' '};
  }
}

}  // namespace tolvar::archive
