// Fixture, of the whole-file helpers (support/temp_dir.h). It stands apart from temp_dir.cpp,
// which the benchmarks build without GoogleTest, since a missing fixture fails the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace tolvar::test {

Bytes Fixture(const std::string& name) {
  Bytes bytes = ReadFileBytes(std::filesystem::path(TOLVAR_FIXTURES_DIR) / name);
  if (bytes.empty()) ADD_FAILURE() << "missing fixture " << name;
  return bytes;
}

}  // namespace tolvar::test
