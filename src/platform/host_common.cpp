// The host pieces that do not depend on the system.
#include "platform/host_common.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <new>
#include <stdexcept>
#include <utility>

namespace tolvar {
namespace {

// Name checks, wildcard matching, numbered names, retries, output batching and buffer allocation
// that hosts share. The two loops, over numbered names and over retries, leave the real work to a
// callback and decide from its result whether to go on. Output text passes from HostBase into an
// OutputBatch, which hands it to the writer function when the next text does not fit, on request,
// or at destruction.
constexpr std::uint32_t kNumberedNameTries = 65536;

}  // namespace

bool HasNul(std::string_view name) { return name.find('\0') != std::string_view::npos; }

bool IsBareName(std::string_view name, std::string_view separators) {
  if (name.empty() || name == "." || name == ".." || HasNul(name)) return false;
  return name.find_first_of(separators) == std::string_view::npos;
}

bool HasWildcard(std::string_view pattern) {
  return pattern.find_first_of("*?") != std::string_view::npos;
}

// The ranges are compared by hand, so the result does not depend on the locale and bytes above
// 0x7F pass through unchanged.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool MatchWildcard(std::string_view pattern, std::string_view name, bool ignoreCase) {
  return MatchWildcardUnits(pattern, name, [ignoreCase](char a, char b) {
    return ignoreCase ? LowerAscii(a) == LowerAscii(b) : a == b;
  });
}

std::string UpperHex(std::uint32_t number) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  // The body runs once even for 0, which gives "0". Digits come out lowest first, hence the
  // insertion at the front: 0x2F gives "F", then "2F".
  do {
    text.insert(text.begin(), kDigits[number & 0xF]);
    number >>= 4;
  } while (number != 0);
  return text;
}

std::uint32_t TemporarySeed(std::uint32_t processId) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const std::uint32_t seed =
      static_cast<std::uint32_t>(static_cast<std::uint64_t>(micros)) ^ processId;
  // The mix is 0 when the clock's low 32 bits equal processId.
  return seed == 0 ? 1 : seed;
}

Status TryNumberedNames(std::uint32_t firstNumber, const std::string& stem, std::string_view suffix,
                        std::string* name,
                        const std::function<Result<NameTry>(const std::string& name)>& attempt) {
  std::uint32_t number = firstNumber == 0 ? 1 : firstNumber;
  for (std::uint32_t tries = 0; tries < kNumberedNameTries; ++tries) {
    *name = stem;
    *name += UpperHex(number);
    *name += suffix;
    const Result<NameTry> tried = attempt(*name);
    // Only a taken name moves on to the next number; on a failure *name still holds the name that
    // failed.
    if (!tried.ok()) return tried.status();
    if (*tried == NameTry::kDone) return Status();
    number = number == UINT32_MAX ? 1 : number + 1;
  }
  return Status::Error(ErrorCode::kFileExists);
}

bool SplitNumberedName(std::string_view name, std::string_view suffix, std::string* stem,
                       std::uint32_t* number) {
  if (!name.ends_with(suffix)) return false;
  const std::string_view front = name.substr(0, name.size() - suffix.size());
  std::size_t start = front.size();
  // Eight digits at most keep the value within 32 bits. With suffix ".tmp", "ab12F.tmp" stops at
  // the lower-case 'b': the stem is "ab" and the number 0x12F, built as 1, 18, 303.
  while (start > 0 && front.size() - start < 8 &&
         ((front[start - 1] >= '0' && front[start - 1] <= '9') ||
          (front[start - 1] >= 'A' && front[start - 1] <= 'F'))) {
    --start;
  }
  // The outputs are written only after this check, so a false result leaves them untouched.
  if (start == front.size()) return false;
  std::uint32_t value = 0;
  for (char c : front.substr(start)) {
    value = value * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'A' + 10);
  }
  *stem = std::string(front.substr(0, start));
  *number = value;
  return true;
}

bool IsMomentaryFailure(const Status& failure, const std::function<bool()>& readOnlyOrDirectory) {
  switch (failure.code()) {
    case ErrorCode::kSharingViolation:
    case ErrorCode::kLockViolation:
      return true;
    case ErrorCode::kAccessDenied:
      return !readOnlyOrDirectory();
    default:
      return false;
  }
}

Status RetryMomentaryFailures(const std::function<Status()>& attempt,
                              const std::function<bool()>& readOnlyOrDirectory,
                              const RetryClock& clock) {
  const std::uint64_t start = clock.milliseconds();
  std::uint32_t pause = kFirstRetryPauseMs;
  for (;;) {
    const Status tried = attempt();
    if (tried.ok() || !IsMomentaryFailure(tried, readOnlyOrDirectory)) return tried;
    // The subtraction is unsigned: a clock that went back would give a huge value and end the
    // retries early. At 1995 ms elapsed with a pause of 8, the sleep is 5.
    const std::uint64_t elapsed = clock.milliseconds() - start;
    if (elapsed >= kRetryPeriodMs) return tried;
    // The last pause ends when the period does, so the last try comes at its end.
    clock.sleep(
        static_cast<std::uint32_t>(std::min<std::uint64_t>(pause, kRetryPeriodMs - elapsed)));
    pause = std::min(pause * 2, kLongestRetryPauseMs);
  }
}

OutputBatch::OutputBatch(std::function<void(std::string_view)> write) : write_(std::move(write)) {
  pending_.reserve(kCapacity);
}

void OutputBatch::Add(std::string_view text) {
  // pending_ never exceeds kCapacity, so the subtraction cannot wrap. Flushing before the new text
  // is stored or written keeps the output in order.
  if (text.size() > kCapacity - pending_.size()) Flush();
  if (text.size() > kCapacity) {
    write_(text);
    return;
  }
  pending_.append(text);
}

void OutputBatch::Flush() {
  if (pending_.empty()) return;
  write_(pending_);
  pending_.clear();
}

ListedSearch::ListedSearch(std::vector<DirectoryEntry> entries) : entries_(std::move(entries)) {}

bool ListedSearch::Next(DirectoryEntry* entry) {
  if (next_ == entries_.size()) return false;
  *entry = std::move(entries_[next_++]);
  return true;
}

HostBase::HostBase(std::vector<std::string> arguments,
                   std::function<void(std::string_view)> writeOutput)
    : arguments_(std::move(arguments)), output_(std::move(writeOutput)) {}

// OutputBatch does not flush itself when destroyed, so text still pending would be lost without
// this call.
HostBase::~HostBase() { output_.Flush(); }

Status HostBase::Allocate(std::size_t size, std::vector<std::uint8_t>* buffer) {
  try {
    // Bytes already in the buffer stay as they are; only added ones are zeroed.
    buffer->resize(size);
    return Status();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  // Both exceptions arrive here. Swapping with a temporary releases the old storage too, so a
  // failed call leaves the buffer empty.
  std::vector<std::uint8_t>().swap(*buffer);
  return Status::Error(ErrorCode::kNotEnoughMemory);
}

}  // namespace tolvar
