// PrintMessage: the conversions the messages use, and one write per message of any length.
#include "platform/message.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/forwarding_host.h"

namespace tolvar::test {
namespace {

// Keeps every WriteOutput call apart, so that a message split over several writes shows.
// An 8-byte name field with no terminator inside it, in storage of exactly 8 bytes so that a
// read beyond it is caught by the sanitizers.
std::vector<char> NameField(const char (&text)[9]) { return std::vector<char>(text, text + 8); }

TEST(PrintMessage, Conversions) {
  const std::vector<char> debugS = NameField(".debug$S");
  const std::vector<char> longName = NameField("abcdefgh");
  const char padded[8] = {'.', 't', 'e', 'x', 't', '\0', '\0', '\0'};

  struct Case {
    const char* name;
    void (*print)(Host&, const char* field, const char* other);
    std::string expected;
  };
  // Each lambda gets the unterminated field and the NUL-padded one; most ignore them.
  const Case kCases[] = {
      {"%.8s on an unterminated field",
       [](Host& h, const char* f, const char*) { PrintMessage(h, "[%.8s]", f); }, "[.debug$S]"},
      {"%-8.8s on an unterminated field",
       [](Host& h, const char* f, const char*) { PrintMessage(h, "[%-8.8s]", f); }, "[.debug$S]"},
      {"%-8.8s on a NUL-padded field",
       [](Host& h, const char*, const char* p) { PrintMessage(h, "[%-8.8s]", p); }, "[.text   ]"},
      {"%-8.8s cuts a longer text",
       [](Host& h, const char*, const char*) { PrintMessage(h, "[%-8.8s]", "abcdefghijk"); },
       "[abcdefgh]"},
      {"%8.8s right-aligns",
       [](Host& h, const char*, const char*) { PrintMessage(h, "[%8.8s]", "abc"); }, "[     abc]"},
      {"%s whole",
       [](Host& h, const char*, const char*) { PrintMessage(h, "File %s\n", "foo.obj"); },
       "File foo.obj\n"},
      {"%s empty", [](Host& h, const char*, const char*) { PrintMessage(h, "'%s'", ""); }, "''"},
      {"%u zero", [](Host& h, const char*, const char*) { PrintMessage(h, "%u", 0u); }, "0"},
      {"%u largest",
       [](Host& h, const char*, const char*) { PrintMessage(h, "%u", std::uint32_t{0xFFFFFFFF}); },
       "4294967295"},
      {"%5d negative", [](Host& h, const char*, const char*) { PrintMessage(h, "[%5d]", -1); },
       "[   -1]"},
      {"%5d positive", [](Host& h, const char*, const char*) { PrintMessage(h, "[%5d]", 7); },
       "[    7]"},
      {"%5d wider than the width",
       [](Host& h, const char*, const char*) { PrintMessage(h, "[%5d]", -32768); }, "[-32768]"},
      {"%5d most negative",
       [](Host& h, const char*, const char*) { PrintMessage(h, "[%5d]", INT32_MIN); },
       "[-2147483648]"},
      {"%8X blank-filled",
       [](Host& h, const char*, const char*) { PrintMessage(h, "[%8X]", 0x14Cu); }, "[     14C]"},
      {"%8X full width",
       [](Host& h, const char*, const char*) { PrintMessage(h, "[%8X]", 0xDEADBEEFu); },
       "[DEADBEEF]"},
      {"%4X wider than the width",
       [](Host& h, const char*, const char*) { PrintMessage(h, "[%4X]", 0x12345u); }, "[12345]"},
      {"%X zero", [](Host& h, const char*, const char*) { PrintMessage(h, "[%X]", 0u); }, "[0]"},
      {"%X upper case, no prefix",
       [](Host& h, const char*, const char*) { PrintMessage(h, "[%X]", 0xabcdefu); }, "[ABCDEF]"},
      {"%6u", [](Host& h, const char*, const char*) { PrintMessage(h, "[%6u]", 42u); }, "[    42]"},
      {"%-6u", [](Host& h, const char*, const char*) { PrintMessage(h, "[%-6u]", 42u); },
       "[42    ]"},
      {"%2u wider than the width",
       [](Host& h, const char*, const char*) { PrintMessage(h, "[%2u]", 123456u); }, "[123456]"},
      {"no conversion",
       [](Host& h, const char*, const char*) { PrintMessage(h, "  -q: be quiet\n"); },
       "  -q: be quiet\n"},
      {"a message of the run loop",
       [](Host& h, const char*, const char*) {
         PrintMessage(h, "nothing found for arg '%s' [%X]\n", "*.obj", 2u);
       },
       "nothing found for arg '*.obj' [2]\n"},
      {"a listing line",
       [](Host& h, const char*, const char*) {
         PrintMessage(h, "%4u. %-8.8s %8X %8X\n", 16u, ".debug$S", 0x27Eu, 0x598u);
       },
       "  16. .debug$S      27E      598\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    OutputRecordingHost host;
    c.print(host, debugS.data(), padded);
    ASSERT_EQ(host.writes().size(), 1u);
    EXPECT_EQ(host.writes()[0], c.expected);
  }
  // The unterminated field followed directly by other bytes: only the 8 are read.
  OutputRecordingHost host;
  PrintMessage(host, "%.8s|%.8s", debugS.data(), longName.data());
  EXPECT_EQ(host.output(), ".debug$S|abcdefgh");
}

// Messages around and far beyond the 511 characters that fit the buffer are written whole, in
// one write, with the conversions behind the long text still right.
TEST(PrintMessage, LongMessageWrittenWholeInOneWrite) {
  for (std::size_t textLength : {491u, 492u, 493u, 494u, 1000u, 2000u, 70000u}) {
    SCOPED_TRACE(textLength);
    const std::string text(textLength, 'a');
    // The tail adds 19 characters, so 492 gives exactly 511 and 493 the first that does not fit.
    const std::string expected = text + " [1F] [   -1] end.\n";
    ASSERT_EQ(expected.size(), textLength + 19);
    OutputRecordingHost host;
    PrintMessage(host, "%s [%X] [%5d] %s\n", text.c_str(), 0x1Fu, -1, "end.");
    ASSERT_EQ(host.writes().size(), 1u);
    EXPECT_EQ(host.writes()[0], expected);
  }
}

}  // namespace
}  // namespace tolvar::test
