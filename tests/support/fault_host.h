// A fault-injecting test host over the real host: it numbers the calls of the file and
// memory services and, at one chosen call, fails it, makes it short, corrupts what it writes or
// ends the process the way a crash would. Output and arguments are handled as by CapturingHost.
#ifndef TOLVAR_TESTS_SUPPORT_FAULT_HOST_H_
#define TOLVAR_TESTS_SUPPORT_FAULT_HOST_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/forwarding_host.h"

namespace tolvar::test {

// The services whose calls are numbered. Close, CloseDirectory, the directory search, paths
// without disk access (DirectoryPart, SameName, SlashStartsPath), HoldInterrupts, output and
// arguments go without a number.
enum class Service {
  kOpen,
  kRead,
  kWrite,
  kSeek,
  kFileSize,
  kFlush,
  kCopyOwner,
  kCopyPermissions,
  kFullPath,
  kIdentifyFile,
  kAllocate,
  kMapFile,
  kWriteGather,
  kCopyFromFile,
  kOpenDirectory,
  kIdentifyDirectory,
  kOpenAt,
  kExamineAt,
  kOpenExaminedAt,
  kIdentifyAt,
  kCreateTemporaryFileAt,
  kLinkAt,
  kReplaceAt,
  kKeepTemporaryFileAt,
  kDeleteTemporaryFileAt,
  kRenameAt,
  kDeleteAt,
};

const char* ServiceName(Service service);

// The error a failed call of service reports unless the fault names another: what the system
// would most plausibly say (access denied, disk full, I/O error, not enough memory, ...). For
// LinkAt it is 50, not supported, so that a failed link takes the pass to its other order.
std::uint32_t DefaultError(Service service);

enum class FaultKind {
  kNone,
  kFail,           // the call does nothing and fails with Status::Error(error)
  kShort,          // a read delivers, a write or copy takes, half of the bytes (rounded down)
                   // and says so; a mapping covers half of the bytes asked for
  kExit,           // the process ends before the call is made, with status kKilledStatus
  kExitAfterPart,  // a write or copy passes on half of its bytes, then the process ends
  kFlipByte,       // a write or copy passes on its data with byte byteIndex (counted from the
                   // first byte it carries) inverted and reports success
  kSilentShort,    // a write or copy passes on only keep bytes but reports all of them written
};

struct Fault {
  std::uint64_t call = 0;  // the 1-based number of the call it strikes; 0 strikes none
  FaultKind kind = FaultKind::kNone;
  std::uint32_t error = 0;    // for kFail; 0 means DefaultError(service)
  std::size_t byteIndex = 0;  // for kFlipByte
  std::size_t keep = 0;       // for kSilentShort
};

// One numbered call, as made.
struct Call {
  Service service = Service::kOpen;
  std::string name;    // the file name given (RenameAt: the old name; LinkAt: the existing name;
                       // ReplaceAt, KeepTemporaryFileAt, DeleteTemporaryFileAt: the temporary
                       // file's; CreateTemporaryFileAt: the name it delivered or last tried;
                       // OpenDirectory: the path)
  std::string target;  // RenameAt, LinkAt, ReplaceAt: the new name
  FileHandle file = kNoFile;  // the handle worked on, or the one Open, OpenAt, OpenExaminedAt or
                              // CreateTemporaryFileAt handed out
  std::size_t size = 0;       // Read, Write, Allocate, MapFile, CopyFromFile: the count asked for;
                              // WriteGather: the bytes of all its buffers
  bool struck = false;        // the fault hit this call
  DirectoryHandle directory;  // the directory worked in, or the one OpenDirectory handed out
};

// The status a process ended by a kExit or kExitAfterPart fault exits with (one that completes
// in a child of RunTolvarInChild exits with kCompletedStatus, support/child_process.h).
inline constexpr int kKilledStatus = 86;

class FaultHost : public ForwardingHost {
 public:
  explicit FaultHost(std::vector<std::string> arguments = {});

  void Arm(const Fault& fault) { fault_ = fault; }
  // Every LinkAt fails with 50, changing nothing, as on a file system without hard links (a
  // fault armed at one of them strikes as armed).
  void RefuseLinks() { refuseLinks_ = true; }

  std::uint64_t calls() const { return log_.size(); }
  const std::vector<Call>& log() const { return log_; }
  bool struck() const { return struck_; }
  const std::string& output() const { return output_; }

  Result<FileHandle> Open(const std::string& name, OpenMode mode) override;
  Result<std::size_t> Read(FileHandle file, void* buffer, std::size_t count) override;
  Result<std::size_t> Write(FileHandle file, const void* data, std::size_t count) override;
  Result<std::uint64_t> Seek(FileHandle file, std::int64_t offset, SeekOrigin origin) override;
  Result<std::uint64_t> FileSize(FileHandle file) override;
  Status Flush(FileHandle file) override;
  Status CopyOwner(FileHandle source, FileHandle target) override;
  Status CopyPermissions(FileHandle source, FileHandle target) override;
  Result<FullPathName> FullPath(const std::string& name) override;
  Result<FileIdentity> IdentifyFile(FileHandle file) override;
  Result<DirectoryHandle> OpenDirectory(const std::string& path) override;
  Result<FileIdentity> IdentifyDirectory(DirectoryHandle directory) override;
  Result<FileHandle> OpenAt(DirectoryHandle directory, const std::string& name,
                            OpenMode mode) override;
  Result<ExaminedName> ExamineAt(DirectoryHandle directory, const std::string& name) override;
  Result<FileHandle> OpenExaminedAt(DirectoryHandle directory, const std::string& name,
                                    const FileIdentity& seen) override;
  Result<FileIdentity> IdentifyAt(DirectoryHandle directory, const std::string& name,
                                  bool followLinks) override;
  Result<FileHandle> CreateTemporaryFileAt(DirectoryHandle directory, const std::string& prefix,
                                           std::string* name) override;
  Status LinkAt(DirectoryHandle directory, const std::string& existing,
                const std::string& newName) override;
  Status ReplaceAt(DirectoryHandle directory, FileHandle temp, std::string* tempName,
                   const std::string& name, FileHandle* held) override;
  Status KeepTemporaryFileAt(DirectoryHandle directory, FileHandle temp,
                             std::string* tempName) override;
  Status DeleteTemporaryFileAt(DirectoryHandle directory, FileHandle temp,
                               const std::string& tempName) override;
  Status RenameAt(DirectoryHandle directory, const std::string& from,
                  const std::string& to) override;
  Status DeleteAt(DirectoryHandle directory, const std::string& name) override;
  void WriteOutput(std::string_view text) override { output_.append(text); }
  void FlushOutput() override {}
  Status Allocate(std::size_t size, std::vector<std::uint8_t>* buffer) override;
  Result<std::unique_ptr<FileView>> MapFile(FileHandle file, std::uint64_t size) override;
  Result<std::uint64_t> WriteGather(FileHandle file, const ConstBuffer* buffers,
                                    std::size_t count) override;
  Result<std::uint64_t> CopyFromFile(FileHandle source, std::uint64_t sourceOffset,
                                     std::uint64_t size, FileHandle target) override;
  std::vector<std::string> Arguments() override { return arguments_; }

 private:
  // Numbers the call and logs it. Returns the fault's kind when the fault strikes this call
  // (ending the process right here for kExit), else kNone.
  FaultKind Begin(Call call);
  // The failure a struck kFail call of service reports.
  Status Injected(Service service) const;
  // Passes on the first part bytes of the gathered buffers.
  Result<std::uint64_t> GatherPart(FileHandle file, const ConstBuffer* buffers, std::size_t count,
                                   std::uint64_t part);

  std::unique_ptr<Host> real_;
  std::vector<std::string> arguments_;
  std::string output_;
  Fault fault_;
  bool refuseLinks_ = false;
  std::vector<Call> log_;
  bool struck_ = false;
};

}  // namespace tolvar::test

#endif  // TOLVAR_TESTS_SUPPORT_FAULT_HOST_H_
