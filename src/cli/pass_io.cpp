// The file steps of a pass: whole-file read, temporary file, collected writes, read-back.
#include "cli/pass_io.h"

#include <algorithm>

namespace tolvar {
namespace {

// Writes are collected up to this size and handed to the host in large pieces; larger pieces
// go out as they are.
constexpr std::size_t kWriteChunk = 1 << 20;

class PieceWriter {
 public:
  PieceWriter(Host& host, FileHandle file, std::uint64_t total) : host_(host), file_(file) {
    pending_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(total, kWriteChunk)));
  }

  bool Add(std::span<const std::uint8_t> bytes) {
    if (pending_.size() + bytes.size() > kWriteChunk) {
      if (!Flush()) return false;
      if (bytes.size() >= kWriteChunk) return WriteThrough(bytes);
    }
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    return true;
  }

  bool Flush() {
    const bool written = WriteThrough(pending_);
    pending_.clear();
    return written;
  }

  std::uint32_t error() const { return error_; }

 private:
  bool WriteThrough(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return true;
    const std::int64_t written = host_.Write(file_, bytes.data(), bytes.size());
    if (written == static_cast<std::int64_t>(bytes.size())) return true;
    error_ = written < 0 ? host_.LastError() : ErrorCode::kDiskFull;
    return false;
  }

  Host& host_;
  FileHandle file_;
  std::vector<std::uint8_t> pending_;
  std::uint32_t error_ = ErrorCode::kSuccess;
};

}  // namespace

FileHandle OpenObject(Host& host, const std::string& path, bool forRewrite) {
  return host.Open(path, forRewrite ? OpenMode::kReadWriteDenyWrite : OpenMode::kReadOnly);
}

BytesStatus MakeBytesAvailable(Host& host, FileHandle file, ObjectBytes* bytes) {
  const std::int64_t size = host.FileSize(file);
  if (size < 0) return BytesStatus::kUnreadable;
  // The buffer's size is the file's, so no count in the file can make anything larger.
  if (!host.Allocate(static_cast<std::size_t>(size), &bytes->buffer)) return BytesStatus::kNoMemory;
  if (host.Read(file, bytes->buffer.data(), bytes->buffer.size()) != size) {
    bytes->buffer.clear();
    return BytesStatus::kUnreadable;
  }
  return BytesStatus::kOk;
}

TemporaryStatus CreateTemporaryFile(Host& host, const std::string& objectPath, TemporaryFile* temp,
                                    std::uint32_t* error) {
  std::string fullPath;
  std::size_t fileNameStart = 0;
  if (!host.FullPath(objectPath, &fullPath, &fileNameStart)) {
    *error = host.LastError();
    return TemporaryStatus::kNoFullPath;
  }
  temp->file = host.CreateTemporaryFile(fullPath.substr(0, fileNameStart), "~", &temp->name);
  if (temp->file == kNoFile) {
    *error = host.LastError();
    return TemporaryStatus::kNotCreated;
  }
  temp->onDisk = true;
  return TemporaryStatus::kOk;
}

bool WritePieces(Host& host, FileHandle temp, std::span<const std::uint8_t> input,
                 const rewrite::NewObject& object, std::uint32_t* error) {
  PieceWriter writer(host, temp, object.size);
  for (const rewrite::Piece& piece : object.pieces) {
    const std::span<const std::uint8_t> bytes = rewrite::PieceBytes(piece, input);
    if (bytes.size() != piece.Size()) {
      *error = ErrorCode::kInvalidParameter;
      return false;
    }
    if (!writer.Add(bytes)) {
      *error = writer.error();
      return false;
    }
  }
  if (!writer.Flush()) {
    *error = writer.error();
    return false;
  }
  return true;
}

bool ReadBack(Host& host, FileHandle temp, std::vector<std::uint8_t>* bytes) {
  const std::int64_t size = host.FileSize(temp);
  if (size < 0 || !host.Allocate(static_cast<std::size_t>(size), bytes)) return false;
  return host.Seek(temp, 0, SeekOrigin::kStart) == 0 &&
         host.Read(temp, bytes->data(), bytes->size()) == size;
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
