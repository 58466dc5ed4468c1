// PieceWriter and PieceChecker on real files: what the writer writes is the pieces one behind the
// other, however the bytes travel, and the checker finds every byte that differs from them, in
// every kind of piece, compared in memory or file to file, and a file of another length; both
// let the pages of a mapped file go only behind them.
#include "bytes/piece_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bytes/pieces.h"
#include "support/host_files.h"
#include "support/piece_bytes.h"
#include "support/temp_dir.h"

namespace tolvar::test {
namespace {

using bytes::FileBytes;
using bytes::InputBytes;
using bytes::Piece;
using bytes::PieceChecker;
using bytes::PieceWriter;

// Makes each piece made later as Pattern(size, first): what it stands for shows in its bytes.
class PatternMaker : public bytes::PieceMaker {
 public:
  bool MakePiece(const Piece& piece, std::span<std::uint8_t> out) const override {
    if (piece.what != 7) return false;
    const Bytes made = Pattern(out.size(), piece.first);
    std::copy(made.begin(), made.end(), out.begin());
    return true;
  }
};

constexpr std::uint8_t kHeader[] = {'h', 'e', 'a', 'd', 'e', 'r', '!', '!', 0, 1};
constexpr std::uint8_t kPad[] = {0};

// Every kind of piece, the input's large area both longer than one window and of an odd size.
std::vector<Piece> EveryKind() {
  return {
      Piece::Made(kHeader),
      Piece::Input(1000, 100),
      Piece::Later(7, 11, 0, 300),
      Piece::Input(50000, 300 * 1024 + 17),  // file to file where the input is a file
      Piece::Made(kPad),
      Piece::Later(7, 12, 0, 1),
      Piece::Input(7, 1),
      Piece::Input(20000, bytes::kFileToFileArea),  // the smallest area that goes file to file
  };
}

const char* KindName(const Piece& piece, const InputBytes& input) {
  if (piece.MadeLater()) return "made later";
  if (!piece.FromInput()) return "made";
  return bytes::CopiedFileToFile(piece, input) ? "file to file" : "input in memory";
}

class PieceIoTest : public HostTest {
 protected:
  void SetUp() override {
    input_ = Pattern(400 * 1024, 5);
    WriteFileBytes(Path("in.bin"), input_);
    const Result<FileHandle> in = host_->Open(Path("in.bin"), OpenMode::kReadOnly);
    ASSERT_TRUE(in.ok());
    in_ = *in;
  }
  void TearDown() override { host_->Close(in_); }

  // Where the input areas come from: the file, or memory only.
  InputBytes Input(bool fromFile) const { return {input_, fromFile ? in_ : kNoFile, 0}; }

  // Writes the pieces into a new file through one writer lent room of that size.
  Bytes Write(const InputBytes& input, const std::vector<Piece>& pieces, std::size_t room,
              bool transient = false) {
    std::vector<std::uint8_t> roomBytes(room);
    const FileHandle out = OpenEmpty("out.bin");
    EXPECT_NE(out, kNoFile);
    PieceWriter writer(*host_, out, roomBytes);
    Status written = writer.Write(input, pieces, &maker_, transient);
    if (written.ok()) written = writer.Flush();
    EXPECT_TRUE(written.ok()) << written.code();
    host_->Close(out);
    return ReadFileBytes(Path("out.bin"));
  }

  // Whether the checker, lent room of that size, finds file to be the pieces exactly.
  bool Checks(const Bytes& file, const InputBytes& input, const std::vector<Piece>& pieces,
              std::size_t room = 64 * 1024) {
    WriteFileBytes(Path("back.bin"), file);
    const Result<FileHandle> back = host_->Open(Path("back.bin"), OpenMode::kReadOnly);
    EXPECT_TRUE(back.ok());
    FileBytes written;
    Result<std::unique_ptr<FileView>> view = host_->MapFile(*back, file.size());
    if (view.ok()) {
      written.view = std::move(*view);
    } else {
      written.buffer = file;
    }
    std::vector<std::uint8_t> roomBytes(room);
    PieceChecker checker(*host_, *back, written, roomBytes);
    const bool same = checker.Check(input, pieces, &maker_) && checker.Complete();
    written.Release();
    host_->Close(*back);
    return same;
  }

  Bytes input_;
  FileHandle in_ = kNoFile;
  PatternMaker maker_;
};

TEST_F(PieceIoTest, TheWriterWritesThePiecesHoweverTheyTravel) {
  const std::vector<Piece> pieces = EveryKind();
  const Bytes expected = PieceListBytes(pieces, input_, &maker_);
  ASSERT_FALSE(expected.empty());
  struct Case {
    const char* name;
    bool fromFile;
    std::size_t room;
    bool transient;
  };
  // A room of 300 bytes holds one piece made later at a time: the writer writes out what it
  // gathered before it makes the next.
  const Case cases[] = {{"file to file", true, 4096, false},
                        {"in memory", false, 4096, false},
                        {"room for one piece", true, 300, false},
                        {"transient made bytes", true, 4096, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Write(Input(c.fromFile), pieces, c.room, c.transient), expected);
  }
}

// The table of the checker: every kind of piece, compared file to file and in memory, with a
// byte changed at its first, middle and last byte, fails; the file as written passes.
TEST_F(PieceIoTest, TheCheckerFindsAChangedByteInEveryKindOfPiece) {
  const std::vector<Piece> pieces = EveryKind();
  for (const bool fromFile : {true, false}) {
    SCOPED_TRACE(fromFile ? "input from the file" : "input in memory");
    const InputBytes input = Input(fromFile);
    const Bytes written = Write(input, pieces, 4096);
    ASSERT_TRUE(Checks(written, input, pieces));
    std::uint64_t start = 0;
    for (const Piece& piece : pieces) {
      for (const std::uint64_t at : {std::uint64_t{0}, piece.Size() / 2, piece.Size() - 1}) {
        SCOPED_TRACE(std::string(KindName(piece, input)) + " piece at " + std::to_string(start) +
                     ", byte " + std::to_string(at));
        Bytes changed = written;
        changed[static_cast<std::size_t>(start + at)] ^= 0x01;
        EXPECT_FALSE(Checks(changed, input, pieces));
      }
      start += piece.Size();
    }
  }
}

// A file shorter than the pieces fails, in whichever piece it ends; one longer fails too, though
// every piece is found in it.
TEST_F(PieceIoTest, TheCheckerFindsAFileOfAnotherLength) {
  const std::vector<Piece> pieces = EveryKind();
  for (const bool fromFile : {true, false}) {
    SCOPED_TRACE(fromFile ? "input from the file" : "input in memory");
    const InputBytes input = Input(fromFile);
    const Bytes written = Write(input, pieces, 4096);
    std::uint64_t end = 0;
    for (const Piece& piece : pieces) {
      end += piece.Size();
      SCOPED_TRACE("cut inside the piece ending at " + std::to_string(end));
      const Bytes cut(written.begin(), written.begin() + static_cast<std::ptrdiff_t>(end - 1));
      EXPECT_FALSE(Checks(cut, input, pieces));
    }
    Bytes longer = written;
    longer.push_back(0);
    EXPECT_FALSE(Checks(longer, input, pieces));
    EXPECT_FALSE(Checks({}, input, pieces));
  }
}

// The windows of the areas compared file to file come from the room where it is large enough and
// from the host otherwise; either way every byte is compared.
TEST_F(PieceIoTest, TheCheckerComparesInWindowsOfTheRoomOrTakenFromTheHost) {
  const std::vector<Piece> pieces = EveryKind();
  const InputBytes input = Input(true);
  const Bytes written = Write(input, pieces, 4096);
  for (const std::size_t room : {std::size_t{300}, std::size_t{64} << 10, std::size_t{1} << 20}) {
    SCOPED_TRACE(room);
    EXPECT_TRUE(Checks(written, input, pieces, room));
    Bytes changed = written;
    changed[written.size() - 5] ^= 0x80;  // in the last area, which goes file to file
    EXPECT_FALSE(Checks(changed, input, pieces, room));
  }
}

// Pieces that cannot be had: an input area that reaches past the input, a piece made later that
// the maker refuses or that does not fit the room. The writer fails with 87, the checker says no.
TEST_F(PieceIoTest, PiecesThatCannotBeHadFailTheWriteAndTheCheck) {
  struct Case {
    const char* name;
    Piece piece;
    std::size_t room;
  };
  const Case cases[] = {
      {"a small area past the input", Piece::Input(input_.size() - 10, 11), 4096},
      {"a large area past the input", Piece::Input(input_.size() - 40000, 40001), 4096},
      {"a piece the maker refuses", Piece::Later(8, 0, 0, 10), 4096},
      {"a piece larger than the room", Piece::Later(7, 0, 0, 5000), 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Piece> pieces = {Piece::Made(kHeader), c.piece};
    std::vector<std::uint8_t> room(c.room);
    const FileHandle out = OpenEmpty("out.bin");
    PieceWriter writer(*host_, out, room);
    Status written = writer.Write(Input(true), pieces, &maker_);
    if (written.ok()) written = writer.Flush();
    EXPECT_EQ(written.code(), ErrorCode::kInvalidParameter);
    host_->Close(out);
    Bytes file(kHeader, kHeader + sizeof kHeader);
    file.resize(file.size() + static_cast<std::size_t>(c.piece.Size()));
    EXPECT_FALSE(Checks(file, Input(true), pieces, c.room));
  }
}

// A view of bytes in memory that records what it is told it may let go of.
class RecordingView : public FileView {
 public:
  explicit RecordingView(Bytes bytes) : bytes_(std::move(bytes)) {}
  const std::uint8_t* data() const override { return bytes_.data(); }
  std::size_t size() const override { return bytes_.size(); }
  void Discard(std::size_t offset, std::size_t size) const override {
    discarded_.push_back({offset, offset + size});
  }

  struct Range {
    std::uint64_t from;
    std::uint64_t to;
  };
  mutable std::vector<Range> discarded_;

 private:
  Bytes bytes_;
};

// The pages of the file read back, and of the source the input areas come from, go behind the
// checker and the writer, never ahead of them: each stretch let go of ends where they had come
// to. A long list lets go of most of both.
TEST_F(PieceIoTest, PagesGoOnlyBehindTheWriterAndTheChecker) {
  // Many small areas of the input, in order, as a library's small members are.
  std::vector<Piece> pieces;
  for (std::uint64_t at = 0; at + 1000 <= input_.size(); at += 1024) {
    pieces.push_back(Piece::Input(at, 1000));
    pieces.push_back(Piece::Later(7, static_cast<std::uint32_t>(at), 0, 24));
  }
  const Bytes expected = PieceListBytes(pieces, input_, &maker_);
  const InputBytes input = Input(false);

  FileBytes source;
  auto* sourceView = new RecordingView(input_);
  source.view.reset(sourceView);
  std::vector<std::uint8_t> room(4096);
  const FileHandle out = OpenEmpty("out.bin");
  PieceWriter writer(*host_, out, room, &source);
  ASSERT_TRUE(writer.Write({source.View(), kNoFile, 0}, pieces, &maker_).ok());
  ASSERT_TRUE(writer.Flush().ok());
  host_->Close(out);
  ASSERT_EQ(ReadFileBytes(Path("out.bin")), expected);
  const auto reachedBy = [&](std::size_t count) {
    std::uint64_t end = 0;
    for (std::size_t k = 0; k < count; ++k) {
      if (pieces[k].FromInput()) end = pieces[k].inputOffset + pieces[k].size;
    }
    return end;
  };
  ASSERT_FALSE(sourceView->discarded_.empty());
  EXPECT_GE(sourceView->discarded_.back().to, input_.size() / 2);
  for (const RecordingView::Range& range : sourceView->discarded_) {
    EXPECT_LE(range.to, reachedBy(pieces.size()));
  }

  FileBytes written;
  auto* writtenView = new RecordingView(expected);
  written.view.reset(writtenView);
  FileBytes checkedSource;
  auto* checkedView = new RecordingView(input_);
  checkedSource.view.reset(checkedView);
  PieceChecker checker(*host_, kNoFile, written, room, &checkedSource);
  // A piece at a time, so that what was let go of is seen against where the checker stands.
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    ASSERT_TRUE(checker.Check(input, std::span<const Piece>(pieces).subspan(k, 1), &maker_));
    for (std::size_t d = 0; d < writtenView->discarded_.size(); ++d) {
      EXPECT_LE(writtenView->discarded_[d].to, checker.Position());
    }
    for (std::size_t d = 0; d < checkedView->discarded_.size(); ++d) {
      EXPECT_LE(checkedView->discarded_[d].to, reachedBy(k + 1));
    }
  }
  EXPECT_TRUE(checker.Complete());
  ASSERT_FALSE(writtenView->discarded_.empty());
  EXPECT_GE(writtenView->discarded_.back().to, expected.size() / 2);
  EXPECT_GE(checkedView->discarded_.back().to, input_.size() / 2);
}

}  // namespace
}  // namespace tolvar::test
