// Tests of what only the Win32 host does, on real files in temporary directories, run under Wine
// by the Windows builds: names that ignore case, backslashes and drive letters, attributes, long
// paths, 8.3 aliases, console interrupts and other processes. What every host does is in
// host_contract_test.cpp. The system calls here only set the scene (attributes, files beyond
// MAX_PATH, a second process, the system's own search); what is checked is the host.
#include "platform/host_win32.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/command_line.h"
#include "platform/host_factory.h"
#include "platform/wide_names.h"
#include "support/child_process_win32.h"
#include "support/forwarding_host.h"
#include "support/host_files.h"
#include "support/temp_dir.h"
#include "support/wide_files.h"

namespace tolvar {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::ChildSide;
using test::ChildTest;
using test::Collect;
using test::ExpectSearchesDeliver;
using test::FileExists;
using test::Fixture;
using test::kChildTimeout;
using test::ListDirectory;
using test::Long;
using test::ReadFileBytes;
using test::ReadText;
using test::RunTolvarWith;
using test::SearchCase;
using test::ValueOf;
using test::WriteFileBytes;
using test::WriteText;
using test::WriteWide;

// What the system's own search delivers for pattern, unfiltered.
std::vector<std::string> SystemSearch(const std::string& pattern) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE search = ::FindFirstFileA(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    names.push_back(found.cFileName);
  } while (::FindNextFileA(search, &found));
  ::FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

void AddAttributes(const std::string& name, DWORD attributes) {
  const DWORD now = ::GetFileAttributesA(name.c_str());
  ASSERT_NE(now, INVALID_FILE_ATTRIBUTES) << name;
  ASSERT_TRUE(::SetFileAttributesA(name.c_str(), now | attributes)) << name;
}

class Win32HostTest : public test::HostTest {};

TEST(Win32HostWildcard, IgnoresCaseAndKeepsDotsOrdinary) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const Case kCases[] = {
      {"*", "", true},
      {"*.obj", "a.obj", true},
      {"*.obj", "A.OBJ", true},
      {"*.OBJ", "a.Obj", true},
      {"*.obj", "long.objx", false},
      {"*.obj", "LONG~JJB.OBJ", true},
      {"FOO.OBJ", "foo.obj", true},
      {"a?c.obj", "AbC.obj", true},
      {"a?c.obj", "ac.obj", false},
      {"m*ISS*ppi", "Mississippi", true},
      {"*ss*ss*ss*", "mississippi", false},
      // Names compare as the file system compares them: letters of every script have a case,
      // and '?' stands for one character, however many bytes it takes.
      {"\xC3\xA9*", "\xC3\x89t\xC3\xA9", true},
      {"\xD0\x9F*.OBJ", "\xD0\xBF\xD1\x80\xD0\xB8.obj", true},  // "П*.OBJ", "при.obj"
      {"\xD0\x9F*.OBJ", "\xD0\xB0\xD0\xBF.obj", false},         // "П*.OBJ", "ап.obj"
      {"?.obj", "\xD1\x8F.obj", true},                          // "я.obj"
      {"??.obj", "\xD1\x8F.obj", false},
      {"\xCE\xA3?.obj", "\xCF\x83\xCE\xB9.OBJ", true},            // "Σ?.obj", "σι.OBJ"
      {"*\xE4\xBE\x8B*", "a\xE4\xBE\x8B\xE5\xAD\x90.obj", true},  // "*例*", "a例子.obj"
      // Bytes that are not UTF-8 compare as bytes.
      {"caf\xE9*", "CAF\xE9.obj", true},
      {"[", "[", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.pattern) + " vs " + c.name);
    EXPECT_EQ(FileNameMatches(c.pattern, c.name), c.matches);
  }
}

TEST(Win32HostWildcard, AnyExtensionAlsoMatchesNamesWithoutOne) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const Case kCases[] = {
      {"*.*", "noextension", true}, {"*.*", "a.obj", true},     {"a*.*", "abc", true},
      {"a*.*", "bcd", false},       {"*.obj", "noext", false},  {"a.*", "a", true},
      {"a.*", "ab", false},         {"*.*", "long.objx", true}, {"x.*", "X.OBJ", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.pattern) + " vs " + c.name);
    EXPECT_EQ(FileNameMatches(c.pattern, c.name), c.matches);
  }
}

class Win32HostSearchTest : public Win32HostTest {
 protected:
  void SetUp() override {
    fs::create_directory("sub");
    for (const char* name : {"a.obj", "B.OBJ", "hidden.obj", "system.obj", "both.obj", "long.objx",
                             "readme", "sub\\x.obj", "sub\\y.txt"}) {
      WriteText(name, name);
    }
    AddAttributes("hidden.obj", FILE_ATTRIBUTE_HIDDEN);
    AddAttributes("system.obj", FILE_ATTRIBUTE_SYSTEM);
    AddAttributes("both.obj", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  }
};

TEST_F(Win32HostSearchTest, DeliversHiddenSystemAndDirectoryEntriesInNameOrder) {
  const SearchCase kCases[] = {
      {"*",
       {"./", "../", "a.obj", "B.OBJ", "both.obj", "hidden.obj", "long.objx", "readme", "sub/",
        "system.obj"}},
      {"*.obj", {"a.obj", "B.OBJ", "both.obj", "hidden.obj", "system.obj"}},
      {"*.OBJ", {"a.obj", "B.OBJ", "both.obj", "hidden.obj", "system.obj"}},
      {"?.obj", {"a.obj", "B.OBJ"}},
      {"HIDDEN.OBJ", {"hidden.obj"}},
      {"sub\\*.obj", {"x.obj"}},
      {"sub\\x.obj", {"x.obj"}},
      {"sub/X.OBJ", {"x.obj"}},
      {"sub\\*", {"./", "../", "x.obj", "y.txt"}},
      {"@\\sub\\*.*", {"./", "../", "x.obj", "y.txt"}},
  };
  ExpectSearchesDeliver(*host_, dir_.path(), kCases);
}

// The system finds long.objx for "*.obj" through its 8.3 alias; the host must not.
TEST_F(Win32HostSearchTest, ShortAliasMatchesAreDropped) {
  ASSERT_NE(SystemSearch("*.obj"),
            (std::vector<std::string>{"B.OBJ", "a.obj", "both.obj", "hidden.obj", "system.obj"}))
      << "the system no longer matches 8.3 aliases; this test shows nothing";
  const Result<std::unique_ptr<DirectorySearch>> search = host_->StartSearch("*.obj");
  ASSERT_TRUE(search.ok());
  const std::vector<std::string> names = Collect(search->get());
  EXPECT_EQ(std::count(names.begin(), names.end(), "long.objx"), 0);

  // Only the alias matches: nothing is found.
  fs::create_directory("only");
  WriteText("only\\long.objx", "x");
  EXPECT_EQ(host_->StartSearch("only\\*.obj").code(), ErrorCode::kFileNotFound);
}

// Backslashes separate as slashes do (the contract has the slash forms).
TEST_F(Win32HostSearchTest, BackslashNamesFailAsSlashNamesDo) {
  EXPECT_EQ(host_->StartSearch("sub\\*.asm").code(), ErrorCode::kFileNotFound);
  EXPECT_EQ(host_->StartSearch("missing\\*.obj").code(), ErrorCode::kPathNotFound);
  EXPECT_EQ(host_->Open("missing\\a.obj", OpenMode::kReadOnly).code(), ErrorCode::kPathNotFound);
  EXPECT_EQ(host_->OpenDirectory("missing\\").code(), ErrorCode::kPathNotFound);
  const Result<FileHandle> file = host_->Open("sub\\..\\a.obj", OpenMode::kReadOnly);
  EXPECT_TRUE(file.ok());
  if (file.ok()) host_->Close(*file);
}

TEST_F(Win32HostSearchTest, RunProcessesHiddenAndSystemObjects) {
  const Bytes object = Fixture("clang_c_plain.obj");
  for (const char* name : {"hidden.obj", "system.obj", "both.obj"}) {
    ::SetFileAttributesA(name, FILE_ATTRIBUTE_NORMAL);
    WriteFileBytes(name, object);
  }
  AddAttributes("hidden.obj", FILE_ATTRIBUTE_HIDDEN);
  AddAttributes("system.obj", FILE_ATTRIBUTE_SYSTEM);
  AddAttributes("both.obj", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  const test::RunResult r = RunTolvarWith({"*.obj"});
  for (const char* name : {"hidden.obj", "system.obj", "both.obj"}) {
    EXPECT_NE(r.output.find(std::string("\nFile ") + name + "\n\nFileHeader: sections="),
              std::string::npos)
        << name;
  }
}

// The new object keeps the object's hidden, system and archive attributes, whichever of them it
// had; the backup keeps them too.
TEST_F(Win32HostTest, RewriteKeepsHiddenSystemAndArchive) {
  const Bytes object = Fixture("clang_c_debug.obj");
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
  for (const DWORD attributes :
       {DWORD{FILE_ATTRIBUTE_HIDDEN}, DWORD{FILE_ATTRIBUTE_SYSTEM},
        DWORD{FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE},
        DWORD{FILE_ATTRIBUTE_ARCHIVE}, DWORD{0}}) {
    SCOPED_TRACE(attributes);
    ::SetFileAttributesA("t.obj", FILE_ATTRIBUTE_NORMAL);
    ::SetFileAttributesA("t.BAK", FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileA("t.BAK");
    WriteFileBytes("t.obj", object);
    ASSERT_TRUE(
        ::SetFileAttributesA("t.obj", attributes == 0 ? DWORD{FILE_ATTRIBUTE_NORMAL} : attributes));
    // As the file system keeps them (Wine, for one, shows every file as archived).
    const DWORD before = ::GetFileAttributesA("t.obj") & kKept;
    EXPECT_EQ(before & attributes, attributes);
    EXPECT_EQ(RunTolvarWith({"-q", "-d", "t.obj"}).output, "Tolvar: t.obj modified successfully\n");
    EXPECT_NE(ReadFileBytes("t.obj"), object);
    EXPECT_EQ(::GetFileAttributesA("t.obj") & kKept, before);
    EXPECT_EQ(::GetFileAttributesA("t.BAK") & kKept, before);
  }
  ::SetFileAttributesA("t.obj", FILE_ATTRIBUTE_NORMAL);
  ::SetFileAttributesA("t.BAK", FILE_ATTRIBUTE_NORMAL);
}

// Backslashes and drive letters (the contract has the slash forms).
TEST_F(Win32HostTest, DirectoryPartAndFullPath) {
  struct PartCase {
    const char* name;
    const char* directory;
  };
  const PartCase kParts[] = {
      {"sub\\a.obj", "sub\\"}, {"C:a.obj", "C:"},  {"C:\\x\\*.obj", "C:\\x\\"},
      {"a/b\\c.obj", "a/b\\"}, {"sub\\", "sub\\"},
  };
  for (const PartCase& c : kParts) {
    EXPECT_EQ(host_->DirectoryPart(c.name), c.directory) << c.name;
  }

  fs::create_directory("sub");
  const std::string base = dir_.path().string();
  struct PathCase {
    const char* name;
    std::string path;
    std::size_t nameLength;
  };
  const PathCase kPaths[] = {
      {"sub\\a.obj", base + "\\sub\\a.obj", 5},
      {"C:\\x\\y.obj", "C:\\x\\y.obj", 5},
  };
  for (const PathCase& c : kPaths) {
    SCOPED_TRACE(c.name);
    const Result<FullPathName> full = host_->FullPath(c.name);
    ASSERT_TRUE(full.ok()) << full.code();
    EXPECT_TRUE(host_->SameName(full->path, c.path)) << full->path;
    EXPECT_EQ(full->fileNameStart, full->path.size() - c.nameLength);
  }
}

// MAX_PATH no longer limits a full path: the services take the long-path form where needed.
TEST_F(Win32HostTest, FullPathBeyondTheOldLimit) {
  const std::string base = dir_.path().string() + "\\";
  struct Case {
    std::string name;
    std::string path;
    std::size_t fileNameStart;
  };
  const std::string root = "C:\\";
  const Case kCases[] = {
      {root + std::string(256, 'a'), root + std::string(256, 'a'), 3},  // 259, which always fit
      {root + std::string(257, 'a'), root + std::string(257, 'a'), 3},
      {root + std::string(300, 'b') + "\\" + std::string(300, 'c'),
       root + std::string(300, 'b') + "\\" + std::string(300, 'c'), 304},
      {std::string(300, 'd') + ".obj", base + std::string(300, 'd') + ".obj", base.size()},
      {std::string(200, 'e') + "\\..\\" + std::string(200, 'f') + "/x.obj",
       base + std::string(200, 'f') + "\\x.obj", base.size() + 201},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name.size());
    const Result<FullPathName> full = host_->FullPath(c.name);
    ASSERT_TRUE(full.ok()) << full.code();
    EXPECT_TRUE(host_->SameName(full->path, c.path)) << full->path;
    EXPECT_EQ(full->fileNameStart, c.fileNameStart);
  }
}

// An object whose full path is beyond MAX_PATH is rewritten as any other, given by name or
// found by a pattern.
TEST_F(Win32HostTest, RewriteOfAnObjectWithALongPath) {
  const std::size_t directoryLength = dir_.path().string().size() + 1;
  ASSERT_LT(directoryLength, 250u);
  const std::string name = std::string(250 - 4, 'o') + ".obj";  // 250 characters
  ASSERT_GT(directoryLength + name.size(), 259u);
  const std::string backup = std::string(250 - 4, 'o') + ".BAK";
  const Bytes object = Fixture("clang_c_debug.obj");
  for (const std::string& spec : {name, std::string("*.obj")}) {
    SCOPED_TRACE(spec);
    // Set with the system's wide functions in their \\?\ form, which reach names of any length.
    ASSERT_TRUE(::DeleteFileW(Long((dir_.path() / backup).wstring()).c_str()) ||
                ::GetLastError() == ERROR_FILE_NOT_FOUND);
    ASSERT_NO_FATAL_FAILURE(WriteWide((dir_.path() / name).wstring(), object));

    const test::RunResult r = RunTolvarWith({"-q", "-d", spec});
    EXPECT_EQ(r.output, "Tolvar: " + name + " modified successfully\n");
    const Result<std::unique_ptr<DirectorySearch>> search = host_->StartSearch("*");
    ASSERT_TRUE(search.ok());
    EXPECT_EQ(Collect(search->get()), (std::vector<std::string>{"./", "../", backup, name}));
    const Result<FileHandle> kept = host_->Open(backup, OpenMode::kReadOnly);
    ASSERT_TRUE(kept.ok());
    Bytes now(object.size() + 1);
    EXPECT_EQ(ValueOf(host_->Read(*kept, now.data(), now.size())), object.size());
    host_->Close(*kept);
    now.resize(object.size());
    EXPECT_EQ(now, object);
  }
}

// ---- Child processes
// -----------------------------------------------------------------------------
//
// Some cases need a second process (support/child_process_win32.h).

TEST(Win32HostChild, DISABLED_HoldFileOpenForWriting) {
  ChildSide child;
  if (!child.valid()) GTEST_SKIP();
  HANDLE held = ::CreateFileA(child.file().c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE) << ::GetLastError();
  child.Ready();
  EXPECT_TRUE(child.WaitForRelease());
  ::CloseHandle(held);
}

TEST_F(Win32HostTest, SecondProcessWriterMakesTheOpenFail) {
  const Bytes object = Fixture("clang_c_debug.obj");
  WriteFileBytes("t.obj", object);
  {
    ChildTest holder("HoldFileOpenForWriting", Path("t.obj"));
    ASSERT_TRUE(holder.ready) << "the second process did not start";
    EXPECT_EQ(host_->Open("t.obj", OpenMode::kReadWriteDenyWrite).code(),
              ErrorCode::kSharingViolation);
    const Result<FileHandle> reader = host_->Open("t.obj", OpenMode::kReadOnly);
    EXPECT_TRUE(reader.ok());
    if (reader.ok()) host_->Close(*reader);

    const test::RunResult r = RunTolvarWith({"-q", "-d", "t.obj"});
    EXPECT_EQ(r.output, "cannot open file t.obj [20]\n");
    EXPECT_EQ(ListDirectory(dir_.path()), std::vector<std::string>{"t.obj"});
  }
  EXPECT_EQ(ReadFileBytes("t.obj"), object);
  // With the other writer gone the rewrite goes through.
  EXPECT_EQ(RunTolvarWith({"-q", "-d", "t.obj"}).output, "Tolvar: t.obj modified successfully\n");
}

// ---- Console interrupts
// --------------------------------------------------------------------------

// The exit code of a process that Ctrl-C or Ctrl-Break ended (STATUS_CONTROL_C_EXIT).
constexpr DWORD kInterruptedExit = 0xC000013AU;

std::string ParentDirectory(const std::string& file) {
  return fs::path(file).parent_path().string();
}

// Makes a temporary file with the host in the directory of the child's file, writes its name
// into that file, and holds interrupts from ready until released; then it notes the release in a
// file beside the child's file and lets interrupts through.
TEST(Win32HostChild, DISABLED_HoldInterruptsThenWait) {
  ChildSide child;
  if (!child.valid()) GTEST_SKIP();
  std::unique_ptr<Host> host = MakeHost(0, nullptr);
  const Result<DirectoryHandle> dir = host->OpenDirectory(ParentDirectory(child.file()));
  ASSERT_TRUE(dir.ok()) << dir.code();
  std::string name;
  ASSERT_TRUE(host->CreateTemporaryFileAt(*dir, "~tolvar", &name).ok());
  WriteText(child.file(), ParentDirectory(child.file()) + "\\" + name);
  host->HoldInterrupts(true);
  child.Ready();
  child.WaitForRelease();
  WriteText(child.file() + ".released", "released");
  host->HoldInterrupts(false);
  ::Sleep(kChildTimeout);
}

// Ctrl-C only: Wine does not deliver Ctrl-Break, which the host handles the same way (an
// interrupt that is not held is in host_directory_win32_test.cpp).
TEST_F(Win32HostTest, HeldInterruptWaitsForTheRelease) {
  ChildTest child("HoldInterruptsThenWait", Path("name.txt"));
  ASSERT_TRUE(child.ready) << "the second process did not start";
  const std::string temporary = ReadText(Path("name.txt"));
  ASSERT_TRUE(child.Interrupt(CTRL_C_EVENT));
  EXPECT_EQ(child.Wait(500), std::nullopt) << "the interrupt did not wait";
  EXPECT_TRUE(FileExists(temporary));
  child.Release();
  EXPECT_EQ(child.Wait(kChildTimeout), std::optional<DWORD>(kInterruptedExit));
  EXPECT_EQ(ReadText(Path("name.txt.released")), "released");
  EXPECT_FALSE(FileExists(temporary));
}

// ---- Renames, deletes, backup names, path separators --------------------------------------------

// A name in another case names the same file (the contract has the rest of renaming).
TEST_F(Win32HostTest, RenameAndDeleteIgnoreCase) {
  WriteText("a.obj", "a");
  WriteText("b.obj", "b");
  const Result<FileHandle> file = host_->Open("A.OBJ", OpenMode::kReadOnly);
  EXPECT_TRUE(file.ok()) << file.code();
  if (file.ok()) host_->Close(*file);
  const Result<DirectoryHandle> dir = host_->OpenDirectory("");
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(host_->RenameAt(*dir, "a.obj", "B.OBJ").code(), ErrorCode::kAlreadyExists);
  EXPECT_EQ(ReadText("b.obj"), "b");
  EXPECT_TRUE(host_->RenameAt(*dir, "a.obj", "c.obj").ok());
  EXPECT_TRUE(host_->DeleteAt(*dir, "C.OBJ").ok());
  EXPECT_FALSE(FileExists("c.obj"));
  host_->CloseDirectory(*dir);
}

TEST_F(Win32HostTest, UpperCaseObjectIsBackedUpUnderUpperCaseName) {
  const Bytes original = Fixture("clang_c_debug.obj");
  WriteFileBytes("FOO.OBJ", original);
  const test::RunResult r = RunTolvarWith({"-d", "*.obj"});
  EXPECT_NE(r.output.find("renaming FOO.OBJ to FOO.BAK...\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Tolvar: FOO.OBJ modified successfully\n"), std::string::npos);
  EXPECT_EQ(ListDirectory(dir_.path()), (std::vector<std::string>{"FOO.BAK", "FOO.OBJ"}));
  EXPECT_EQ(ReadFileBytes("FOO.BAK"), original);
  EXPECT_LT(ReadFileBytes("FOO.OBJ").size(), original.size());

  // The name typed in another case finds the object under its own name, which has nothing left
  // to remove; backup and object stay.
  const Bytes first = ReadFileBytes("FOO.OBJ");
  EXPECT_EQ(RunTolvarWith({"-q", "-d", "foo.obj"}).output, "Tolvar: FOO.OBJ unchanged\n");
  EXPECT_EQ(ListDirectory(dir_.path()), (std::vector<std::string>{"FOO.BAK", "FOO.OBJ"}));
  EXPECT_EQ(ReadFileBytes("FOO.OBJ"), first);
  EXPECT_EQ(ReadFileBytes("FOO.BAK"), original);

  // An object whose backup name is its own in another case gets "_" appended instead.
  WriteFileBytes("x.bak", original);
  EXPECT_EQ(RunTolvarWith({"-q", "-d", "x.bak"}).output, "Tolvar: x.bak modified successfully\n");
  EXPECT_EQ(ReadFileBytes("x.bak_"), original);
}

TEST_F(Win32HostTest, RewriteThroughBackslashAndSlashPaths) {
  const Bytes original = Fixture("nasm_safeseh.obj");
  fs::create_directory("objs");
  for (const char* spec : {"objs\\x.obj", "objs/x.obj", "objs\\*.obj", "objs/*.OBJ"}) {
    SCOPED_TRACE(spec);
    fs::remove("objs/x.BAK");
    WriteFileBytes("objs/x.obj", original);
    const test::RunResult r = RunTolvarWith({"-q", "-d", spec});
    EXPECT_EQ(r.output, "Tolvar: x.obj modified successfully\n");
    EXPECT_EQ(ListDirectory(dir_.path()), std::vector<std::string>{"objs"});
    EXPECT_EQ(ListDirectory(dir_.path() / "objs"), (std::vector<std::string>{"x.BAK", "x.obj"}));
    EXPECT_EQ(ReadFileBytes("objs/x.BAK"), original);
  }
}

// ---- Identity, names, arguments -----------------------------------------------------------------

TEST_F(Win32HostTest, IdentityAndNamesIgnoreAsciiCase) {
  WriteText("a.obj", "aaaa");
  const Result<DirectoryHandle> dir = host_->OpenDirectory("");
  ASSERT_TRUE(dir.ok());
  const Result<FileIdentity> byName = host_->IdentifyAt(*dir, "A.OBJ", true);
  host_->CloseDirectory(*dir);
  ASSERT_TRUE(byName.ok());
  const Result<FileHandle> file = host_->Open("a.obj", OpenMode::kReadOnly);
  ASSERT_TRUE(file.ok());
  const Result<FileIdentity> byHandle = host_->IdentifyFile(*file);
  ASSERT_TRUE(byHandle.ok());
  EXPECT_EQ(*byName, *byHandle);
  host_->Close(*file);

  EXPECT_TRUE(host_->SameName("foo.BAK", "FOO.bak"));
  EXPECT_TRUE(host_->SameName("", ""));
  EXPECT_FALSE(host_->SameName("foo.bak", "foo.bak_"));
  EXPECT_FALSE(host_->SameName("\xC3\xA9", "\xC3\x89"));
  EXPECT_FALSE(host_->SlashStartsPath());
}

TEST(Win32HostArguments, SplitFromTheSystemCommandLine) {
  std::unique_ptr<Host> host = MakeHost(0, nullptr);
  const std::vector<std::string> arguments = host->Arguments();
  EXPECT_EQ(arguments,
            SplitCommandLine(Utf16ToUtf8(std::u16string(
                ::GetCommandLineW(), ::GetCommandLineW() + ::wcslen(::GetCommandLineW())))));
  ASSERT_FALSE(arguments.empty());
  const std::string program = arguments[0];
  ASSERT_GE(program.size(), 4u);
  EXPECT_TRUE(host->SameName(program.substr(program.size() - 4), ".exe")) << program;
}

// ---- Read-only objects: needs a user that the file system holds to the attribute
// ------------------

// Under Wine root may write to read-only files, so these run as an unprivileged user from a test
// of their own (windows_tests.cmake) and are left out of the main run.
TEST_F(Win32HostTest, UnprivilegedReadOnlyObjectIsRefused) {
  const Bytes original = Fixture("clang_c_debug.obj");
  WriteFileBytes("t.obj", original);
  AddAttributes("t.obj", FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(host_->Open("t.obj", OpenMode::kReadWriteDenyWrite).code(), ErrorCode::kAccessDenied);
  const Result<FileHandle> reader = host_->Open("t.obj", OpenMode::kReadOnly);
  EXPECT_TRUE(reader.ok());
  if (reader.ok()) host_->Close(*reader);
  const Result<DirectoryHandle> dir = host_->OpenDirectory("");
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(host_->DeleteAt(*dir, "t.obj").code(), ErrorCode::kAccessDenied);
  host_->CloseDirectory(*dir);
  EXPECT_EQ(ListDirectory(dir_.path()), std::vector<std::string>{"t.obj"});

  const test::RunResult r = RunTolvarWith({"-d", "t.obj"});
  EXPECT_EQ(r.output, "\nFile t.obj\n\ncannot open file t.obj [5]\naccess denied\n");
  EXPECT_EQ(ListDirectory(dir_.path()), std::vector<std::string>{"t.obj"});
  EXPECT_EQ(ReadFileBytes("t.obj"), original);
  ::SetFileAttributesA("t.obj", FILE_ATTRIBUTE_NORMAL);
}

// A read-only older backup cannot be deleted, so the object cannot take its name.
TEST_F(Win32HostTest, UnprivilegedReadOnlyBackupBlocksTheRename) {
  const Bytes original = Fixture("clang_c_debug.obj");
  const Bytes older = Fixture("clang_c_plain.obj");
  WriteFileBytes("t.obj", original);
  WriteFileBytes("t.BAK", older);
  AddAttributes("t.BAK", FILE_ATTRIBUTE_READONLY);
  const test::RunResult r = RunTolvarWith({"-q", "-d", "t.obj"});
  EXPECT_EQ(r.output, "couldn't rename original file\nmake sure to delete file t.BAK first\n");
  EXPECT_EQ(ListDirectory(dir_.path()), (std::vector<std::string>{"t.BAK", "t.obj"}));
  EXPECT_EQ(ReadFileBytes("t.obj"), original);
  EXPECT_EQ(ReadFileBytes("t.BAK"), older);
  ::SetFileAttributesA("t.BAK", FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
}  // namespace tolvar
