// The fault host over the calls of a pass's directory: each is numbered and logged as a service of
// its own, fails as armed (LinkAt by default with "not supported", which sends a pass to its other
// order), and a kill before one of them leaves the files as they were.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fault_host.h"
#include "support/host_files.h"
#include "support/temp_dir.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tolvar::test {
namespace {

namespace fs = std::filesystem;

class FaultHostDirectoryTest : public HostTest {};

// The steps of the new order, one call each.
struct Steps {
  explicit Steps(FaultHost& faultHost) : host(faultHost) {}

  void Run() {
    const Result<DirectoryHandle> opened = host.OpenDirectory("");
    if (!opened.ok()) return;
    dir = *opened;
    const Result<FileHandle> object = host.OpenAt(dir, "t.obj", OpenMode::kReadWriteDenyWrite);
    held = object.ok() ? *object : kNoFile;
    const Result<FileHandle> made = host.CreateTemporaryFileAt(dir, "~", &tempName);
    temp = made.ok() ? *made : kNoFile;
    if (temp != kNoFile) host.Write(temp, "new", 3);
    linked = host.LinkAt(dir, "t.obj", "t.BAK");
    // A pass would take its other order here; these steps stop.
    replaced = linked.ok() ? host.ReplaceAt(dir, temp, &tempName, "t.obj", &held) : linked;
  }

  void Finish() {
    if (!replaced.ok()) host.DeleteTemporaryFileAt(dir, temp, tempName);
    if (replaced.ok()) host.Close(temp);
    host.Close(held);
    host.CloseDirectory(dir);
  }

  FaultHost& host;
  DirectoryHandle dir;
  FileHandle held = kNoFile;
  FileHandle temp = kNoFile;
  std::string tempName;
  Status linked;
  Status replaced;
};

TEST_F(FaultHostDirectoryTest, NumbersAndLogsEachDirectoryCall) {
  WriteText("t.obj", "object");
  FaultHost host;
  Steps steps(host);
  steps.Run();
  steps.Finish();
  ASSERT_TRUE(steps.linked.ok() && steps.replaced.ok());
  std::vector<Service> services;
  for (const Call& call : host.log()) services.push_back(call.service);
  // Write counts too; DeleteTemporaryFileAt is not reached, Close and CloseDirectory have no
  // number.
  EXPECT_EQ(services, (std::vector<Service>{Service::kOpenDirectory, Service::kOpenAt,
                                            Service::kCreateTemporaryFileAt, Service::kWrite,
                                            Service::kLinkAt, Service::kReplaceAt}));
  const std::vector<Call>& log = host.log();
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[0].directory, steps.dir);
  EXPECT_EQ(log[1].name, "t.obj");
  EXPECT_EQ(log[1].directory, steps.dir);
  EXPECT_EQ(log[2].name, steps.tempName);
  EXPECT_EQ(log[4].name, "t.obj");
  EXPECT_EQ(log[4].target, "t.BAK");
  EXPECT_EQ(log[5].name, steps.tempName);
  EXPECT_EQ(log[5].target, "t.obj");
  EXPECT_EQ(ReadText("t.obj"), "new");
  EXPECT_EQ(ReadText("t.BAK"), "object");
}

TEST_F(FaultHostDirectoryTest, FailedCallsChangeNothing) {
  struct Case {
    const char* label;
    std::uint64_t call;
    std::uint32_t error;     // 0: the service's default
    std::uint32_t expected;  // the code the struck call reports
  };
  const Case kCases[] = {
      {"the link, not supported by default", 5, 0, ErrorCode::kNotSupported},
      {"the link, access denied", 5, ErrorCode::kAccessDenied, ErrorCode::kAccessDenied},
      {"the replacement", 6, 0, ErrorCode::kAccessDenied},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    for (const std::string& name : ListDirectory(dir_.path())) fs::remove(name);
    WriteText("t.obj", "object");
    FaultHost host;
    host.Arm({c.call, FaultKind::kFail, c.error, 0, 0});
    Steps steps(host);
    steps.Run();
    const Status struck = c.call == 5 ? steps.linked : steps.replaced;
    EXPECT_EQ(struck.code(), c.expected);
    EXPECT_TRUE(host.struck());
    steps.Finish();
    EXPECT_EQ(ReadText("t.obj"), "object");
    const std::vector<std::string> expected = c.call == 5
                                                  ? std::vector<std::string>{"t.obj"}
                                                  : std::vector<std::string>{"t.BAK", "t.obj"};
    EXPECT_EQ(ListDirectory(dir_.path()), expected);
  }
}

#ifndef _WIN32
// A kill before the replacement leaves the object and its new second name, and (where the
// temporary file has no name) no temporary file.
TEST_F(FaultHostDirectoryTest, KillBeforeTheReplacementLeavesTheObject) {
  WriteText("t.obj", "object");
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FaultHost host;
    host.Arm({6, FaultKind::kExit, 0, 0, 0});
    Steps steps(host);
    steps.Run();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kKilledStatus);
  EXPECT_EQ(ListDirectory(dir_.path()), (std::vector<std::string>{"t.BAK", "t.obj"}));
  EXPECT_EQ(ReadText("t.obj"), "object");
}
#endif

}  // namespace
}  // namespace tolvar::test
