// Response files: how their bytes split into arguments, how "@FILE" arguments are replaced in
// place (nested, relative to the current directory, ten thousand names), and the runs that end
// because one cannot be read or stands too deep.
#include "cli/response_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cli/run.h"
#include "support/fault_host.h"
#include "support/forwarding_host.h"
#include "support/temp_dir.h"

namespace tolvar::test {
namespace {

namespace fs = std::filesystem;

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

// text as UTF-16 LE behind its byte order mark.
Bytes Utf16(std::u16string_view text) {
  Bytes bytes = {0xFF, 0xFE};
  for (const char16_t unit : text) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

using Arguments = std::vector<std::string>;

TEST(SplitResponseFile, Cases) {
  struct Case {
    const char* name;
    Bytes bytes;
    Arguments expected;
  };
  const Case kCases[] = {
      {"empty", {}, {}},
      {"separators only", Text(" \t\r\n\r\r\n  "), {}},
      {"one name", Text("a.obj"), {"a.obj"}},
      {"blanks and tabs", Text("  -q\t\ta.obj   b.obj\t"), {"-q", "a.obj", "b.obj"}},
      {"LF", Text("a\nb\n"), {"a", "b"}},
      {"CR LF", Text("a\r\nb\r\n\r\nc"), {"a", "b", "c"}},
      {"lone CR", Text("a\rb\r"), {"a", "b"}},
      {"mixed line ends", Text("a\r\nb\nc\rd"), {"a", "b", "c", "d"}},
      {"no comma splits", Text("a,b ,c"), {"a,b", ",c"}},
      {"quoted blanks", Text("\"a b.obj\" c"), {"a b.obj", "c"}},
      {"quoted line ends", Text("\"a\r\nb\rc\nd\""), {"a\r\nb\rc\nd"}},
      {"quote inside an argument", Text("dir\\\"x y\"z w"), {"dir\"x", "yz w"}},
      {"stretch in the middle", Text("my\" \"file.obj"), {"my file.obj"}},
      {"two stretches", Text("\"a\"\" b\""), {"a b"}},
      {"empty quotes", Text("\"\""), {""}},
      {"empty quotes between", Text("a \"\" b"), {"a", "", "b"}},
      {"empty quotes at a line end", Text("a\r\n\"\"\r\nb"), {"a", "", "b"}},
      {"quote left open", Text("a \"b c\nd"), {"a", "b c\nd"}},
      {"lone quote at the end", Text("a \""), {"a", ""}},
      {"backslash quote", Text("a\\\"b"), {"a\"b"}},
      {"backslash quote inside a stretch", Text("\"a\\\" b\" c"), {"a\" b", "c"}},
      {"backslash quote opens nothing", Text("\\\"a b\\\""), {"\"a", "b\""}},
      {"other backslashes", Text("C:\\objs\\a.obj dir\\ x\\"), {"C:\\objs\\a.obj", "dir\\", "x\\"}},
      {"two backslashes and a quote", Text("a\\\\\"b c\" d"), {"a\\\"b", "c d"}},
      {"UTF-8 names",
       Text("\xCF\x80.obj \"\xE4\xBE\x8B \xE5\xAD\x90.obj\""),
       {"\xCF\x80.obj", "\xE4\xBE\x8B \xE5\xAD\x90.obj"}},
      {"UTF-8 byte order mark", Text("\xEF\xBB\xBF-q a.obj"), {"-q", "a.obj"}},
      {"UTF-8 byte order mark alone", Text("\xEF\xBB\xBF"), {}},
      {"UTF-8 byte order mark not at the start", Text("a \xEF\xBB\xBF"), {"a", "\xEF\xBB\xBF"}},
      {"cut UTF-8 byte order mark", Text("\xEF\xBB"), {"\xEF\xBB"}},
      {"UTF-16 LE", Utf16(u"-q\r\na.obj\t\"b c.obj\"\r\n"), {"-q", "a.obj", "b c.obj"}},
      {"UTF-16 LE non-ASCII names",
       Utf16(u"\u03C0.obj \"\u4F8B \u5B50.obj\" \U0001F600.obj"),
       {"\xCF\x80.obj", "\xE4\xBE\x8B \xE5\xAD\x90.obj", "\xF0\x9F\x98\x80.obj"}},
      {"UTF-16 LE quotes and backslashes", Utf16(u"a\\\"b \"\" \"c\\d\""), {"a\"b", "", "c\\d"}},
      {"UTF-16 LE lone CR", Utf16(u"a\rb"), {"a", "b"}},
      {"UTF-16 LE byte order mark alone", Utf16(u""), {}},
      {"UTF-16 LE odd last byte",
       [] {
         Bytes bytes = Utf16(u"ab");
         bytes.push_back('c');
         return bytes;
       }(),
       {"ab"}},
      // Behind the UTF-16 mark a UTF-8 mark is no mark: its bytes make two units.
      {"UTF-16 LE, then bytes of a UTF-8 mark",
       Bytes{0xFF, 0xFE, 0xEF, 0xBB, 'a', 0},
       {"\xEB\xAF\xAF"
        "a"}},
      {"UTF-16 BE mark is no mark", Bytes{0xFE, 0xFF, 0, 'a'}, {std::string("\xFE\xFF\0a", 4)}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SplitResponseFile(c.bytes), c.expected);
  }
}

// A host that counts the files opened, to show what a failure never reaches.
class OpenCountingHost : public CapturingHost {
 public:
  using CapturingHost::CapturingHost;
  Result<FileHandle> Open(const std::string& name, OpenMode mode) override {
    opened.push_back(name);
    return CapturingHost::Open(name, mode);
  }
  Result<std::unique_ptr<DirectorySearch>> StartSearch(const std::string& pattern) override {
    ++searches;
    return CapturingHost::StartSearch(pattern);
  }
  std::vector<std::string> opened;
  int searches = 0;
};

ExpandedArguments ExpandIn(const fs::path& dir, const Arguments& arguments) {
  ScopedCurrentDir cwd(dir);
  OpenCountingHost host;
  return ExpandResponseFiles(host, arguments);
}

TEST(ExpandResponseFiles, ReplacesEachInPlaceAndNested) {
  ScopedTempDir dir;
  fs::create_directory(dir.path() / "sub");
  WriteFileBytes(dir.File("a.rsp"), Text("-q @sub/b.rsp\r\n\"x y.obj\""));
  // Names inside a response file are relative to the current directory, not to the file.
  WriteFileBytes(dir.File("sub/b.rsp"), Text("@c.rsp b.obj"));
  WriteFileBytes(dir.File("c.rsp"), Text("c.obj"));
  WriteFileBytes(dir.File("sub/c.rsp"), Text("wrong.obj"));
  WriteFileBytes(dir.File("empty.rsp"), {});
  WriteFileBytes(dir.File("u16.rsp"), Utf16(u"@a.rsp \u03C0.obj"));

  struct Case {
    const char* name;
    Arguments arguments;
    Arguments expected;
  };
  const Case kCases[] = {
      {"no response file", {"-d", "a.obj", "", "x@y"}, {"-d", "a.obj", "", "x@y"}},
      {"one, in place", {"-d", "@c.rsp", "z.obj"}, {"-d", "c.obj", "z.obj"}},
      {"nested", {"-d", "@a.rsp", "z.obj"}, {"-d", "-q", "c.obj", "b.obj", "x y.obj", "z.obj"}},
      {"twice", {"@c.rsp", "@c.rsp"}, {"c.obj", "c.obj"}},
      {"an empty one", {"a", "@empty.rsp", "b"}, {"a", "b"}},
      {"UTF-16 naming UTF-8", {"@u16.rsp"}, {"-q", "c.obj", "b.obj", "x y.obj", "\xCF\x80.obj"}},
      {"a name with '@' further in", {"./@c.rsp", "a@c.rsp"}, {"./@c.rsp", "a@c.rsp"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const ExpandedArguments expanded = ExpandIn(dir.path(), c.arguments);
    EXPECT_EQ(expanded.failure.kind, ResponseFileFailure::Kind::kNone);
    EXPECT_EQ(expanded.arguments, c.expected);
  }

  // Without an argument that starts with '@' the host is not asked for anything.
  ScopedCurrentDir cwd(dir.path());
  OpenCountingHost host;
  ExpandResponseFiles(host, {"-d", "a.rsp", "x@y"});
  EXPECT_TRUE(host.opened.empty());
}

// r1.rsp names r2.rsp, and so on: r8.rsp, at depth 8, is read; r9.rsp is too deep and is not
// even opened.
TEST(ExpandResponseFiles, EightDeepAndNoDeeper) {
  ScopedTempDir dir;
  for (int k = 1; k <= 9; ++k) {
    WriteFileBytes(dir.File("r" + std::to_string(k) + ".rsp"),
                   Text("n" + std::to_string(k) + " @r" + std::to_string(k + 1) + ".rsp"));
  }
  WriteFileBytes(dir.File("r8.rsp"), Text("n8"));
  WriteFileBytes(dir.File("self.rsp"), Text("x @self.rsp"));
  ScopedCurrentDir cwd(dir.path());
  {
    OpenCountingHost host;
    const ExpandedArguments expanded = ExpandResponseFiles(host, {"@r1.rsp", "last"});
    EXPECT_EQ(expanded.failure.kind, ResponseFileFailure::Kind::kNone);
    EXPECT_EQ(expanded.arguments,
              (Arguments{"n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8", "last"}));
  }
  WriteFileBytes(dir.File("r8.rsp"), Text("n8 @r9.rsp n8b"));
  {
    OpenCountingHost host;
    const ExpandedArguments expanded = ExpandResponseFiles(host, {"@r1.rsp", "last"});
    EXPECT_EQ(expanded.failure.kind, ResponseFileFailure::Kind::kTooDeep);
    EXPECT_EQ(expanded.failure.name, "r9.rsp");
    // What was read, then what still waited, deepest first: the rest of the line stays.
    EXPECT_EQ(expanded.arguments,
              (Arguments{"n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8", "n8b", "last"}));
    EXPECT_EQ(host.opened.size(), 8u);
    EXPECT_EQ(host.opened.back(), "r8.rsp");
  }
  // A file that names itself is too deep at its ninth reading; one at depth 9 is too deep even
  // where there is no such file.
  fs::remove(dir.path() / "r9.rsp");
  struct Case {
    const char* start;
    const char* tooDeep;
    std::size_t opened;
  };
  for (const Case& c : {Case{"@self.rsp", "self.rsp", 8}, Case{"@r1.rsp", "r9.rsp", 8}}) {
    SCOPED_TRACE(c.start);
    OpenCountingHost host;
    const ExpandedArguments expanded = ExpandResponseFiles(host, {c.start});
    EXPECT_EQ(expanded.failure.kind, ResponseFileFailure::Kind::kTooDeep);
    EXPECT_EQ(expanded.failure.name, c.tooDeep);
    EXPECT_EQ(host.opened.size(), c.opened);
  }
}

TEST(ExpandResponseFiles, TenThousandNames) {
  ScopedTempDir dir;
  Arguments names;
  std::string lines;
  std::string oneLine;
  for (int k = 0; k < 10000; ++k) {
    names.push_back("objects/name" + std::to_string(k) + ".obj");
    lines += "\"" + names.back() + "\"\r\n";
    oneLine += names.back() + " ";
  }
  WriteFileBytes(dir.File("lines.rsp"), Text(lines));
  WriteFileBytes(dir.File("one.rsp"), Text(oneLine));
  std::u16string wide(oneLine.begin(), oneLine.end());
  WriteFileBytes(dir.File("wide.rsp"), Utf16(wide));
  // Ten thousand response files of one name each, named by one.
  std::string many;
  for (int k = 0; k < 10000; ++k) many += "@c.rsp\n";
  WriteFileBytes(dir.File("many.rsp"), Text(many));
  WriteFileBytes(dir.File("c.rsp"), Text("c.obj"));

  for (const char* file : {"@lines.rsp", "@one.rsp", "@wide.rsp"}) {
    SCOPED_TRACE(file);
    const ExpandedArguments expanded = ExpandIn(dir.path(), {"-q", file});
    ASSERT_EQ(expanded.failure.kind, ResponseFileFailure::Kind::kNone);
    ASSERT_EQ(expanded.arguments.size(), names.size() + 1);
    EXPECT_EQ(Arguments(expanded.arguments.begin() + 1, expanded.arguments.end()), names);
  }
  const ExpandedArguments expanded = ExpandIn(dir.path(), {"@many.rsp"});
  EXPECT_EQ(expanded.arguments, Arguments(10000, "c.obj"));

  // The whole run over them: each name searched in its turn.
  ScopedCurrentDir cwd(dir.path());
  const RunResult run = RunTolvarWith({"--exit-code", "@lines.rsp"});
  EXPECT_EQ(run.status, ExitStatus::kBadCommandLine);
  std::string expected;
  for (const std::string& name : names) expected += "nothing found for arg '" + name + "' [3]\n";
  EXPECT_EQ(run.output, expected);
}

// What each host reports for opening an empty name.
#ifdef _WIN32
const char kEmptyNameError[] = "3";
#else
const char kEmptyNameError[] = "2";
#endif

// A response file that cannot be read, or stands too deep, ends the run as a bad command line
// does, with its line and no usage text: nothing searched, nothing opened but the response
// files, nothing changed.
TEST(ResponseFileRun, UnreadableOrTooDeepEndsTheRun) {
  ScopedTempDir dir;
  const Bytes object = Fixture("clang_c_debug.obj");
  WriteFileBytes(dir.File("a.obj"), object);
  fs::create_directory(dir.path() / "sub");
  WriteFileBytes(dir.File("ok.rsp"), Text("-d a.obj"));
  WriteFileBytes(dir.File("gone.rsp"), Text("-d @missing.rsp a.obj"));
  WriteFileBytes(dir.File("exit.rsp"), Text("--exit-code @missing.rsp"));
  WriteFileBytes(dir.File("self.rsp"), Text("@self.rsp"));
  struct Case {
    const char* name;
    Arguments arguments;
    std::string output;
    int status;
  };
  const Case kCases[] = {
      {"missing",
       {"-d", "@missing.rsp", "a.obj"},
       "cannot read response file missing.rsp [2]\n",
       1},
      {"missing directory", {"@nodir/x.rsp"}, "cannot read response file nodir/x.rsp [3]\n", 1},
      {"a directory", {"@sub"}, "cannot read response file sub [5]\n", 1},
      {"no name",
       {"@", "a.obj"},
       std::string("cannot read response file  [") + kEmptyNameError + "]\n",
       1},
      {"missing, behind one read",
       {"@ok.rsp", "@missing.rsp"},
       "cannot read response file missing.rsp [2]\n",
       1},
      {"missing inside another", {"@gone.rsp"}, "cannot read response file missing.rsp [2]\n", 1},
      {"missing, with --exit-code before",
       {"--exit-code", "@missing.rsp", "-d", "a.obj"},
       "cannot read response file missing.rsp [2]\n",
       2},
      {"missing, with --exit-code behind",
       {"-d", "@missing.rsp", "a.obj", "--exit-code"},
       "cannot read response file missing.rsp [2]\n",
       2},
      {"missing, with --exit-code read before it",
       {"@exit.rsp", "-d", "a.obj"},
       "cannot read response file missing.rsp [2]\n",
       2},
      {"missing, --help on the line",
       {"--help", "@missing.rsp"},
       "cannot read response file missing.rsp [2]\n",
       1},
      {"too deep", {"-d", "@self.rsp"}, "response files nested too deeply at self.rsp\n", 1},
      {"too deep, with --exit-code",
       {"@self.rsp", "--exit-code"},
       "response files nested too deeply at self.rsp\n",
       2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedCurrentDir cwd(dir.path());
    OpenCountingHost host(c.arguments);
    EXPECT_EQ(RunTolvar(host), c.status);
    EXPECT_EQ(host.output(), c.output);
    EXPECT_EQ(host.searches, 0);
    for (const std::string& opened : host.opened) EXPECT_NE(opened, "a.obj");
    EXPECT_EQ(ListDirectory(dir.path()),
              (Arguments{"a.obj", "exit.rsp", "gone.rsp", "ok.rsp", "self.rsp", "sub"}));
    EXPECT_EQ(ReadFileBytes(dir.File("a.obj")), object);
  }
}

// Every host call that reading a response file makes, failing in turn: its code on the line, and
// the run ends there.
TEST(ResponseFileRun, EachFailingCallOfTheReadIsReported) {
  ScopedTempDir dir;
  WriteFileBytes(dir.File("a.rsp"), Text("-q a.obj"));
  WriteFileBytes(dir.File("a.obj"), Fixture("clang_c_debug.obj"));
  ScopedCurrentDir cwd(dir.path());
  const std::vector<std::string> arguments = {"@a.rsp", "-d"};
  FaultHost clean(arguments);
  EXPECT_EQ(RunTolvar(clean), 1);
  std::vector<Service> read;
  for (const Call& call : clean.log()) {
    if (call.service == Service::kOpenDirectory) break;  // the pass over a.obj begins
    read.push_back(call.service);
  }
  EXPECT_EQ(read, (std::vector<Service>{Service::kOpen, Service::kFileSize, Service::kAllocate,
                                        Service::kRead}));
  for (std::size_t k = 0; k < read.size(); ++k) {
    SCOPED_TRACE(ServiceName(read[k]));
    FaultHost host(arguments);
    host.Arm(Fault{k + 1, FaultKind::kFail, ErrorCode::kIoDevice});
    EXPECT_EQ(RunTolvar(host), 1);
    EXPECT_EQ(host.output(), "cannot read response file a.rsp [45D]\n");
    EXPECT_EQ(host.calls(), k + 1);
  }
  EXPECT_EQ(ListDirectory(dir.path()), (Arguments{"a.BAK", "a.obj", "a.rsp"}));
}

// The arguments of a response file are taken as if they stood on the command line: options,
// -o and its FILE, --help, and file names with blanks.
TEST(ResponseFileRun, ArgumentsActAsOnTheCommandLine) {
  ScopedTempDir dir;
  const Bytes object = Fixture("clang_c_debug.obj");
  WriteFileBytes(dir.File("a b.obj"), object);
  WriteFileBytes(dir.File("@c.obj"), Fixture("clang_c_plain.obj"));
  WriteFileBytes(dir.File("strip.rsp"),
                 Text("\xEF\xBB\xBF-q\r\n-d\r\n\"a b.obj\"\r\n./@c.obj\r\n"));
  WriteFileBytes(dir.File("help.rsp"), Text("-x --help"));
  WriteFileBytes(dir.File("bad.rsp"), Text("-d -o"));
  ScopedCurrentDir cwd(dir.path());

  const RunResult help = RunTolvarWith({"@help.rsp"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("  @FILE: read more arguments from FILE\n"), std::string::npos);
  const RunResult bad = RunTolvarWith({"@bad.rsp", "a.obj", "--exit-code"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.output.rfind("Tolvar v0.9\n", 0), 0u);

  const RunResult strip = RunTolvarWith({"--exit-code", "@strip.rsp"});
  EXPECT_EQ(strip.status, 0);
  EXPECT_EQ(strip.output, "Tolvar: a b.obj modified successfully\nTolvar: @c.obj unchanged\n");
  EXPECT_EQ(ReadFileBytes(dir.File("a b.BAK")), object);
}

}  // namespace
}  // namespace tolvar::test
