// The option set of one run and the command-line parsing that fills it.
#ifndef TOLVAR_CLI_OPTIONS_H_
#define TOLVAR_CLI_OPTIONS_H_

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
};

// Takes one argument: an option (-x or /x, x one of d q n r l in either case) or a file_spec.
// Returns false for any other argument that starts with '-' or '/'. Where slashStartsPath is
// set (POSIX, where an absolute path starts with '/'), an argument longer than two characters
// that starts with '/' is a file_spec, not an option.
bool ParseArgument(const std::string& argument, bool slashStartsPath, Options* options);

// Prints the usage text, whatever -q says.
void PrintUsage(Host& host);

// Prints "tolvar VERSION".
void PrintVersion(Host& host);

// What a command line asks for.
enum class Action {
  kRun,      // options holds at least one file_spec
  kUsage,    // the usage text, status 1
  kVersion,  // "tolvar VERSION", status 0
};

struct CommandLine {
  Action action = Action::kUsage;
  Options options;
};

// Parses the arguments after the program's path, one by one in order. The usage text is asked
// for by no argument, by "--help" or "-h", by a rejected argument, or by options without a
// file_spec; "--version" asks for the version. The first argument that decides stops the
// parse: the arguments after it are not looked at.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments, bool slashStartsPath);

}  // namespace tolvar

#endif  // TOLVAR_CLI_OPTIONS_H_
