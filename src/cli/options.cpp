// Command-line parsing and the usage text.
#include "cli/options.h"

#include "platform/message.h"

namespace tolvar {

#ifndef TOLVAR_VERSION
#error "TOLVAR_VERSION must be defined by the build"
#endif

bool ParseArgument(const std::string& argument, bool slashStartsPath, Options* options) {
  const bool isPath = slashStartsPath && argument.size() > 2 && argument[0] == '/';
  if (!argument.empty() && (argument[0] == '-' || argument[0] == '/') && !isPath) {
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
  options->fileSpecs.push_back(argument);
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

void PrintVersion(Host& host) { PrintMessage(host, "tolvar %s\n", TOLVAR_VERSION); }

CommandLine ParseCommandLine(const std::vector<std::string>& arguments, bool slashStartsPath) {
  CommandLine line;
  for (const std::string& argument : arguments) {
    if (argument == "--version") {
      line.action = Action::kVersion;
      return line;
    }
    if (argument == "--help" || argument == "-h") return line;
    if (!ParseArgument(argument, slashStartsPath, &line.options)) return line;
  }
  if (!line.options.fileSpecs.empty()) line.action = Action::kRun;
  return line;
}

}  // namespace tolvar
