// The object between its open and its replacement: it stays locked against other rewrites (also
// under its backup name), and a file put in its place meanwhile is left alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/run.h"
#include "support/forwarding_host.h"
#include "support/object_builder.h"
#include "support/temp_dir.h"

namespace tolvar::test {
namespace {

namespace fs = std::filesystem;

Bytes SampleObject() { return TextAndDebugSObject(Bytes(32, 0xC3), Bytes(24, 0xDB)); }

// Runs a second, complete rewrite at each moment the first pass changes the object's names, as
// another run in parallel would: of t.obj when the object is linked, renamed or deleted, and when
// the new object is to take its name, of the object's backup name t.BAK, where the object lies
// then, or else of t.obj.
class SecondRunHost : public CapturingHost {
 public:
  SecondRunHost(std::vector<std::string> arguments, std::vector<std::string> secondArguments)
      : CapturingHost(std::move(arguments)), secondArguments_(std::move(secondArguments)) {}

  Status LinkAt(DirectoryHandle d, const std::string& existing, const std::string& n) override {
    if (existing == "t.obj") RunSecond("t.obj");
    return CapturingHost::LinkAt(d, existing, n);
  }
  Status RenameAt(DirectoryHandle d, const std::string& from, const std::string& to) override {
    if (from == "t.obj") RunSecond("t.obj");
    return CapturingHost::RenameAt(d, from, to);
  }
  Status DeleteAt(DirectoryHandle d, const std::string& name) override {
    if (name == "t.obj") RunSecond("t.obj");
    return CapturingHost::DeleteAt(d, name);
  }
  Status ReplaceAt(DirectoryHandle d, FileHandle temp, std::string* tempName,
                   const std::string& name, FileHandle* held) override {
    if (FileExists("t.BAK")) {
      RunSecond("t.BAK");
    } else if (FileExists("t.obj")) {
      RunSecond("t.obj");
    }
    return CapturingHost::ReplaceAt(d, temp, tempName, name, held);
  }

  const std::vector<std::string>& secondOutputs() const { return secondOutputs_; }

 private:
  void RunSecond(const std::string& name) {
    std::vector<std::string> arguments = secondArguments_;
    arguments.push_back(name);
    secondOutputs_.push_back(RunTolvarWith(arguments).output);
  }

  std::vector<std::string> secondArguments_;
  std::vector<std::string> secondOutputs_;
};

TEST(ReplacementWindow, NoOtherRewriteOpensTheObjectBeforeItIsReplaced) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> secondOutputs;
  };
  const Case kCases[] = {
      // When t.obj is given its backup name, and when the temporary file takes the name t.obj,
      // when the object is t.BAK and still held.
      {"with backup",
       {"-q", "-d"},
       {"cannot open file t.obj [20]\n", "cannot open file t.BAK [20]\n"}},
      {"-n", {"-q", "-d", "-n"}, {"cannot open file t.obj [20]\n"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    const Bytes original = SampleObject();
    WriteFileBytes(dir.File("t.obj"), original);
    ScopedCurrentDir cwd(dir.path());
    std::vector<std::string> arguments = c.options;
    arguments.push_back("t.obj");
    SecondRunHost host(arguments, {"-q", "-d"});
    RunTolvar(host);
    EXPECT_EQ(host.output(), "Tolvar: t.obj modified successfully\n");
    EXPECT_EQ(host.secondOutputs(), c.secondOutputs);
    const Bytes now = ReadFileBytes(dir.File("t.obj"));
    EXPECT_EQ(now.size(), original.size() - 24 - 40);
    if (c.options.size() == 2) {
      EXPECT_EQ(ReadFileBytes(dir.File("t.BAK")), original);
    }
    EXPECT_EQ(ListDirectory(dir.path()).size(), c.options.size() == 2 ? 2u : 1u);
  }
}

// Another file renamed over the object, an append and a delete while a pass holds the object:
// on Win32 the pass's deny-write handle refuses all three, so only POSIX can get here.
#ifndef _WIN32
// Puts another file under the object's name (or changes the object) as the replacement starts,
// as a program that does not respect the lock might.
class SwappingHost : public CapturingHost {
 public:
  SwappingHost(std::vector<std::string> arguments, void (*swap)())
      : CapturingHost(std::move(arguments)), swap_(swap) {}
  void HoldInterrupts(bool hold) override {
    if (hold && !swapped_) {
      swapped_ = true;
      swap_();
    }
    CapturingHost::HoldInterrupts(hold);
  }

 private:
  void (*swap_)();
  bool swapped_ = false;
};

const Bytes kOther = {'a', 'n', 'o', 't', 'h', 'e', 'r', ' ', 'f', 'i', 'l', 'e'};

TEST(ReplacementWindow, ObjectSwappedUnderItsNameIsLeftAlone) {
  struct Case {
    const char* name;
    void (*swap)();
    bool objectGone;  // nothing is left under the object's name
    bool otherUnderName;
  };
  const Case kCases[] = {
      {"another file renamed over it",
       [] {
         WriteFileBytes("t.new", kOther);
         fs::rename("t.new", "t.obj");
       },
       false, true},
      {"the object grew",
       [] {
         std::ofstream out("t.obj", std::ios::binary | std::ios::app);
         out << "more";
       },
       false, false},
      {"the object was deleted", [] { fs::remove("t.obj"); }, true, false},
  };
  for (const Case& c : kCases) {
    for (const bool noBackup : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (noBackup ? ", -n" : ""));
      ScopedTempDir dir;
      const Bytes original = SampleObject();
      WriteFileBytes(dir.File("t.obj"), original);
      WriteFileBytes(dir.File("t.BAK"), kOther);
      ScopedCurrentDir cwd(dir.path());
      std::vector<std::string> arguments = {"-q", "-d", "t.obj"};
      if (noBackup) arguments.insert(arguments.begin(), "-n");
      SwappingHost host(arguments, c.swap);
      RunTolvar(host);
      EXPECT_EQ(host.output(),
                "t.obj changed while being processed\n"
                "Tolvar: binary not modified due to warnings!\n");
      // Nothing was renamed or deleted: the older backup stays, no temporary file is left.
      const std::vector<std::string> expected = c.objectGone
                                                    ? std::vector<std::string>{"t.BAK"}
                                                    : std::vector<std::string>{"t.BAK", "t.obj"};
      EXPECT_EQ(ListDirectory(dir.path()), expected);
      EXPECT_EQ(ReadFileBytes(dir.File("t.BAK")), kOther);
      if (c.otherUnderName) {
        EXPECT_EQ(ReadFileBytes(dir.File("t.obj")), kOther);
      } else if (!c.objectGone) {
        Bytes grown = original;
        grown.insert(grown.end(), {'m', 'o', 'r', 'e'});
        EXPECT_EQ(ReadFileBytes(dir.File("t.obj")), grown);
      }
    }
  }
}

#endif  // _WIN32

}  // namespace
}  // namespace tolvar::test
