// Helpers of the host tests: text files, the names a search delivers, and bytes that show where
// each of them came from.
#ifndef TOLVAR_TESTS_SUPPORT_HOST_FILES_H_
#define TOLVAR_TESTS_SUPPORT_HOST_FILES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"
#include "support/temp_dir.h"

namespace tolvar::test {

void WriteText(const std::string& name, std::string_view text);
std::string ReadText(const std::string& name);  // empty when unreadable

// The names a search delivers, in its order; directories carry a trailing '/'.
std::vector<std::string> Collect(DirectorySearch* search);

// size bytes of a sequence that seed starts: each byte shows where it came from.
Bytes Pattern(std::size_t size, std::uint32_t seed);

// bytes cut into about count buffers of every size from none to a few pages.
std::vector<ConstBuffer> Pieces(const Bytes& bytes, std::size_t count);

}  // namespace tolvar::test

#endif  // TOLVAR_TESTS_SUPPORT_HOST_FILES_H_
