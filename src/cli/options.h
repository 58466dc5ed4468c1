// The option set of one run and the command-line parsing that fills it.
#ifndef TOLVAR_CLI_OPTIONS_H_
#define TOLVAR_CLI_OPTIONS_H_

#include <optional>
#include <string>
#include <vector>

#include "platform/host.h"

namespace tolvar {

// Complete before any file is looked at, read-only afterwards.
struct Options {
  bool verbose = true;        // progress and listings; -q turns it off
  bool removeDebugS = false;  // -d: rewrite each object without .debug$S, through a temporary file
  bool showRelocs = false;    // -r: relocation listing
  bool showLines = false;     // -l: line-number listing
  bool noBackup = false;      // -n: delete the original instead of keeping a backup
  // The file names or patterns, exactly as given, in command-line order; each is searched and
  // processed in turn.
  std::vector<std::string> fileSpecs;
  // -o FILE (only with -d): the new object goes to FILE and the input is only read.
  std::optional<std::string> outputFile;
  // --exit-code: the status tells a build how the run went (0 every match handled as asked, 1
  // a pass failed or was refused, 2 a bad command line or a file_spec that matched nothing).
  bool exitCode = false;
};

// Takes one argument: an option (-x or /x, x one of d q n r l in either case) or a file_spec.
// Returns false for any other argument that starts with '-' or '/'. Where slashStartsPath is
// set (POSIX, where an absolute path starts with '/'), an argument longer than two characters
// that starts with '/' is a file_spec, not an option.
bool ParseArgument(const std::string& argument, bool slashStartsPath, Options* options);

// Prints the usage text, whatever -q says.
void PrintUsage(Host& host);

// Prints the usage text followed by the lines of the options that it does not name.
void PrintHelp(Host& host);

// Prints "tolvar VERSION".
void PrintVersion(Host& host);

// What a command line asks for.
enum class Action {
  kRun,      // options holds at least one file_spec
  kUsage,    // the usage text, status 1 (2 with --exit-code)
  kHelp,     // the usage text and the lines of the other options, status 0
  kVersion,  // "tolvar VERSION", status 0
};

struct CommandLine {
  Action action = Action::kUsage;
  Options options;  // exitCode is set whatever the action
};

// Whether argument is -o in one of its forms (-o, -O, /o, /O), whose next argument is FILE.
bool IsOutputOption(const std::string& argument);

// Whether "--exit-code" stands anywhere among arguments as an argument of its own (not as the
// FILE of an -o).
bool AsksForExitCode(const std::vector<std::string>& arguments);

// Parses the arguments after the program's path (response files already read). "--help" or
// "-h" anywhere (but as the FILE of an -o) asks for the help text, and "--exit-code" anywhere
// counts, whatever else the line holds. Otherwise the arguments are taken one by one in order:
// "--version" asks for the version; the usage text is asked for by no argument, by a rejected
// argument, by options without a file_spec, by -o without a next argument, by a second -o, or
// by -o without -d. The first argument that decides stops the parse: the arguments after it
// are not looked at.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments, bool slashStartsPath);

}  // namespace tolvar

#endif  // TOLVAR_CLI_OPTIONS_H_
