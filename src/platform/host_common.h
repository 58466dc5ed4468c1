// Pieces that every host implementation shares and that need no system header: wildcard
// matching, temporary-file numbers, the output batch and the memory service.
#ifndef TOLVAR_PLATFORM_HOST_COMMON_H_
#define TOLVAR_PLATFORM_HOST_COMMON_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"

namespace tolvar {

// Whether name matches pattern, where '*' stands for any run of characters (also none), '?' for
// exactly one, and every other character for itself: byte for byte, or ignoring ASCII case.
// Time grows with the product of the lengths at worst, never exponentially.
bool MatchWildcard(std::string_view pattern, std::string_view name, bool ignoreCase);

// number in upper-case hexadecimal without leading zeros ("0" for 0).
std::string UpperHex(std::uint32_t number);

// The first number a temporary name tries: the clock's microseconds mixed with the process's
// number, never 0.
std::uint32_t TemporarySeed(std::uint32_t processId);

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

// Sizes *buffer to size bytes. False, with *buffer emptied, when the memory cannot be had.
bool AllocateBuffer(std::size_t size, std::vector<std::uint8_t>* buffer);

}  // namespace tolvar

#endif  // TOLVAR_PLATFORM_HOST_COMMON_H_
