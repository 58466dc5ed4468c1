// The pass of a static library, from its bytes to the new library checked in the temporary
// file. Internal to src/cli.
#ifndef TOLVAR_CLI_LIBRARY_PASS_H_
#define TOLVAR_CLI_LIBRARY_PASS_H_

#include "cli/pass.h"

namespace tolvar {

// The pass of a file that starts with the library signature, from reading the library to the
// new library checked in the temporary file (or, when no member loses a section, nothing
// written and unchanged set; with -o the library's bytes written as they are). False when the pass
// stopped before its end (a malformed library, no temporary file), as a failed object's pass does.
bool RunLibraryPipeline(Pass& pass);

}  // namespace tolvar

#endif  // TOLVAR_CLI_LIBRARY_PASS_H_
