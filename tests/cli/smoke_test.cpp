// A first end-to-end check: the sample object lists.
#include <gtest/gtest.h>

#include "support/forwarding_host.h"
#include "support/temp_dir.h"

namespace tolvar::test {
namespace {

TEST(Smoke, ListsSampleObject) {
  ScopedCurrentDir cwd(TOLVAR_FIXTURES_DIR);
  RunResult r = RunTolvarWith({"clang_c_debug.obj"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("FileHeader: sections=7"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace tolvar::test
