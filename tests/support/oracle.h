// Tests that need an outside tool (lld-link, llvm-readobj, setpriv, wine) skip when it is
// missing on a developer's machine, but fail under CI, where a missing tool means the run would
// prove less than it claims.
#ifndef TOLVAR_TESTS_SUPPORT_ORACLE_H_
#define TOLVAR_TESTS_SUPPORT_ORACLE_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace tolvar::test {

// True when the environment says the tests run under continuous integration (CI=true).
inline bool UnderCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::strcmp(ci, "true") == 0;
}

}  // namespace tolvar::test

// Ends the current test when present is false: a failure under CI, a skip elsewhere. Use at the
// top level of a TEST body.
#define TOLVAR_REQUIRE_ORACLE(present, what)                         \
  do {                                                               \
    if (!(present)) {                                                \
      if (::tolvar::test::UnderCi()) {                               \
        GTEST_FAIL() << (what) << " is missing (required under CI)"; \
      }                                                              \
      GTEST_SKIP() << (what) << " is missing";                       \
    }                                                                \
  } while (false)

#endif  // TOLVAR_TESTS_SUPPORT_ORACLE_H_
