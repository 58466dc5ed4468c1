// The Win32 host with the names Windows users have: outside any code page, and at depths beyond
// MAX_PATH. The scene is set with the system's wide functions directly (long paths in their
// \\?\ form), so that it does not depend on the host's own conversions; the tool then runs in
// this process on the host, or as tolvar.exe with a wide command line and its output in a file.
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cli/run.h"
#include "platform/host_win32.h"
#include "platform/wide_names.h"
#include "support/forwarding_host.h"
#include "support/host_files.h"
#include "support/wide_files.h"

namespace tolvar {
namespace {

using test::Bytes;
using test::Fixture;
using test::Long;
using test::Narrow;
using test::ReadWide;
using test::WriteWide;

std::wstring Wide(const std::string& utf8) {
  std::u16string units;
  EXPECT_TRUE(Utf8ToUtf16(utf8, &units)) << utf8;
  return std::wstring(units.begin(), units.end());
}

void MakeDirectory(const std::wstring& absolute) {
  ASSERT_TRUE(::CreateDirectoryW(Long(absolute).c_str(), nullptr))
      << Narrow(absolute) << ": " << ::GetLastError();
}

// The names in a directory as the system lists them, as UTF-8, sorted; "." and ".." left out.
std::vector<std::string> ListWide(const std::wstring& absolute) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileW(Long(absolute + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(Narrow(name));
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

// The name's last four characters replaced by ".BAK", as the tool names backups of *.obj.
std::string Backup(const std::string& name) { return name.substr(0, name.size() - 4) + ".BAK"; }

// The program on the real host, remembering where it made its temporary files: the full path of
// the directory each pass opened, and the name made in it.
class TemporaryNamesHost : public test::CapturingHost {
 public:
  using CapturingHost::CapturingHost;
  Result<DirectoryHandle> OpenDirectory(const std::string& path) override {
    const Result<DirectoryHandle> directory = CapturingHost::OpenDirectory(path);
    const Result<FullPathName> full = FullPath(path.empty() ? "." : path);
    if (directory.ok() && full.ok()) {
      std::string shown = full->path;
      while (!shown.empty() && (shown.back() == '\\' || shown.back() == '/')) shown.pop_back();
      directories_[directory->value] = shown + "\\";
    }
    return directory;
  }
  Result<FileHandle> CreateTemporaryFileAt(DirectoryHandle directory, const std::string& prefix,
                                           std::string* name) override {
    const Result<FileHandle> file = CapturingHost::CreateTemporaryFileAt(directory, prefix, name);
    if (file.ok()) temporaryNames.push_back(directories_[directory.value] + *name);
    return file;
  }
  std::vector<std::string> temporaryNames;

 private:
  std::map<std::intptr_t, std::string> directories_;
};

// Runs tolvar.exe in directory with the wide command line arguments, its standard output
// redirected to a file, and returns what it wrote there.
std::string RunExecutable(const std::wstring& directory, const std::wstring& arguments) {
  const std::wstring outputName = directory + L"\\output.txt";
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE output = ::CreateFileW(outputName.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(output, INVALID_HANDLE_VALUE) << ::GetLastError();
  if (output == INVALID_HANDLE_VALUE) return {};
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = output;
  startup.hStdError = output;
  std::wstring command = L"\"" + Wide(TOLVAR_BINARY) + L"\" " + arguments;
  PROCESS_INFORMATION process = {};
  const bool started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        directory.c_str(), &startup, &process) != 0;
  EXPECT_TRUE(started) << ::GetLastError();
  ::CloseHandle(output);
  if (!started) return {};
  ::CloseHandle(process.hThread);
  EXPECT_EQ(::WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
  ::CloseHandle(process.hProcess);
  const Bytes bytes = ReadWide(outputName);
  return std::string(bytes.begin(), bytes.end());
}

// One name of each script, given as UTF-8 and, independently, as the system's UTF-16; in the
// order NTFS keeps them, by their units in upper case (O, capital pi, capital pe, CJK).
struct Name {
  const char* utf8;
  const wchar_t* wide;
};
const Name kNames[] = {
    {"obj\xF0\x9F\x98\x80.obj", L"obj\U0001F600.obj"},
    {"\xCF\x80\xCE\xB1\xCF\x81\xCE\xAC\xCE\xB4\xCE\xB5\xCE\xB9\xCE\xB3\xCE\xBC\xCE\xB1.obj",
     L"\u03C0\u03B1\u03C1\u03AC\u03B4\u03B5\u03B9\u03B3\u03BC\u03B1.obj"},
    {"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.obj",
     L"\u043F\u0440\u0438\u043C\u0435\u0440.obj"},
    {"\xE4\xBE\x8B\xE5\xAD\x90.obj", L"\u4F8B\u5B50.obj"},
};
// The directory they live in: "данные" (data).
constexpr char kDirectory[] = "\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5";
constexpr wchar_t kWideDirectory[] = L"\u0434\u0430\u043D\u043D\u044B\u0435";

class Win32NamesTest : public test::HostTest {
 protected:
  void SetUp() override {
    base_ = dir_.path().wstring();
    objects_ = base_ + L"\\" + kWideDirectory;
    MakeDirectory(objects_);
  }

  // Every object afresh, and nothing else in the directory.
  void FreshObjects() {
    for (const std::string& name : ListWide(objects_)) {
      ::DeleteFileW(Long(objects_ + L"\\" + Wide(name)).c_str());
    }
    for (const Name& name : kNames) WriteWide(objects_ + L"\\" + name.wide, original_);
  }

  // Each object stripped with its original as backup beside it, nothing else left there.
  void ExpectStrippedWithBackups() {
    std::vector<std::string> expected;
    for (const Name& name : kNames) {
      expected.push_back(name.utf8);
      expected.push_back(Backup(name.utf8));
      EXPECT_EQ(ReadWide(objects_ + L"\\" + Wide(Backup(name.utf8))), original_) << name.utf8;
      const Bytes now = ReadWide(objects_ + L"\\" + name.wide);
      EXPECT_FALSE(now.empty()) << name.utf8;
      EXPECT_LT(now.size(), original_.size()) << name.utf8;
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ListWide(objects_), expected);
  }

  std::wstring base_;
  std::wstring objects_;
  const Bytes original_ = Fixture("clang_c_debug.obj");
};

TEST_F(Win32NamesTest, ObjectsOfEveryScriptListedAndStripped) {
  const std::string directory = std::string(kDirectory) + "\\";
  const Result<FullPathName> full = host_->FullPath(directory + "x");
  ASSERT_TRUE(full.ok());
  const std::string temporaryDirectory = full->path.substr(0, full->fileNameStart);
  EXPECT_EQ(temporaryDirectory, Narrow(objects_) + "\\");

  FreshObjects();
  const test::RunResult listed = test::RunTolvarWith({directory + "*.obj"});
  for (const Name& name : kNames) {
    EXPECT_NE(listed.output.find(std::string("\nFile ") + name.utf8 + "\n\nFileHeader: "),
              std::string::npos)
        << name.utf8 << "\n"
        << listed.output;
  }
  ASSERT_EQ(ListWide(objects_).size(), std::size(kNames));

  const auto expectBeside = [&](const TemporaryNamesHost& run, std::size_t count) {
    ASSERT_EQ(run.temporaryNames.size(), count) << run.output();
    for (const std::string& temporary : run.temporaryNames) {
      EXPECT_EQ(temporary.rfind(temporaryDirectory + "~", 0), 0u) << temporary;
      EXPECT_TRUE(temporary.ends_with(".tmp")) << temporary;
    }
  };
  // By a pattern (in another case), in the file system's order...
  TemporaryNamesHost byPattern({"-q", "-d", directory + "*.OBJ"});
  RunTolvar(byPattern);
  std::string expected;
  for (const Name& name : kNames) {
    expected += std::string("Tolvar: ") + name.utf8 + " modified successfully\n";
  }
  EXPECT_EQ(byPattern.output(), expected);
  expectBeside(byPattern, std::size(kNames));
  ExpectStrippedWithBackups();

  // ... and each by its name.
  FreshObjects();
  for (const Name& name : kNames) {
    TemporaryNamesHost byName({"-q", "-d", directory + name.utf8});
    RunTolvar(byName);
    EXPECT_EQ(byName.output(), std::string("Tolvar: ") + name.utf8 + " modified successfully\n");
    expectBeside(byName, 1);
  }
  ExpectStrippedWithBackups();
}

// tolvar.exe itself: the wide command line reaches it whole, and its output, redirected to a
// file, holds the names as UTF-8.
TEST_F(Win32NamesTest, ExecutableTakesWideArgumentsAndWritesUtf8) {
  FreshObjects();
  const std::wstring directory = std::wstring(kWideDirectory) + L"\\";
  const std::string listing = RunExecutable(base_, directory + L"*.obj");
  for (const Name& name : kNames) {
    EXPECT_NE(listing.find(std::string("\nFile ") + name.utf8 + "\n\nFileHeader: "),
              std::string::npos)
        << name.utf8 << "\n"
        << listing;
  }

  std::string expected;
  for (const Name& name : kNames) {
    expected += std::string("Tolvar: ") + name.utf8 + " modified successfully\n";
  }
  EXPECT_EQ(RunExecutable(base_, L"-q -d " + directory + L"*.obj"), expected);
  ExpectStrippedWithBackups();

  FreshObjects();
  for (const Name& name : kNames) {
    EXPECT_EQ(RunExecutable(base_, L"-q,-d \"" + directory + name.wide + L"\""),
              std::string("Tolvar: ") + name.utf8 + " modified successfully\n");
  }
  ExpectStrippedWithBackups();
}

// tolvar.exe given its objects in response files, themselves of a non-ASCII name: UTF-8 with and
// without its byte order mark, UTF-16 LE with its mark, as Windows editors write them, one
// naming another; quoted names with the system's separator, and a comma that stays in a name.
TEST_F(Win32NamesTest, ExecutableReadsResponseFilesOfEveryScript) {
  const std::wstring listName = L"\u0441\u043F\u0438\u0441\u043E\u043A.rsp";  // "список"
  std::string names;
  std::u16string wideNames;
  std::string expected;
  for (const Name& name : kNames) {
    names += std::string("\"") + kDirectory + "\\" + name.utf8 + "\"\r\n";
    wideNames += u"\"" +
                 std::u16string(kWideDirectory, kWideDirectory + std::size(kWideDirectory) - 1) +
                 u"\\" + std::u16string(name.wide, name.wide + std::wcslen(name.wide)) + u"\"\r\n";
    expected += std::string("Tolvar: ") + name.utf8 + " modified successfully\n";
  }
  const auto utf8 = [](const std::string& text, bool mark) {
    const std::string bytes = (mark ? "\xEF\xBB\xBF" : "") + text;
    return Bytes(bytes.begin(), bytes.end());
  };
  Bytes utf16 = {0xFF, 0xFE};
  for (const char16_t unit : u"-q\r\n-d\r\n" + wideNames) {
    utf16.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    utf16.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  struct Case {
    const char* name;
    Bytes list;
    std::wstring arguments;
  };
  const Case kCases[] = {
      {"UTF-8", utf8("-q -d\n" + names, false), L"@" + listName},
      {"UTF-8 with its mark", utf8("-q\r\n-d\r\n" + names, true), L"@" + listName},
      {"UTF-16 LE", utf16, L"@" + listName},
      {"UTF-8 naming UTF-16 LE", utf16, L"@outer.rsp"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FreshObjects();
    WriteWide(base_ + L"\\" + listName, c.list);
    WriteWide(base_ + L"\\outer.rsp", utf8("@" + Narrow(listName), false));
    EXPECT_EQ(RunExecutable(base_, c.arguments), expected);
    ExpectStrippedWithBackups();
  }

  // Commas split the command line but not a response file; a missing one ends the run.
  FreshObjects();
  const std::string comma = "a,b.obj";
  WriteWide(objects_ + L"\\" + Wide(comma), original_);
  WriteWide(base_ + L"\\" + listName,
            utf8(std::string("-q\n-d\n") + kDirectory + "\\" + comma, false));
  EXPECT_EQ(RunExecutable(base_, L"@" + listName), "Tolvar: " + comma + " modified successfully\n");
  EXPECT_EQ(RunExecutable(base_, L"--exit-code,@missing.rsp"),
            "cannot read response file missing.rsp [2]\n");
}

// What the host hands to the system: absolute, and in the long-path form beyond MAX_PATH.
TEST_F(Win32NamesTest, SystemNames) {
  const std::string base = Narrow(base_);
  const std::string longName = std::string(300, 'n') + ".obj";
  struct Case {
    std::string name;
    std::string system;  // empty: refused
  };
  const Case kCases[] = {
      {"a.obj", base + "\\a.obj"},
      {"sub/../b.obj", base + "\\b.obj"},
      {kNames[0].utf8, base + "\\" + kNames[0].utf8},
      {longName, "\\\\?\\" + base + "\\" + longName},
      {"C:\\" + longName, "\\\\?\\C:\\" + longName},
      {"\\\\server\\share\\" + longName, "\\\\?\\UNC\\server\\share\\" + longName},
      {"\\\\?\\C:\\x/" + longName, "\\\\?\\C:\\x/" + longName},
      {std::string("a\0b", 3), ""},
      {"caf\xE9.obj", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf16ToUtf8(SystemNameOf(c.name)), c.system);
  }
}

// Objects beyond MAX_PATH: under a relative path of 400 characters and in a directory whose full
// path has 300, given by name and found by a pattern.
TEST_F(Win32NamesTest, DeepPaths) {
  std::wstring relative;
  for (wchar_t letter = L'a'; letter < L'a' + 7; ++letter) {
    relative += std::wstring(49, letter) + L"\\";
    MakeDirectory(base_ + L"\\" + relative.substr(0, relative.size() - 1));
  }
  const std::string name = std::string(46, 'x') + ".obj";
  ASSERT_EQ(relative.size() + name.size(), 400u);

  std::wstring deep = base_;
  while (deep.size() + 51 < 300) {
    deep += L"\\" + std::wstring(49, L'd');
    MakeDirectory(deep);
  }
  deep += L"\\" + std::wstring(300 - deep.size() - 1, L'e');
  MakeDirectory(deep);
  ASSERT_EQ(deep.size(), 300u);

  struct Case {
    std::wstring directory;  // absolute
    std::string spec;
  };
  const std::string shallow = Narrow(relative);
  const Case kCases[] = {
      {base_ + L"\\" + relative.substr(0, relative.size() - 1), shallow + name},
      {base_ + L"\\" + relative.substr(0, relative.size() - 1), shallow + "*.obj"},
      {deep, Narrow(deep) + "\\" + name},
      {deep, Narrow(deep) + "\\*.obj"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.spec);
    ::DeleteFileW(Long(c.directory + L"\\" + Wide(Backup(name))).c_str());
    WriteWide(c.directory + L"\\" + Wide(name), original_);
    TemporaryNamesHost run({"-q", "-d", c.spec});
    RunTolvar(run);
    EXPECT_EQ(run.output(), "Tolvar: " + name + " modified successfully\n");
    EXPECT_EQ(ListWide(c.directory), (std::vector<std::string>{Backup(name), name}));
    EXPECT_EQ(ReadWide(c.directory + L"\\" + Wide(Backup(name))), original_);
    ASSERT_EQ(run.temporaryNames.size(), 1u);
    EXPECT_EQ(run.temporaryNames[0].rfind(Narrow(c.directory) + "\\~", 0), 0u)
        << run.temporaryNames[0];
  }
}

// The executable declares itself long-path aware and UTF-8 as its code page, for what still
// goes through an ANSI interface (the C runtime).
TEST(Win32Executable, ManifestDeclaresLongPathsAndUtf8) {
  HMODULE module = ::LoadLibraryExW(Wide(TOLVAR_BINARY).c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr) << ::GetLastError();
  HRSRC resource = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(resource, nullptr) << ::GetLastError();
  const DWORD size = ::SizeofResource(module, resource);
  const void* data = ::LockResource(::LoadResource(module, resource));
  ASSERT_NE(data, nullptr);
  const std::string manifest(static_cast<const char*>(data), size);
  ::FreeLibrary(module);
  EXPECT_NE(manifest.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/"
                          "WindowsSettings\">true</longPathAware>"),
            std::string::npos)
      << manifest;
  EXPECT_NE(manifest.find("<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/"
                          "WindowsSettings\">UTF-8</activeCodePage>"),
            std::string::npos)
      << manifest;
}

}  // namespace
}  // namespace tolvar
