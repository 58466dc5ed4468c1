/*
 * Gives tests a directory of their own and helpers that write, read and compare what is on the
 * disk. The two scoped types undo in their destructors what their constructors did, ignoring
 * errors there because a destructor must not throw. A ScopedCurrentDir that enters a ScopedTempDir
 * belongs after it in the same scope, so that the directory is left before it is removed.
 */
#include "support/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace tolvar::test {

// create_directory answers false for a name that exists, so each directory is new and ours.
ScopedTempDir::ScopedTempDir() {
  // Seeded once per process; the clock keeps processes apart where random_device is deterministic.
  static std::mt19937_64 random{
      std::random_device{}() ^
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count())};
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int tries = 0; tries < 100; ++tries) {
    // The mask leaves 48 bits, or 12 hex digits: with the 12-character prefix and the terminator,
    // 25 of the 32 bytes.
    char name[32];
    std::snprintf(name, sizeof name, "tolvar-test-%012llx",
                  static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFULL));
    std::error_code error;
    if (std::filesystem::create_directory(base / name, error)) {
      path_ = base / name;
      return;
    }
    if (error) throw std::runtime_error("cannot create a directory in " + base.string());
  }
  throw std::runtime_error("no free temporary directory name in " + base.string());
}

ScopedTempDir::~ScopedTempDir() {
  std::error_code ignored;
  // Restore write bits first so that read-only files and folders made by a test go too.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // The iterator enters a folder on the increment, so the folder's owner bits must be restored
    // before that step for the walk to reach what is inside.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

std::string ScopedTempDir::File(const std::string& name) const { return (path_ / name).string(); }

Bytes ReadFileBytes(const std::filesystem::path& path) {
  // A failed open yields no characters, so the result equals that of an empty file; FileExists
  // tells the two apart.
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

bool FileExists(const std::filesystem::path& path) {
  std::error_code ignored;
  // symlink_status does not follow links, so a dangling link counts as existing.
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

std::vector<std::string> ListDirectory(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::pair<std::string, Bytes>> Snapshot(const std::filesystem::path& dir) {
  std::vector<std::pair<std::string, Bytes>> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    // An empty file and a directory look alike here, both without bytes; a link to a regular file
    // carries its target's bytes.
    files.emplace_back(std::filesystem::relative(entry.path(), dir).string(),
                       entry.is_regular_file() ? ReadFileBytes(entry.path()) : Bytes());
  }
  std::sort(files.begin(), files.end());
  return files;
}

ScopedCurrentDir::ScopedCurrentDir(const std::filesystem::path& dir)
    : saved_(std::filesystem::current_path()) {
  // saved_ is already set here. If this throws, the destructor does not run, and the current
  // directory is unchanged.
  std::filesystem::current_path(dir);
}

ScopedCurrentDir::~ScopedCurrentDir() {
  std::error_code ignored;
  std::filesystem::current_path(saved_, ignored);
}

}  // namespace tolvar::test
