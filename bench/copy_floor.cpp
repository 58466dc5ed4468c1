// About the least that replacing a file in place with a checked copy and a backup costs on this
// machine, for the library benchmark to time beside tolvar and llvm-objcopy: the file copied
// whole into a new file beside it (file to file, never through memory), both read back in
// windows and compared, the older backup deleted, the file renamed to its backup name and the
// copy to the file's. Nothing of the file's format is read, planned or made, and the bytes go
// file to file: a tool that writes a new file, reads it back and keeps a backup does all of this
// and more.
//
//   copy_floor FILE BACKUP NEW     exit status 0 when done, 1 with a reason on stderr
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

int Fail(const char* step, const char* name) {
  std::fprintf(stderr, "copy_floor: %s %s: %s\n", step, name, std::strerror(errno));
  return 1;
}

// Reads size bytes at offset, through short reads; an end of the file before them fails as EIO.
bool ReadAt(int file, unsigned char* buffer, std::size_t size, off_t offset) {
  while (size != 0) {
    const ssize_t done = ::pread(file, buffer, size, offset);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      if (done == 0) errno = EIO;
      return false;
    }
    buffer += done;
    size -= static_cast<std::size_t>(done);
    offset += done;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: copy_floor FILE BACKUP NEW\n");
    return 1;
  }
  const char* path = argv[1];
  const char* backup = argv[2];
  const char* copy = argv[3];
  const int in = ::open(path, O_RDONLY | O_CLOEXEC);
  if (in < 0) return Fail("open", path);
  struct stat st {};
  if (::fstat(in, &st) != 0) return Fail("stat", path);
  const int out = ::open(copy, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) return Fail("create", copy);

  off_t from = 0;
  off_t to = 0;
  while (from < st.st_size) {
    const ssize_t done =
        ::copy_file_range(in, &from, out, &to, static_cast<std::size_t>(st.st_size - from), 0);
    if (done == 0) errno = EIO;  // the file ended early
    if (done <= 0) return Fail("copy to", copy);
  }

  constexpr std::size_t kWindow = std::size_t{256} << 10;
  std::vector<unsigned char> original(kWindow);
  std::vector<unsigned char> written(kWindow);
  for (off_t at = 0; at < st.st_size; at += static_cast<off_t>(kWindow)) {
    const auto size = static_cast<std::size_t>(std::min<off_t>(st.st_size - at, kWindow));
    if (!ReadAt(in, original.data(), size, at) || !ReadAt(out, written.data(), size, at)) {
      return Fail("read back", copy);
    }
    if (std::memcmp(original.data(), written.data(), size) != 0) {
      errno = EIO;
      return Fail("compare", copy);
    }
  }
  ::close(out);
  ::close(in);

  if (::unlink(backup) != 0 && errno != ENOENT) return Fail("delete", backup);
  if (::rename(path, backup) != 0) return Fail("rename", path);
  if (::rename(copy, path) != 0) return Fail("rename", copy);
  return 0;
}
