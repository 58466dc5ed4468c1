// The file steps of a pass: the object mapped (or read whole), the temporary file, the
// read-back.
#include "cli/pass_io.h"

#include <memory>
#include <utility>

namespace tolvar {
// Carries out the file steps of a pass through the Host and returns what each came to instead of
// printing it. An object is opened and its bytes made available, and a temporary file is created,
// read back, and at last put in place, deleted or left under its name. Those later steps share the
// TemporaryFile record: its handle, its exists flag and its names must match what the host last
// did, so each step updates them before it returns.
FileResult OpenObject(Host& host, const std::string& directoryPath, const std::string& name,
                      OpenMode mode, DirectoryHandle* directory, FileHandle* file) {
  *file = kNoFile;
  const Result<DirectoryHandle> held = host.OpenDirectory(directoryPath);
  if (!held.ok()) return {FileStatus::kNotOpened, held.status()};
  *directory = *held;
  const Result<FileHandle> opened = host.OpenAt(*directory, name, mode);
  if (!opened.ok()) return {FileStatus::kNotOpened, opened.status()};
  *file = *opened;
  return {};
}

// Mapping is tried first, and its failure is not an error: a missing view, or one whose size
// differs from the file's, leads to the read below. Exactly one of view and buffer is meant to
// hold the bytes on success.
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
  // The handle may stand anywhere, for instance past the bytes just written when ReadBack passes
  // the temporary file, so reading starts from an explicit seek to 0.
  const Result<std::uint64_t> start = host.Seek(file, 0, SeekOrigin::kStart);
  if (!start.ok() || *start != 0) {
    bytes->buffer.clear();
    return {BytesStatus::kUnreadable, start.status()};
  }
  const Result<std::size_t> read = host.Read(file, bytes->buffer.data(), bytes->buffer.size());
  // A short read counts as failure even though the host reported none: 60 bytes of a 100-byte file
  // give kUnreadable with an ok status. The buffer is emptied so that no partial content remains.
  if (!read.ok() || *read != *size) {
    bytes->buffer.clear();
    return {BytesStatus::kUnreadable, read.status()};
  }
  return {};
}

FileResult ReadBack(Host& host, FileHandle temp, FileBytes* bytes) {
  // The reason for a failure is dropped here. Success means only that the bytes can be had;
  // nothing is compared with the new file.
  if (!MakeBytesAvailable(host, temp, bytes).Ok()) return {FileStatus::kNotVerified, Status()};
  return {};
}

namespace {

// The directory that messages show the temporary file in: that of shownPath's full path.
TemporaryResult ShowIn(Host& host, const std::string& shownPath, TemporaryFile* temp) {
  // Must run before the file is created, since Named joins fullDirectory to the bare name. For
  // "/work/a.obj" with fileNameStart 6 it keeps "/work/", separator included.
  const Result<FullPathName> fullPath = host.FullPath(shownPath);
  if (!fullPath.ok()) return {TemporaryStatus::kNoFullPath, fullPath.status()};
  temp->fullDirectory = fullPath->path.substr(0, fullPath->fileNameStart);
  return {};
}

TemporaryResult CreateIn(Host& host, DirectoryHandle directory, TemporaryFile* temp) {
  temp->directory = directory;
  std::string bare;
  const Result<FileHandle> file = host.CreateTemporaryFileAt(directory, "~", &bare);
  // Recorded before the result is checked, so that a failed creation can still be reported with
  // the name tried.
  temp->Named(bare);
  if (!file.ok()) return {TemporaryStatus::kNotCreated, file.status()};
  temp->file = *file;
  temp->exists = true;
  return {};
}

}  // namespace

TemporaryResult CreateTemporaryFile(Host& host, const std::string& shownPath,
                                    DirectoryHandle directory, TemporaryFile* temp) {
  const TemporaryResult shown = ShowIn(host, shownPath, temp);
  return shown.Ok() ? CreateIn(host, directory, temp) : shown;
}

TemporaryResult CreateTemporaryFileFor(Host& host, const std::string& outputPath,
                                       DirectoryHandle* directory, TemporaryFile* temp) {
  const TemporaryResult shown = ShowIn(host, outputPath, temp);
  if (!shown.Ok()) return shown;
  const Result<DirectoryHandle> opened = host.OpenDirectory(host.DirectoryPart(outputPath));
  if (!opened.ok()) {
    // Asked of no directory, the host only says what name it would have tried first.
    std::string bare;
    host.CreateTemporaryFileAt(kNoDirectory, "~", &bare);
    temp->Named(bare);
    return {TemporaryStatus::kNotCreated, opened.status()};
  }
  *directory = *opened;
  // The caller's handle is set by now, so the directory stays open for the caller to close even if
  // the creation fails.
  return CreateIn(host, *directory, temp);
}

FileStart ReadFileStart(Host& host, DirectoryHandle directory, const std::string& name,
                        std::size_t size, std::vector<std::uint8_t>* bytes) {
  FileStart start;
  const Result<ExaminedName> examined = host.ExamineAt(directory, name);
  if (!examined.ok() || examined->kind == NameKind::kOther) {
    start.status = StartStatus::kUnreadable;
    return start;
  }
  if (examined->kind == NameKind::kMissing) return start;
  const Result<FileHandle> file = host.OpenExaminedAt(directory, name, examined->identity);
  // A file that vanished between the examination and the open counts as missing, not as
  // unreadable.
  if (!file.ok()) {
    start.status =
        file.code() == ErrorCode::kFileNotFound ? StartStatus::kMissing : StartStatus::kUnreadable;
    return start;
  }
  bytes->resize(size);
  const Result<std::size_t> read = host.Read(*file, bytes->data(), size);
  // Closed before the result is looked at, so the failure return does not leak the handle.
  host.Close(*file);
  if (!read.ok()) {
    start.status = StartStatus::kUnreadable;
    return start;
  }
  // Cut to what was read: asking for 8 bytes of a 3-byte file leaves 3. After a failed read the
  // vector keeps its full size, so its content counts only with kRead.
  bytes->resize(*read);
  start.status = StartStatus::kRead;
  start.identity = examined->identity;
  return start;
}

void DeleteTemporaryFile(Host& host, TemporaryFile* temp) {
  // Once exists is false there is no name to delete, only a handle to close. Clearing both fields
  // below keeps a second call from deleting again.
  if (temp->exists) {
    host.DeleteTemporaryFileAt(temp->directory, temp->file, temp->bareName);
  } else {
    host.Close(temp->file);
  }
  temp->file = kNoFile;
  temp->exists = false;
}

Status PutInPlace(Host& host, TemporaryFile* temp, const std::string& name, FileHandle* held) {
  std::string bare = temp->bareName;
  const Status replaced = host.ReplaceAt(temp->directory, temp->file, &bare, name, held);
  // The host may change the name even when the replacement fails, so it is stored before the early
  // return; a later delete relies on it. On failure the handle and exists stay as they were.
  temp->Named(bare);
  if (!replaced.ok()) return replaced;
  host.Close(temp->file);
  temp->file = kNoFile;
  temp->exists = false;
  return replaced;
}

Status NameTemporaryFile(Host& host, TemporaryFile* temp) {
  std::string bare = temp->bareName;
  const Status kept = host.KeepTemporaryFileAt(temp->directory, temp->file, &bare);
  temp->Named(bare);
  return kept;
}

void LeaveTemporaryFile(Host& host, TemporaryFile* temp) {
  // The status is ignored because the handle is given up either way. Clearing exists keeps a later
  // DeleteTemporaryFile from removing the file, and the names stay for the caller's message.
  NameTemporaryFile(host, temp);
  host.Close(temp->file);
  temp->file = kNoFile;
  temp->exists = false;
}

}  // namespace tolvar
