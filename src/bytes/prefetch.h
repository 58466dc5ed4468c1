// A hint to the processor that a step is about to read a stretch of bytes here and there (a
// library member's headers, tables and areas), so that the memory behind its first reads is
// fetched together instead of one read waiting behind the other.
#ifndef TOLVAR_BYTES_PREFETCH_H_
#define TOLVAR_BYTES_PREFETCH_H_

#include <cstddef>
#include <cstdint>
#include <span>

namespace tolvar::bytes {

// How much of a stretch is asked for, from its start: more than the first-level cache holds
// would push out what the step reads first.
inline constexpr std::size_t kPrefetchBytes = std::size_t{16} << 10;
inline constexpr std::size_t kCacheLine = 64;

// Asks for the first kPrefetchBytes of bytes, a cache line at a time. A hint only: it reads
// nothing, changes nothing and never faults (a page that is not mapped is passed over), so the
// step that follows reads the bytes as it always did.
inline void Prefetch(std::span<const std::uint8_t> bytes) {
#if defined(__GNUC__) || defined(__clang__)
  const std::size_t size = bytes.size() < kPrefetchBytes ? bytes.size() : kPrefetchBytes;
  for (std::size_t at = 0; at < size; at += kCacheLine) __builtin_prefetch(bytes.data() + at);
#else
  static_cast<void>(bytes);
#endif
}

}  // namespace tolvar::bytes

#endif  // TOLVAR_BYTES_PREFETCH_H_
