// Status and Result: what a host call's outcome promises the file steps that pass it on.
#include "platform/status.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace tolvar {
namespace {

// The table pairs each way of making a Status with what ok() and code() must report. The last row
// fixes the rule the others rest on: a failure built from code 0 is stored as kGenFailure, so code
// 0 can stand for success alone.
TEST(Status, SuccessHasCodeZeroAndAFailureNever) {
  struct Case {
    const char* label;
    Status status;
    bool ok;
    std::uint32_t code;
  };
  const Case kCases[] = {
      {"success", Status(), true, 0},
      {"a failure keeps its code", Status::Error(ErrorCode::kAccessDenied), false, 5},
      {"a large code", Status::Error(0xC000013AU), false, 0xC000013AU},
      {"code 0 is a general failure", Status::Error(0), false, ErrorCode::kGenFailure},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.status.ok(), c.ok);
    EXPECT_EQ(c.status.code(), c.code);
  }
  // Equality goes by the code, so the named constant and the bare number 112 give equal failures.
  EXPECT_EQ(Status::Error(ErrorCode::kDiskFull), Status::Error(112));
  EXPECT_FALSE(Status::Error(ErrorCode::kDiskFull) == Status::Error(ErrorCode::kIoDevice));
  // Error(0) has become kGenFailure by the time it is compared, so it cannot pass for success.
  EXPECT_FALSE(Status() == Status::Error(0));
}

TEST(Result, HoldsAValueOrTheFailure) {
  const Result<std::uint64_t> value = std::uint64_t{42};
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, 42u);
  EXPECT_EQ(value.status(), Status());
  EXPECT_EQ(value.code(), 0u);

  const Result<std::uint64_t> failed = Status::Error(ErrorCode::kIoDevice);
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.status(), Status::Error(ErrorCode::kIoDevice));
  EXPECT_EQ(failed.code(), ErrorCode::kIoDevice);

  // A success given where a failure belongs still says there is no value.
  const Result<std::uint64_t> misused = Status();
  EXPECT_FALSE(misused.ok());
  EXPECT_EQ(misused.code(), ErrorCode::kGenFailure);
}

TEST(Result, HandsOnAValueThatCanOnlyMove) {
  Result<std::unique_ptr<std::string>> held = std::make_unique<std::string>("view");
  ASSERT_TRUE(held.ok());
  EXPECT_EQ(**held, "view");
  // The arrow reaches the stored unique_ptr itself, so get() is the pointer's own member and
  // size() counts the four characters of "view".
  EXPECT_EQ(held->get()->size(), 4u);
  // value() gives access to the stored pointer in place, and the move takes ownership out of the
  // Result without a copy, which unique_ptr would not allow.
  std::unique_ptr<std::string> taken = std::move(held.value());
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(*taken, "view");
}

}  // namespace
}  // namespace tolvar
