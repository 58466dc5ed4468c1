// PieceWriter and PieceChecker: gathered writes and file-to-file copies, and the comparison of a
// file read back with the same pieces, in memory or in windows of both files.
#include "bytes/piece_io.h"

#include <algorithm>
#include <cstring>

namespace tolvar::bytes {
namespace {

// PagesBehind lets go of a stretch once it has grown to this size, and starts each stretch this
// much before where the last ended, so that a page the last one shared with what followed it
// goes with the next.
constexpr std::uint64_t kStretchBehind = std::uint64_t{256} << 10;
constexpr std::uint64_t kPageOverlap = std::uint64_t{64} << 10;

// The window in which an area copied file to file and its source are compared; the smallest
// window for which the checker's room is used, and the most bytes compared in windows of it when
// they are smaller than kCompareWindow.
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

// The size bytes of bytes at offset, or an empty span when they reach past its end.
std::span<const std::uint8_t> At(std::span<const std::uint8_t> bytes, std::uint64_t offset,
                                 std::uint64_t size) {
  if (offset > bytes.size() || size > bytes.size() - offset) return {};
  return bytes.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
}

bool Equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

}  // namespace

void PagesBehind::Reached(std::uint64_t offset) {
  if (bytes_ == nullptr) return;
  if (offset < last_) done_ = 0;
  last_ = offset;
  if (offset < done_ + kStretchBehind) return;
  const std::uint64_t from = done_ < kPageOverlap ? 0 : done_ - kPageOverlap;
  bytes_->Discard(from, offset - from);
  done_ = offset;
}

void PieceWriter::Gather(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  gathered_ += bytes.size();
  // Areas that lie back to back in memory go out as one buffer.
  if (!buffers_.empty()) {
    ConstBuffer& last = buffers_.back();
    if (static_cast<const std::uint8_t*>(last.data) + last.size == bytes.data()) {
      last.size += bytes.size();
      return;
    }
  }
  buffers_.push_back({bytes.data(), bytes.size()});
}

// Room for size bytes behind those gathered from the room; empty (the failure set) when there is
// none even after the gathered bytes are written.
std::span<std::uint8_t> PieceWriter::Room(std::size_t size) {
  if (size > room_.size() - roomUsed_ && !FlushGathered()) return {};
  if (size > room_.size() - roomUsed_) {
    Fail(ErrorCode::kInvalidParameter);
    return {};
  }
  const std::span<std::uint8_t> room = room_.subspan(roomUsed_, size);
  roomUsed_ += size;
  return room;
}

bool PieceWriter::Copy(const InputBytes& input, const Piece& piece) {
  if (piece.inputOffset > input.bytes.size() ||
      piece.size > input.bytes.size() - piece.inputOffset) {
    return Fail(ErrorCode::kInvalidParameter);
  }
  if (!FlushGathered()) return false;
  const std::uint64_t from = input.fileOffset + piece.inputOffset;
  if (!Check(host_.CopyFromFile(input.file, from, piece.size, file_), piece.size)) return false;
  sourceReached_ = from + piece.size;
  return true;
}

Status PieceWriter::Flush() {
  if (!FlushGathered()) return error_;
  return {};
}

bool PieceWriter::FlushGathered() {
  if (buffers_.empty()) return true;
  const Result<std::uint64_t> written = host_.WriteGather(file_, buffers_.data(), buffers_.size());
  const std::uint64_t expected = gathered_;
  buffers_.clear();
  gathered_ = 0;
  roomUsed_ = 0;
  if (!Check(written, expected)) return false;
  // What was gathered from the source is written: its pages may go.
  sourcePages_.Reached(sourceReached_);
  return true;
}

bool PieceWriter::Fail(std::uint32_t code) { return Fail(Status::Error(code)); }

bool PieceWriter::Fail(Status failure) {
  error_ = failure;
  return false;
}

bool PieceWriter::Check(const Result<std::uint64_t>& done, std::uint64_t expected) {
  if (done.ok() && *done == expected) return true;
  return Fail(done.ok() ? Status::Error(ErrorCode::kDiskFull) : done.status());
}

Status PieceWriter::Write(const InputBytes& input, std::span<const Piece> pieces,
                          const PieceMaker* maker, bool transient) {
  if (!WriteAll(input, pieces, maker, transient)) return error_;
  return {};
}

bool PieceWriter::WriteAll(const InputBytes& input, std::span<const Piece> pieces,
                           const PieceMaker* maker, bool transient) {
  for (const Piece& piece : pieces) {
    if (CopiedFileToFile(piece, input)) {
      if (!Copy(input, piece)) return false;
      continue;
    }
    const auto size = static_cast<std::size_t>(piece.Size());
    if (piece.MadeLater()) {
      if (maker == nullptr) return Fail(ErrorCode::kInvalidParameter);
      const std::span<std::uint8_t> out = Room(size);
      if (out.size() != size) return false;
      if (!maker->MakePiece(piece, out)) return Fail(ErrorCode::kInvalidParameter);
      Gather(out);
      continue;
    }
    const std::span<const std::uint8_t> bytes = PieceBytes(piece, input.bytes);
    if (bytes.size() != size) return Fail(ErrorCode::kInvalidParameter);
    if (transient && piece.kind == PieceKind::kMade) {
      const std::span<std::uint8_t> out = Room(size);
      if (out.size() != size) return false;
      std::copy(bytes.begin(), bytes.end(), out.begin());
      Gather(out);
    } else {
      Gather(bytes);
      if (piece.FromInput()) sourceReached_ = input.fileOffset + piece.inputOffset + size;
    }
    if (paging_ && gathered_ >= kGathered && !FlushGathered()) return false;
  }
  return true;
}

// The windows are taken once, for the first list with areas copied file to file: two halves of
// the room when half of it makes a window large enough and the copied areas are few enough that
// its smaller windows cost fewer reads than fresh memory for larger ones would cost; otherwise
// two windows of up to kCompareWindow from the host.
bool PieceChecker::TakeWindows(const InputBytes& input, std::span<const Piece> pieces) {
  if (!windows_[0].empty()) return true;
  std::uint64_t largest = 0;
  std::uint64_t total = 0;
  for (const Piece& piece : pieces) {
    if (!CopiedFileToFile(piece, input)) continue;
    largest = std::max(largest, piece.size);
    total += piece.size;
  }
  std::size_t window = static_cast<std::size_t>(std::min<std::uint64_t>(largest, kCompareWindow));
  const std::size_t half = room_.size() / 2;
  if (half != 0 && half >= std::min<std::uint64_t>(largest, kSharedWindow) &&
      (half >= window || total <= kSharedWindowsUpTo)) {
    window = static_cast<std::size_t>(std::min<std::uint64_t>(largest, half));
    windows_[0] = room_.first(window);
    windows_[1] = room_.subspan(window, window);
    return true;
  }
  for (int k = 0; k < 2; ++k) {
    if (!host_.Allocate(window, &taken_[k]).ok()) return false;
    windows_[k] = taken_[k];
  }
  return true;
}

bool PieceChecker::SameFileToFile(const InputBytes& input, const Piece& piece) {
  const std::size_t window = windows_[0].size();
  for (std::uint64_t done = 0; done < piece.size;) {
    const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size - done, window));
    if (!ReadAt(host_, file_, position_ + done, windows_[0].data(), step) ||
        !ReadAt(host_, input.file, input.fileOffset + piece.inputOffset + done, windows_[1].data(),
                step) ||
        std::memcmp(windows_[0].data(), windows_[1].data(), step) != 0) {
      return false;
    }
    done += step;
  }
  return true;
}

bool PieceChecker::SameInMemory(const InputBytes& input, const Piece& piece,
                                const PieceMaker* maker) {
  const std::span<const std::uint8_t> written = At(written_, position_, piece.Size());
  if (written.size() != piece.Size()) return false;
  if (!piece.MadeLater()) return Equal(PieceBytes(piece, input.bytes), written);
  if (maker == nullptr || piece.Size() > room_.size()) return false;
  const std::span<std::uint8_t> made = room_.first(static_cast<std::size_t>(piece.Size()));
  return maker->MakePiece(piece, made) && Equal(made, written);
}

bool PieceChecker::Check(const InputBytes& input, std::span<const Piece> pieces,
                         const PieceMaker* maker) {
  for (const Piece& piece : pieces) {
    if (CopiedFileToFile(piece, input)) {
      if (piece.inputOffset > input.bytes.size() ||
          piece.size > input.bytes.size() - piece.inputOffset ||
          piece.size > written_.size() - std::min<std::uint64_t>(position_, written_.size()) ||
          !TakeWindows(input, pieces) || !SameFileToFile(input, piece)) {
        return false;
      }
    } else if (!SameInMemory(input, piece, maker)) {
      return false;
    }
    position_ += piece.Size();
    writtenPages_.Reached(position_);
    if (piece.FromInput()) sourcePages_.Reached(input.fileOffset + piece.inputOffset + piece.size);
  }
  return true;
}

}  // namespace tolvar::bytes
