// The splitting of a one-string command line, as a table of lines and the arguments they give.
#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvar {
namespace {

struct SplitCase {
  const char* line;
  std::vector<std::string> arguments;
};

const SplitCase kSplitCases[] = {
    {"", {}},
    {"   \t ", {}},
    {"tolvar", {"tolvar"}},
    {"tolvar -d foo.obj", {"tolvar", "-d", "foo.obj"}},
    {"  tolvar \t -q\t\tfoo.obj  ", {"tolvar", "-q", "foo.obj"}},
    // Commas separate like blanks, but one where an argument would start gives an empty one.
    {"tolvar -d,foo.obj", {"tolvar", "-d", "foo.obj"}},
    {"tolvar -d,,foo.obj", {"tolvar", "-d", "", "foo.obj"}},
    {"tolvar -d , foo.obj", {"tolvar", "-d", "", "foo.obj"}},
    {"tolvar ,foo.obj", {"tolvar", "", "foo.obj"}},
    {"tolvar foo.obj,", {"tolvar", "foo.obj"}},
    {"tolvar foo.obj,,", {"tolvar", "foo.obj", ""}},
    {",", {""}},
    // A leading double quote makes blanks, tabs and commas ordinary up to the next one.
    {"\"C:\\Program Files\\tolvar.exe\" -d", {"C:\\Program Files\\tolvar.exe", "-d"}},
    {"tolvar \"a b,c\td\"", {"tolvar", "a b,c\td"}},
    {"tolvar \"\"", {"tolvar", ""}},
    {"tolvar \"\" x", {"tolvar", "", "x"}},
    {"tolvar \"a b\"c d", {"tolvar", "a bc", "d"}},
    {"tolvar \"a b\",c", {"tolvar", "a b", "c"}},
    {"tolvar \"open to the end", {"tolvar", "open to the end"}},
    // A double quote that is not an argument's first character is an ordinary one.
    {"tolvar a\"b c\"", {"tolvar", "a\"b", "c\""}},
    {"tolvar \"a\"\"b c\"", {"tolvar", "a\"b", "c\""}},
    // Backslash before a double quote: a literal quote, which opens nothing and closes nothing.
    {"tolvar \\\"a b", {"tolvar", "\"a", "b"}},
    {"tolvar \"say \\\"hi\\\" now\"", {"tolvar", "say \"hi\" now"}},
    {"tolvar a\\\"", {"tolvar", "a\""}},
    // Other backslashes stay as they are, also doubled and at the end.
    {"tolvar dir\\sub\\*.obj", {"tolvar", "dir\\sub\\*.obj"}},
    {"tolvar a\\\\b\\", {"tolvar", "a\\\\b\\"}},
    {"tolvar /q FOO.OBJ", {"tolvar", "/q", "FOO.OBJ"}},
};

TEST(SplitCommandLine, Table) {
  for (const SplitCase& c : kSplitCases) {
    EXPECT_EQ(SplitCommandLine(c.line), c.arguments) << "line: [" << c.line << "]";
  }
}

}  // namespace
}  // namespace tolvar
