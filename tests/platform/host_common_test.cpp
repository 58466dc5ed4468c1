// The host pieces that need no system: wildcard matching, bare names, the numbered-name loop and
// the rule that waits out a file held for a moment (on a clock of the test's own).
#include "platform/host_common.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace tolvar {
namespace {

TEST(HostCommonWildcard, DotsAreOrdinaryCharacters) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const Case kCases[] = {
      {"*", "", true},
      {"*", ".hidden", true},
      {"*", "..", true},
      {"", "", true},
      {"", "a", false},
      {"?", "", false},
      {"?", "a", true},
      {"?", "ab", false},
      {"*.obj", "a.obj", true},
      {"*.obj", ".obj", true},
      {"*.obj", "a.OBJ", false},
      {"*.obj", "a.obj.bak", false},
      {"*.*", "noext", false},
      {"*.*", ".", true},
      {"a?c.obj", "abc.obj", true},
      {"a?c.obj", "ac.obj", false},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "acb", false},
      {"*xy", "xxy", true},
      {"*aab", "aaab", true},
      {"a*", "ba", false},
      {"**", "x", true},
      {"*?", "", false},
      {"?*?", "ab", true},
      {"?*?", "a", false},
      {"a*?b", "ab", false},
      {"m*iss*ppi", "mississippi", true},
      {"*ss*ss*ss*", "mississippi", false},
      {"a?c", "a*c", true},
      {"[ab]", "a", false},
      {"[ab]", "[ab]", true},
      {"a\\*", "a\\b", true},
      {"\xC3\xA9*", "\xC3\xA9t\xC3\xA9", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.pattern) + " vs " + c.name);
    EXPECT_EQ(MatchWildcard(c.pattern, c.name, false), c.matches);
  }
}

TEST(HostCommonWildcard, IgnoringCaseFoldsAsciiLettersOnly) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const Case kCases[] = {
      {"*.obj", "A.OBJ", true},
      {"FOO.OBJ", "foo.obj", true},
      {"a?c.obj", "AbC.obj", true},
      {"caf\xE9*", "CAF\xE9.obj", true},
      {"\xE9", "\xC9", false},
      {"[", "[", true},
      {"@", "`", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.pattern) + " vs " + c.name);
    EXPECT_EQ(MatchWildcard(c.pattern, c.name, true), c.matches);
  }
}

// A backtracking matcher without the single resume point compares units some 10^15 times on
// these; this one compares at most once for every pair of a pattern unit and a name unit. (The
// count stops a matcher that goes beyond it at once, rather than let it run for years.)
TEST(HostCommonWildcard, PathologicalPatternTakesAtMostTheProductOfTheLengths) {
  const std::string name(250, 'a');
  struct Case {
    std::string_view pattern;
    bool matches;
  };
  struct TooManyComparisons {};
  for (const Case& c : {Case{"*a*a*a*a*a*a*a*a*a*b", false}, Case{"*a*a*a*a*a*a*a*a*a*", true}}) {
    SCOPED_TRACE(c.pattern);
    const std::uint64_t bound = c.pattern.size() * name.size();
    std::uint64_t comparisons = 0;
    const auto same = [&](char a, char b) {
      if (++comparisons > bound) throw TooManyComparisons{};
      return a == b;
    };
    bool matches = !c.matches;
    EXPECT_NO_THROW(matches = MatchWildcardUnits(c.pattern, std::string_view(name), same));
    EXPECT_EQ(matches, c.matches);
  }
}

// Every name taken: the loop gives up after its 65536 tries, having tried each number once.
TEST(HostCommonNumberedNames, GiveUpWhenEveryNameIsTaken) {
  std::set<std::string> tried;
  std::string name;
  const Status status = TryNumberedNames(0xFFFFFF00, "d/~", ".del", &name,
                                         [&tried](const std::string& attempt) -> Result<NameTry> {
                                           tried.insert(attempt);
                                           return NameTry::kTaken;
                                         });
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(status.code(), ErrorCode::kFileExists);
  EXPECT_EQ(tried.size(), 65536u);
  EXPECT_EQ(tried.count("d/~0.del"), 0u);
  EXPECT_EQ(tried.count("d/~FFFFFFFF.del"), 1u);
  EXPECT_EQ(tried.count("d/~1.del"), 1u);
  EXPECT_EQ(name, "d/~FF00.del");  // 256 numbers at the top, then 1 to 0xFF00
}

TEST(HostCommonNumberedNames, StopAtTheFirstOtherFailure) {
  std::vector<std::string> tried;
  std::string name;
  const Status status = TryNumberedNames(5, "~", ".tmp", &name,
                                         [&tried](const std::string& attempt) -> Result<NameTry> {
                                           tried.push_back(attempt);
                                           if (tried.size() < 3) return NameTry::kTaken;
                                           return Status::Error(ErrorCode::kAccessDenied);
                                         });
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(tried, (std::vector<std::string>{"~5.tmp", "~6.tmp", "~7.tmp"}));
  EXPECT_EQ(name, "~7.tmp");
  EXPECT_EQ(status.code(), ErrorCode::kAccessDenied);
}

// What a directory-relative call takes as a name: one component, never a way out of the
// directory or into another.
// The numbers a temporary name is made of: upper-case hexadecimal without leading zeros, from the
// first number given, moving on past taken names, and past zero when they wrap.
TEST(HostCommonNumberedNames, SkipTakenNumbersAndWrapPastZero) {
  struct Case {
    const char* label;
    std::uint32_t first;
    std::set<std::string> taken;
    std::string expected;
  };
  const Case kCases[] = {
      {"free", 0xABC, {}, "~ABC.tmp"},
      {"no leading zeros", 0x9, {}, "~9.tmp"},
      {"zero is skipped", 0, {}, "~1.tmp"},
      {"two taken", 0x1A, {"~1A.tmp", "~1B.tmp"}, "~1C.tmp"},
      {"wraps past the top, skipping zero", 0xFFFFFFFF, {"~FFFFFFFF.tmp"}, "~1.tmp"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    std::string name;
    const Status status =
        TryNumberedNames(c.first, "~", ".tmp", &name, [&c](const std::string& tried) {
          return Result<NameTry>(c.taken.count(tried) != 0 ? NameTry::kTaken : NameTry::kDone);
        });
    EXPECT_TRUE(status.ok()) << status.code();
    EXPECT_EQ(name, c.expected);
  }
}

TEST(HostCommonBareNames, OneComponentOnly) {
  struct Case {
    std::string name;
    std::string separators;
    bool bare;
  };
  const Case kCases[] = {
      {"a.obj", "/", true},      {"~1A.tmp", "/", true},
      {".hidden", "/", true},    {"...", "/", true},
      {"a\\b", "/", true},       {"a\\b", "\\/:", false},
      {"c:x", "\\/:", false},    {"", "/", false},
      {".", "/", false},         {"..", "/", false},
      {"sub/a.obj", "/", false}, {"a.obj/", "/", false},
      {"/a.obj", "/", false},    {std::string("a\0b", 3), "/", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE("'" + c.name + "' with '" + c.separators + "'");
    EXPECT_EQ(IsBareName(c.name, c.separators), c.bare);
  }
}

// What the next number after a taken temporary name is made from.
TEST(HostCommonNumberedNames, SplitTakesTheNumberBeforeTheSuffix) {
  struct Case {
    const char* name;
    bool splits;
    const char* stem;
    std::uint32_t number;
  };
  const Case kCases[] = {
      {"~1A.tmp", true, "~", 0x1A},
      {"~toFFFFFFFF.tmp", true, "~to", 0xFFFFFFFF},
      // Nine digits: the number takes the last eight, the stem keeps the first.
      {"~123456789.tmp", true, "~1", 0x23456789},
      // Digits at the stem's end go to the number; the next names keep the form.
      {"AB1F.tmp", true, "", 0xAB1F},
      {"~1a.tmp", false, "", 0},
      {"~.tmp", false, "", 0},
      {"~1A.del", false, "", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string stem = "unchanged";
    std::uint32_t number = 7;
    EXPECT_EQ(SplitNumberedName(c.name, ".tmp", &stem, &number), c.splits);
    if (!c.splits) continue;
    EXPECT_EQ(stem, c.stem);
    EXPECT_EQ(number, c.number);
  }
}

// ---- Waiting out a file held for a moment ------------------------------------------------------

// A clock that moves only when the rule pauses, or when a try says it took time.
class FakeClock {
 public:
  RetryClock clock() {
    return RetryClock{[this] { return now_; },
                      [this](std::uint32_t ms) {
                        pauses_.push_back(ms);
                        now_ += ms;
                      }};
  }
  void Pass(std::uint64_t ms) { now_ += ms; }
  std::uint64_t now() const { return now_; }
  const std::vector<std::uint32_t>& pauses() const { return pauses_; }

 private:
  std::uint64_t now_ = 1000000;
  std::vector<std::uint32_t> pauses_;
};

// Which codes are waited out: 32 and 33 always, 5 only on a file that is neither read-only nor a
// directory; everything else fails at the first try.
TEST(HostCommonRetry, OnlyMomentaryFailuresAreTriedAgain) {
  struct Case {
    std::uint32_t code;
    bool readOnlyOrDirectory;
    bool retried;
  };
  const Case kCases[] = {
      {ErrorCode::kSharingViolation, false, true}, {ErrorCode::kSharingViolation, true, true},
      {ErrorCode::kLockViolation, false, true},    {ErrorCode::kLockViolation, true, true},
      {ErrorCode::kAccessDenied, false, true},     {ErrorCode::kAccessDenied, true, false},
      {ErrorCode::kFileNotFound, false, false},    {ErrorCode::kPathNotFound, false, false},
      {ErrorCode::kAlreadyExists, false, false},   {ErrorCode::kNotSupported, false, false},
      {ErrorCode::kDiskFull, false, false},        {ErrorCode::kInvalidName, false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.code) + (c.readOnlyOrDirectory ? " read-only" : ""));
    FakeClock fake;
    int tries = 0;
    int asked = 0;
    const Status status = RetryMomentaryFailures(
        [&] {
          ++tries;
          return Status::Error(c.code);
        },
        [&] {
          ++asked;
          return c.readOnlyOrDirectory;
        },
        fake.clock());
    EXPECT_EQ(status.code(), c.code);
    EXPECT_EQ(tries > 1, c.retried) << tries << " tries";
    // The file is looked at only for a 5.
    EXPECT_EQ(asked > 0, c.code == ErrorCode::kAccessDenied);
    if (c.retried) {
      EXPECT_EQ(fake.now() - 1000000, kRetryPeriodMs);
    }
  }
}

// A holder that lets go: the call succeeds at the first try after it, having paused 1, 2, 4, 8,
// 8, ... ms.
TEST(HostCommonRetry, SucceedsOnceTheHolderLetsGo) {
  struct Case {
    int failures;
    std::vector<std::uint32_t> pauses;
  };
  const Case kCases[] = {
      {0, {}},
      {1, {1}},
      {3, {1, 2, 4}},
      {7, {1, 2, 4, 8, 8, 8, 8}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.failures);
    FakeClock fake;
    int tries = 0;
    const Status status = RetryMomentaryFailures(
        [&] {
          return ++tries <= c.failures ? Status::Error(ErrorCode::kSharingViolation) : Status();
        },
        [] { return false; }, fake.clock());
    EXPECT_TRUE(status.ok()) << status.code();
    EXPECT_EQ(tries, c.failures + 1);
    EXPECT_EQ(fake.pauses(), c.pauses);
  }
}

// A holder that stays: the tries go on for the two seconds, the last at their very end, and the
// call fails with what the last try said.
TEST(HostCommonRetry, GivesUpAfterTwoSecondsWithTheLastCode) {
  for (std::uint64_t tryTakes : std::vector<std::uint64_t>{0, 3, 50, 700, 2500}) {
    SCOPED_TRACE(std::to_string(tryTakes) + " ms a try");
    FakeClock fake;
    int tries = 0;
    const Status status = RetryMomentaryFailures(
        [&] {
          fake.Pass(tryTakes);
          // The holder changes how it holds: first a share mode, then an open target.
          return Status::Error(++tries < 4 ? ErrorCode::kSharingViolation
                                           : ErrorCode::kAccessDenied);
        },
        [] { return false; }, fake.clock());
    EXPECT_EQ(status.code(), tries < 4 ? ErrorCode::kSharingViolation : ErrorCode::kAccessDenied);
    // The last try starts by the end of the period: no pause runs past it, and none is longer
    // than the cap.
    const std::uint64_t elapsed = fake.now() - 1000000;
    EXPECT_GE(elapsed, kRetryPeriodMs);
    EXPECT_LE(elapsed, kRetryPeriodMs + tryTakes);
    for (std::uint32_t pause : fake.pauses()) {
      EXPECT_GE(pause, 1u);
      EXPECT_LE(pause, kLongestRetryPauseMs);
    }
    if (tryTakes == 0) {
      // 1 + 2 + 4 and then 8 ms each: the whole period is paused, to the millisecond.
      std::uint64_t paused = 0;
      for (std::uint32_t pause : fake.pauses()) paused += pause;
      EXPECT_EQ(paused, kRetryPeriodMs);
      EXPECT_EQ(tries, static_cast<int>(fake.pauses().size()) + 1);
    }
    if (tryTakes >= kRetryPeriodMs) {
      EXPECT_EQ(tries, 1);
    }
  }
}

// A momentary failure that turns into another one (the holder has gone and so has the file)
// stops the tries at once.
TEST(HostCommonRetry, StopsAtTheFirstOtherFailure) {
  FakeClock fake;
  int tries = 0;
  const Status status = RetryMomentaryFailures(
      [&] {
        return Status::Error(++tries < 3 ? ErrorCode::kLockViolation : ErrorCode::kFileNotFound);
      },
      [] { return false; }, fake.clock());
  EXPECT_EQ(status.code(), ErrorCode::kFileNotFound);
  EXPECT_EQ(tries, 3);
  EXPECT_EQ(fake.pauses(), (std::vector<std::uint32_t>{1, 2}));
}

}  // namespace
}  // namespace tolvar
