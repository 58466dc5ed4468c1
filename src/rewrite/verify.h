// The read-back check of a finished temporary object, before it may replace the original.
#ifndef TOLVAR_REWRITE_VERIFY_H_
#define TOLVAR_REWRITE_VERIFY_H_

#include "coff/image.h"
#include "platform/host.h"
#include "rewrite/plan.h"
#include "rewrite/writer.h"

namespace tolvar::rewrite {

// Reads the temporary file back with the loader and checks it against what was meant to be
// written: the header's counts and pointer, the optional header, the new section table, every
// kept section's areas (in bounds and equal to the object's bytes), the symbol records and the
// string table, and the file's length. A mismatch prints
// "verification of temporary file failed\n" and counts a warning. Runs only while the pass has
// no warning yet; pending writes must have been written out.
void VerifyTemporaryObject(Host& host, const coff::ObjectImage& source, const RemovalPlan& plan,
                           TemporaryObject* temp);

}  // namespace tolvar::rewrite

#endif  // TOLVAR_REWRITE_VERIFY_H_
