// Command-line parsing: which arguments are options, which is file_spec, and which
// command lines get the usage text.
#include "cli/options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tolvar {
namespace {

// All fields in one line, so that a mismatch shows every flag at once.
std::string Describe(const Options& o) {
  // Two Options are compared through this text, so a field left out of it could differ without
  // failing a test. A new field of Options needs a line here.
  std::string text;
  text += o.verbose ? "verbose " : "quiet ";
  if (o.removeDebugS) text += "removeDebugS ";
  if (o.showRelocs) text += "showRelocs ";
  if (o.showLines) text += "showLines ";
  if (o.noBackup) text += "noBackup ";
  // The quotes keep an empty FILE apart from no -o at all: the first gives output='' and the
  // second gives nothing.
  if (o.outputFile) text += "output='" + *o.outputFile + "' ";
  if (o.exitCode) text += "exitCode ";
  // An empty list and a list holding one empty specification are different results: the first
  // reads no-spec, the second spec=''.
  if (o.fileSpecs.empty()) text += "no-spec";
  // The specifications are written in list order, so two lists with the same names in another
  // order do not compare equal.
  for (const std::string& spec : o.fileSpecs) text += "spec='" + spec + "' ";
  return text;
}

// The action, and for every action but a run whether --exit-code was seen.
std::string Describe(const CommandLine& line) {
  // The flag is read from the options even when the command line was refused, so ParseCommandLine
  // has to hand it back with kUsage too. The leading space lets the suffix follow the action's
  // word, as in "usage exitCode".
  const std::string exitCode = line.options.exitCode ? " exitCode" : "";
  switch (line.action) {
    case Action::kUsage:
      return "usage" + exitCode;
    case Action::kHelp:
      return "help" + exitCode;
    case Action::kVersion:
      return "version" + exitCode;
    // A run leaves the switch without using the suffix, because the description of its options
    // already holds exitCode.
    case Action::kRun:
      break;
  }
  return Describe(line.options);
}

// The host rules for an argument that starts with '/': POSIX takes a long one for a path,
// Win32 for an option.
constexpr bool kPosixRule = true;
constexpr bool kWin32Rule = false;

// One row for each option that only sets a flag. The letter must be lower case, since the test
// computes the capital from it.
struct OptionLetter {
  char letter;
  void (*apply)(Options*);  // the one effect the option has on the defaults
};

const OptionLetter kOptionLetters[] = {
    {'q', [](Options* o) { o->verbose = false; }},
    {'d', [](Options* o) { o->removeDebugS = true; }},
    {'r', [](Options* o) { o->showRelocs = true; }},
    {'l', [](Options* o) { o->showLines = true; }},
    {'n', [](Options* o) { o->noBackup = true; }},
};

// Five letters, two prefixes, two cases and two host rules make 40 combinations. A two-character
// argument such as /d is an option under both rules; the rule matters only for longer ones.
TEST(ParseArgument, EveryOptionInBothPrefixesAndCases) {
  for (const OptionLetter& option : kOptionLetters) {
    Options expected;
    option.apply(&expected);
    for (char prefix : {'-', '/'}) {
      // For 'q' the capital is 113 - 97 + 65 = 81, which is 'Q'. The arithmetic yields an int, and
      // the cast is needed because both elements of the braced list must have the same type.
      for (char letter : {option.letter, static_cast<char>(option.letter - 'a' + 'A')}) {
        // The braces make a string of these two characters. Parentheses would pick the constructor
        // taking a count and a character, and '-' with 'q' would give 45 times the letter q.
        const std::string argument{prefix, letter};
        SCOPED_TRACE(argument);
        for (bool rule : {kPosixRule, kWin32Rule}) {
          Options options;
          EXPECT_TRUE(ParseArgument(argument, rule, &options));
          EXPECT_EQ(Describe(options), Describe(expected));
          // Twice is the same as once.
          EXPECT_TRUE(ParseArgument(argument, rule, &options));
          // The same Options went through both calls, so a parser that toggled the flag would pass
          // the first comparison and fail this one.
          EXPECT_EQ(Describe(options), Describe(expected));
        }
      }
    }
  }
}

TEST(ParseArgument, RejectsEveryOtherArgumentWithAPrefix) {
  // Slash arguments appear here only with one or two characters, because longer ones depend on the
  // host rule. -h and --help are refused by ParseArgument although ParseCommandLine answers them
  // with help, so their meaning belongs to the whole command line. The byte 0xE4 is a negative
  // value where char is signed.
  const char* const kRejected[] = {
      "-",   "/",   "-x", "/x", "/?",  "-?",  "-h",    "-dq", "-qd",    "-dx",
      "--d", "-/d", "--", "//", "-d ", "- d", "-\xE4", "-1",  "--help", "-foo.obj",
  };
  for (const char* argument : kRejected) {
    SCOPED_TRACE(argument);
    for (bool rule : {kPosixRule, kWin32Rule}) {
      Options options;
      EXPECT_FALSE(ParseArgument(argument, rule, &options));
      // A refused argument must not end up as a file specification either. Only the list is
      // checked here, not the flags.
      EXPECT_TRUE(options.fileSpecs.empty());
    }
  }
}

// Longer than two characters after a '/': a path on POSIX, a rejected option on Win32.
TEST(ParseArgument, LongSlashArgumentIsAPathOnlyWherePathsStartWithSlash) {
  // Several of these begin like a valid or a refused option: /dd and /d/ like /d, //d like //, /?x
  // like /?. The third character alone turns them into paths under the POSIX rule.
  for (const char* argument :
       {"/objs/foo.obj", "/tmp/x/a.obj", "/dd", "/d/", "//d", "/-d", "/?x"}) {
    SCOPED_TRACE(argument);
    Options posix;
    ASSERT_TRUE(ParseArgument(argument, kPosixRule, &posix));
    Options expected;
    expected.fileSpecs = {argument};
    // Comparing the whole description also shows that /dd did not set removeDebugS on its way to
    // becoming a path.
    EXPECT_EQ(Describe(posix), Describe(expected));
    Options win32;
    EXPECT_FALSE(ParseArgument(argument, kWin32Rule, &win32));
    EXPECT_TRUE(win32.fileSpecs.empty());
  }
}

TEST(ParseArgument, AnythingElseIsTheFileSpecificationAsGiven) {
  // Only the first character can make an argument an option, so " -d" with its leading space and
  // "a-d" are specifications, and so is the empty string.
  const char* const kSpecs[] = {
      "foo.obj", "*.obj", "objs/*.obj", "?", "q", "d", "a-d", "a/b", " -d", "", ".hidden.obj",
  };
  for (const char* argument : kSpecs) {
    SCOPED_TRACE(argument);
    Options options;
    ASSERT_TRUE(ParseArgument(argument, kPosixRule, &options));
    Options expected;
    expected.fileSpecs = {argument};
    EXPECT_EQ(Describe(options), Describe(expected));
  }
}

TEST(ParseArgument, FileSpecificationsAreKeptInOrder) {
  Options options;
  for (const char* spec : {"foo.obj", "", "foo.obj", "b/*.obj"}) {
    ASSERT_TRUE(ParseArgument(spec, kPosixRule, &options));
  }
  // Neither the repeated name nor the empty one is dropped. The extra parentheses are needed
  // because the preprocessor would otherwise split the macro's arguments at the commas inside the
  // braces.
  EXPECT_EQ(options.fileSpecs, (std::vector<std::string>{"foo.obj", "", "foo.obj", "b/*.obj"}));
}

TEST(ParseCommandLine, Cases) {
  // Each expected value starts from the defaults and sets only what its command line changes, so a
  // row also checks that nothing else was touched.
  Options quiet;
  quiet.verbose = false;
  quiet.fileSpecs = {"x"};
  Options all;
  all.verbose = false;
  all.removeDebugS = all.showRelocs = all.showLines = all.noBackup = true;
  all.fileSpecs = {"x"};
  Options afterSpec;
  afterSpec.removeDebugS = afterSpec.showRelocs = true;
  afterSpec.fileSpecs = {"foo.obj"};
  Options empty;
  empty.fileSpecs = {""};
  // The copy brings along the one empty specification, which counts as a specification: -l "" -n
  // is a run, while options alone give the usage text.
  Options emptyBetween = empty;
  emptyBetween.showLines = emptyBetween.noBackup = true;
  Options two;
  two.fileSpecs = {"foo.obj", "bar.obj"};
  Options twoAround;
  twoAround.removeDebugS = true;
  twoAround.fileSpecs = {"foo.obj", "bar.obj"};
  Options specAndEmpty;
  specAndEmpty.fileSpecs = {"x", ""};
  Options absolute;
  absolute.fileSpecs = {"/objs/foo.obj"};
  Options absoluteRewrite;
  absoluteRewrite.removeDebugS = true;
  absoluteRewrite.fileSpecs = {"/tmp/x/a.obj"};

  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::optional<Options> expected;  // nothing: the usage text
    // Takes precedence over expected, which is empty in the version rows and would otherwise mean
    // the usage text.
    bool version = false;
  };
  // The first argument that settles the outcome wins between a refusal and --version: -d foo.obj
  // --version reaches the version, while -x --version has already been refused at -x.
  const Case kCases[] = {
      {"no argument", {}, std::nullopt},
      {"-q alone", {"-q"}, std::nullopt},
      {"options only", {"-d", "-r", "-l", "-n"}, std::nullopt},
      {"two specifications", {"foo.obj", "bar.obj"}, two},
      {"two specifications around an option", {"foo.obj", "-d", "bar.obj"}, twoAround},
      {"-dq", {"-dq", "foo.obj"}, std::nullopt},
      {"-x", {"-x", "foo.obj"}, std::nullopt},
      {"--", {"--", "foo.obj"}, std::nullopt},
      {"/?", {"/?", "foo.obj"}, std::nullopt},
      {"bare -", {"-", "foo.obj"}, std::nullopt},
      {"bare /", {"foo.obj", "/"}, std::nullopt},
      {"absolute path", {"/objs/foo.obj"}, absolute},
      {"absolute path with -d", {"-d", "/tmp/x/a.obj"}, absoluteRewrite},
      {"rejected last", {"-d", "foo.obj", "-x"}, std::nullopt},
      // A rejection is final: a complete command line behind it does not rescue it.
      {"rejected first", {"-dx", "-d", "foo.obj"}, std::nullopt},
      {"-q", {"-q", "x"}, quiet},
      {"-Q", {"-Q", "x"}, quiet},
      {"/q", {"/q", "x"}, quiet},
      {"/Q", {"/Q", "x"}, quiet},
      {"quiet after spec", {"x", "-q"}, quiet},
      {"options after spec", {"foo.obj", "-d", "-r"}, afterSpec},
      {"option repeated", {"-d", "/D", "foo.obj", "-r", "-R", "-d"}, afterSpec},
      {"all options", {"-d", "-q", "-n", "-r", "-l", "x"}, all},
      {"all options, other order", {"x", "/L", "/R", "/N", "/Q", "/D"}, all},
      {"empty argument", {""}, empty},
      {"empty argument between options", {"-l", "", "-n"}, emptyBetween},
      {"empty argument after spec", {"x", ""}, specAndEmpty},
      {"--version", {"--version"}, std::nullopt, true},
      {"--version after options", {"-d", "foo.obj", "--version"}, std::nullopt, true},
      {"--version behind a rejected argument", {"-x", "--version"}, std::nullopt},
      {"-version", {"-version"}, std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The version flag has to be asked first, since its rows have no expected options and would
    // fall through to "usage".
    const std::string expected = c.version    ? "version"
                                 : c.expected ? Describe(*c.expected)
                                              : "usage";
    EXPECT_EQ(Describe(ParseCommandLine(c.arguments, kPosixRule)), expected);
  }
}

// -o FILE takes the next argument, whatever it is, and needs -d; --exit-code and --help count
// wherever they stand (but as the FILE of an -o), also behind a rejected argument.
TEST(ParseCommandLine, OutputFileExitCodeAndHelp) {
  // Builds the expected text of a run. removeDebugS is fixed to true because every row here that
  // ends in a run carries -d, which -o requires.
  const auto run = [](std::vector<std::string> specs, const char* output, bool exitCode = false,
                      bool quiet = false) {
    Options o;
    o.removeDebugS = true;
    o.verbose = !quiet;
    o.fileSpecs = std::move(specs);
    // The pointer is tested, not the text: nullptr means no -o was given, while "" is an empty
    // FILE and is stored as one.
    if (output) o.outputFile = output;
    o.exitCode = exitCode;
    return Describe(o);
  };
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    // A finished text rather than Options, because these rows also expect help or usage with the
    // exitCode suffix, which Options alone cannot express.
    std::string expected;
  };
  // In -d -o -o a.obj the first -o consumes the second as its FILE, leaving a.obj as the
  // specification; in -d -o x nothing is left over, hence the usage text. A consumed argument
  // loses its own meaning: -o --exit-code a.obj gives usage without the suffix. --help outranks
  // both --version and a refusal, in either order.
  const Case kCases[] = {
      {"-o", {"-d", "-o", "out.obj", "a.obj"}, run({"a.obj"}, "out.obj")},
      {"-O", {"-d", "-O", "out.obj", "a.obj"}, run({"a.obj"}, "out.obj")},
      {"/o", {"/o", "out.obj", "-d", "a.obj"}, run({"a.obj"}, "out.obj")},
      {"/O", {"a.obj", "/O", "out.obj", "/D"}, run({"a.obj"}, "out.obj")},
      {"-o last, -d first", {"-d", "a.obj", "-o", "x"}, run({"a.obj"}, "x")},
      {"FILE that looks like an option", {"-d", "-o", "-q", "a.obj"}, run({"a.obj"}, "-q")},
      {"FILE that is -o", {"-d", "-o", "-o", "a.obj"}, run({"a.obj"}, "-o")},
      {"FILE that is --help", {"-d", "-o", "--help", "a.obj"}, run({"a.obj"}, "--help")},
      {"FILE that is -h", {"-o", "-h", "-d", "a.obj"}, run({"a.obj"}, "-h")},
      {"FILE that is --exit-code",
       {"-d", "-o", "--exit-code", "a.obj"},
       run({"a.obj"}, "--exit-code")},
      {"FILE that is --version", {"-d", "-o", "--version", "a.obj"}, run({"a.obj"}, "--version")},
      {"empty FILE", {"-d", "-o", "", "a.obj"}, run({"a.obj"}, "")},
      {"FILE with a directory",
       {"-d", "-o", "/tmp/out/x.obj", "a.obj"},
       run({"a.obj"}, "/tmp/out/x.obj")},
      {"-o with -q and a pattern",
       {"-q", "-d", "-o", "x", "*.obj"},
       run({"*.obj"}, "x", false, true)},
      {"-o twice", {"-d", "-o", "x", "-o", "y", "a.obj"}, "usage"},
      {"-o twice, same FILE", {"-d", "-o", "x", "a.obj", "-o", "x"}, "usage"},
      {"-o without FILE", {"-d", "a.obj", "-o"}, "usage"},
      {"-o without -d", {"-o", "x", "a.obj"}, "usage"},
      {"-o without -d, with -n", {"-n", "-o", "x", "a.obj"}, "usage"},
      {"-o and -d without a spec", {"-d", "-o", "x"}, "usage"},
      {"-o joined to FILE", {"-d", "-ox", "a.obj"}, "usage"},
      {"-o joined to another option", {"-d", "-od", "x", "a.obj"}, "usage"},
      {"--o", {"-d", "--o", "x", "a.obj"}, "usage"},
      {"--exit-code", {"--exit-code", "-d", "a.obj"}, run({"a.obj"}, nullptr, true)},
      {"--exit-code last, twice",
       {"-d", "a.obj", "--exit-code", "--exit-code"},
       run({"a.obj"}, nullptr, true)},
      {"--exit-code with -o", {"--exit-code", "-d", "-o", "x", "a.obj"}, run({"a.obj"}, "x", true)},
      {"--exit-code behind a rejected argument", {"-x", "--exit-code", "a.obj"}, "usage exitCode"},
      {"--exit-code before a rejected argument",
       {"--exit-code", "a.obj", "b.obj", "-dq"},
       "usage exitCode"},
      {"--exit-code alone", {"--exit-code"}, "usage exitCode"},
      {"--exit-code with -o and no -d", {"--exit-code", "-o", "x", "a.obj"}, "usage exitCode"},
      {"--exit-code after -o without FILE", {"-d", "a.obj", "--exit-code", "-o"}, "usage exitCode"},
      {"--exit-code as the FILE of a bad -o", {"-o", "--exit-code", "a.obj"}, "usage"},
      {"--exit-code misspelt", {"--exit-codes", "a.obj"}, "usage"},
      {"--exit-code in capitals", {"--EXIT-CODE", "a.obj"}, "usage"},
      {"-exit-code", {"-exit-code", "a.obj"}, "usage"},
      {"--help", {"--help"}, "help"},
      {"--help with a spec", {"foo.obj", "--help"}, "help"},
      {"-h", {"-h", "foo.obj"}, "help"},
      {"--help behind a rejected argument", {"-x", "--help"}, "help"},
      {"--help behind --version", {"--version", "--help"}, "help"},
      {"--version behind --help", {"--help", "--version"}, "help"},
      {"--help with --exit-code", {"--help", "--exit-code", "-x"}, "help exitCode"},
      {"--help behind a bad -o", {"-o", "x", "a.obj", "--help"}, "help"},
      {"-H", {"-H", "a.obj"}, "usage"},
      {"--HELP", {"--HELP", "a.obj"}, "usage"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Describe(ParseCommandLine(c.arguments, kPosixRule)), c.expected);
  }
  // The Win32 rule makes no difference to -o in any form.
  EXPECT_EQ(Describe(ParseCommandLine({"/D", "/o", "/x", "a.obj"}, kWin32Rule)),
            run({"a.obj"}, "/x"));
  // Capital and small letter are the same option, so /o is a second -o after x was already taken,
  // and the repetition is refused although -d and a specification are present.
  EXPECT_EQ(Describe(ParseCommandLine({"/D", "/O", "x", "/o", "y", "a.obj"}, kWin32Rule)), "usage");
}

TEST(AsksForExitCode, AnArgumentOfItsOwnThatIsNoFileOfAnOutputOption) {
  EXPECT_FALSE(AsksForExitCode({}));
  EXPECT_TRUE(AsksForExitCode({"--exit-code"}));
  // The answer does not depend on the command line being valid: -x is refused by the parser, yet
  // the request for the exit code still counts.
  EXPECT_TRUE(AsksForExitCode({"-x", "a.obj", "--exit-code"}));
  EXPECT_FALSE(AsksForExitCode({"-o", "--exit-code"}));
  EXPECT_FALSE(AsksForExitCode({"/O", "--exit-code", "a.obj"}));
  // The first -o takes the second as its FILE, so --exit-code stands on its own. Looking only at
  // the argument just before it would give the wrong answer.
  EXPECT_TRUE(AsksForExitCode({"-o", "-o", "--exit-code"}));
  EXPECT_TRUE(AsksForExitCode({"-o", "x", "--exit-code"}));
  // Only an exact match counts: a value joined on, a prefix or a leading space makes it a
  // different argument.
  EXPECT_FALSE(AsksForExitCode({"--exit-code=1", "@--exit-code", " --exit-code"}));
}

// On Win32 every argument that starts with '/' stays an option, as it was on DOS.
TEST(ParseCommandLine, SlashArgumentsUnderTheWin32Rule) {
  // The same argument is a run under the POSIX rule in the cases above; here its leading slash
  // makes it an unknown option.
  EXPECT_EQ(Describe(ParseCommandLine({"/objs/foo.obj"}, kWin32Rule)), "usage");
  EXPECT_EQ(Describe(ParseCommandLine({"-d", "/tmp/x/a.obj"}, kWin32Rule)), "usage");
  Options quiet;
  quiet.verbose = false;
  quiet.fileSpecs = {"a.obj", "b.obj"};
  // The Win32 rule refuses only slash arguments that are no known option: /Q still works, and both
  // names without a slash are kept.
  EXPECT_EQ(Describe(ParseCommandLine({"/Q", "a.obj", "b.obj"}, kWin32Rule)), Describe(quiet));
}

}  // namespace
}  // namespace tolvar
