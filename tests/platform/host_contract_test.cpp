// What every real host promises (platform/host.h), checked on real files in temporary
// directories against the host of the build: the Linux host in the POSIX build, the Win32 host
// (under Wine) in the Windows builds. What only one host does is tested in its own file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/host.h"
#include "platform/host_factory.h"
#include "support/host_files.h"
#include "support/temp_dir.h"

namespace tolvar {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::ExpectSearchesDeliver;
using test::FileExists;
using test::ListDirectory;
using test::Pattern;
using test::Pieces;
using test::ReadFileBytes;
using test::ReadText;
using test::ReplaceAll;
using test::ScopedCurrentDir;
using test::ScopedTempDir;
using test::SearchCase;
using test::ValueOf;
using test::WriteFileBytes;
using test::WriteText;

// Where the interface leaves the answer to the system.
#ifdef _WIN32
constexpr char kSeparator = '\\';  // what the host adds between a directory and a name
constexpr std::uint32_t kNegativeSeek = 131;                        // ERROR_NEGATIVE_SEEK
#else
constexpr char kSeparator = '/';
constexpr std::uint32_t kNegativeSeek = ErrorCode::kInvalidParameter;
#endif

constexpr std::uint32_t kOpened = 0;

// text with every '/' made the host's separator.
std::string Native(std::string text) {
  std::replace(text.begin(), text.end(), '/', kSeparator);
  return text;
}

class HostContractTest : public test::HostTest {};

// ---- Searches and paths ---------------------------------------------------------------------

class HostContractSearchTest : public HostContractTest {
 protected:
  void SetUp() override {
    fs::create_directory("sub");
    for (const char* name : {"a.obj", "abc.obj", "axc.obj", "readme", "sub/x.obj", "sub/y.txt"}) {
      WriteText(name, name);
    }
  }
};

TEST_F(HostContractSearchTest, DeliversSortedMatchesWithBareNames) {
  const SearchCase kCases[] = {
      {"*", {"./", "../", "a.obj", "abc.obj", "axc.obj", "readme", "sub/"}},
      {"*.obj", {"a.obj", "abc.obj", "axc.obj"}},
      {"a?c.obj", {"abc.obj", "axc.obj"}},
      {"?.obj", {"a.obj"}},
      {"readme", {"readme"}},
      {"sub", {"sub/"}},
      {"sub/*.obj", {"x.obj"}},
      {"sub/x.obj", {"x.obj"}},
      {"sub/*", {"./", "../", "x.obj", "y.txt"}},
      {"@/sub/*", {"./", "../", "x.obj", "y.txt"}},
      {"@/a*.obj", {"a.obj", "abc.obj", "axc.obj"}},
  };
  ExpectSearchesDeliver(*host_, dir_.path(), kCases);
}

TEST_F(HostContractSearchTest, ReportsMissingFilesAndDirectories) {
  struct Case {
    std::string pattern;
    std::uint32_t error;
  };
  const Case kCases[] = {
      {"missing.obj", 2}, {"*.none", 2},      {"sub/missing", 2},    {"sub/*.asm", 2}, {"", 2},
      {"nodir/*.obj", 3}, {"nodir/x.obj", 3}, {"nodir/deeper/*", 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(host_->StartSearch(c.pattern).code(), c.error);
  }
}

TEST_F(HostContractTest, DirectoryPartEndsWithTheLastSeparator) {
  struct Case {
    const char* name;
    const char* directory;
  };
  const Case kCases[] = {
      {"*.obj", ""},           {"a.obj", ""}, {"sub/*.obj", "sub/"}, {"sub/a.obj", "sub/"},
      {"/a/b/c.obj", "/a/b/"}, {"/x", "/"},   {"a/b/", "a/b/"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host_->DirectoryPart(c.name), c.directory);
  }
}

TEST_F(HostContractTest, FullPathOfRelativeNames) {
  fs::create_directory("sub");
  const std::string cwd = fs::current_path().string();
  const std::string parent = fs::current_path().parent_path().string();
  struct Case {
    const char* label;
    const char* name;
    const char* expected;  // {cwd} and {parent} are replaced, and '/' is the host's separator
  };
  const Case kCases[] = {
      {"relative", "x.obj", "{cwd}/x.obj"},
      {"dot", "./x.obj", "{cwd}/x.obj"},
      {"dot-dot inside", "a/../b.obj", "{cwd}/b.obj"},
      {"parent", "../x.obj", "{parent}/x.obj"},
      {"in a directory", "sub/a.obj", "{cwd}/sub/a.obj"},
      {"out of a directory and back", "sub/../sub/./b.obj", "{cwd}/sub/b.obj"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    const std::string expected =
        ReplaceAll(ReplaceAll(Native(c.expected), "{cwd}", cwd), "{parent}", parent);
    const Result<FullPathName> full = host_->FullPath(c.name);
    ASSERT_TRUE(full.ok()) << full.code();
    EXPECT_TRUE(host_->SameName(full->path, expected)) << full->path << " for " << expected;
    EXPECT_EQ(full->fileNameStart, expected.rfind(kSeparator) + 1);
  }
}

// ---- Temporary files ------------------------------------------------------------------------
//
// The temporary file of a pass is made in a directory held (CreateTemporaryFileAt); its name's
// format, and what the calls that settle it do, are in host_directory_test.cpp. Here, what every
// host's names promise besides.

// The name is the first three characters of the prefix, an upper-case hexadecimal number and
// ".tmp"; the file is empty and open for writing, and keeps what was written once it is kept.
TEST_F(HostContractTest, TemporaryNamesTakeThreeCharactersOfThePrefix) {
  const Result<DirectoryHandle> dir = host_->OpenDirectory("");
  ASSERT_TRUE(dir.ok());
  struct Case {
    std::string prefix;
    std::string expectedStart;
  };
  const Case kCases[] = {{"~", "~"}, {"", ""}, {"ab", "ab"}, {"tolvar", "tol"}, {"~tolvar", "~to"}};
  const std::regex kNumber("^[1-9A-F][0-9A-F]*\\.tmp$");
  for (const Case& c : kCases) {
    SCOPED_TRACE("prefix '" + c.prefix + "'");
    std::string name;
    const Result<FileHandle> file = host_->CreateTemporaryFileAt(*dir, c.prefix, &name);
    ASSERT_TRUE(file.ok()) << file.code();
    EXPECT_EQ(ValueOf(host_->FileSize(*file)), 0u);
    EXPECT_EQ(ValueOf(host_->Write(*file, "new", 3)), 3u);
    ASSERT_TRUE(host_->KeepTemporaryFileAt(*dir, *file, &name).ok());
    host_->Close(*file);
    ASSERT_EQ(name.compare(0, c.expectedStart.size(), c.expectedStart), 0) << name;
    EXPECT_TRUE(std::regex_match(name.substr(c.expectedStart.size()), kNumber)) << name;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(name)));
    EXPECT_EQ(ReadText(name), "new");
  }
  host_->CloseDirectory(*dir);
}

TEST_F(HostContractTest, TemporaryNamesNeverReuseAFile) {
  const Result<DirectoryHandle> dir = host_->OpenDirectory("");
  ASSERT_TRUE(dir.ok());
  std::set<std::string> names;
  for (int i = 0; i < 50; ++i) {
    std::string name;
    const Result<FileHandle> file = host_->CreateTemporaryFileAt(*dir, "~", &name);
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE(host_->KeepTemporaryFileAt(*dir, *file, &name).ok());
    host_->Close(*file);
    ASSERT_TRUE(names.insert(name).second) << name;
    ASSERT_TRUE(ReadFileBytes(name).empty()) << name;
    WriteText(name, name);
  }
  for (const std::string& name : names) EXPECT_EQ(ReadText(name), name);
  host_->CloseDirectory(*dir);
}

// Asked of no directory, the host makes nothing and says which name it would have tried first:
// what a message about a directory that cannot be opened shows.
TEST_F(HostContractTest, TemporaryNameFailureTellsTheNameTried) {
  std::string name;
  EXPECT_EQ(host_->CreateTemporaryFileAt(kNoDirectory, "~x", &name).code(),
            ErrorCode::kInvalidHandle);
  EXPECT_TRUE(std::regex_match(name, std::regex("^~x[1-9A-F][0-9A-F]*\\.tmp$"))) << name;
  EXPECT_TRUE(ListDirectory(dir_.path()).empty());
}

// ---- Identity, renames, deletes -------------------------------------------------------------

// What a pass relies on before it replaces an object: the name still names the file it read.
TEST_F(HostContractTest, IdentityFollowsTheFileNotTheName) {
  WriteText("a.obj", "first");
  WriteText("b.obj", "other");
  const Result<DirectoryHandle> dir = host_->OpenDirectory("");
  ASSERT_TRUE(dir.ok());
  const Result<FileHandle> file = host_->OpenAt(*dir, "a.obj", OpenMode::kReadWriteDenyWrite);
  ASSERT_TRUE(file.ok());
  const std::optional<FileIdentity> opened = ValueOf(host_->IdentifyFile(*file));
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->size, 5);

  std::optional<FileIdentity> named = ValueOf(host_->IdentifyAt(*dir, "a.obj", true));
  ASSERT_TRUE(named);
  EXPECT_EQ(*named, *opened);
  named = ValueOf(host_->IdentifyAt(*dir, "b.obj", true));
  ASSERT_TRUE(named);
  EXPECT_NE(*named, *opened);

  // Renamed, the open file keeps its identity under the new name, and the old name is free.
  ASSERT_TRUE(host_->RenameAt(*dir, "a.obj", "a.BAK").ok());
  named = ValueOf(host_->IdentifyAt(*dir, "a.BAK", true));
  ASSERT_TRUE(named);
  EXPECT_EQ(*named, *opened);
  const Result<FileIdentity> gone = host_->IdentifyAt(*dir, "a.obj", true);
  EXPECT_FALSE(gone.ok());
  EXPECT_EQ(gone.code(), 2u);

  // Another file put under the name, even of the same size, is another file.
  WriteText("a.obj", "fir5t");
  named = ValueOf(host_->IdentifyAt(*dir, "a.obj", true));
  ASSERT_TRUE(named);
  EXPECT_NE(*named, *opened);
  host_->Close(*file);
  // The same file grown is not the file that was read either.
  WriteText("a.BAK", "first and more");
  named = ValueOf(host_->IdentifyAt(*dir, "a.BAK", true));
  ASSERT_TRUE(named);
  EXPECT_NE(*named, *opened);
  host_->CloseDirectory(*dir);
}

// A deletion frees the name at once, also of a file that a handle still holds, and the file goes
// once the handle closes: the name may be taken right after. (No view of the file is held: Windows
// refuses to delete a file that is mapped, and a pass lets go of its views before any name
// changes.)
TEST_F(HostContractTest, DeleteFreesTheNameAtOnce) {
  WriteText("t.obj", "object");
  WriteText("new.tmp", "new");
  const Result<DirectoryHandle> dir = host_->OpenDirectory("");
  ASSERT_TRUE(dir.ok());
  const Result<FileHandle> opened = host_->OpenAt(*dir, "t.obj", OpenMode::kReadWriteDenyWrite);
  ASSERT_TRUE(opened.ok());
  const FileHandle held = *opened;
  EXPECT_EQ(host_->DeleteAt(*dir, "t.obj").code(), 0u);
  EXPECT_FALSE(FileExists("t.obj"));
  EXPECT_EQ(host_->RenameAt(*dir, "new.tmp", "t.obj").code(), 0u);
  // The held file still reads as it was.
  char bytes[6] = {};
  ASSERT_EQ(ValueOf(host_->Seek(held, 0, SeekOrigin::kStart)), 0u);
  EXPECT_EQ(ValueOf(host_->Read(held, bytes, sizeof bytes)), 6u);
  EXPECT_EQ(std::string(bytes, sizeof bytes), "object");
  host_->Close(held);
  host_->CloseDirectory(*dir);
  EXPECT_EQ(ListDirectory(dir_.path()), std::vector<std::string>{"t.obj"});
  EXPECT_EQ(ReadText("t.obj"), "new");
}

// ---- Opening and sharing --------------------------------------------------------------------

TEST_F(HostContractTest, OpenErrors) {
  fs::create_directory("sub");
  WriteText("readme", "r");
  WriteText("a.obj", "x");
  struct Case {
    std::string name;
    OpenMode mode;
    std::uint32_t error;
  };
  const Case kCases[] = {
      {"missing", OpenMode::kReadOnly, 2},
      {"missing", OpenMode::kReadWriteDenyWrite, 2},
      {"nodir/x", OpenMode::kReadOnly, 3},
      {"nodir/x", OpenMode::kReadWriteDenyWrite, 3},
      {"readme/x", OpenMode::kReadOnly, 3},
      {"sub", OpenMode::kReadOnly, 5},
      {"sub", OpenMode::kReadWriteDenyWrite, 5},
      {std::string("readme\0x", 8), OpenMode::kReadOnly, 123},
      {"a.obj", OpenMode::kReadOnly, kOpened},
      {"sub/../a.obj", OpenMode::kReadOnly, kOpened},
      {"a.obj", OpenMode::kReadWriteDenyWrite, kOpened},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name + " mode " + std::to_string(static_cast<int>(c.mode)));
    const Result<FileHandle> file = host_->Open(c.name, c.mode);
    if (c.error == kOpened) {
      EXPECT_TRUE(file.ok()) << file.code();
    } else {
      EXPECT_FALSE(file.ok());
      EXPECT_EQ(file.code(), c.error);
    }
    if (file.ok()) host_->Close(*file);
  }
}

TEST_F(HostContractTest, DenyWriteExcludesOtherDenyWriteOpeners) {
  WriteText("file", "contents");
  struct Case {
    const char* label;
    OpenMode first;
    OpenMode second;
    std::uint32_t secondError;
  };
  const Case kCases[] = {
      {"deny-write twice", OpenMode::kReadWriteDenyWrite, OpenMode::kReadWriteDenyWrite, 32},
      {"reader after deny-write", OpenMode::kReadWriteDenyWrite, OpenMode::kReadOnly, kOpened},
      {"deny-write after reader", OpenMode::kReadOnly, OpenMode::kReadWriteDenyWrite, kOpened},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    const Result<FileHandle> first = host_->Open("file", c.first);
    ASSERT_TRUE(first.ok()) << first.code();
    Result<FileHandle> second = host_->Open("file", c.second);
    if (c.secondError == kOpened) {
      EXPECT_TRUE(second.ok()) << second.code();
    } else {
      EXPECT_FALSE(second.ok());
      EXPECT_EQ(second.code(), c.secondError);
    }
    if (second.ok()) host_->Close(*second);
    host_->Close(*first);
    second = host_->Open("file", c.second);
    EXPECT_TRUE(second.ok()) << "still refused after the first handle closed";
    if (second.ok()) host_->Close(*second);
  }
  EXPECT_EQ(ReadText("file"), "contents");
}

// The pass's own deny-write handle lets the object be renamed to its backup under it, where the
// file system has no hard links.
TEST_F(HostContractTest, DenyWriteLetsTheFileBeRenamed) {
  WriteText("t.obj", "object");
  const Result<DirectoryHandle> dir = host_->OpenDirectory("");
  ASSERT_TRUE(dir.ok());
  const Result<FileHandle> pass = host_->OpenAt(*dir, "t.obj", OpenMode::kReadWriteDenyWrite);
  ASSERT_TRUE(pass.ok()) << pass.code();
  EXPECT_EQ(host_->RenameAt(*dir, "t.obj", "t.BAK").code(), 0u);
  const Result<FileHandle> second = host_->Open("t.BAK", OpenMode::kReadWriteDenyWrite);
  EXPECT_FALSE(second.ok());
  EXPECT_EQ(second.code(), ErrorCode::kSharingViolation);
  host_->Close(*pass);
  host_->CloseDirectory(*dir);
  EXPECT_EQ(ReadText("t.BAK"), "object");
}

// ---- Reading, writing, positions ------------------------------------------------------------

TEST_F(HostContractTest, FilePositionsSizesAndBadHandles) {
  WriteText("ten", "0123456789");
  const Result<FileHandle> opened = host_->Open("ten", OpenMode::kReadWriteDenyWrite);
  ASSERT_TRUE(opened.ok());
  const FileHandle file = *opened;
  char buffer[64] = {};
  EXPECT_EQ(ValueOf(host_->FileSize(file)), 10u);
  EXPECT_EQ(ValueOf(host_->Seek(file, 4, SeekOrigin::kStart)), 4u);
  EXPECT_EQ(ValueOf(host_->Read(file, buffer, sizeof buffer)), 6u);
  EXPECT_EQ(std::string(buffer, 6), "456789");
  EXPECT_EQ(ValueOf(host_->Read(file, buffer, sizeof buffer)), 0u);
  EXPECT_EQ(ValueOf(host_->Seek(file, -3, SeekOrigin::kCurrent)), 7u);
  EXPECT_EQ(ValueOf(host_->Write(file, "abcde", 5)), 5u);
  EXPECT_EQ(ValueOf(host_->FileSize(file)), 12u);
  const Result<std::uint64_t> beforeStart = host_->Seek(file, -1, SeekOrigin::kStart);
  EXPECT_FALSE(beforeStart.ok());
  EXPECT_EQ(beforeStart.code(), kNegativeSeek);
  EXPECT_TRUE(host_->Flush(file).ok());
  host_->Close(file);
  EXPECT_EQ(ReadText("ten"), "0123456abcde");

  const Result<std::size_t> read = host_->Read(kNoFile, buffer, 1);
  EXPECT_FALSE(read.ok());
  EXPECT_EQ(read.code(), 6u);
  const Result<std::size_t> written = host_->Write(file, "x", 1);
  EXPECT_FALSE(written.ok());
  EXPECT_EQ(written.code(), 6u);
}

TEST_F(HostContractTest, AllocateFailsCleanlyWhenTheSizeCannotBeHad) {
  std::vector<std::uint8_t> buffer(5, 1);
  EXPECT_TRUE(host_->Allocate(16, &buffer).ok());
  EXPECT_EQ(buffer.size(), 16u);
  EXPECT_TRUE(host_->Allocate(0, &buffer).ok());
  EXPECT_TRUE(buffer.empty());
  buffer.assign(5, 1);
  const Status allocated = host_->Allocate(SIZE_MAX, &buffer);
  EXPECT_FALSE(allocated.ok());
  EXPECT_TRUE(buffer.empty());
  EXPECT_EQ(allocated.code(), 8u);
}

TEST_F(HostContractTest, MapFileShowsTheFileAndOutlivesTheHandle) {
  const Bytes content = Pattern(3 * 4096 + 17, 1);
  WriteFileBytes(Path("mapped"), content);
  Result<FileHandle> file = host_->Open("mapped", OpenMode::kReadOnly);
  ASSERT_TRUE(file.ok());
  const Result<std::unique_ptr<FileView>> whole = host_->MapFile(*file, content.size());
  const Result<std::unique_ptr<FileView>> front = host_->MapFile(*file, 4097);
  const Result<std::unique_ptr<FileView>> empty = host_->MapFile(*file, 0);
  host_->Close(*file);
  ASSERT_TRUE(whole.ok() && front.ok() && empty.ok())
      << whole.code() << " " << front.code() << " " << empty.code();
  ASSERT_EQ((*whole)->size(), content.size());
  EXPECT_TRUE(std::equal(content.begin(), content.end(), (*whole)->data()));
  ASSERT_EQ((*front)->size(), 4097u);
  EXPECT_TRUE(std::equal(content.begin(), content.begin() + 4097, (*front)->data()));
  EXPECT_EQ((*empty)->size(), 0u);
  // Mapping does not move the position.
  file = host_->Open("mapped", OpenMode::kReadOnly);
  ASSERT_TRUE(file.ok());
  ASSERT_EQ(ValueOf(host_->Seek(*file, 5, SeekOrigin::kStart)), 5u);
  EXPECT_TRUE(host_->MapFile(*file, 10).ok());
  EXPECT_EQ(ValueOf(host_->Seek(*file, 0, SeekOrigin::kCurrent)), 5u);
  host_->Close(*file);

  const Result<std::unique_ptr<FileView>> none = host_->MapFile(kNoFile, 10);
  EXPECT_FALSE(none.ok());
  EXPECT_EQ(none.code(), ErrorCode::kInvalidHandle);
}

// Discarding parts of a view (whole pages, parts of pages, past the end, nothing, everything)
// changes nothing that it shows: a page let go is read again from the file.
TEST_F(HostContractTest, DiscardedPartsOfAViewReadAsTheFile) {
  const Bytes content = Pattern(5 * 4096 + 123, 7);
  WriteFileBytes(Path("mapped"), content);
  const Result<FileHandle> file = host_->Open("mapped", OpenMode::kReadOnly);
  ASSERT_TRUE(file.ok());
  const std::optional<std::unique_ptr<FileView>> mapped =
      ValueOf(host_->MapFile(*file, content.size()));
  host_->Close(*file);
  ASSERT_TRUE(mapped);
  const std::unique_ptr<FileView>& view = *mapped;
  ASSERT_TRUE(std::equal(content.begin(), content.end(), view->data()));
  const std::pair<std::size_t, std::size_t> parts[] = {
      {4096, 4096},        {100, 3 * 4096},         {5, 10},          {0, content.size()}, {0, 0},
      {content.size(), 0}, {content.size() - 1, 2}, {SIZE_MAX, 4096}, {4096, SIZE_MAX},
  };
  for (const auto& [offset, size] : parts) {
    SCOPED_TRACE(std::to_string(offset) + " " + std::to_string(size));
    view->Discard(offset, size);
    EXPECT_TRUE(std::equal(content.begin(), content.end(), view->data()));
  }
}

// More buffers than one system call takes (1024 on Linux), and pieces larger than the Win32
// host's staging buffer (1 MiB) between small ones and empty ones.
TEST_F(HostContractTest, WriteGatherWritesEveryBufferInOrder) {
  const Bytes many = Pattern(std::size_t{9} << 20, 2);
  const Bytes big = Pattern((std::size_t{3} << 20) + 7, 3);
  struct Case {
    const char* label;
    std::vector<ConstBuffer> pieces;
    Bytes expected;
  };
  std::vector<Case> cases;
  cases.push_back({"more buffers than one call takes", Pieces(many, 3 * 1024 + 5), many});
  ASSERT_GT(cases[0].pieces.size(), std::size_t{3} * 1024);
  Bytes mixed = {'a', 'b'};
  mixed.insert(mixed.end(), big.begin(), big.end());
  mixed.insert(mixed.end(), {'c', 'd'});
  cases.push_back({"a large piece between small ones",
                   {{"ab", 2}, {nullptr, 0}, {big.data(), big.size()}, {"cd", 2}},
                   mixed});
  cases.push_back({"nothing", {}, {}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FileHandle file = OpenEmpty("gathered");
    ASSERT_NE(file, kNoFile);
    ASSERT_EQ(ValueOf(host_->Write(file, "head", 4)), 4u);
    EXPECT_EQ(ValueOf(host_->WriteGather(file, c.pieces.data(), c.pieces.size())),
              std::uint64_t{c.expected.size()});
    EXPECT_EQ(ValueOf(host_->Seek(file, 0, SeekOrigin::kCurrent)),
              std::uint64_t{c.expected.size() + 4});
    host_->Close(file);
    Bytes expected = {'h', 'e', 'a', 'd'};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_TRUE(ReadFileBytes(Path("gathered")) == expected);
  }
  const ConstBuffer one = {"x", 1};
  const Result<std::uint64_t> gathered = host_->WriteGather(kNoFile, &one, 1);
  EXPECT_FALSE(gathered.ok());
  EXPECT_EQ(gathered.code(), ErrorCode::kInvalidHandle);
}

TEST_F(HostContractTest, CopyFromFileCopiesAnAreaAndLeavesTheSourcePosition) {
  const Bytes content = Pattern((std::size_t{3} << 20) + 333, 5);
  WriteFileBytes(Path("source"), content);
  struct Case {
    const char* label;
    std::uint64_t offset;
    std::uint64_t size;
    std::uint64_t expected;
  };
  const Case kCases[] = {
      {"a large area", 1000, std::uint64_t{2} << 20, std::uint64_t{2} << 20},
      {"a small unaligned area", 4093, 7, 7},
      {"the whole file", 0, content.size(), content.size()},
      {"an area running past the end", content.size() - 100, 1000, 100},
      {"an area behind the end", content.size() + 5, 10, 0},
      {"nothing", 10, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    const Result<FileHandle> opened = host_->Open("source", OpenMode::kReadOnly);
    FileHandle target = OpenEmpty("target");
    ASSERT_TRUE(opened.ok());
    ASSERT_NE(target, kNoFile);
    const FileHandle source = *opened;
    ASSERT_EQ(ValueOf(host_->Seek(source, 123, SeekOrigin::kStart)), 123u);
    ASSERT_EQ(ValueOf(host_->Write(target, "front", 5)), 5u);
    EXPECT_EQ(ValueOf(host_->CopyFromFile(source, c.offset, c.size, target)), c.expected);
    EXPECT_EQ(ValueOf(host_->Seek(source, 0, SeekOrigin::kCurrent)), 123u);
    std::uint8_t next = 0;
    EXPECT_EQ(ValueOf(host_->Read(source, &next, 1)), 1u);
    EXPECT_EQ(next, content[123]);
    EXPECT_EQ(ValueOf(host_->Seek(target, 0, SeekOrigin::kCurrent)), 5 + c.expected);
    ASSERT_EQ(ValueOf(host_->Write(target, "back", 4)), 4u);
    host_->Close(source);
    host_->Close(target);
    Bytes expected = {'f', 'r', 'o', 'n', 't'};
    if (c.expected != 0) {
      expected.insert(expected.end(), content.begin() + static_cast<std::ptrdiff_t>(c.offset),
                      content.begin() + static_cast<std::ptrdiff_t>(c.offset + c.expected));
    }
    expected.insert(expected.end(), {'b', 'a', 'c', 'k'});
    EXPECT_TRUE(ReadFileBytes(Path("target")) == expected);
  }
}

TEST_F(HostContractTest, CopyFromFileFailures) {
  WriteFileBytes(Path("source"), Pattern(100, 7));
  const Result<FileHandle> opened = host_->Open("source", OpenMode::kReadOnly);
  ASSERT_TRUE(opened.ok());
  const FileHandle source = *opened;
  FileHandle target = OpenEmpty("target");
  Result<std::uint64_t> copied = host_->CopyFromFile(kNoFile, 0, 10, target);
  EXPECT_FALSE(copied.ok());
  EXPECT_EQ(copied.code(), ErrorCode::kInvalidHandle);
  copied = host_->CopyFromFile(source, 0, 10, kNoFile);
  EXPECT_FALSE(copied.ok());
  EXPECT_EQ(copied.code(), ErrorCode::kInvalidHandle);
  // A target open for reading only cannot take the bytes.
  const Result<FileHandle> readOnly = host_->Open("target", OpenMode::kReadOnly);
  ASSERT_TRUE(readOnly.ok());
  copied = host_->CopyFromFile(source, 0, 10, *readOnly);
  EXPECT_FALSE(copied.ok());
  EXPECT_NE(copied.code(), ErrorCode::kSuccess);
  host_->Close(*readOnly);
  host_->Close(source);
  host_->Close(target);
}

}  // namespace
}  // namespace tolvar
