// Fixed-width formatting of listing lines without a general printf, and the batch that hands
// whole lines to the host's standard output.
//
// The Format functions produce exactly what the printf conversions in their comments produce
// (as PrintMessage formats them): a width right-aligns in that many columns with blanks, Align::
// kLeft aligns left instead, a value wider than its width is written whole, and nothing is ever
// zero-filled. A listing builds each line from these pieces; TextLines collects many whole lines
// and passes them to Host::WriteOutput together, never cutting one.
#ifndef TOLVAR_PLATFORM_TEXT_LINE_H_
#define TOLVAR_PLATFORM_TEXT_LINE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace tolvar {

enum class Align { kRight, kLeft };

namespace text {

// The room a number's field needs at least: ten decimal digits and a sign fit, and so does a
// copy of fixed size that the formatter uses for short fields.
inline constexpr std::size_t kNumberRoom = 16;

// Each Format function writes its conversion at out, which has room for at least
// max(width, kNumberRoom) characters (max(width, precision) for FormatField, max(width, its
// length) for FormatText), and returns the number of characters written. Beyond what it returns
// a number's conversion may leave blanks in that room.

// %u, %5u, %-5u
std::size_t FormatUnsigned(char* out, std::uint32_t value, int width, Align align);
// %d, %5d, %-5d
std::size_t FormatSigned(char* out, std::int32_t value, int width, Align align);
// %X, %8X, %-8X: upper-case hexadecimal without prefix
std::size_t FormatHex(char* out, std::uint32_t value, int width, Align align);
// %.Ps, %W.Ps, %-W.Ps with precision P: the characters of text up to the first NUL, at most
// precision of them; nothing beyond them is read, so text need not be terminated.
std::size_t FormatField(char* out, const char* text, std::size_t precision, int width, Align align);
// %s, %Ws, %-Ws of a text of known length (%.*s with that length).
std::size_t FormatText(char* out, std::string_view text, int width, Align align);

}  // namespace text

// Collects whole lines and hands them to the host's standard output in batches of about
// batchSize bytes, each batch a run of whole lines. Lines are built with the chained calls and
// completed with EndLine(); the batch goes out when it is full, on Flush() and when the object
// is destroyed (with a line left unended, as the last piece), so output printed afterwards by
// other means follows everything collected here.
class TextLines {
 public:
  static constexpr std::size_t kDefaultBatchSize = 64 * 1024;

  explicit TextLines(Host& host, std::size_t batchSize = kDefaultBatchSize);
  ~TextLines();
  TextLines(const TextLines&) = delete;
  TextLines& operator=(const TextLines&) = delete;

  TextLines& Literal(std::string_view text) {
    if (!text.empty()) std::memcpy(Room(text.size()), text.data(), text.size());
    size_ += text.size();
    return *this;
  }
  TextLines& Unsigned(std::uint32_t value, int width = 0, Align align = Align::kRight) {
    size_ += text::FormatUnsigned(Room(NumberRoom(width)), value, width, align);
    return *this;
  }
  TextLines& Signed(std::int32_t value, int width = 0, Align align = Align::kRight) {
    size_ += text::FormatSigned(Room(NumberRoom(width)), value, width, align);
    return *this;
  }
  TextLines& Hex(std::uint32_t value, int width = 0, Align align = Align::kRight) {
    size_ += text::FormatHex(Room(NumberRoom(width)), value, width, align);
    return *this;
  }
  TextLines& Field(const char* text, std::size_t precision, int width = 0,
                   Align align = Align::kRight) {
    size_ +=
        text::FormatField(Room(std::max(precision, Columns(width))), text, precision, width, align);
    return *this;
  }
  TextLines& Text(std::string_view text, int width = 0, Align align = Align::kRight) {
    size_ += text::FormatText(Room(std::max(text.size(), Columns(width))), text, width, align);
    return *this;
  }

  // The line built since the last EndLine() is whole; a full batch goes to the host now.
  void EndLine() {
    lineStart_ = size_;
    if (lineStart_ >= batchSize_) Flush();
  }
  // Hands every whole line collected to the host. A line begun and not yet ended stays.
  void Flush();

 private:
  static std::size_t Columns(int width) { return width > 0 ? static_cast<std::size_t>(width) : 0; }
  static std::size_t NumberRoom(int width) { return std::max(text::kNumberRoom, Columns(width)); }
  // Where count more characters can be written.
  char* Room(std::size_t count) {
    if (capacity_ - size_ < count) Grow(count);
    return buffer_.get() + size_;
  }
  void Grow(std::size_t count);

  Host& host_;
  std::size_t batchSize_;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
  std::size_t lineStart_ = 0;  // where the line being built begins
};

}  // namespace tolvar

#endif  // TOLVAR_PLATFORM_TEXT_LINE_H_
