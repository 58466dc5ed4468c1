// Command-line parsing and the usage text.
#include "cli/options.h"

#include "platform/message.h"

namespace tolvar {

bool ParseArgument(const std::string& argument, Options* options) {
  if (!argument.empty() && (argument[0] == '-' || argument[0] == '/')) {
    if (argument.size() != 2) return false;
    switch (argument[1]) {
      case 'q':
      case 'Q':
        options->verbose = false;
        return true;
      case 'd':
      case 'D':
        options->removeDebugS = true;
        return true;
      case 'r':
      case 'R':
        options->showRelocs = true;
        return true;
      case 'l':
      case 'L':
        options->showLines = true;
        return true;
      case 'n':
      case 'N':
        options->noBackup = true;
        return true;
      default:
        return false;
    }
  }
  if (options->fileSpec) return false;
  options->fileSpec = argument;
  return true;
}

void PrintUsage(Host& host) {
  PrintMessage(host, "Tolvar v0.9\n");
  PrintMessage(host, "displays/modifies COFF object modules.\n");
  PrintMessage(host, "usage: tolvar <-d -q -n -r -l> file_spec\n");
  PrintMessage(host, "  -d: delete '.debug$S' section\n");
  PrintMessage(host, "  -q: be quiet\n");
  PrintMessage(host, "  -n: no backup of original object module\n");
  PrintMessage(host, "  -r: display relocations\n");
  PrintMessage(host, "  -l: display line numbers\n");
}

std::optional<Options> ParseCommandLine(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return std::nullopt;
  Options options;
  for (const std::string& argument : arguments) {
    if (!ParseArgument(argument, &options)) return std::nullopt;
  }
  if (!options.fileSpec) return std::nullopt;
  return options;
}

}  // namespace tolvar
