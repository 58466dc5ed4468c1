/*
 * Sorts the reads of an object that is being replaced into counts, then checks and prints those
 * counts. Count runs once for each open, and ExpectObjectAlwaysWhole and Describe work on the
 * totals. NewObjectOf supplies the new object that reads are compared with.
 */
#include "support/reader_tally.h"

#include <gtest/gtest.h>

#include "support/forwarding_host.h"

namespace tolvar::test {

// Each call adds one to opens and one to exactly one other count, so those six add up to opens.
// bytes matters only for kRead.
void Reads::Count(ReadOutcome outcome, const Bytes& bytes, const Bytes& originalObject,
                  const Bytes& newObject) {
  ++opens;
  switch (outcome) {
    case ReadOutcome::kMissing:
      ++missing;
      return;
    case ReadOutcome::kRefused:
      ++refused;
      return;
    case ReadOutcome::kFailed:
      ++failed;
      return;
    case ReadOutcome::kRead:
      break;
  }
  if (bytes == originalObject) {
    ++original;
  } else if (bytes == newObject) {
    ++fresh;
  } else {
    ++other;
  }
}

void ExpectObjectAlwaysWhole(const Reads& reads, bool refusalsAllowed) {
  EXPECT_GT(reads.opens, 0);
  EXPECT_EQ(reads.missing, 0) << "the object's name was empty";
  EXPECT_EQ(reads.failed, 0);
  if (!refusalsAllowed) {
    EXPECT_EQ(reads.refused, 0);
  }
  EXPECT_EQ(reads.other, 0) << "a read found neither the original nor the new object";
  // Where refusals are allowed, a reader refused every time would pass the checks above without
  // having seen any object.
  EXPECT_GT(reads.original + reads.fresh, 0) << "the reader never got in";
}

std::string Describe(const Reads& reads) {
  std::string line = std::to_string(reads.opens) + " opens, " + std::to_string(reads.original) +
                     " of the original, " + std::to_string(reads.fresh) + " of the new object";
  if (reads.refused != 0) line += ", " + std::to_string(reads.refused) + " kept out";
  if (reads.missing != 0) line += ", " + std::to_string(reads.missing) + " found no file";
  if (reads.failed != 0) line += ", " + std::to_string(reads.failed) + " failed";
  if (reads.other != 0) line += ", " + std::to_string(reads.other) + " of neither";
  return line;
}

// The expectation does not stop the function, so after a failed run it still goes on to read the
// file back.
Bytes NewObjectOf(const Bytes& original) {
  ScopedTempDir scratch;
  WriteFileBytes(scratch.File("t.obj"), original);
  EXPECT_EQ(RunIn(scratch.path(), {"-q", "-d", "-n", "t.obj"}).output,
            "Tolvar: t.obj modified successfully\n");
  return ReadFileBytes(scratch.File("t.obj"));
}

}  // namespace tolvar::test
