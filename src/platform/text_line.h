// Fixed-width formatting of listing lines without a general printf, and the batch that hands
// whole lines to the host's standard output.
//
// The Append functions produce exactly what the printf conversions in their comments produce
// (as PrintMessage formats them): a width right-aligns in that many columns with blanks, Align::
// kLeft aligns left instead, a value wider than its width is written whole, and nothing is ever
// zero-filled. A listing builds each line from these pieces; TextLines collects many whole lines
// and passes them to Host::WriteOutput together, never cutting one.
#ifndef TOLVAR_PLATFORM_TEXT_LINE_H_
#define TOLVAR_PLATFORM_TEXT_LINE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace tolvar {

enum class Align { kRight, kLeft };

namespace text {

// %u, %5u, %-5u
void AppendUnsigned(std::string* out, std::uint32_t value, int width = 0,
                    Align align = Align::kRight);
// %d, %5d, %-5d
void AppendSigned(std::string* out, std::int32_t value, int width = 0, Align align = Align::kRight);
// %X, %8X, %-8X: upper-case hexadecimal without prefix
void AppendHex(std::string* out, std::uint32_t value, int width = 0, Align align = Align::kRight);
// %.Ps, %W.Ps, %-W.Ps with precision P: the characters of text up to the first NUL, at most
// precision of them; nothing beyond them is read, so text need not be terminated.
void AppendField(std::string* out, const char* text, std::size_t precision, int width = 0,
                 Align align = Align::kRight);
// %s, %Ws, %-Ws of a text of known length (%.*s with that length).
void AppendText(std::string* out, std::string_view text, int width = 0,
                Align align = Align::kRight);

}  // namespace text

// Collects whole lines and hands them to the host's standard output in batches of about
// batchSize bytes, each batch a run of whole lines. Lines are built with the chained calls and
// completed with EndLine(); the batch goes out when it is full, on Flush() and when the object
// is destroyed (with a line left unended, as the last piece), so output printed afterwards by
// other means follows everything collected here.
class TextLines {
 public:
  static constexpr std::size_t kDefaultBatchSize = 256 * 1024;

  explicit TextLines(Host& host, std::size_t batchSize = kDefaultBatchSize);
  ~TextLines();
  TextLines(const TextLines&) = delete;
  TextLines& operator=(const TextLines&) = delete;

  TextLines& Literal(std::string_view text) {
    buffer_.append(text);
    return *this;
  }
  TextLines& Unsigned(std::uint32_t value, int width = 0, Align align = Align::kRight) {
    text::AppendUnsigned(&buffer_, value, width, align);
    return *this;
  }
  TextLines& Signed(std::int32_t value, int width = 0, Align align = Align::kRight) {
    text::AppendSigned(&buffer_, value, width, align);
    return *this;
  }
  TextLines& Hex(std::uint32_t value, int width = 0, Align align = Align::kRight) {
    text::AppendHex(&buffer_, value, width, align);
    return *this;
  }
  TextLines& Field(const char* text, std::size_t precision, int width = 0,
                   Align align = Align::kRight) {
    text::AppendField(&buffer_, text, precision, width, align);
    return *this;
  }
  TextLines& Text(std::string_view text, int width = 0, Align align = Align::kRight) {
    text::AppendText(&buffer_, text, width, align);
    return *this;
  }

  // The line built since the last EndLine() is whole; a full batch goes to the host now.
  void EndLine() {
    lineStart_ = buffer_.size();
    if (lineStart_ >= batchSize_) Flush();
  }
  // Hands every whole line collected to the host. A line begun and not yet ended stays.
  void Flush();

 private:
  Host& host_;
  std::size_t batchSize_;
  std::string buffer_;
  std::size_t lineStart_ = 0;  // where the line being built begins
};

}  // namespace tolvar

#endif  // TOLVAR_PLATFORM_TEXT_LINE_H_
