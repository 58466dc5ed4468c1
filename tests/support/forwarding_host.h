// Test hosts: one that passes every call on to another host, one built on it that keeps standard
// output in memory and hands out arguments of the test's choosing, and two built on that: one
// that keeps each write of standard output apart, one that watches (and may refuse) requests
// for memory; and the program run in process on the real host.
#ifndef TOLVAR_TESTS_SUPPORT_FORWARDING_HOST_H_
#define TOLVAR_TESTS_SUPPORT_FORWARDING_HOST_H_

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/pass_io.h"
#include "coff/image.h"
#include "platform/host.h"

namespace tolvar::test {

class ForwardingHost : public Host {
 public:
  explicit ForwardingHost(Host* inner) : inner_(inner) {}

  Result<FileHandle> Open(const std::string& name, OpenMode mode) override {
    return inner_->Open(name, mode);
  }
  Result<std::size_t> Read(FileHandle f, void* b, std::size_t n) override {
    return inner_->Read(f, b, n);
  }
  Result<std::size_t> Write(FileHandle f, const void* d, std::size_t n) override {
    return inner_->Write(f, d, n);
  }
  Result<std::uint64_t> Seek(FileHandle f, std::int64_t o, SeekOrigin w) override {
    return inner_->Seek(f, o, w);
  }
  Result<std::uint64_t> FileSize(FileHandle f) override { return inner_->FileSize(f); }
  Status Flush(FileHandle f) override { return inner_->Flush(f); }
  Status CopyOwner(FileHandle s, FileHandle t) override { return inner_->CopyOwner(s, t); }
  Status CopyPermissions(FileHandle s, FileHandle t) override {
    return inner_->CopyPermissions(s, t);
  }
  void Close(FileHandle f) override { inner_->Close(f); }
  Result<std::unique_ptr<DirectorySearch>> StartSearch(const std::string& p) override {
    return inner_->StartSearch(p);
  }
  std::string DirectoryPart(const std::string& n) override { return inner_->DirectoryPart(n); }
  Result<FullPathName> FullPath(const std::string& n) override { return inner_->FullPath(n); }
  Result<FileIdentity> IdentifyFile(FileHandle f) override { return inner_->IdentifyFile(f); }
  Result<DirectoryHandle> OpenDirectory(const std::string& p) override {
    return inner_->OpenDirectory(p);
  }
  void CloseDirectory(DirectoryHandle d) override { inner_->CloseDirectory(d); }
  Result<FileIdentity> IdentifyDirectory(DirectoryHandle d) override {
    return inner_->IdentifyDirectory(d);
  }
  Result<FileHandle> OpenAt(DirectoryHandle d, const std::string& n, OpenMode m) override {
    return inner_->OpenAt(d, n, m);
  }
  Result<ExaminedName> ExamineAt(DirectoryHandle d, const std::string& n) override {
    return inner_->ExamineAt(d, n);
  }
  Result<FileHandle> OpenExaminedAt(DirectoryHandle d, const std::string& n,
                                    const FileIdentity& seen) override {
    return inner_->OpenExaminedAt(d, n, seen);
  }
  Result<FileIdentity> IdentifyAt(DirectoryHandle d, const std::string& n, bool follow) override {
    return inner_->IdentifyAt(d, n, follow);
  }
  Result<FileHandle> CreateTemporaryFileAt(DirectoryHandle d, const std::string& p,
                                           std::string* n) override {
    return inner_->CreateTemporaryFileAt(d, p, n);
  }
  Status LinkAt(DirectoryHandle d, const std::string& e, const std::string& n) override {
    return inner_->LinkAt(d, e, n);
  }
  Status ReplaceAt(DirectoryHandle d, FileHandle t, std::string* tn, const std::string& n,
                   FileHandle* held) override {
    return inner_->ReplaceAt(d, t, tn, n, held);
  }
  Status KeepTemporaryFileAt(DirectoryHandle d, FileHandle t, std::string* tn) override {
    return inner_->KeepTemporaryFileAt(d, t, tn);
  }
  Status DeleteTemporaryFileAt(DirectoryHandle d, FileHandle t, const std::string& tn) override {
    return inner_->DeleteTemporaryFileAt(d, t, tn);
  }
  Status RenameAt(DirectoryHandle d, const std::string& f, const std::string& t) override {
    return inner_->RenameAt(d, f, t);
  }
  Status DeleteAt(DirectoryHandle d, const std::string& n) override {
    return inner_->DeleteAt(d, n);
  }
  bool SameName(const std::string& a, const std::string& b) override {
    return inner_->SameName(a, b);
  }
  bool SlashStartsPath() override { return inner_->SlashStartsPath(); }
  Result<std::unique_ptr<FileView>> MapFile(FileHandle f, std::uint64_t n) override {
    return inner_->MapFile(f, n);
  }
  Result<std::uint64_t> WriteGather(FileHandle f, const ConstBuffer* b, std::size_t n) override {
    return inner_->WriteGather(f, b, n);
  }
  Result<std::uint64_t> CopyFromFile(FileHandle s, std::uint64_t o, std::uint64_t n,
                                     FileHandle t) override {
    return inner_->CopyFromFile(s, o, n, t);
  }
  void WriteOutput(std::string_view t) override { inner_->WriteOutput(t); }
  void FlushOutput() override { inner_->FlushOutput(); }
  Status Allocate(std::size_t n, std::vector<std::uint8_t>* b) override {
    return inner_->Allocate(n, b);
  }
  void HoldInterrupts(bool hold) override { inner_->HoldInterrupts(hold); }
  std::vector<std::string> Arguments() override { return inner_->Arguments(); }

 protected:
  Host* inner() { return inner_; }
  void set_inner(Host* inner) { inner_ = inner; }

 private:
  Host* inner_;
};

// The real host of this system underneath, output kept in output(), arguments as given (without the
// program's path, which it adds).
class CapturingHost : public ForwardingHost {
 public:
  explicit CapturingHost(std::vector<std::string> arguments = {});

  void WriteOutput(std::string_view text) override { output_.append(text); }
  void FlushOutput() override {}
  std::vector<std::string> Arguments() override { return arguments_; }

  const std::string& output() const { return output_; }
  void ClearOutput() { output_.clear(); }

 private:
  std::unique_ptr<Host> real_;
  std::vector<std::string> arguments_;
  std::string output_;
};

// A CapturingHost that keeps the text of every WriteOutput call apart, to show how the output
// was cut into writes.
class OutputRecordingHost : public CapturingHost {
 public:
  using CapturingHost::CapturingHost;
  void WriteOutput(std::string_view text) override {
    writes_.emplace_back(text);
    CapturingHost::WriteOutput(text);
  }
  const std::vector<std::string>& writes() const { return writes_; }

 private:
  std::vector<std::string> writes_;
};

// A CapturingHost that counts the requests for memory, keeps the largest, and refuses (with 8)
// every request of failingSize bytes when one is given.
class AllocationHost : public CapturingHost {
 public:
  explicit AllocationHost(std::vector<std::string> arguments = {},
                          std::optional<std::size_t> failingSize = std::nullopt)
      : CapturingHost(std::move(arguments)), failingSize_(failingSize) {}

  Status Allocate(std::size_t size, std::vector<std::uint8_t>* buffer) override;

  std::size_t largest() const { return largest_; }
  int count() const { return count_; }

 private:
  std::optional<std::size_t> failingSize_;
  std::size_t largest_ = 0;
  int count_ = 0;
};

// A real host of its own (POSIX or Win32), for tests that need the real file system.
std::unique_ptr<Host> MakeRealHost();

// An object file read whole and decoded; the image's bytes are those of `bytes`.
struct LoadedObject {
  LoadedObject() = default;
  LoadedObject(const LoadedObject&) = delete;
  LoadedObject& operator=(const LoadedObject&) = delete;
  LoadedObject(LoadedObject&&) = default;
  LoadedObject& operator=(LoadedObject&&) = default;

  FileBytes bytes;
  coff::ObjectImage image;
};

// Loads the object file at path as a pass does, silently, or nothing when it does not load.
std::optional<LoadedObject> LoadObjectFile(const std::string& path);

// Runs the whole program in this process on a CapturingHost.
struct RunResult {
  int status = 0;
  std::string output;
};
RunResult RunTolvarWith(const std::vector<std::string>& arguments);
// The same with dir the current directory while it runs.
RunResult RunIn(const std::filesystem::path& dir, const std::vector<std::string>& arguments);

}  // namespace tolvar::test

#endif  // TOLVAR_TESTS_SUPPORT_FORWARDING_HOST_H_
