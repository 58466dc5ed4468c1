// Runs in child processes, POSIX only: the program in process on a test host in a forked child
// (so that the child may be ended by a signal or a fault mid-run), the built binary started with
// its output where a test wants it, a test host that sends itself a signal at a chosen call, and
// how a child ended; a binary interrupted while it writes.
#ifndef TOLVAR_TESTS_SUPPORT_CHILD_PROCESS_H_
#define TOLVAR_TESTS_SUPPORT_CHILD_PROCESS_H_

#ifndef _WIN32
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/host.h"
#include "support/forwarding_host.h"

namespace tolvar::test {

// How a child process ended.
struct ChildEnd {
  bool exited = false;  // it called exit/_exit (else a signal ended it)
  int status = 0;       // the exit status, or the signal number
};

// Waits for the child and says how it ended (status -1 when there is no such child).
ChildEnd WaitFor(pid_t child);

// The status a child run by RunTolvarInChild exits with when the run completes.
inline constexpr int kCompletedStatus = 0;

// Runs the whole program on host in a forked child, with dir its current directory (the
// caller's when dir is empty), and waits for it. The child ends with _exit(kCompletedStatus)
// when the run completes, losing its captured output.
ChildEnd RunTolvarInChild(Host& host, const std::filesystem::path& dir = {});

// Starts the built binary in dir with arguments, its standard output and standard error on the
// descriptors given (the test's own where -1), with no signal blocked or ignored. The child's
// process id, or -1.
pid_t StartBinary(const std::filesystem::path& dir, const std::vector<std::string>& arguments,
                  int out = -1, int err = -1);

// The built binary started in dir with arguments (its standard output on out, where given) and
// sent signal once a temporary file it holds open in dir (named or unnamed) holds a byte, as a user
// ending a long rewrite would; then waited for. Whether the signal went while the temporary file
// was written (not when the binary ended first, or wrote nothing within 20 seconds), and how the
// binary ended.
struct InterruptedRun {
  bool whileWriting = false;
  ChildEnd end;
};
InterruptedRun InterruptWhileWriting(const std::filesystem::path& dir,
                                     const std::vector<std::string>& arguments, int signal,
                                     int out = -1);

// Sends itself a signal at one call, as a user or a build system would at that moment: at the
// nth write to a file (of any kind), or at the first call that changes a name in a pass's
// directory (a deletion, link, rename or replacement), which then goes ahead; or at the
// replacement that gives a temporary file the object's name, which then fails with 5.
class SignallingHost : public CapturingHost {
 public:
  enum class At { kWrite, kFirstNameChange, kFailingReplacement };
  SignallingHost(std::vector<std::string> arguments, At at, int signal, int nth = 1)
      : CapturingHost(std::move(arguments)), at_(at), signal_(signal), nth_(nth) {}

  Result<std::size_t> Write(FileHandle file, const void* data, std::size_t count) override;
  Result<std::uint64_t> WriteGather(FileHandle file, const ConstBuffer* buffers,
                                    std::size_t count) override;
  Result<std::uint64_t> CopyFromFile(FileHandle source, std::uint64_t offset, std::uint64_t size,
                                     FileHandle target) override;
  Status DeleteAt(DirectoryHandle directory, const std::string& name) override;
  Status LinkAt(DirectoryHandle directory, const std::string& existing,
                const std::string& newName) override;
  Status RenameAt(DirectoryHandle directory, const std::string& from,
                  const std::string& to) override;
  Status ReplaceAt(DirectoryHandle directory, FileHandle temp, std::string* tempName,
                   const std::string& name, FileHandle* held) override;

 private:
  void CountWrite();
  void NameChange();

  At at_;
  int signal_;
  int nth_;
  int writes_ = 0;
  bool renamed_ = false;
};

}  // namespace tolvar::test

#endif  // _WIN32

#endif  // TOLVAR_TESTS_SUPPORT_CHILD_PROCESS_H_
