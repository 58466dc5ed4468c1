// Scoped temporary directories and whole-file helpers for tests that work on a real disk.
#ifndef TOLVAR_TESTS_SUPPORT_TEMP_DIR_H_
#define TOLVAR_TESTS_SUPPORT_TEMP_DIR_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tolvar::test {

// A fresh directory under the system's temporary directory, removed with all its contents
// when the object goes out of scope.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // path() / name, as a string.
  std::string File(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

using Bytes = std::vector<std::uint8_t>;

Bytes ReadFileBytes(const std::filesystem::path& path);  // empty when unreadable
void WriteFileBytes(const std::filesystem::path& path, const Bytes& bytes);
bool FileExists(const std::filesystem::path& path);
// The names in dir, sorted.
std::vector<std::string> ListDirectory(const std::filesystem::path& dir);
// Every file below dir, by name relative to dir and with its bytes (a directory with none), in
// name order: what shows that a run left the disk alone.
std::vector<std::pair<std::string, Bytes>> Snapshot(const std::filesystem::path& dir);
// The fixture of that name (tests/fixtures), read whole; a missing one fails the test.
Bytes Fixture(const std::string& name);

// Runs fn with the current directory set to dir, then restores it.
class ScopedCurrentDir {
 public:
  explicit ScopedCurrentDir(const std::filesystem::path& dir);
  ~ScopedCurrentDir();
  ScopedCurrentDir(const ScopedCurrentDir&) = delete;
  ScopedCurrentDir& operator=(const ScopedCurrentDir&) = delete;

 private:
  std::filesystem::path saved_;
};

}  // namespace tolvar::test

#endif  // TOLVAR_TESTS_SUPPORT_TEMP_DIR_H_
