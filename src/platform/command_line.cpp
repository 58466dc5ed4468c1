// SplitCommandLine: one command-line string cut into arguments, with no system call.
#include "platform/command_line.h"

namespace tolvar {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> arguments;
  std::size_t at = 0;
  for (;;) {
    while (at < line.size() && IsBlank(line[at])) ++at;
    if (at == line.size()) break;
    std::string argument;
    bool quoted = line[at] == '"';
    if (quoted) ++at;
    while (at < line.size()) {
      const char c = line[at];
      if (c == '\\' && at + 1 < line.size() && line[at + 1] == '"') {
        argument += '"';
        at += 2;
        continue;
      }
      if (quoted && c == '"') {
        quoted = false;
        ++at;
        continue;
      }
      if (!quoted && (IsBlank(c) || c == ',')) break;
      argument += c;
      ++at;
    }
    arguments.push_back(std::move(argument));
    // The comma that ended this argument is used up; a second one starts an empty argument.
    if (at < line.size() && line[at] == ',') ++at;
  }
  return arguments;
}

}  // namespace tolvar
