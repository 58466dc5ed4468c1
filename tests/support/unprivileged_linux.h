// Running a step of a test in a child process as another user (POSIX builds only): what tests
// of permissions and attacks need, since the tests themselves run as root, which ignores modes.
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

// Runs action in a child process, with a host of its own, as user and group kNobody (as the
// current user when that is not root) and returns the child's exit status (-1 when it did not
// exit), or nothing when it could not give up root.
inline std::optional<int> RunUnprivileged(const std::function<int(Host&)>& action) {
  constexpr int kCannotDropRoot = 254;
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
         ::setresuid(kNobody, kNobody, kNobody) != 0)) {
      ::_exit(kCannotDropRoot);
    }
    std::unique_ptr<Host> host = MakeHost(0, nullptr);
    ::_exit(action(*host));
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  if (WEXITSTATUS(status) == kCannotDropRoot) return std::nullopt;
  return WEXITSTATUS(status);
}

}  // namespace tolvar::test

#endif  // TOLVAR_TESTS_SUPPORT_UNPRIVILEGED_LINUX_H_
