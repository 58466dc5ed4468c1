// Helpers of the host tests: a fixture in a directory of its own with the host of the build, text
// files, the names a search delivers, and bytes that show where each of them came from.
#ifndef TOLVAR_TESTS_SUPPORT_HOST_FILES_H_
#define TOLVAR_TESTS_SUPPORT_HOST_FILES_H_

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"
#include "platform/host_factory.h"
#include "support/temp_dir.h"

namespace tolvar::test {

// The value of a host call, or nothing where it failed: what a test compares with the value it
// expects.
template <typename T>
std::optional<T> ValueOf(Result<T> result) {
  if (!result.ok()) return std::nullopt;
  return std::move(*result);
}

// The identity of the file that path names now (following a symbolic link), through the
// directory of its directory part and IdentifyAt, which no other program's handle is in the way
// of; nothing when there is none.
std::optional<FileIdentity> NameIdentity(Host& host, const std::string& path);

void WriteText(const std::string& name, std::string_view text);
std::string ReadText(const std::string& name);  // empty when unreadable

// text with every from replaced by to; what to brings in is not searched again.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to);

// The names a search delivers, in its order; directories carry a trailing '/'.
std::vector<std::string> Collect(DirectorySearch* search);

// A row of a search table.
struct SearchCase {
  std::string pattern;  // "@" stands for the absolute path of the test directory
  std::vector<std::string> expected;
};

// ExpectSearchDelivers for every case, with dir for "@" and the pattern as the trace.
void ExpectSearchesDeliver(Host& host, const std::filesystem::path& dir,
                           std::span<const SearchCase> cases);

// Expects a search for pattern to deliver expected (as Collect lists them), each a name that
// addresses its file when joined to the pattern's directory part.
void ExpectSearchDelivers(Host& host, const std::string& pattern,
                          const std::vector<std::string>& expected);

// Every test runs inside its own temporary directory, which is the current directory, with the
// real host of the build.
class HostTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_.File(name); }

  // An empty file of that name, open as the pass opens what it writes (kNoFile when it cannot
  // be opened).
  FileHandle OpenEmpty(const std::string& name);

  ScopedTempDir dir_;
  ScopedCurrentDir cwd_{dir_.path()};
  std::unique_ptr<Host> host_ = MakeHost(0, nullptr);
};

// A HostTest whose tests work in directories they hold: the ones opened through Directory are
// closed at the test's end.
class DirectoryHostTest : public HostTest {
 protected:
  void TearDown() override {
    for (DirectoryHandle directory : opened_) host_->CloseDirectory(directory);
  }

  // The directory path names, opened; kNoDirectory (and a failure) when it cannot be.
  DirectoryHandle Directory(const std::string& path) {
    const Result<DirectoryHandle> directory = host_->OpenDirectory(path);
    EXPECT_TRUE(directory.ok()) << path << ": " << directory.code();
    if (!directory.ok()) return kNoDirectory;
    opened_.push_back(*directory);
    return *directory;
  }

  // A temporary file in directory holding text, open; kNoFile (and a failure) when it cannot be
  // made.
  FileHandle Temporary(DirectoryHandle directory, const std::string& text, std::string* name) {
    const Result<FileHandle> file = host_->CreateTemporaryFileAt(directory, "~", name);
    EXPECT_TRUE(file.ok()) << file.code();
    if (!file.ok()) return kNoFile;
    EXPECT_EQ(ValueOf(host_->Write(*file, text.data(), text.size())), text.size());
    return *file;
  }

  std::vector<DirectoryHandle> opened_;
};

// size bytes of a sequence that seed starts: each byte shows where it came from.
Bytes Pattern(std::size_t size, std::uint32_t seed);

// bytes cut into about count buffers of every size from none to a few pages.
std::vector<ConstBuffer> Pieces(const Bytes& bytes, std::size_t count);

}  // namespace tolvar::test

#endif  // TOLVAR_TESTS_SUPPORT_HOST_FILES_H_
