// Response files: an argument "@FILE" stands for the arguments written in FILE, so that a build
// can hand over more names than a command line holds.
#ifndef TOLVAR_CLI_RESPONSE_FILES_H_
#define TOLVAR_CLI_RESPONSE_FILES_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"
#include "platform/status.h"

namespace tolvar {

// The file named on the command line is at depth 1; one that a file at this depth names is
// too deep.
inline constexpr unsigned kTooDeepResponseFile = 9;

// The arguments that the bytes of a response file hold. A UTF-8 byte order mark at the start is
// skipped; behind the UTF-16 LE byte order mark the bytes are UTF-16 LE units, taken as UTF-8
// (an odd last byte is dropped). Arguments are separated by blanks, tabs, LF and CR (so CR LF
// too). A double quote opens a stretch, up to the next double quote or the end, in which
// separators are ordinary characters; the quotes are dropped, and a stretch makes an argument
// even when it holds nothing (`""`). A backslash right before a double quote gives that double
// quote as an ordinary character, inside a stretch and outside; every other backslash is an
// ordinary character.
std::vector<std::string> SplitResponseFile(std::span<const std::uint8_t> bytes);

// Why the arguments could not be read whole.
struct ResponseFileFailure {
  enum class Kind {
    kNone,
    kUnreadable,  // the file `name` could not be read: `status` says why
    kTooDeep,     // the file `name` stands at kTooDeepResponseFile
  };
  Kind kind = Kind::kNone;
  std::string name;
  Status status;
};

struct ExpandedArguments {
  // Every argument with each "@FILE" replaced, in its place, by the arguments of FILE (names in
  // it relative to the current directory, as on the command line). After a failure: what was
  // read up to it, then the arguments still waiting behind it (their "@FILE"s left unread), so
  // that the rest of the line can still be looked at.
  std::vector<std::string> arguments;
  ResponseFileFailure failure;
};

// Reads the response files that arguments name, and the ones they name, through the host; no
// argument that starts with '@' means no call of the host at all. Stops at the first file that
// cannot be read or stands too deep (which is then not opened).
ExpandedArguments ExpandResponseFiles(Host& host, std::vector<std::string> arguments);

}  // namespace tolvar

#endif  // TOLVAR_CLI_RESPONSE_FILES_H_
