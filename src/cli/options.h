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
  std::optional<std::string> fileSpec;  // the one file name or pattern, exactly as given
};

// Takes one argument: an option (-x or /x, x one of d q n r l in either case) or file_spec.
// Returns false for anything else, and for a second file_spec.
bool ParseArgument(const std::string& argument, Options* options);

// Prints the usage text, whatever -q says.
void PrintUsage(Host& host);

// Parses the arguments after the program's path. Returns the options, or nothing when the
// usage text must be printed instead (no argument, a rejected one, or no file_spec).
// Arguments after the first rejected one are not looked at.
std::optional<Options> ParseCommandLine(const std::vector<std::string>& arguments);

}  // namespace tolvar

#endif  // TOLVAR_CLI_OPTIONS_H_
