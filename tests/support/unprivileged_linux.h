// Running a step of a test in a child process as another user (POSIX builds only), to its end or
// beside the test: what tests of permissions and attacks need, since the tests themselves run as
// root, which ignores modes.
#ifndef TOLVAR_TESTS_SUPPORT_UNPRIVILEGED_LINUX_H_
#define TOLVAR_TESTS_SUPPORT_UNPRIVILEGED_LINUX_H_

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

#include "platform/host.h"
#include "platform/host_factory.h"

namespace tolvar::test {

// The user and group that unprivileged steps run as.
inline constexpr uid_t kNobody = 65534;

// The exit status of a child that could not give up root.
inline constexpr int kCannotDropRoot = 254;

// Starts action in a child process as user and group kNobody (as the current user when that is
// not root), which exits with what action returns (kCannotDropRoot when it could not give up
// root), and returns at once: the child's process id, or -1.
inline pid_t StartUnprivileged(const std::function<int()>& action) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child != 0) return child;
  if (::geteuid() == 0 &&
      (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
       ::setresuid(kNobody, kNobody, kNobody) != 0)) {
    ::_exit(kCannotDropRoot);
  }
  ::_exit(action());
}

// Runs action in a child process, with a host of its own, as user and group kNobody (as the
// current user when that is not root) and returns the child's exit status (-1 when it did not
// exit), or nothing when it could not give up root.
inline std::optional<int> RunUnprivileged(const std::function<int(Host&)>& action) {
  const pid_t child = StartUnprivileged([&action] {
    std::unique_ptr<Host> host = MakeHost(0, nullptr);
    return action(*host);
  });
  if (child < 0) return -1;
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  if (WEXITSTATUS(status) == kCannotDropRoot) return std::nullopt;
  return WEXITSTATUS(status);
}

}  // namespace tolvar::test

#endif  // TOLVAR_TESTS_SUPPORT_UNPRIVILEGED_LINUX_H_
