// The file steps of a pass: the object mapped (or read whole), the temporary file, gathered
// writes and file-to-file copies, the read-back.
#include "cli/pass_io.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

namespace tolvar {
namespace {

// The window in which a copied area and its source are compared; the smallest window for which
// the plan's workspace is used, and the most bytes compared in windows of it when they are
// smaller than kCompareWindow.
constexpr std::size_t kCompareWindow = std::size_t{256} << 10;
constexpr std::size_t kSharedWindow = std::size_t{32} << 10;
constexpr std::uint64_t kSharedWindowsUpTo = std::uint64_t{8} << 20;

// Reads exactly size bytes at offset of file.
bool ReadAt(Host& host, FileHandle file, std::uint64_t offset, std::uint8_t* buffer,
            std::size_t size) {
  const Result<std::uint64_t> at =
      host.Seek(file, static_cast<std::int64_t>(offset), SeekOrigin::kStart);
  if (!at.ok() || *at != offset) return false;
  const Result<std::size_t> read = host.Read(file, buffer, size);
  return read.ok() && *read == size;
}

// PagesBehind lets go of a stretch once it has grown to this size, and starts each stretch this
// much before where the last ended, so that a page the last one shared with what followed it
// goes with the next.
constexpr std::uint64_t kStretchBehind = std::uint64_t{256} << 10;
constexpr std::uint64_t kPageOverlap = std::uint64_t{64} << 10;

}  // namespace

void PagesBehind::Reached(std::uint64_t offset) {
  if (offset < last_) done_ = 0;
  last_ = offset;
  if (offset < done_ + kStretchBehind) return;
  const std::uint64_t from = done_ < kPageOverlap ? 0 : done_ - kPageOverlap;
  bytes_.Discard(from, offset - from);
  done_ = offset;
}

bool CopiedFileToFile(const bytes::Piece& piece, const InputBytes& input) {
  return piece.FromInput() && input.file != kNoFile && piece.size >= kFileToFileArea;
}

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

void PieceWriter::Gather(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  // Areas that lie back to back in memory go out as one buffer.
  if (!buffers_.empty()) {
    ConstBuffer& last = buffers_.back();
    if (static_cast<const std::uint8_t*>(last.data) + last.size == bytes.data()) {
      last.size += bytes.size();
      gathered_ += bytes.size();
      return;
    }
  }
  buffers_.push_back({bytes.data(), bytes.size()});
  gathered_ += bytes.size();
}

// Room for size bytes in workspace behind those gathered from it; empty (error_ set) when there
// is none even after the gathered bytes are written.
std::span<std::uint8_t> PieceWriter::Room(std::span<std::uint8_t> workspace, std::size_t* used,
                                          std::size_t size) {
  if (size > workspace.size() - *used && !FlushGathered()) return {};
  if (size > workspace.size() - *used) {
    Fail(Status::Error(ErrorCode::kInvalidParameter));
    return {};
  }
  const std::span<std::uint8_t> room = workspace.subspan(*used, size);
  *used += size;
  return room;
}

bool PieceWriter::Copy(const InputBytes& input, std::uint64_t offset, std::uint64_t size) {
  if (offset > input.bytes.size() || size > input.bytes.size() - offset) {
    return Fail(Status::Error(ErrorCode::kInvalidParameter));
  }
  if (!FlushGathered()) return false;
  return Check(host_.CopyFromFile(input.file, input.fileOffset + offset, size, file_), size);
}

FileResult PieceWriter::Outcome(bool written) const {
  if (written) return {};
  return {FileStatus::kNotWritten, error_};
}

FileResult PieceWriter::Flush() { return Outcome(FlushGathered()); }

bool PieceWriter::FlushGathered() {
  if (buffers_.empty()) return true;
  const Result<std::uint64_t> written = host_.WriteGather(file_, buffers_.data(), buffers_.size());
  const std::uint64_t expected = gathered_;
  buffers_.clear();
  gathered_ = 0;
  workspaceUsed_ = 0;
  stagingUsed_ = 0;
  return Check(written, expected);
}

bool PieceWriter::Fail(Status failure) {
  error_ = failure;
  return false;
}

bool PieceWriter::Check(const Result<std::uint64_t>& done, std::uint64_t expected) {
  if (done.ok() && *done == expected) return true;
  return Fail(done.ok() ? Status::Error(ErrorCode::kDiskFull) : done.status());
}

FileResult PieceWriter::Write(const InputBytes& input, std::span<const bytes::Piece> pieces,
                              const bytes::PieceMaker* maker, bool transient) {
  return Outcome(WriteAll(input, pieces, maker, transient));
}

bool PieceWriter::WriteAll(const InputBytes& input, std::span<const bytes::Piece> pieces,
                           const bytes::PieceMaker* maker, bool transient) {
  if (transient && staging_.empty()) staging_.resize(kStaging);
  for (const bytes::Piece& piece : pieces) {
    if (CopiedFileToFile(piece, input)) {
      if (!Copy(input, piece.inputOffset, piece.size)) return false;
      continue;
    }
    const auto size = static_cast<std::size_t>(piece.Size());
    if (piece.MadeLater()) {
      // Made in the maker's workspace, behind the pieces made there since the last write, or
      // in the writer's own room when the maker goes first; a full one is written out first.
      if (maker == nullptr) return Fail(Status::Error(ErrorCode::kInvalidParameter));
      const std::span<std::uint8_t> out = transient
                                              ? Room(staging_, &stagingUsed_, size)
                                              : Room(maker->Workspace(), &workspaceUsed_, size);
      if (out.size() != size) return false;
      if (!maker->MakePiece(piece, out)) return Fail(Status::Error(ErrorCode::kInvalidParameter));
      Gather(out);
      continue;
    }
    const std::span<const std::uint8_t> bytes = bytes::PieceBytes(piece, input.bytes, maker);
    if (bytes.size() != size) return Fail(Status::Error(ErrorCode::kInvalidParameter));
    if (transient && piece.kind == bytes::PieceKind::kMade) {
      const std::span<std::uint8_t> out = Room(staging_, &stagingUsed_, size);
      if (out.size() != size) return false;
      std::copy(bytes.begin(), bytes.end(), out.begin());
      Gather(out);
    } else {
      Gather(bytes);
    }
  }
  return true;
}

FileResult WritePieces(Host& host, FileHandle temp, const InputBytes& input,
                       std::span<const bytes::Piece> pieces, const bytes::PieceMaker* maker) {
  PieceWriter writer(host, temp);
  const FileResult written = writer.Write(input, pieces, maker, false);
  return written.Ok() ? writer.Flush() : written;
}

namespace {

bool SameCopiedAreas(Host& host, FileHandle temp, std::uint64_t writtenAt, const InputBytes& input,
                     std::span<const bytes::Piece> pieces, std::span<std::uint8_t> workspace) {
  // Windows no larger than the largest copied area.
  std::uint64_t largest = 0;
  std::uint64_t total = 0;
  for (const bytes::Piece& piece : pieces) {
    if (!CopiedFileToFile(piece, input)) continue;
    largest = std::max(largest, piece.size);
    total += piece.size;
  }
  if (largest == 0) return true;
  // The workspace, done with once the pieces are written, serves when half of it makes a
  // window large enough, and the copied areas are few enough that its smaller windows cost
  // fewer reads than fresh memory for larger ones would cost; otherwise the windows are taken.
  std::size_t window = static_cast<std::size_t>(std::min<std::uint64_t>(largest, kCompareWindow));
  std::span<std::uint8_t> written;
  std::span<std::uint8_t> source;
  std::vector<std::uint8_t> taken[2];
  const std::size_t half = workspace.size() / 2;
  if (half != 0 && half >= std::min<std::uint64_t>(largest, kSharedWindow) &&
      (half >= window || total <= kSharedWindowsUpTo)) {
    window = static_cast<std::size_t>(std::min<std::uint64_t>(largest, half));
    written = workspace.first(window);
    source = workspace.subspan(window, window);
  } else {
    if (!host.Allocate(window, &taken[0]).ok() || !host.Allocate(window, &taken[1]).ok()) {
      return false;
    }
    written = taken[0];
    source = taken[1];
  }
  std::uint64_t position = writtenAt;
  for (const bytes::Piece& piece : pieces) {
    if (CopiedFileToFile(piece, input)) {
      for (std::uint64_t done = 0; done < piece.size;) {
        const auto step =
            static_cast<std::size_t>(std::min<std::uint64_t>(piece.size - done, window));
        if (!ReadAt(host, temp, position + done, written.data(), step) ||
            !ReadAt(host, input.file, input.fileOffset + piece.inputOffset + done, source.data(),
                    step) ||
            std::memcmp(written.data(), source.data(), step) != 0) {
          return false;
        }
        done += step;
      }
    }
    position += piece.Size();
  }
  return true;
}

}  // namespace

FileResult CompareCopiedAreas(Host& host, FileHandle temp, std::uint64_t writtenAt,
                              const InputBytes& input, std::span<const bytes::Piece> pieces,
                              std::span<std::uint8_t> workspace) {
  if (SameCopiedAreas(host, temp, writtenAt, input, pieces, workspace)) return {};
  return {FileStatus::kNotVerified, Status()};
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
