// What every real host does alike and that needs no system header: names (NUL, wildcards,
// matching), the loop that finds a free numbered name, the Win32 rule for waiting out a file that
// another program holds for a moment, and a base class that keeps the argument list, standard
// output in batches and the memory service.
#ifndef TOLVAR_PLATFORM_HOST_COMMON_H_
#define TOLVAR_PLATFORM_HOST_COMMON_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"

namespace tolvar {

// Whether name holds a NUL, which no system call can take: such a name names no file.
bool HasNul(std::string_view name);

// Whether name is a bare name: one component of a path, not empty, not "." or "..", without NUL
// and without any of separators.
bool IsBareName(std::string_view name, std::string_view separators);

// Whether pattern holds a wildcard ('*' or '?').
bool HasWildcard(std::string_view pattern);

// c in lower case where it is an ASCII letter, else c.
char LowerAscii(char c);

// Whether name matches pattern, where '*' stands for any run of units (also none), '?' for
// exactly one, and every other unit for a unit that same(pattern unit, name unit) accepts. Time
// grows with the product of the lengths at worst, never exponentially.
template <typename Unit, typename Same>
bool MatchWildcardUnits(std::basic_string_view<Unit> pattern, std::basic_string_view<Unit> name,
                        Same same) {
  constexpr auto kNone = std::basic_string_view<Unit>::npos;
  std::size_t p = 0;
  std::size_t n = 0;
  // Only the last star is ever resumed from: what an earlier one matched can always stay.
  std::size_t starP = kNone;
  std::size_t starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == Unit('*')) {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && (pattern[p] == Unit('?') || same(pattern[p], name[n]))) {
      ++p;
      ++n;
    } else if (starP != kNone) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == Unit('*')) ++p;
  return p == pattern.size();
}

// MatchWildcardUnits over bytes, compared byte for byte or ignoring ASCII case.
bool MatchWildcard(std::string_view pattern, std::string_view name, bool ignoreCase);

// number in upper-case hexadecimal without leading zeros ("0" for 0).
std::string UpperHex(std::uint32_t number);

// The first number a temporary name tries: the clock's microseconds mixed with the process's
// number, never 0.
std::uint32_t TemporarySeed(std::uint32_t processId);

// What one try of a numbered name came to when it did not fail (a failure for another reason
// than a taken name is the try's Status).
enum class NameTry {
  kDone,   // the name was free and the step is done
  kTaken,  // a file of that name exists: the next number is tried
};

// Tries the names stem + UpperHex(number) + suffix, from firstNumber on (0 is skipped, and after
// 0xFFFFFFFF comes 1), until attempt is done with one or fails (its Status), at most 65536 of
// them. *name is the name last tried. Fails with attempt's status, or with kFileExists when
// every name tried was taken.
Status TryNumberedNames(std::uint32_t firstNumber, const std::string& stem, std::string_view suffix,
                        std::string* name,
                        const std::function<Result<NameTry>(const std::string& name)>& attempt);

// A name that TryNumberedNames made (stem + UpperHex(number) + suffix) taken apart again: *stem
// and the number behind it. The number is the longest run of upper-case hexadecimal digits (at
// most eight) before suffix, so a stem that ends in such digits loses them to the number; what the
// next number makes is still a name of that form. False when name does not end in digits + suffix.
bool SplitNumberedName(std::string_view name, std::string_view suffix, std::string* stem,
                       std::uint32_t* number);

// ---- Waiting out a file held for a moment ---------------------------------------------------
//
// On Win32 another program often holds a file for a moment (a scanner opens every file just
// written), and a call on one of a pass's files then fails with a code that goes away by itself.
// The rule, in one place: such a call is tried again, with a pause growing from 1 ms (doubling,
// at most 8 ms), until two seconds have passed since its first try; then it fails with the code
// of its last try. Every other failure fails at once.

inline constexpr std::uint32_t kRetryPeriodMs = 2000;
inline constexpr std::uint32_t kFirstRetryPauseMs = 1;
inline constexpr std::uint32_t kLongestRetryPauseMs = 8;

// The clock and the pause the rule uses: the system's, or a test's.
struct RetryClock {
  std::function<std::uint64_t()> milliseconds;  // a count of milliseconds that never goes back
  std::function<void(std::uint32_t)> sleep;     // pauses for about that many milliseconds
};

// Whether failure can be another program's handle in the way for a moment: a sharing violation
// (32), a lock violation (33), or access denied (5) on a file that is neither read-only nor a
// directory. readOnlyOrDirectory tells that of the file the call acts on; it is asked only for a
// 5 (a system may let some users write to a read-only file, so the host asks the file itself).
bool IsMomentaryFailure(const Status& failure, const std::function<bool()>& readOnlyOrDirectory);

// Runs attempt until it succeeds or fails otherwise than momentarily (IsMomentaryFailure), by the
// rule above; returns the status of the last try.
Status RetryMomentaryFailures(const std::function<Status()>& attempt,
                              const std::function<bool()>& readOnlyOrDirectory,
                              const RetryClock& clock);

// Standard output collected into batches of whole messages: a message is never split, and one
// larger than the batch goes out on its own.
class OutputBatch {
 public:
  static constexpr std::size_t kCapacity = 64 * 1024;

  // write hands bytes to the system; its failures are ignored, as output failures are.
  explicit OutputBatch(std::function<void(std::string_view)> write);

  void Add(std::string_view text);
  void Flush();

 private:
  std::function<void(std::string_view)> write_;
  std::string pending_;
};

// A search whose matches were all listed when it started; they are delivered in that order.
class ListedSearch : public DirectorySearch {
 public:
  explicit ListedSearch(std::vector<DirectoryEntry> entries);
  bool Next(DirectoryEntry* entry) override;

 private:
  std::vector<DirectoryEntry> entries_;
  std::size_t next_ = 0;
};

// The services every real host provides alike: the argument list, standard output in batches
// (flushed when the host is destroyed) and memory.
class HostBase : public Host {
 public:
  ~HostBase() override;

  void WriteOutput(std::string_view text) override { output_.Add(text); }
  void FlushOutput() override { output_.Flush(); }
  Status Allocate(std::size_t size, std::vector<std::uint8_t>* buffer) override;
  std::vector<std::string> Arguments() override { return arguments_; }

 protected:
  // writeOutput hands standard output's bytes to the system; it must not use the derived host,
  // since the batch is flushed once more after that is gone.
  HostBase(std::vector<std::string> arguments, std::function<void(std::string_view)> writeOutput);

 private:
  std::vector<std::string> arguments_;
  OutputBatch output_;
};

}  // namespace tolvar

#endif  // TOLVAR_PLATFORM_HOST_COMMON_H_
