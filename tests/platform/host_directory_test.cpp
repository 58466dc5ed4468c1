// What every real host promises for the calls of one pass's directory (OpenDirectory and the *At
// calls of platform/host.h), checked on real files against the host of the build: the Linux host
// in the POSIX build, the Win32 host under Wine in the Windows builds. What the Linux host alone
// does with them (unnamed temporary files, links, FIFOs, sticky directories) is in
// host_directory_linux_test.cpp.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/host.h"
#include "support/host_files.h"
#include "support/temp_dir.h"

namespace tolvar {
namespace {

namespace fs = std::filesystem;
using test::FileExists;
using test::ListDirectory;
using test::NameIdentity;
using test::ReadText;
using test::ValueOf;
using test::WriteText;

// Where the interface leaves the answer to the system.
#ifdef _WIN32
constexpr std::uint32_t kTargetExists = ErrorCode::kAlreadyExists;
// The Win32 host closes the caller's handle on a file it replaces: the system refuses otherwise.
constexpr bool kReplaceClosesHeld = true;
// The Win32 host names files relative to the directory's handle, but Wine carries even those
// calls out by the path the directory was opened by, so the host checks that path before each
// call: once the directory has moved, its calls fail with 3 and do nothing.
constexpr bool kFollowsTheDirectory = false;
#else
constexpr std::uint32_t kTargetExists = ErrorCode::kFileExists;
constexpr bool kReplaceClosesHeld = false;
constexpr bool kFollowsTheDirectory = true;
#endif

// A file's bytes from its start, read through a handle.
std::string ReadThrough(Host& host, FileHandle file) {
  if (!host.Seek(file, 0, SeekOrigin::kStart).ok()) return "(no seek)";
  char buffer[256];
  const Result<std::size_t> read = host.Read(file, buffer, sizeof buffer);
  if (!read.ok()) return "(no read)";
  return std::string(buffer, *read);
}

// Every test in a directory of its own, with the directories it opens closed at its end.
class HostDirectoryTest : public test::DirectoryHostTest {};

TEST_F(HostDirectoryTest, OpenDirectoryTakesTheDirectoryPartAsTyped) {
  fs::create_directory("sub");
  WriteText("readme", "r");
  const std::optional<FileIdentity> here = ValueOf(host_->IdentifyDirectory(Directory("")));
  const std::optional<FileIdentity> sub = ValueOf(host_->IdentifyDirectory(Directory("sub")));
  ASSERT_TRUE(here && sub);
  EXPECT_NE(*here, *sub);
  struct Case {
    std::string path;
    std::optional<FileIdentity> identity;
  };
  const Case kCases[] = {
      {".", here},
      {"./", here},
      {"sub/", sub},
      {"sub/../sub/", sub},
      {"sub/..", here},
      {dir_.path().string(), here},
      {dir_.File("sub"), sub},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ValueOf(host_->IdentifyDirectory(Directory(c.path))), c.identity);
  }
}

TEST_F(HostDirectoryTest, OpenDirectoryFailures) {
  WriteText("readme", "r");
  struct Case {
    std::string path;
    std::uint32_t error;
  };
  const Case kCases[] = {
      {"missing", 3},
      {"missing/", 3},
      {"missing/deeper/", 3},
      {"readme", 3},
      {std::string("sub\0x", 5), 123},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    const Result<DirectoryHandle> directory = host_->OpenDirectory(c.path);
    EXPECT_EQ(directory.code(), c.error);
    if (directory.ok()) host_->CloseDirectory(*directory);
  }
  EXPECT_EQ(host_->IdentifyDirectory(kNoDirectory).code(), ErrorCode::kInvalidHandle);
}

// No call reaches outside the directory or into one below it, and none acts on a name that is
// not one component.
TEST_F(HostDirectoryTest, EveryCallTakesBareNamesOnly) {
  fs::create_directory("sub");
  WriteText("sub/a.obj", "a");
  WriteText("a.obj", "a");
  const DirectoryHandle dir = Directory("");
  std::vector<std::string> badNames = {"",          ".",        "..",
                                       "sub/a.obj", "../a.obj", std::string("a.obj\0x", 7)};
#ifdef _WIN32
  badNames.push_back("sub\\a.obj");
  badNames.push_back("c:a.obj");
#endif
  struct Call {
    const char* label;
    std::function<std::uint32_t(const std::string&)> call;
  };
  Host& host = *host_;
  const Call kCalls[] = {
      {"OpenAt",
       [&](const std::string& n) {
         const Result<FileHandle> f = host.OpenAt(dir, n, OpenMode::kReadOnly);
         if (f.ok()) host.Close(*f);
         return f.code();
       }},
      {"ExamineAt", [&](const std::string& n) { return host.ExamineAt(dir, n).code(); }},
      {"OpenExaminedAt",
       [&](const std::string& n) {
         const Result<FileHandle> f = host.OpenExaminedAt(dir, n, FileIdentity{});
         if (f.ok()) host.Close(*f);
         return f.code();
       }},
      {"IdentifyAt", [&](const std::string& n) { return host.IdentifyAt(dir, n, true).code(); }},
      {"LinkAt from", [&](const std::string& n) { return host.LinkAt(dir, n, "b.obj").code(); }},
      {"LinkAt to", [&](const std::string& n) { return host.LinkAt(dir, "a.obj", n).code(); }},
      {"RenameAt from",
       [&](const std::string& n) { return host.RenameAt(dir, n, "b.obj").code(); }},
      {"RenameAt to", [&](const std::string& n) { return host.RenameAt(dir, "a.obj", n).code(); }},
      {"DeleteAt", [&](const std::string& n) { return host.DeleteAt(dir, n).code(); }},
      {"ReplaceAt to",
       [&](const std::string& n) {
         std::string tempName;
         const Result<FileHandle> temp = host.CreateTemporaryFileAt(dir, "~", &tempName);
         if (!temp.ok()) return temp.code();
         const std::uint32_t code = host.ReplaceAt(dir, *temp, &tempName, n, nullptr).code();
         host.DeleteTemporaryFileAt(dir, *temp, tempName);
         return code;
       }},
  };
  for (const Call& call : kCalls) {
    for (const std::string& name : badNames) {
      SCOPED_TRACE(std::string(call.label) + " '" + name + "'");
      EXPECT_EQ(call.call(name), ErrorCode::kInvalidName);
    }
  }
  EXPECT_EQ(ListDirectory(dir_.path()), (std::vector<std::string>{"a.obj", "sub"}));
  EXPECT_EQ(ListDirectory(dir_.path() / "sub"), std::vector<std::string>{"a.obj"});
  EXPECT_EQ(ReadText("a.obj"), "a");
}

TEST_F(HostDirectoryTest, OpenAtOpensRegularFilesOnly) {
  fs::create_directory("sub");
  WriteText("a.obj", "object");
  WriteText("locked.obj", "locked");
  fs::permissions("locked.obj",
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  const DirectoryHandle dir = Directory("");
  struct Case {
    const char* name;
    OpenMode mode;
    std::uint32_t error;  // 0: opened
  };
  const Case kCases[] = {
      {"a.obj", OpenMode::kReadOnly, 0},      {"a.obj", OpenMode::kReadWriteDenyWrite, 0},
      {"locked.obj", OpenMode::kReadOnly, 0}, {"locked.obj", OpenMode::kReadWriteDenyWrite, 5},
      {"missing", OpenMode::kReadOnly, 2},    {"missing", OpenMode::kReadWriteDenyWrite, 2},
      {"sub", OpenMode::kReadOnly, 5},        {"sub", OpenMode::kReadWriteDenyWrite, 5},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(static_cast<int>(c.mode)));
    // Read first: the Win32 host's rewriting open keeps out readers that do not share deletion.
    const std::string text = fs::is_regular_file(c.name) ? ReadText(c.name) : std::string();
    const Result<FileHandle> file = host_->OpenAt(dir, c.name, c.mode);
    EXPECT_EQ(file.code(), c.error);
    if (!file.ok()) continue;
    EXPECT_EQ(ReadThrough(*host_, *file), text);
    host_->Close(*file);
  }
}

// The deny-write right of OpenAt and Open is the same right.
TEST_F(HostDirectoryTest, OpenAtDeniesWritersAsOpenDoes) {
  WriteText("a.obj", "object");
  const DirectoryHandle dir = Directory("");
  const Result<FileHandle> pass = host_->OpenAt(dir, "a.obj", OpenMode::kReadWriteDenyWrite);
  ASSERT_TRUE(pass.ok()) << pass.code();
  EXPECT_EQ(host_->Open("a.obj", OpenMode::kReadWriteDenyWrite).code(),
            ErrorCode::kSharingViolation);
  EXPECT_EQ(host_->OpenAt(dir, "a.obj", OpenMode::kReadWriteDenyWrite).code(),
            ErrorCode::kSharingViolation);
  const Result<FileHandle> reader = host_->OpenAt(dir, "a.obj", OpenMode::kReadOnly);
  EXPECT_TRUE(reader.ok()) << reader.code();
  if (reader.ok()) host_->Close(*reader);
  host_->Close(*pass);
  const Result<FileHandle> again = host_->Open("a.obj", OpenMode::kReadWriteDenyWrite);
  EXPECT_TRUE(again.ok()) << again.code();
  if (again.ok()) host_->Close(*again);
}

TEST_F(HostDirectoryTest, ExamineAtTellsWhatANameIs) {
  fs::create_directory("sub");
  WriteText("a.BAK", "older");
  const DirectoryHandle dir = Directory("");
  const std::optional<ExaminedName> missing = ValueOf(host_->ExamineAt(dir, "missing.BAK"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->kind, NameKind::kMissing);
  const std::optional<ExaminedName> file = ValueOf(host_->ExamineAt(dir, "a.BAK"));
  ASSERT_TRUE(file);
  EXPECT_EQ(file->kind, NameKind::kRegularFile);
  EXPECT_FALSE(file->isLink);
  EXPECT_EQ(file->identity, NameIdentity(*host_, "a.BAK"));
  EXPECT_EQ(file->identity.size, 5);
  const std::optional<ExaminedName> directory = ValueOf(host_->ExamineAt(dir, "sub"));
  ASSERT_TRUE(directory);
  EXPECT_EQ(directory->kind, NameKind::kOther);
}

// The older backup is read only when it is still the file that was examined.
TEST_F(HostDirectoryTest, OpenExaminedAtOpensOnlyTheFileExamined) {
  WriteText("a.BAK", "older");
  const DirectoryHandle dir = Directory("");
  const std::optional<ExaminedName> seen = ValueOf(host_->ExamineAt(dir, "a.BAK"));
  ASSERT_TRUE(seen && seen->kind == NameKind::kRegularFile);
  const Result<FileHandle> file = host_->OpenExaminedAt(dir, "a.BAK", seen->identity);
  ASSERT_TRUE(file.ok()) << file.code();
  EXPECT_EQ(ReadThrough(*host_, *file), "older");
  host_->Close(*file);

  struct Case {
    const char* label;
    std::function<void()> change;
    std::uint32_t error;
  };
  const Case kCases[] = {
      {"grown", [] { WriteText("a.BAK", "older and longer"); }, ErrorCode::kFileInvalid},
      {"another file",
       [] {
         WriteText("other", "other");
         fs::remove("a.BAK");
         fs::rename("other", "a.BAK");
       },
       ErrorCode::kFileInvalid},
      {"a directory",
       [] {
         fs::remove("a.BAK");
         fs::create_directory("a.BAK");
       },
       ErrorCode::kFileInvalid},
      {"gone", [] { fs::remove_all("a.BAK"); }, ErrorCode::kFileNotFound},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    fs::remove_all("a.BAK");
    WriteText("a.BAK", "older");
    const std::optional<ExaminedName> examined = ValueOf(host_->ExamineAt(dir, "a.BAK"));
    ASSERT_TRUE(examined && examined->kind == NameKind::kRegularFile);
    c.change();
    const Result<FileHandle> opened = host_->OpenExaminedAt(dir, "a.BAK", examined->identity);
    EXPECT_EQ(opened.code(), c.error);
    if (opened.ok()) host_->Close(*opened);
  }
}

TEST_F(HostDirectoryTest, IdentifyAtIsTheIdentityOfTheFileNamed) {
  WriteText("a.obj", "object");
  WriteText("b.obj", "object");
  const DirectoryHandle dir = Directory("");
  for (bool follow : {true, false}) {
    SCOPED_TRACE(follow ? "following links" : "not following links");
    const std::optional<FileIdentity> a = ValueOf(host_->IdentifyAt(dir, "a.obj", follow));
    ASSERT_TRUE(a);
    const Result<FileHandle> opened = host_->Open("a.obj", OpenMode::kReadOnly);
    ASSERT_TRUE(opened.ok()) << opened.code();
    EXPECT_EQ(*a, ValueOf(host_->IdentifyFile(*opened)));
    host_->Close(*opened);
    EXPECT_NE(*a, ValueOf(host_->IdentifyAt(dir, "b.obj", follow)));
    EXPECT_EQ(host_->IdentifyAt(dir, "missing", follow).code(), ErrorCode::kFileNotFound);
  }
}

// ---- The new object takes the name ----------------------------------------------------------

TEST_F(HostDirectoryTest, TemporaryFileHasItsNameFormatAndTakesTheNameGiven) {
  const DirectoryHandle dir = Directory("");
  struct Case {
    const char* label;
    const char* before;  // what the target name holds first, nullptr: nothing
  };
  const Case kCases[] = {
      {"onto a free name", nullptr},
      {"over an object", "object"},
  };
  const std::regex kName("^~[1-9A-F][0-9A-F]*\\.tmp$");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    fs::remove("t.obj");
    if (c.before != nullptr) WriteText("t.obj", c.before);
    std::string tempName;
    const FileHandle temp = Temporary(dir, "new object", &tempName);
    ASSERT_NE(temp, kNoFile);
    EXPECT_TRUE(std::regex_match(tempName, kName)) << tempName;
    // Taken before the rename: under Wine a handle renamed since it was opened says volume 0.
    const std::optional<FileIdentity> made = ValueOf(host_->IdentifyFile(temp));
    ASSERT_TRUE(host_->ReplaceAt(dir, temp, &tempName, "t.obj", nullptr).ok());
    EXPECT_EQ(ListDirectory(dir_.path()), std::vector<std::string>{"t.obj"});
    // Read by a reader that shares everything: on Win32 the handle, which renamed the file, has
    // the right to delete it, and keeps out readers that do not allow that.
    const Result<FileHandle> reader = host_->OpenAt(dir, "t.obj", OpenMode::kReadOnly);
    ASSERT_TRUE(reader.ok()) << reader.code();
    EXPECT_EQ(ReadThrough(*host_, *reader), "new object");
    host_->Close(*reader);
    // The handle stays the new object's, no longer a temporary file.
    EXPECT_EQ(made, NameIdentity(*host_, "t.obj"));
    EXPECT_EQ(ValueOf(host_->Write(temp, "!", 1)), 1u);
    host_->Close(temp);
    EXPECT_EQ(ReadText("t.obj"), "new object!");
  }
}

// The order with a backup: the object gets its backup name as a second name, and the new object
// takes the object's name over it.
TEST_F(HostDirectoryTest, LinkThenReplaceKeepsTheObjectUnderItsBackupName) {
  WriteText("t.obj", "object");
  const DirectoryHandle dir = Directory("");
  Result<FileHandle> opened = host_->OpenAt(dir, "t.obj", OpenMode::kReadWriteDenyWrite);
  ASSERT_TRUE(opened.ok()) << opened.code();
  FileHandle held = *opened;
  const std::optional<FileIdentity> object = ValueOf(host_->IdentifyFile(held));
  std::string tempName;
  const FileHandle temp = Temporary(dir, "new object", &tempName);
  ASSERT_TRUE(host_->LinkAt(dir, "t.obj", "t.BAK").ok());
  EXPECT_EQ(ValueOf(host_->IdentifyAt(dir, "t.BAK", false)), object);
  ASSERT_TRUE(host_->ReplaceAt(dir, temp, &tempName, "t.obj", &held).ok());
  host_->Close(temp);
  EXPECT_EQ(ListDirectory(dir_.path()), (std::vector<std::string>{"t.BAK", "t.obj"}));
  EXPECT_EQ(ReadText("t.obj"), "new object");
  EXPECT_EQ(ReadText("t.BAK"), "object");
  EXPECT_EQ(held == kNoFile, kReplaceClosesHeld);
  if (held != kNoFile) {
    EXPECT_EQ(ReadThrough(*host_, held), "object");
    host_->Close(held);
  }
}

TEST_F(HostDirectoryTest, ReplaceAtThatFailsChangesNothing) {
  fs::create_directory("sub");
  WriteText("sub/inside", "i");
  const DirectoryHandle dir = Directory("");
  std::string tempName;
  const FileHandle temp = Temporary(dir, "new object", &tempName);
  ASSERT_NE(temp, kNoFile);
  EXPECT_EQ(host_->ReplaceAt(dir, temp, &tempName, "sub", nullptr).code(),
            ErrorCode::kAccessDenied);
  EXPECT_EQ(ReadText("sub/inside"), "i");
  EXPECT_EQ(ReadThrough(*host_, temp), "new object");
  EXPECT_TRUE(host_->DeleteTemporaryFileAt(dir, temp, tempName).ok());
  EXPECT_EQ(ListDirectory(dir_.path()), std::vector<std::string>{"sub"});
}

TEST_F(HostDirectoryTest, DeletedTemporaryFileLeavesNothing) {
  const DirectoryHandle dir = Directory("");
  for (int i = 0; i < 3; ++i) {
    std::string tempName;
    const FileHandle temp = Temporary(dir, "new object", &tempName);
    ASSERT_NE(temp, kNoFile);
    EXPECT_TRUE(host_->DeleteTemporaryFileAt(dir, temp, tempName).ok());
  }
  EXPECT_TRUE(ListDirectory(dir_.path()).empty());
}

// A new object that cannot take its place stays under the name the messages give.
TEST_F(HostDirectoryTest, KeptTemporaryFileOutlivesItsHandle) {
  const DirectoryHandle dir = Directory("");
  std::string tempName;
  const FileHandle temp = Temporary(dir, "new object", &tempName);
  ASSERT_NE(temp, kNoFile);
  std::string keptName = tempName;
  ASSERT_TRUE(host_->KeepTemporaryFileAt(dir, temp, &keptName).ok());
  host_->Close(temp);
  EXPECT_EQ(keptName, tempName);
  EXPECT_EQ(ListDirectory(dir_.path()), std::vector<std::string>{keptName});
  EXPECT_EQ(ReadText(keptName), "new object");
}

// What a name of the test's directory holds before or after a call.
struct NameState {
  const char* name;
  const char* content;  // nullptr: absent
};

// A call on the names a and b, what they hold before it, its code and what they hold after.
struct NamesCase {
  const char* label;
  std::vector<NameState> before;
  std::uint32_t error;  // 0: done
  std::vector<NameState> after;
};

// Runs call once for each case in the current directory, from the names as the case has them,
// and expects its code and the names after it.
void ExpectNamesAfter(const std::vector<NamesCase>& cases, const std::function<Status()>& call,
                      const std::function<void()>& done = {}) {
  for (const NamesCase& c : cases) {
    SCOPED_TRACE(c.label);
    for (const NameState& s : c.before) WriteText(s.name, s.content);
    EXPECT_EQ(call().code(), c.error);
    for (const NameState& s : c.after) {
      SCOPED_TRACE(s.name);
      if (s.content == nullptr) {
        EXPECT_FALSE(FileExists(s.name));
      } else {
        EXPECT_EQ(ReadText(s.name), s.content);
      }
    }
    if (c.error == 0 && done) done();
    for (const char* name : {"a", "b"}) fs::remove(name);
  }
}

TEST_F(HostDirectoryTest, LinkAtNeverReplaces) {
  const DirectoryHandle dir = Directory("");
  ExpectNamesAfter(
      {
          {"a free name", {{"a", "A"}}, 0, {{"a", "A"}, {"b", "A"}}},
          {"an existing name", {{"a", "A"}, {"b", "B"}}, kTargetExists, {{"a", "A"}, {"b", "B"}}},
          {"a missing file", {}, ErrorCode::kFileNotFound, {{"a", nullptr}, {"b", nullptr}}},
      },
      [&] { return host_->LinkAt(dir, "a", "b"); },
      [&] { EXPECT_EQ(NameIdentity(*host_, "a"), NameIdentity(*host_, "b")); });
}

TEST_F(HostDirectoryTest, RenameAtNeverReplaces) {
  const DirectoryHandle dir = Directory("");
  ExpectNamesAfter(
      {
          {"a free name", {{"a", "A"}}, 0, {{"a", nullptr}, {"b", "A"}}},
          {"an existing name", {{"a", "A"}, {"b", "B"}}, kTargetExists, {{"a", "A"}, {"b", "B"}}},
          {"a missing file", {}, ErrorCode::kFileNotFound, {{"b", nullptr}}},
      },
      [&] { return host_->RenameAt(dir, "a", "b"); });
}

TEST_F(HostDirectoryTest, DeleteAtRefusesReadOnlyFilesAndDirectories) {
  const DirectoryHandle dir = Directory("");
  enum class Kind { kNone, kFile, kReadOnlyFile, kDirectory };
  struct Case {
    const char* name;
    Kind kind;
    std::uint32_t error;  // 0: deleted
  };
  const Case kCases[] = {
      {"f1", Kind::kFile, 0},
      {"f2", Kind::kReadOnlyFile, 5},
      {"d1", Kind::kDirectory, 5},
      {"missing", Kind::kNone, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.kind == Kind::kDirectory) {
      fs::create_directory(c.name);
    } else if (c.kind != Kind::kNone) {
      WriteText(c.name, "data");
    }
    if (c.kind == Kind::kReadOnlyFile) {
      fs::permissions(c.name,
                      fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove);
    }
    EXPECT_EQ(host_->DeleteAt(dir, c.name).code(), c.error);
  }
  EXPECT_EQ(ListDirectory(dir_.path()), (std::vector<std::string>{"d1", "f2"}));
}

// The directory-exchange attack: once the pass holds its directory, another directory put
// under the path it was opened by is never touched. Each step acts in the directory held, or
// (a host that reaches it by its path) fails. The directory moves with its parent, since the
// Win32 host keeps the directory itself from being renamed while it holds it.
TEST_F(HostDirectoryTest, NoCallActsInAnotherDirectoryUnderThePath) {
  fs::create_directories("p/d");
  WriteText("p/d/a.obj", "original");
  const DirectoryHandle dir = Directory("p/d");
  fs::rename("p", "moved");
  fs::create_directories("p/d");
  WriteText("p/d/a.obj", "impostor");

  const Result<FileHandle> object = host_->OpenAt(dir, "a.obj", OpenMode::kReadOnly);
  const std::optional<ExaminedName> examined = ValueOf(host_->ExamineAt(dir, "a.obj"));
  std::string tempName;
  const Result<FileHandle> temp = host_->CreateTemporaryFileAt(dir, "~", &tempName);
  const Status replaced =
      temp.ok() ? host_->ReplaceAt(dir, *temp, &tempName, "new.obj", nullptr) : temp.status();
  if (temp.ok()) host_->Close(*temp);
  const Status linked = host_->LinkAt(dir, "a.obj", "a.BAK");
  const Status renamed = host_->RenameAt(dir, "a.BAK", "b.obj");
  const Status deleted = host_->DeleteAt(dir, "b.obj");
  if (object.ok()) {
    EXPECT_EQ(ReadThrough(*host_, *object), "original");
    host_->Close(*object);
  }
  if (examined) {
    EXPECT_EQ(examined->identity, NameIdentity(*host_, "moved/d/a.obj"));
  }

  EXPECT_EQ(ListDirectory(dir_.path() / "p" / "d"), std::vector<std::string>{"a.obj"});
  EXPECT_EQ(ReadText("p/d/a.obj"), "impostor");
  if (kFollowsTheDirectory) {
    EXPECT_TRUE(object.ok() && examined && temp.ok() && replaced.ok() && linked.ok() &&
                renamed.ok() && deleted.ok());
    EXPECT_EQ(ListDirectory(dir_.path() / "moved" / "d"),
              (std::vector<std::string>{"a.obj", "new.obj"}));
  } else {
    for (std::uint32_t code : {object.code(), temp.code(), linked.code(), renamed.code(),
                               deleted.code(), host_->ExamineAt(dir, "a.obj").code()}) {
      EXPECT_EQ(code, ErrorCode::kPathNotFound);
    }
    EXPECT_EQ(ListDirectory(dir_.path() / "moved" / "d"), std::vector<std::string>{"a.obj"});
  }
  EXPECT_EQ(ReadText("moved/d/a.obj"), "original");
}

}  // namespace
}  // namespace tolvar
