// The host pieces that do not depend on the system.
#include "platform/host_common.h"

#include <chrono>
#include <new>
#include <stdexcept>
#include <utility>

namespace tolvar {
namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool MatchWildcard(std::string_view pattern, std::string_view name, bool ignoreCase) {
  const auto same = [ignoreCase](char a, char b) {
    return ignoreCase ? LowerAscii(a) == LowerAscii(b) : a == b;
  };
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t starP = std::string_view::npos;
  std::size_t starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || same(pattern[p], name[n]))) {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string UpperHex(std::uint32_t number) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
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
  return seed == 0 ? 1 : seed;
}

OutputBatch::OutputBatch(std::function<void(std::string_view)> write) : write_(std::move(write)) {
  pending_.reserve(kCapacity);
}

void OutputBatch::Add(std::string_view text) {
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

bool AllocateBuffer(std::size_t size, std::vector<std::uint8_t>* buffer) {
  try {
    buffer->resize(size);
    return true;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  std::vector<std::uint8_t>().swap(*buffer);
  return false;
}

}  // namespace tolvar
