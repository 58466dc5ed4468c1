// The file steps of a pass: the object mapped (or read whole), the temporary file, the
// read-back.
#include "cli/pass_io.h"

#include <memory>
#include <utility>

namespace tolvar {
FileResult OpenObject(Host& host, const std::string& path, bool forRewrite, FileHandle* file) {
  const Result<FileHandle> opened =
      host.Open(path, forRewrite ? OpenMode::kReadWriteDenyWrite : OpenMode::kReadOnly);
  if (!opened.ok()) {
    *file = kNoFile;
    return {FileStatus::kNotOpened, opened.status()};
  }
  *file = *opened;
  return {};
}

BytesResult MakeBytesAvailable(Host& host, FileHandle file, FileBytes* bytes) {
  const Result<std::uint64_t> size = host.FileSize(file);
  if (!size.ok()) return {BytesStatus::kUnreadable, size.status()};
  Result<std::unique_ptr<FileView>> mapped = host.MapFile(file, *size);
  if (mapped.ok()) bytes->view = std::move(*mapped);
  if (bytes->view && bytes->view->size() == *size) return {};
  // Where the file cannot be mapped it is read whole. The buffer's size is the file's, so no
  // count in the file can make anything larger.
  bytes->view.reset();
  const Status allocated = host.Allocate(static_cast<std::size_t>(*size), &bytes->buffer);
  if (!allocated.ok()) return {BytesStatus::kNoMemory, allocated};
  const Result<std::uint64_t> start = host.Seek(file, 0, SeekOrigin::kStart);
  if (!start.ok() || *start != 0) {
    bytes->buffer.clear();
    return {BytesStatus::kUnreadable, start.status()};
  }
  const Result<std::size_t> read = host.Read(file, bytes->buffer.data(), bytes->buffer.size());
  if (!read.ok() || *read != *size) {
    bytes->buffer.clear();
    return {BytesStatus::kUnreadable, read.status()};
  }
  return {};
}

FileResult ReadBack(Host& host, FileHandle temp, FileBytes* bytes) {
  if (!MakeBytesAvailable(host, temp, bytes).Ok()) return {FileStatus::kNotVerified, Status()};
  return {};
}

TemporaryResult CreateTemporaryFile(Host& host, const std::string& objectPath,
                                    TemporaryFile* temp) {
  const Result<FullPathName> fullPath = host.FullPath(objectPath);
  if (!fullPath.ok()) return {TemporaryStatus::kNoFullPath, fullPath.status()};
  temp->directory = fullPath->path.substr(0, fullPath->fileNameStart);
  const Result<FileHandle> file = host.CreateTemporaryFile(temp->directory, "~", &temp->name);
  if (!file.ok()) return {TemporaryStatus::kNotCreated, file.status()};
  temp->file = *file;
  temp->onDisk = true;
  return {};
}

StartStatus ReadFileStart(Host& host, const std::string& path, std::size_t size,
                          std::vector<std::uint8_t>* bytes) {
  const Result<FileHandle> file = host.Open(path, OpenMode::kReadOnly);
  if (!file.ok()) {
    return file.code() == ErrorCode::kFileNotFound ? StartStatus::kMissing
                                                   : StartStatus::kUnreadable;
  }
  bytes->resize(size);
  const Result<std::size_t> read = host.Read(*file, bytes->data(), size);
  host.Close(*file);
  if (!read.ok()) return StartStatus::kUnreadable;
  bytes->resize(*read);
  return StartStatus::kRead;
}

void DeleteTemporaryFile(Host& host, TemporaryFile* temp) {
  host.Close(temp->file);
  temp->file = kNoFile;
  if (!temp->onDisk) return;
  host.Delete(temp->name);
  host.ForgetTemporaryFile();
  temp->onDisk = false;
}

}  // namespace tolvar
