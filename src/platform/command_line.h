// Splitting a command line that the host hands over as one string into arguments.
#ifndef TOLVAR_PLATFORM_COMMAND_LINE_H_
#define TOLVAR_PLATFORM_COMMAND_LINE_H_

#include <string>
#include <string_view>
#include <vector>

namespace tolvar {

// Splits line into its arguments. Arguments end at a blank, a tab or a comma. Blanks and tabs
// between arguments are skipped, but a comma is not: a comma where an argument would start
// gives an empty argument. A double quote as an argument's first character opens a stretch,
// up to the next double quote, in which blanks, tabs and commas are ordinary characters; both
// quotes are dropped and the argument goes on behind the closing one. A backslash right before
// a double quote gives a literal double quote, inside a stretch and outside; every other
// backslash, and a double quote elsewhere, is an ordinary character.
std::vector<std::string> SplitCommandLine(std::string_view line);

}  // namespace tolvar

#endif  // TOLVAR_PLATFORM_COMMAND_LINE_H_
