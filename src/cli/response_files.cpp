// Response files: their bytes split into arguments, and "@FILE" arguments replaced by them, read
// through the host one file at a time with an explicit stack, so that neither many names nor
// nesting costs more than the arguments themselves.
#include "cli/response_files.h"

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <limits>
#include <string_view>
#include <utility>

#include "platform/wide_names.h"

namespace tolvar {
namespace {

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::vector<std::string> SplitText(std::string_view text) {
  std::vector<std::string> arguments;
  const std::size_t end = text.size();
  std::size_t at = 0;
  for (;;) {
    while (at < end && IsSeparator(text[at])) ++at;
    if (at == end) break;
    std::string argument;
    bool quoted = false;
    for (; at < end; ++at) {
      const char c = text[at];
      if (c == '\\' && at + 1 < end && text[at + 1] == '"') {
        argument += '"';
        ++at;
      } else if (c == '"') {
        quoted = !quoted;
      } else if (!quoted && IsSeparator(c)) {
        break;
      } else {
        argument += c;
      }
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

// Reads the file name whole into *bytes, allocating no more than the size the host gives it;
// the host's failure when it cannot be opened, sized, had in memory or read. The file's host
// calls all stand here.
Status ReadWholeFile(Host& host, const std::string& name, std::vector<std::uint8_t>* bytes) {
  const Result<FileHandle> file = host.Open(name, OpenMode::kReadOnly);
  if (!file.ok()) return file.status();
  Status status;
  const Result<std::uint64_t> size = host.FileSize(*file);
  if (!size.ok()) {
    status = size.status();
  } else if (*size > std::numeric_limits<std::size_t>::max()) {
    status = Status::Error(ErrorCode::kNotEnoughMemory);
  } else {
    status = host.Allocate(static_cast<std::size_t>(*size), bytes);
  }
  if (status.ok() && !bytes->empty()) {
    const Result<std::size_t> read = host.Read(*file, bytes->data(), bytes->size());
    if (read.ok()) {
      bytes->resize(*read);
    } else {
      status = read.status();
    }
  }
  host.Close(*file);
  return status;
}

bool NamesResponseFile(const std::string& argument) {
  return !argument.empty() && argument[0] == '@';
}

}  // namespace

std::vector<std::string> SplitResponseFile(std::span<const std::uint8_t> bytes) {
  const auto startsWith = [&bytes](std::initializer_list<std::uint8_t> mark) {
    return bytes.size() >= mark.size() && std::equal(mark.begin(), mark.end(), bytes.begin());
  };
  if (startsWith({0xFF, 0xFE})) {
    std::u16string units;
    units.reserve((bytes.size() - 2) / 2);
    for (std::size_t at = 2; at + 1 < bytes.size(); at += 2) {
      units.push_back(static_cast<char16_t>(bytes[at] | bytes[at + 1] << 8));
    }
    return SplitText(Utf16ToUtf8(units));
  }
  if (startsWith({0xEF, 0xBB, 0xBF})) bytes = bytes.subspan(3);
  return SplitText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

ExpandedArguments ExpandResponseFiles(Host& host, std::vector<std::string> arguments) {
  ExpandedArguments expanded;
  if (std::none_of(arguments.begin(), arguments.end(), NamesResponseFile)) {
    expanded.arguments = std::move(arguments);
    return expanded;
  }
  // The command line at depth 0, and above it each response file being read.
  struct Frame {
    std::vector<std::string> arguments;
    std::size_t next = 0;
    unsigned depth = 0;
  };
  std::vector<Frame> frames;
  frames.push_back({std::move(arguments), 0, 0});
  ResponseFileFailure& failure = expanded.failure;
  while (!frames.empty() && failure.kind == ResponseFileFailure::Kind::kNone) {
    Frame& frame = frames.back();
    if (frame.next == frame.arguments.size()) {
      frames.pop_back();
      continue;
    }
    std::string& argument = frame.arguments[frame.next++];
    if (!NamesResponseFile(argument)) {
      expanded.arguments.push_back(std::move(argument));
      continue;
    }
    const unsigned depth = frame.depth + 1;
    std::string name = argument.substr(1);
    if (depth >= kTooDeepResponseFile) {
      failure = {ResponseFileFailure::Kind::kTooDeep, std::move(name), Status()};
      break;
    }
    std::vector<std::uint8_t> bytes;
    const Status read = ReadWholeFile(host, name, &bytes);
    if (!read.ok()) {
      failure = {ResponseFileFailure::Kind::kUnreadable, std::move(name), read};
      break;
    }
    frames.push_back({SplitResponseFile(bytes), 0, depth});
  }
  for (auto frame = frames.rbegin(); frame != frames.rend(); ++frame) {
    for (std::size_t k = frame->next; k < frame->arguments.size(); ++k) {
      expanded.arguments.push_back(std::move(frame->arguments[k]));
    }
  }
  return expanded;
}

}  // namespace tolvar
