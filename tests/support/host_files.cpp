/*
 * Writes and reads small test files, checks what a directory search delivers, looks up file
 * identities, and makes byte sequences and buffer lists for write tests. The search checks run
 * from a table of patterns through a single-pattern check, which drains the search into a list and
 * then looks for each listed name on disk. Failures there are reported through GoogleTest, while
 * the other helpers return an empty or null value.
 */
#include "support/host_files.h"

#include <algorithm>

namespace tolvar::test {

void WriteText(const std::string& name, std::string_view text) {
  WriteFileBytes(name, Bytes(text.begin(), text.end()));
}

std::string ReadText(const std::string& name) {
  const Bytes bytes = ReadFileBytes(name);
  return std::string(bytes.begin(), bytes.end());
}

// from must not be empty, since an empty string matches at every position. The search resumes
// behind the inserted text: "aa" with "a" replaced by "aa" gives "aaaa" and stops.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::vector<std::string> Collect(DirectorySearch* search) {
  std::vector<std::string> names;
  DirectoryEntry entry;
  while (search->Next(&entry)) names.push_back(entry.name + (entry.isDirectory ? "/" : ""));
  return names;
}

void ExpectSearchesDeliver(Host& host, const std::filesystem::path& dir,
                           std::span<const SearchCase> cases) {
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.pattern);
    ExpectSearchDelivers(host, ReplaceAll(c.pattern, "@", dir.string()), c.expected);
  }
}

void ExpectSearchDelivers(Host& host, const std::string& pattern,
                          const std::vector<std::string>& expected) {
  const Result<std::unique_ptr<DirectorySearch>> search = host.StartSearch(pattern);
  // A failed start returns from this helper alone, before the missing search is used; the caller
  // goes on to its next case.
  ASSERT_TRUE(search.ok()) << search.code();
  EXPECT_EQ(Collect(search->get()), expected);
  for (const std::string& name : expected) {
    // Collect's mark for directories is taken off, "sub/" becoming "sub"; expected names must not
    // be empty, as back() needs a character.
    const std::string bare = name.back() == '/' ? name.substr(0, name.size() - 1) : name;
    EXPECT_TRUE(FileExists(host.DirectoryPart(pattern) + bare)) << bare;
  }
}

std::optional<FileIdentity> NameIdentity(Host& host, const std::string& path) {
  const std::string directoryPart = host.DirectoryPart(path);
  const Result<DirectoryHandle> directory = host.OpenDirectory(directoryPart);
  if (!directory.ok()) return std::nullopt;
  const Result<FileIdentity> identity =
      host.IdentifyAt(*directory, path.substr(directoryPart.size()), true);
  host.CloseDirectory(*directory);
  return ValueOf(identity);
}

FileHandle HostTest::OpenEmpty(const std::string& name) {
  WriteFileBytes(name, {});
  // A failed open is not reported as a test failure here, so callers check for kNoFile.
  const Result<FileHandle> file = host_->Open(name, OpenMode::kReadWriteDenyWrite);
  return file.ok() ? *file : kNoFile;
}

Bytes Pattern(std::size_t size, std::uint32_t seed) {
  Bytes bytes(size);
  std::uint32_t state = seed;
  for (std::uint8_t& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator, which wraps at 32 bits,
    // repeat after short periods.
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}

std::vector<ConstBuffer> Pieces(const Bytes& bytes, std::size_t count) {
  std::vector<ConstBuffer> pieces;
  std::size_t at = 0;
  for (std::size_t i = 0; i < count && at < bytes.size(); ++i) {
    // Sizes run 0, 2919, 838, 3757 and so on, so the first buffer is empty. 4000 bytes with count
    // 3 give 0, 2919, 838 and a last piece of 243, one buffer more than count. The pieces point
    // into bytes, which must outlive them.
    const std::size_t size = std::min<std::size_t>((i * 7919) % 5000, bytes.size() - at);
    pieces.push_back({bytes.data() + at, size});
    at += size;
  }
  if (at < bytes.size()) pieces.push_back({bytes.data() + at, bytes.size() - at});
  return pieces;
}

}  // namespace tolvar::test
