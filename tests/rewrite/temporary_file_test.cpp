// The temporary file of a rewrite: a failed write is reported once, a failed pass deletes it, an
// interrupt or termination while it is written deletes it (or it goes with the process, where it
// has no name), and an interrupt at a replacement that fails leaves nothing of it. On test hosts,
// on a real small file system and with real signals to the built binary.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/run.h"
#include "support/child_process.h"
#include "support/forwarding_host.h"
#include "support/object_builder.h"
#include "support/temp_dir.h"

namespace tolvar::test {
namespace {

namespace fs = std::filesystem;

// An object of a large .text section (filled with a pattern), a small .debug$S and two symbols.
Bytes ObjectWithText(std::size_t textSize) {
  Bytes text(textSize);
  for (std::size_t i = 0; i < textSize; ++i) text[i] = static_cast<std::uint8_t>(i * 13 + 7);
  return TextAndDebugSObject(std::move(text), Bytes(64, 0xDB));
}

#ifndef _WIN32
bool IsTemporaryName(const std::string& name) {
  return name.size() > 5 && name[0] == '~' && name.compare(name.size() - 4, 4, ".tmp") == 0;
}

std::vector<std::string> TemporaryFiles(const fs::path& dir) {
  std::vector<std::string> temps;
  for (const std::string& name : ListDirectory(dir)) {
    if (IsTemporaryName(name)) temps.push_back(name);
  }
  return temps;
}
#endif  // _WIN32

// Writes to files from the firstFailing-th on fail with `error`, or take half of what they are
// given when `error` is 0; notes the temporary file's name.
class FailingWritesHost : public CapturingHost {
 public:
  FailingWritesHost(std::vector<std::string> arguments, int firstFailing, std::uint32_t error)
      : CapturingHost(std::move(arguments)), firstFailing_(firstFailing), error_(error) {}

  // Every service that puts bytes into a file counts as one write.
  Result<std::size_t> Write(FileHandle file, const void* data, std::size_t count) override {
    ++writes_;
    if (writes_ < firstFailing_) return CapturingHost::Write(file, data, count);
    if (error_ == 0) return CapturingHost::Write(file, data, count / 2);
    return Status::Error(error_);
  }
  Result<std::uint64_t> WriteGather(FileHandle file, const ConstBuffer* buffers,
                                    std::size_t count) override {
    ++writes_;
    if (writes_ < firstFailing_) return CapturingHost::WriteGather(file, buffers, count);
    if (error_ == 0) return CapturingHost::WriteGather(file, buffers, count / 2);
    return Status::Error(error_);
  }
  Result<std::uint64_t> CopyFromFile(FileHandle source, std::uint64_t offset, std::uint64_t size,
                                     FileHandle target) override {
    ++writes_;
    if (writes_ < firstFailing_) return CapturingHost::CopyFromFile(source, offset, size, target);
    if (error_ == 0) return CapturingHost::CopyFromFile(source, offset, size / 2, target);
    return Status::Error(error_);
  }
  // The temporary file is made in the current directory; its messages give its full name.
  Result<FileHandle> CreateTemporaryFileAt(DirectoryHandle d, const std::string& p,
                                           std::string* n) override {
    const Result<FileHandle> file = CapturingHost::CreateTemporaryFileAt(d, p, n);
    tempName_ = (fs::current_path() / *n).string();
    return file;
  }

  int writes() const { return writes_; }
  const std::string& tempName() const { return tempName_; }

 private:
  int firstFailing_;
  std::uint32_t error_;
  int writes_ = 0;
  std::string tempName_;
};

TEST(TemporaryFile, FirstFailedWriteIsReportedOnce) {
  struct Case {
    const char* name;
    int firstFailing;
    std::uint32_t error;  // 0: the write falls short
    std::string code;
  };
  const Case kCases[] = {
      {"every write fails", 1, ErrorCode::kDiskFull, "70"},
      {"every write from the second fails", 2, ErrorCode::kDiskFull, "70"},
      {"the first write falls short", 1, 0, "70"},
      {"a later write fails with an I/O error", 3, ErrorCode::kIoDevice, "45D"},
  };
  // Larger than one collected write, so that the new object takes several writes.
  const Bytes object = ObjectWithText(3 << 20);
  for (const Case& c : kCases) {
    for (const bool quiet : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (quiet ? ", quiet" : ""));
      ScopedTempDir dir;
      WriteFileBytes(dir.File("t.obj"), object);
      ScopedCurrentDir cwd(dir.path());
      std::vector<std::string> arguments = {"-d", "t.obj"};
      if (quiet) arguments.insert(arguments.begin(), "-q");
      FailingWritesHost host(arguments, c.firstFailing, c.error);
      EXPECT_EQ(RunTolvar(host), 1);
      ASSERT_FALSE(host.tempName().empty());
      EXPECT_EQ(host.writes(), c.firstFailing) << "writing went on after a failed write";
      const std::string failure = "Couldn't write temporary file " + host.tempName() + " [" +
                                  c.code + "]\nTolvar: binary not modified due to warnings!\n";
      if (quiet) {
        EXPECT_EQ(host.output(), failure);
      } else {
        const std::string tail = "writing string table [14] to temporary file...\n" + failure;
        ASSERT_GE(host.output().size(), tail.size());
        EXPECT_EQ(host.output().substr(host.output().size() - tail.size()), tail);
      }
      EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{"t.obj"});
      EXPECT_EQ(ReadFileBytes(dir.File("t.obj")), object);
    }
  }
}

// A pass that fails after its temporary file was created deletes it; its message is the same.
TEST(TemporaryFile, FailedPassDeletesIt) {
  const Bytes object = ObjectWithText(256);
  struct Case {
    const char* name;
    Bytes input;
    std::string output;
  };
  Bytes noSymbols = object;
  Patch32(&noSymbols, 8, 0x7FFFFFF0);  // PointerToSymbolTable far beyond the end
  const Case kCases[] = {
      {"section table cut short", Bytes(object.begin(), object.begin() + 50),
       "Couldn't read section table\n"},
      {"symbol records beyond the end", noSymbols, "cannot read symbol table\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScopedTempDir dir;
    WriteFileBytes(dir.File("t.obj"), c.input);
    ScopedCurrentDir cwd(dir.path());
    EXPECT_EQ(RunTolvarWith({"-q", "-d", "t.obj"}).output, c.output);
    EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{"t.obj"});
    EXPECT_EQ(ReadFileBytes(dir.File("t.obj")), c.input);
  }
}

// A file system of 200 KB holding an object of 150 KB: the new object does not fit beside it.
// A tmpfs mount, fork() and signals: POSIX only. The Win32 host's interrupt handling has tests
// of its own.
#ifndef _WIN32
TEST(TemporaryFile, FullFileSystemIsReported) {
  ScopedTempDir dir;
  const fs::path mountPoint = dir.path() / "small";
  fs::create_directory(mountPoint);
  if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=200k") != 0) {
    if (std::getenv("CI") != nullptr && std::string(std::getenv("CI")) == "true") {
      FAIL() << "cannot mount a tmpfs";
    }
    GTEST_SKIP() << "cannot mount a tmpfs (not root?)";
  }
  const Bytes object = ObjectWithText(150 * 1024);
  WriteFileBytes(mountPoint / "big.obj", object);
  std::string output;
  {
    ScopedCurrentDir cwd(mountPoint);
    output = RunTolvarWith({"-d", "-q", "big.obj"}).output;
  }
  const std::vector<std::string> files = ListDirectory(mountPoint);
  const Bytes after = ReadFileBytes(mountPoint / "big.obj");
  ::umount(mountPoint.c_str());

  const std::string prefix = "Couldn't write temporary file " + mountPoint.string() + "/~";
  EXPECT_EQ(output.rfind(prefix, 0), 0u) << output;
  const std::string end = ".tmp [70]\nTolvar: binary not modified due to warnings!\n";
  ASSERT_GE(output.size(), end.size());
  EXPECT_EQ(output.substr(output.size() - end.size()), end);
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 2) << output;
  EXPECT_EQ(files, std::vector<std::string>{"big.obj"});
  EXPECT_EQ(after, object);
}

// The program in a child, on a host that sends it signal at that call: whether a signal ended
// it, and which.
ChildEnd RunInChild(const fs::path& dir, std::vector<std::string> arguments, SignallingHost::At at,
                    int signal, int nth = 1) {
  SignallingHost host(std::move(arguments), at, signal, nth);
  return RunTolvarInChild(host, dir);
}

TEST(TemporaryFile, SignalWhileWritingDeletesIt) {
  const Bytes object = ObjectWithText(3 << 20);
  for (const int signal : {SIGINT, SIGTERM}) {
    for (const int nth : {1, 2, 3}) {
      SCOPED_TRACE("signal " + std::to_string(signal) + " at write " + std::to_string(nth));
      ScopedTempDir dir;
      WriteFileBytes(dir.File("t.obj"), object);
      const ChildEnd end =
          RunInChild(dir.path(), {"-q", "-d", "t.obj"}, SignallingHost::At::kWrite, signal, nth);
      EXPECT_FALSE(end.exited);
      EXPECT_EQ(end.status, signal);
      EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{"t.obj"});
      EXPECT_EQ(ReadFileBytes(dir.File("t.obj")), object);
    }
  }
}

// An interrupt that comes while the new object is to take the object's name waits for the pass
// to end; when the new object cannot take the name, the object stays as it was under it (its
// backup name taken again) and no temporary file is left.
TEST(TemporaryFile, InterruptAtAFailedReplacementLeavesTheObject) {
  const Bytes object = ObjectWithText(4096);
  for (const bool noBackup : {false, true}) {
    SCOPED_TRACE(noBackup ? "-n" : "with backup");
    ScopedTempDir dir;
    WriteFileBytes(dir.File("t.obj"), object);
    std::vector<std::string> arguments = {"-q", "-d", "t.obj"};
    if (noBackup) arguments.insert(arguments.begin(), "-n");
    const ChildEnd end =
        RunInChild(dir.path(), arguments, SignallingHost::At::kFailingReplacement, SIGINT);
    EXPECT_FALSE(end.exited);
    EXPECT_EQ(end.status, SIGINT);
    EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{"t.obj"});
    EXPECT_EQ(ReadFileBytes(dir.File("t.obj")), object);
  }
}

// The built binary on a large object, ended by a real signal from outside while it works.
TEST(TemporaryFile, RealSignalToTheBinary) {
  ScopedTempDir dir;
  const Bytes object = ObjectWithText(32 << 20);
  const fs::path path = dir.path() / "big.obj";
  int whileWriting = 0;
  int tries = 0;
  for (; tries < 10 && whileWriting < 2; ++tries) {
    const int signal = tries % 2 == 0 ? SIGTERM : SIGINT;
    SCOPED_TRACE("try " + std::to_string(tries));
    for (const std::string& name : ListDirectory(dir.path())) fs::remove(dir.path() / name);
    WriteFileBytes(path, object);
    const InterruptedRun run = InterruptWhileWriting(dir.path(), {"-q", "-d", "big.obj"}, signal);
    EXPECT_TRUE(TemporaryFiles(dir.path()).empty()) << "a temporary file was left";
    const Bytes now = ReadFileBytes(path);
    if (!run.end.exited && now == object) {
      EXPECT_EQ(run.end.status, signal);
      EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{"big.obj"});
      if (run.whileWriting) ++whileWriting;
    } else {
      // The signal came too late, or inside the replacement: the object is replaced whole.
      EXPECT_EQ(ReadFileBytes(dir.path() / "big.BAK"), object);
      EXPECT_EQ(now.size(), object.size() - 64 - 40);
    }
  }
  EXPECT_GE(whileWriting, 1) << "no signal arrived while the object was written, in " << tries
                             << " tries";
}

#endif  // _WIN32

}  // namespace
}  // namespace tolvar::test
