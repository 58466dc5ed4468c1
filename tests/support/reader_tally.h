// What a reader saw that opens the object by name again and again while runs of the tool replace
// it, and what it must have seen: the object at every open, and only ever the original or the
// whole new object. The POSIX reader is a process of its own, the Windows one a thread that opens
// by name as any other program would.
#ifndef TOLVAR_TESTS_SUPPORT_READER_TALLY_H_
#define TOLVAR_TESTS_SUPPORT_READER_TALLY_H_

#include <string>

#include "support/temp_dir.h"

namespace tolvar::test {

// How one open and read of the object's name went.
enum class ReadOutcome {
  kRead,     // opened and read whole
  kMissing,  // no file of that name
  kRefused,  // kept out by a hold that the reader's own sharing conflicts with (Windows: 32)
  kFailed,   // any other failure of the open or the read
};

// Plain counts, so that a reader process can send them through a pipe as they are.
struct Reads {
  long opens = 0;
  long missing = 0;
  long refused = 0;
  long failed = 0;
  long original = 0;  // reads that found the original
  long fresh = 0;     // reads that found the whole new object
  long other = 0;     // reads that found anything else (a part, a mix)

  // Counts one open; bytes are what a kRead read.
  void Count(ReadOutcome outcome, const Bytes& bytes, const Bytes& originalObject,
             const Bytes& newObject);
};

// Expects every open to have found the object and every read the original or the whole new
// object, and at least one open. Refusals are allowed only where refusalsAllowed: a reader that
// does not share deletion is kept out while a pass holds the object, by design.
void ExpectObjectAlwaysWhole(const Reads& reads, bool refusalsAllowed);

// One line for the test's output: how many opens, of which what.
std::string Describe(const Reads& reads);

// The object that a run of -d makes of original, made in process in a scratch directory.
Bytes NewObjectOf(const Bytes& original);

}  // namespace tolvar::test

#endif  // TOLVAR_TESTS_SUPPORT_READER_TALLY_H_
