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
  std::string text;
  text += o.verbose ? "verbose " : "quiet ";
  if (o.removeDebugS) text += "removeDebugS ";
  if (o.showRelocs) text += "showRelocs ";
  if (o.showLines) text += "showLines ";
  if (o.noBackup) text += "noBackup ";
  text += o.fileSpec ? "spec='" + *o.fileSpec + "'" : "no-spec";
  return text;
}

std::string Describe(const std::optional<Options>& o) { return o ? Describe(*o) : "usage"; }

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

TEST(ParseArgument, EveryOptionInBothPrefixesAndCases) {
  for (const OptionLetter& option : kOptionLetters) {
    Options expected;
    option.apply(&expected);
    for (char prefix : {'-', '/'}) {
      for (char letter : {option.letter, static_cast<char>(option.letter - 'a' + 'A')}) {
        const std::string argument{prefix, letter};
        SCOPED_TRACE(argument);
        Options options;
        EXPECT_TRUE(ParseArgument(argument, &options));
        EXPECT_EQ(Describe(options), Describe(expected));
        // Twice is the same as once.
        EXPECT_TRUE(ParseArgument(argument, &options));
        EXPECT_EQ(Describe(options), Describe(expected));
      }
    }
  }
}

TEST(ParseArgument, RejectsEveryOtherArgumentWithAPrefix) {
  const char* const kRejected[] = {
      "-",
      "/",
      "-x",
      "/x",
      "/?",
      "-?",
      "-h",
      "-dq",
      "-qd",
      "-dx",
      "/dd",
      "--d",
      "//d",
      "-/d",
      "/-d",
      "--",
      "//",
      "-d ",
      "- d",
      "-\xE4",
      "-1",
      "--help",
      "/objs/foo.obj",
      "-foo.obj",
  };
  for (const char* argument : kRejected) {
    SCOPED_TRACE(argument);
    Options options;
    EXPECT_FALSE(ParseArgument(argument, &options));
    EXPECT_FALSE(options.fileSpec.has_value());
  }
}

TEST(ParseArgument, AnythingElseIsTheFileSpecificationAsGiven) {
  const char* const kSpecs[] = {
      "foo.obj", "*.obj", "objs/*.obj", "?", "q", "d", "a-d", "a/b", " -d", "", ".hidden.obj",
  };
  for (const char* argument : kSpecs) {
    SCOPED_TRACE(argument);
    Options options;
    ASSERT_TRUE(ParseArgument(argument, &options));
    Options expected;
    expected.fileSpec = argument;
    EXPECT_EQ(Describe(options), Describe(expected));
  }
}

TEST(ParseArgument, SecondFileSpecificationIsRejectedAndTheFirstKept) {
  for (const char* second : {"bar.obj", "foo.obj", ""}) {
    SCOPED_TRACE(second);
    Options options;
    ASSERT_TRUE(ParseArgument("foo.obj", &options));
    EXPECT_FALSE(ParseArgument(second, &options));
    EXPECT_EQ(options.fileSpec, "foo.obj");
  }
  Options options;
  ASSERT_TRUE(ParseArgument("", &options));
  EXPECT_FALSE(ParseArgument("foo.obj", &options));
  EXPECT_EQ(options.fileSpec, "");
}

TEST(ParseCommandLine, Cases) {
  Options quiet;
  quiet.verbose = false;
  quiet.fileSpec = "x";
  Options all;
  all.verbose = false;
  all.removeDebugS = all.showRelocs = all.showLines = all.noBackup = true;
  all.fileSpec = "x";
  Options afterSpec;
  afterSpec.removeDebugS = afterSpec.showRelocs = true;
  afterSpec.fileSpec = "foo.obj";
  Options empty;
  empty.fileSpec = "";
  Options emptyBetween = empty;
  emptyBetween.showLines = emptyBetween.noBackup = true;

  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::optional<Options> expected;  // nothing: the usage text
  };
  const Case kCases[] = {
      {"no argument", {}, std::nullopt},
      {"-q alone", {"-q"}, std::nullopt},
      {"options only", {"-d", "-r", "-l", "-n"}, std::nullopt},
      {"two specifications", {"foo.obj", "bar.obj"}, std::nullopt},
      {"two specifications around an option", {"foo.obj", "-d", "bar.obj"}, std::nullopt},
      {"-dq", {"-dq", "foo.obj"}, std::nullopt},
      {"-x", {"-x", "foo.obj"}, std::nullopt},
      {"--", {"--", "foo.obj"}, std::nullopt},
      {"/?", {"/?", "foo.obj"}, std::nullopt},
      {"bare -", {"-", "foo.obj"}, std::nullopt},
      {"bare /", {"foo.obj", "/"}, std::nullopt},
      {"absolute path", {"/objs/foo.obj"}, std::nullopt},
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
      {"empty argument after spec", {"x", ""}, std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Describe(ParseCommandLine(c.arguments)), Describe(c.expected));
  }
}

}  // namespace
}  // namespace tolvar
