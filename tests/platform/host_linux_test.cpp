// Tests of what only the Linux host does, on real files in temporary directories: symbolic
// links, permission bits, signals, pipes, other processes and users. What every host does is in
// host_contract_test.cpp.
#include "platform/host_linux.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/host_factory.h"
#include "support/host_files.h"
#include "support/oracle.h"
#include "support/temp_dir.h"
#include "support/unprivileged_linux.h"

namespace tolvar {
namespace {

using test::Bytes;
using test::ExpectSearchesDeliver;
using test::FileExists;
using test::Pattern;
using test::Pieces;
using test::ReadFileBytes;
using test::ReadText;
using test::ReplaceAll;
using test::RunUnprivileged;
using test::ScopedCurrentDir;
using test::ScopedTempDir;
using test::SearchCase;
using test::ValueOf;
using test::WriteFileBytes;
using test::WriteText;

mode_t PermissionsOf(const std::string& name) {
  struct stat st;
  if (::lstat(name.c_str(), &st) != 0) return static_cast<mode_t>(-1);
  return st.st_mode & 07777;
}

// Adds nothing to HostTest, which supplies host_, dir_ and Path(); it gives these tests a suite
// name of their own. The tests use bare names and Path() for the same files, so they count on the
// fixture's directory being the current one.
class LinuxHostTest : public test::HostTest {};

TEST(LinuxHostErrorTable, MapsErrnoValuesToWin32Codes) {
  struct Case {
    const char* name;
    int err;
    std::uint32_t code;
  };
  // EACCES and EISDIR share the code 5, so the mapping cannot be turned back. An errno without an
  // entry of its own, here EPROTO, gives 31, and so does 0: a call made with no error set still
  // reads as a failure.
  const Case kCases[] = {
      {"ENOENT", ENOENT, 2},   {"ENOTDIR", ENOTDIR, 3},
      {"EACCES", EACCES, 5},   {"EISDIR", EISDIR, 5},
      {"EEXIST", EEXIST, 80},  {"EWOULDBLOCK", EWOULDBLOCK, 32},
      {"ENOSPC", ENOSPC, 112}, {"ENAMETOOLONG", ENAMETOOLONG, 206},
      {"ELOOP", ELOOP, 1921},  {"EPROTO (unlisted)", EPROTO, 31},
      {"zero", 0, 31},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Win32ErrorFromErrno(c.err), c.code);
  }
}

class LinuxHostSearchTest : public LinuxHostTest {
 protected:
  // The directory has to exist before the files, since two of them lie in it. A failed ASSERT here
  // makes GoogleTest skip the test body, so no search runs on half a tree.
  void SetUp() override {
    ASSERT_EQ(::mkdir("sub", 0777), 0);
    for (const char* name :
         {"a.obj", "abc.obj", "axc.obj", "b.OBJ", "readme", ".hidden", "sub/x.obj", "sub/y.txt"}) {
      WriteText(name, name);
    }
    ASSERT_EQ(::symlink("sub", "link_to_sub"), 0);
    // Nothing here creates "nowhere", so this link stays dangling, while link_to_sub leads to a
    // real directory. The tests need both to tell a link to a directory from other links.
    ASSERT_EQ(::symlink("nowhere", "dangling"), 0);
  }
};

// Dot files, symbolic links and names that differ in case only; the rest is in the contract.
TEST_F(LinuxHostSearchTest, DeliversDotFilesAndLinksAndKeepsCase) {
  // A trailing '/' marks an entry delivered as a directory. link_to_sub carries one because what
  // it leads to decides, while dangling leads nowhere and has none. The lists are in byte order,
  // dots before letters, and "*.*" wants a real dot, so it leaves out readme and dangling.
  const SearchCase kCases[] = {
      {"*",
       {"./", "../", ".hidden", "a.obj", "abc.obj", "axc.obj", "b.OBJ", "dangling", "link_to_sub/",
        "readme", "sub/"}},
      {"*.obj", {"a.obj", "abc.obj", "axc.obj"}},
      {"*.*", {"./", "../", ".hidden", "a.obj", "abc.obj", "axc.obj", "b.OBJ"}},
      {"*sub", {"link_to_sub/", "sub/"}},
      {".*", {"./", "../", ".hidden"}},
      {"link_to_sub", {"link_to_sub/"}},
      {"dangling", {"dangling"}},
      {".", {"./"}},
      {"link_to_sub/*", {"./", "../", "x.obj", "y.txt"}},
      {"@/link_to_sub/*.obj", {"x.obj"}},
  };
  ExpectSearchesDeliver(*host_, dir_.path(), kCases);
}

// The full path is the text resolved, but for a ".." after a symbolic link, which leads where the
// system takes it: a pass's temporary file for "link/../x" lies in the parent of what link leads
// to, and its messages say so.
TEST_F(LinuxHostTest, FullPathIsLexicalButForDotDotAfterALink) {
  ASSERT_EQ(::mkdir("work", 0777), 0);
  ASSERT_EQ(::symlink("/usr/lib", "work/deep"), 0);
  ASSERT_EQ(::mkdir("work/real", 0777), 0);
  ASSERT_EQ(::mkdir("work/real/d", 0777), 0);
  // link leads to real/d, so ".." behind it is real: "link/../x" becomes {cwd}/real/x, where
  // cutting the text would give {cwd}/x. For "link/e/../../x" the first ".." cancels e and the
  // second is again taken from real/d. A link whose target is missing leads nowhere, and the text
  // decides.
  ASSERT_EQ(::symlink("real/d", "work/link"), 0);
  ASSERT_EQ(::symlink("missing", "work/dangling"), 0);
  ScopedCurrentDir inWork(dir_.path() / "work");
  char buffer[PATH_MAX];
  ASSERT_NE(::getcwd(buffer, sizeof buffer), nullptr);
  const std::string cwd = buffer;
  // One slash and PATH_MAX - 2 letters make PATH_MAX - 1 characters, the longest path that leaves
  // room for the terminating null within PATH_MAX.
  const std::string longest = "/" + std::string(PATH_MAX - 2, 'a');

  struct Case {
    std::string label;
    std::string name;
    std::string expected;  // {cwd} is replaced
  };
  const Case kCases[] = {
      {"symbolic link not resolved", "deep/x", "{cwd}/deep/x"},
      {"dot-dot after a symbolic link", "link/../x", "{cwd}/real/x"},
      {"dot-dot after a link and a directory", "link/e/../../x", "{cwd}/real/x"},
      {"dot-dot after a dangling link", "dangling/../x", "{cwd}/x"},
      {"dot-dot after a missing name", "none/../x", "{cwd}/x"},
      {"absolute", "/abs/dir/p.obj", "/abs/dir/p.obj"},
      {"repeated slashes", "//abs///dir//p.obj", "/abs/dir/p.obj"},
      {"dot segments", "/a/./b/.", "/a/b"},
      {"dot-dot at the root", "/../../x", "/x"},
      {"root", "/", "/"},
      {"trailing slash", "dir/", "{cwd}/dir/"},
      {"long name with short result", "/" + std::string(5000, 'a') + "/..", "/"},
      {"exactly at the limit", longest, longest},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    const std::string expected = ReplaceAll(c.expected, "{cwd}", cwd);
    const Result<FullPathName> full = host_->FullPath(c.name);
    ASSERT_TRUE(full.ok()) << full.code();
    EXPECT_EQ(full->path, expected);
    // The file name starts behind the last slash. For "/" and "{cwd}/dir/" that is the length of
    // the path, which means an empty file name.
    EXPECT_EQ(full->fileNameStart, expected.rfind('/') + 1);
  }
}

TEST_F(LinuxHostTest, FullPathFailures) {
  struct Case {
    std::string label;
    std::string name;
    std::uint32_t error;
  };
  // The first name has PATH_MAX characters, one more than the longest accepted one. The second has
  // as many before the current directory is put in front. The empty name gives 2 and does not
  // stand for the current directory.
  const Case kCases[] = {
      {"one past the limit", "/" + std::string(PATH_MAX - 1, 'a'), 206},
      {"relative and too long", std::string(PATH_MAX, 'a'), 206},
      {"empty", "", 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    const Result<FullPathName> full = host_->FullPath(c.name);
    EXPECT_FALSE(full.ok());
    EXPECT_EQ(full.code(), c.error);
  }
}

// A directory part that names a file is a missing directory (the Win32 host reports the system's
// error).
TEST_F(LinuxHostSearchTest, SearchBeneathAFileFindsNoDirectory) {
  for (const char* pattern : {"readme/*", "readme/x"}) {
    SCOPED_TRACE(pattern);
    EXPECT_EQ(host_->StartSearch(pattern).code(), ErrorCode::kPathNotFound);
  }
}

TEST_F(LinuxHostTest, NamesCompareByteForByteAndASlashStartsAPath) {
  EXPECT_TRUE(host_->SameName("a.obj", "a.obj"));
  EXPECT_FALSE(host_->SameName("a.obj", "A.OBJ"));
  EXPECT_TRUE(host_->SlashStartsPath());
}

// Write permission for anybody makes a file writable; a link is deleted, not what it names.
TEST_F(LinuxHostTest, DeleteGoesByTheWriteBits) {
  enum class Kind { kFile, kLinkToReadOnly };
  struct Case {
    const char* label;
    const char* name;
    Kind kind;
    mode_t mode;
    std::uint32_t error;  // 0: deleted
  };
  // unlink asks about the directory and not about the file's own bits, so refusing f5 takes a
  // check by the host. f3 shows that the check is not whether the owner may write: only the group
  // has a write bit there, and the file still goes. The mode in the link row is not used.
  const Case kCases[] = {
      {"owner write bit only", "f2", Kind::kFile, 0200, 0},
      {"group write bit only", "f3", Kind::kFile, 0020, 0},
      {"no permissions", "f5", Kind::kFile, 0000, 5},
      {"link to a read-only file", "l1", Kind::kLinkToReadOnly, 0, 0},
  };
  WriteText("target", "t");
  ASSERT_EQ(::chmod("target", 0444), 0);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    if (c.kind == Kind::kFile) {
      WriteText(c.name, "data");
      ASSERT_EQ(::chmod(c.name, c.mode), 0);
    } else {
      ASSERT_EQ(::symlink("target", c.name), 0);
    }
    const Result<DirectoryHandle> dir = host_->OpenDirectory("");
    ASSERT_TRUE(dir.ok());
    const Status deleted = host_->DeleteAt(*dir, c.name);
    host_->CloseDirectory(*dir);
    EXPECT_EQ(deleted.code(), c.error);
    EXPECT_EQ(FileExists(c.name), !deleted.ok());
  }
  EXPECT_EQ(ReadText("target"), "t");
}

// A file without write permission for anybody opens for reading only, as a read-only file does
// on Win32.
TEST_F(LinuxHostTest, ReadOnlyFileOpensForReadingOnly) {
  WriteText("locked", "l");
  ASSERT_EQ(::chmod("locked", 0444), 0);
  // The expected 5 does not depend on the user running the tests. The kernel lets root open a 0444
  // file for writing, so as root the refusal has to come from the host's own look at the mode
  // bits.
  const Result<FileHandle> writable = host_->Open("locked", OpenMode::kReadWriteDenyWrite);
  EXPECT_FALSE(writable.ok());
  EXPECT_EQ(writable.code(), 5u);
  const Result<FileHandle> file = host_->Open("locked", OpenMode::kReadOnly);
  EXPECT_TRUE(file.ok()) << file.code();
  if (file.ok()) host_->Close(*file);
}

TEST_F(LinuxHostTest, DenyWriteConflictsAcrossProcesses) {
  WriteText("file", "contents");
  const Result<FileHandle> held = host_->Open("file", OpenMode::kReadWriteDenyWrite);
  ASSERT_TRUE(held.ok());
  std::fflush(nullptr);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child builds a host of its own and opens the file afresh, so the refusal cannot come
    // from anything the parent's host object remembers; it has to come through the system. The
    // error code leaves the child as its exit status, 0 if the open succeeded.
    std::unique_ptr<Host> host = MakeHost(0, nullptr);
    const Result<FileHandle> file = host->Open("file", OpenMode::kReadWriteDenyWrite);
    ::_exit(static_cast<int>(file.code()));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 32);
  // Closed only after the child has ended: giving the file up before waitpid could let the child's
  // open succeed.
  host_->Close(*held);
}

TEST_F(LinuxHostTest, ReadRetriesShortTransfersUntilTheEnd) {
  struct Case {
    const char* label;
    std::vector<std::size_t> chunks;
    std::size_t asked;
    std::size_t expected;
  };
  const Case kCases[] = {
      {"three pieces fill the request", {100, 100, 100}, 300, 300},
      {"end before the request is full", {100, 150}, 300, 250},
      {"nothing at all", {}, 10, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The thread holds c by reference, which works because it is joined before the loop moves on.
    // It pauses after each piece, so a Read that returned what the first transfer gave would come
    // back with 100 bytes and not 300. Closing the write end is what lets the second row stop at
    // 250.
    std::thread writer([&c, fd = fds[1]] {
      for (std::size_t chunk : c.chunks) {
        std::string piece(chunk, 'p');
        if (::write(fd, piece.data(), piece.size()) < 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      ::close(fd);
    });
    std::vector<char> buffer(c.asked);
    EXPECT_EQ(ValueOf(host_->Read(fds[0], buffer.data(), buffer.size())), c.expected);
    writer.join();
    EXPECT_EQ(ValueOf(host_->Read(fds[0], buffer.data(), buffer.size())), 0u);
    host_->Close(fds[0]);
  }
}

TEST_F(LinuxHostTest, CopyPermissionsCopiesTheModeBits) {
  WriteText("source", "s");
  WriteText("target", "t");
  for (mode_t mode : {mode_t{0640}, mode_t{0444}, mode_t{0751}, mode_t{0600}}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod("source", mode), 0);
    // The target starts each round at 0600. Without this, the 0444 copied in the second round
    // would leave a file that the host refuses to open for writing in the third.
    ASSERT_EQ(::chmod("target", 0600), 0);
    const Result<FileHandle> source = host_->Open("source", OpenMode::kReadOnly);
    const Result<FileHandle> target = host_->Open("target", OpenMode::kReadWriteDenyWrite);
    ASSERT_TRUE(source.ok());
    ASSERT_TRUE(target.ok());
    EXPECT_TRUE(host_->CopyPermissions(*source, *target).ok());
    host_->Close(*source);
    host_->Close(*target);
    EXPECT_EQ(PermissionsOf("target"), mode);
  }
}

// Points standard output at fd until destroyed.
class StdoutRedirect {
 public:
  explicit StdoutRedirect(int fd) {
    std::fflush(stdout);
    saved_ = ::dup(1);
    ::dup2(fd, 1);
  }
  ~StdoutRedirect() {
    ::dup2(saved_, 1);
    ::close(saved_);
  }
  StdoutRedirect(const StdoutRedirect&) = delete;
  StdoutRedirect& operator=(const StdoutRedirect&) = delete;

 private:
  int saved_;
};

// Runs body with standard output on a packet socket and returns each write() it made.
std::vector<std::string> CaptureWrites(const std::function<void()>& body) {
  int fds[2];
  // A packet socket keeps the borders between messages, so one write() on it arrives as one
  // recv(), which a pipe does not promise. If there is no socket pair, the caller gets one odd
  // record, and its comparison fails and shows that text.
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0) return {"socketpair failed"};
  int sendBuffer = 4 << 20;
  ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
  std::vector<std::string> records;
  std::thread reader([&records, fd = fds[0]] {
    std::vector<char> buffer(std::size_t{1} << 20);
    for (;;) {
      ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_TRUNC);
      if (n <= 0) break;
      records.emplace_back(buffer.data(), std::min(static_cast<std::size_t>(n), buffer.size()));
    }
  });
  {
    // The inner block puts standard output back before the socket is shut down. Whatever body
    // destroys on its way out still writes to the socket.
    StdoutRedirect redirect(fds[1]);
    body();
  }
  ::shutdown(fds[1], SHUT_WR);
  reader.join();
  ::close(fds[0]);
  ::close(fds[1]);
  return records;
}

TEST(LinuxHostOutput, CollectsMessagesButNeverSplitsOne) {
  struct Case {
    const char* label;
    std::vector<std::size_t> sizes;
    std::size_t maxWrites;
    bool flushByDestroying;
  };
  // maxWrites follows from a buffer of 65536 bytes: a thousand messages of 10 are 10000 bytes and
  // fit in one write, while 40000 and 40000 are 80000 and need two. A message of 100000 goes out
  // whole in one write. For the mixed row the bound is one write for each of its seven messages.
  const Case kCases[] = {
      {"many small messages", std::vector<std::size_t>(1000, 10), 1, false},
      {"two that do not fit together", {40000, 40000}, 2, false},
      {"exactly the buffer", {65536}, 1, false},
      {"larger than the buffer", {100000}, 1, false},
      {"large between small", {5, 100000, 7}, 3, false},
      {"mixed", {30000, 20000, 20000, 70000, 1, 65535, 2}, 7, false},
      {"destroying the host flushes", {10, 20}, 1, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> messages;
    std::string all;
    std::vector<std::size_t> messageEnds;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      messages.emplace_back(c.sizes[i], static_cast<char>('a' + i % 26));
      all += messages.back();
      messageEnds.push_back(all.size());
    }
    std::vector<std::string> writes = CaptureWrites([&] {
      std::unique_ptr<Host> host = MakeHost(0, nullptr);
      for (const std::string& message : messages) host->WriteOutput(message);
      if (!c.flushByDestroying) host->FlushOutput();
    });
    std::string received;
    for (const std::string& write : writes) {
      received += write;
      EXPECT_NE(std::find(messageEnds.begin(), messageEnds.end(), received.size()),
                messageEnds.end())
          << "a write ends inside a message, at byte " << received.size();
    }
    EXPECT_EQ(received, all);
    EXPECT_LE(writes.size(), c.maxWrites);
  }
}

TEST(LinuxHostOutput, FailedWritesAreDropped) {
  // One host serves both halves, so bytes kept back after a failed write would show up in front of
  // "kept\n" in the second. It is made before the redirect, so it must write to whatever
  // descriptor 1 is at the time of the write.
  std::unique_ptr<Host> host = MakeHost(0, nullptr);
  int readOnly = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(readOnly, 0);
  {
    StdoutRedirect redirect(readOnly);
    host->WriteOutput("lost\n");
    host->WriteOutput(std::string(100000, 'L'));
    host->FlushOutput();
  }
  ::close(readOnly);
  std::vector<std::string> writes = CaptureWrites([&] {
    host->WriteOutput("kept\n");
    host->FlushOutput();
  });
  EXPECT_EQ(writes, std::vector<std::string>{"kept\n"});
}

int ErrorOf(Status status) { return static_cast<int>(status.code()); }

// What action returns in the directory path names, opened for it; the code of the open when it
// cannot be opened.
int InDirectory(Host& host, const std::string& path,
                const std::function<int(DirectoryHandle)>& action) {
  const Result<DirectoryHandle> directory = host.OpenDirectory(path);
  // The 1000 keeps a failed open apart from the action's own codes: a directory that could not be
  // opened for lack of permission gives 1005, which does not pass for the expected 5.
  if (!directory.ok()) return 1000 + ErrorOf(directory.status());
  const int result = action(*directory);
  host.CloseDirectory(*directory);
  return result;
}

TEST_F(LinuxHostTest, AccessDeniedForAnUnprivilegedUser) {
  bool root = ::geteuid() == 0;
  // As root the files belong to root, so user 65534 meets ordinary permissions; otherwise the
  // modes alone must keep the owner out.
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(::mkdir("locked", 0777), 0);
  WriteText("locked/file", "secret");
  ASSERT_EQ(::chmod("locked/file", root ? 0644 : 0444), 0);
  // Set only after the file has been written: without the write bit on the directory an ordinary
  // user can no longer add, delete or rename entries, whatever the file's own mode says.
  ASSERT_EQ(::chmod("locked", 0555), 0);
  ASSERT_EQ(::mkdir("unlisted", 0777), 0);
  WriteText("unlisted/a.obj", "a");
  // The owner keeps write and search permission and others have search only, so an ordinary user
  // may not list the directory although a known name in it can be reached. The search row needs
  // just that.
  ASSERT_EQ(::chmod("unlisted", 0311), 0);
  ASSERT_EQ(::mkdir("open", 0777), 0);
  ASSERT_EQ(::chmod("open", 0777), 0);

  struct Case {
    const char* label;
    std::function<int(Host&)> action;
    int expected;
  };
  const Case kCases[] = {
      {"open for reading",
       [](Host& h) {
         const Result<FileHandle> f = h.Open("locked/file", OpenMode::kReadOnly);
         if (f.ok()) h.Close(*f);
         return ErrorOf(f.status());
       },
       0},
      {"open deny-write",
       [](Host& h) {
         return ErrorOf(h.Open("locked/file", OpenMode::kReadWriteDenyWrite).status());
       },
       5},
      {"temporary file in the directory",
       [](Host& h) {
         return InDirectory(h, "locked", [&h](DirectoryHandle d) {
           std::string name;
           const Result<FileHandle> file = h.CreateTemporaryFileAt(d, "~", &name);
           if (file.ok()) h.Close(*file);
           return ErrorOf(file.status());
         });
       },
       5},
      {"delete from the directory",
       [](Host& h) {
         return InDirectory(h, "locked",
                            [&h](DirectoryHandle d) { return ErrorOf(h.DeleteAt(d, "file")); });
       },
       5},
      {"rename in the directory",
       [](Host& h) {
         return InDirectory(h, "locked", [&h](DirectoryHandle d) {
           return ErrorOf(h.RenameAt(d, "file", "moved"));
         });
       },
       5},

      {"search an unreadable directory",
       [](Host& h) { return ErrorOf(h.StartSearch("unlisted/*").status()); }, 5},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    std::optional<int> status = RunUnprivileged(c.action);
    TOLVAR_REQUIRE_ORACLE(status.has_value(), "a way to switch to user 65534");
    EXPECT_EQ(*status, c.expected);
  }
  EXPECT_EQ(ReadText(Path("locked/file")), "secret");
  EXPECT_EQ(test::ListDirectory(dir_.path() / "locked"), std::vector<std::string>{"file"});
}

// Drains the read end of a pipe on a thread of its own, pausing now and then, so that the writer
// keeps finding the pipe full.
class SlowPipeReader {
 public:
  SlowPipeReader() {
    if (::pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
    // The thread starts with SIGALRM blocked, so that a timer's signals interrupt the writer.
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    sigset_t before;
    // A new thread inherits the mask of the one that starts it, so the signal is blocked before
    // the start and the old mask is put back after it. Blocking it inside the thread would leave a
    // gap in which the reader could take the signal.
    pthread_sigmask(SIG_BLOCK, &alarm, &before);
    thread_ = std::thread([this] {
      std::vector<std::uint8_t> buffer(4096);
      for (int round = 0;; ++round) {
        const ssize_t n = ::read(fds_[0], buffer.data(), buffer.size());
        if (n <= 0) break;
        received_.insert(received_.end(), buffer.begin(), buffer.begin() + n);
        if (round % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  ~SlowPipeReader() { Finish(); }
  int writeEnd() const { return fds_[1]; }
  // Closes the write end and waits for everything to be read.
  const Bytes& Finish() {
    // The order matters: the thread's read returns 0 only once the write end is closed, so joining
    // first could wait forever. Setting both ends to -1 lets the destructor call this again
    // without closing a descriptor twice.
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
    if (thread_.joinable()) thread_.join();
    if (fds_[0] >= 0) ::close(fds_[0]);
    fds_[0] = -1;
    return received_;
  }

 private:
  int fds_[2];
  Bytes received_;
  std::thread thread_;
};

TEST_F(LinuxHostTest, MapFileFailsForAPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const Result<std::unique_ptr<FileView>> view = host_->MapFile(fds[0], 10);
  EXPECT_FALSE(view.ok());
  EXPECT_NE(view.code(), ErrorCode::kSuccess);
  ::close(fds[0]);
  ::close(fds[1]);
}

volatile sig_atomic_t gTimerTicks = 0;
void CountTick(int) { gTimerTicks = gTimerTicks + 1; }

// Into a pipe that a slow reader drains while a timer keeps interrupting the writer, writev
// returns after part of its buffers (or fails with EINTR before the first byte): every byte must
// still arrive once, in order.
TEST_F(LinuxHostTest, WriteGatherGoesOnAfterPartialWrites) {
  const Bytes content = Pattern(std::size_t{24} << 20, 3);
  const std::vector<ConstBuffer> pieces = Pieces(content, 5000);
  struct sigaction tick = {};
  tick.sa_handler = CountTick;
  sigemptyset(&tick.sa_mask);  // no SA_RESTART: the interrupted write returns what it did
  struct sigaction previous;
  ASSERT_EQ(::sigaction(SIGALRM, &tick, &previous), 0);
  gTimerTicks = 0;
  SlowPipeReader reader;
  const itimerval every = {{0, 300}, {0, 300}};
  ASSERT_EQ(::setitimer(ITIMER_REAL, &every, nullptr), 0);
  const Result<std::uint64_t> written =
      host_->WriteGather(reader.writeEnd(), pieces.data(), pieces.size());
  // An all-zero interval turns the timer off. That comes before the old handler is put back, since
  // a late tick would otherwise meet the default action, which ends the process.
  const itimerval stop = {};
  ::setitimer(ITIMER_REAL, &stop, nullptr);
  ::sigaction(SIGALRM, &previous, nullptr);
  EXPECT_EQ(ValueOf(written), std::uint64_t{content.size()});
  EXPECT_TRUE(reader.Finish() == content);
  EXPECT_GT(gTimerTicks, 0) << "the timer never interrupted the write";
}

// A file size limit makes writev stop part of the way; the host reports the failure of the next
// call, and what went out is right.
TEST_F(LinuxHostTest, WriteGatherReportsAFailureAfterAPartialWrite) {
  const Bytes content = Pattern(100000, 4);
  const std::vector<ConstBuffer> pieces = Pieces(content, 40);
  WriteText("limited", "");
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // The limit holds for the child only, which is why the write is done there. With SIGXFSZ
    // ignored, a write at the limit fails with EFBIG and does not end the process. Of 100000 bytes
    // 30000 go out, and the next call fails.
    const rlimit limit = {30000, 30000};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    std::unique_ptr<Host> host = MakeHost(0, nullptr);
    const Result<FileHandle> file = host->Open("limited", OpenMode::kReadWriteDenyWrite);
    if (!file.ok()) _exit(3);
    const bool failed = !host->WriteGather(*file, pieces.data(), pieces.size()).ok();
    _exit(failed ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the cut-off write was not reported as failed";
  EXPECT_TRUE(ReadFileBytes(Path("limited")) == Bytes(content.begin(), content.begin() + 30000));
}

// The kernel copies only between regular files: into a pipe the host reads and writes itself.
TEST_F(LinuxHostTest, CopyFromFileFallsBackToReadingAndWriting) {
  const Bytes content = Pattern((std::size_t{5} << 20) + 77, 6);
  WriteFileBytes(Path("source"), content);
  const Result<FileHandle> source = host_->Open("source", OpenMode::kReadOnly);
  ASSERT_TRUE(source.ok());
  // The source stands at 99 while the copy starts at 11, so a copy that went by the file position
  // would send the wrong bytes or leave it moved. The Seek by 0 below reads the position back.
  ASSERT_EQ(ValueOf(host_->Seek(*source, 99, SeekOrigin::kStart)), 99u);
  SlowPipeReader reader;
  const std::uint64_t size = content.size() - 11;
  EXPECT_EQ(ValueOf(host_->CopyFromFile(*source, 11, size, reader.writeEnd())), size);
  EXPECT_EQ(ValueOf(host_->Seek(*source, 0, SeekOrigin::kCurrent)), 99u);
  host_->Close(*source);
  EXPECT_TRUE(reader.Finish() == Bytes(content.begin() + 11, content.end()));
}

}  // namespace
}  // namespace tolvar
