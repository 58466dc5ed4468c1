// Command-line parsing and the usage text.
#include "cli/options.h"

#include "platform/message.h"

namespace tolvar {

#ifndef TOLVAR_VERSION
#error "TOLVAR_VERSION must be defined by the build"
#endif

// Turns an argument list into an Action with its Options, and prints the usage, help and version
// texts. ParseCommandLine scans the list for --exit-code and for help first, then walks it from
// left to right and hands ParseArgument whatever it does not take itself. The scans and the walk
// share IsOutputOption, so the FILE after an -o is not mistaken for an option. The action starts
// as kUsage, so a return that has not set it reports a bad command line.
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

void PrintHelp(Host& host) {
  PrintUsage(host);
  PrintMessage(host,
               "  -o FILE: write the new object to FILE, leaving the input as it is (with -d)\n");
  PrintMessage(host, "  --exit-code: exit 0 if all went well, 1 if a file failed,\n");
  PrintMessage(host,
               "               2 if the command line was bad or a file_spec matched nothing\n");
  PrintMessage(host, "  @FILE: read more arguments from FILE\n");
  PrintMessage(host, "  --help: display this text\n");
  PrintMessage(host, "  --version: display the version\n");
}

void PrintVersion(Host& host) { PrintMessage(host, "tolvar %s\n", TOLVAR_VERSION); }

bool IsOutputOption(const std::string& argument) {
  return argument.size() == 2 && (argument[0] == '-' || argument[0] == '/') &&
         (argument[1] == 'o' || argument[1] == 'O');
}

namespace {

// Whether an argument that is not the FILE of an -o satisfies wanted.
template <typename Predicate>
bool AnyArgumentOfItsOwn(const std::vector<std::string>& arguments, Predicate wanted) {
  // An -o uses up its next argument here just as in the parsing loop, and the two must agree. In
  // "-o --help -d a.obj" the word --help is skipped as a FILE, so no help is asked for. An -o at
  // the end merely ends the loop.
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (IsOutputOption(arguments[i])) {
      ++i;
    } else if (wanted(arguments[i])) {
      return true;
    }
  }
  return false;
}

bool IsHelp(const std::string& argument) { return argument == "--help" || argument == "-h"; }

bool IsExitCode(const std::string& argument) { return argument == "--exit-code"; }

}  // namespace

bool AsksForExitCode(const std::vector<std::string>& arguments) {
  return AnyArgumentOfItsOwn(arguments, IsExitCode);
}

CommandLine ParseCommandLine(const std::vector<std::string>& arguments, bool slashStartsPath) {
  CommandLine line;
  Options& options = line.options;
  // Set before the first return, so that a rejected line carries it too.
  options.exitCode = AsksForExitCode(arguments);
  if (AnyArgumentOfItsOwn(arguments, IsHelp)) {
    line.action = Action::kHelp;
    return line;
  }
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--version") {
      line.action = Action::kVersion;
      return line;
    }
    // Already counted by the scan, and skipped here because ParseArgument would reject it as
    // longer than two characters.
    if (IsExitCode(argument)) continue;
    if (IsOutputOption(argument)) {
      if (options.outputFile || i + 1 == arguments.size()) return line;
      options.outputFile = arguments[++i];
      continue;
    }
    // Options filled in before a rejection stay set, but the action is still kUsage.
    if (!ParseArgument(argument, slashStartsPath, &options)) return line;
  }
  // Tested after the loop because -d may come before or after -o.
  if (options.outputFile && !options.removeDebugS) return line;
  if (!options.fileSpecs.empty()) line.action = Action::kRun;
  return line;
}

}  // namespace tolvar
