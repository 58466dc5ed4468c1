// The steps of an object's pass that a library member's pass takes too (the decoding, the plan,
// the listings), the steps around the write of any new file into the temporary file, and the
// object's own pass from its headers to its new object checked. Internal to src/cli: run.cpp
// and library_pass.cpp call these; nothing here calls either.
#ifndef TOLVAR_CLI_OBJECT_STEPS_H_
#define TOLVAR_CLI_OBJECT_STEPS_H_

#include <cstdint>
#include <span>
#include <vector>

#include "cli/pass.h"
#include "cli/pass_io.h"
#include "coff/loader.h"

namespace tolvar {

// Creates the temporary file beside the object, in the pass's directory, or with -o in the
// directory of FILE, which it opens; prints the message and returns false on failure. A FILE
// that is the input itself counts a warning (pass.outputIsInput), for the end of the pass to say.
bool StartTemporaryFile(Pass& pass);

// -o: whether FILE names the input itself now, by whatever name (a hard link, a symbolic link).
bool OutputIsInput(Pass& pass);

// Decodes the headers of the object in bytes (the whole file, or one library member) into
// pass.image and lists the file-header line; a failure prints its message and is returned (a
// library member that is an import record is named as one, in verbose mode only).
coff::LoadStatus DecodeHeadersStep(ObjectPass& pass, std::span<const std::uint8_t> bytes);

// Decodes the tables of the object whose headers pass.image holds and lists the section table;
// a failure prints its message and is returned.
coff::LoadStatus DecodeTablesStep(ObjectPass& pass);

// Both decoding steps, one behind the other, as a library member has them.
coff::LoadStatus DecodeObject(ObjectPass& pass, std::span<const std::uint8_t> bytes);

// Builds the plan, takes its workspace into *workspace (unless that is nullptr: a library
// member's pieces are made in the library's room) and prints what the plan decided with the
// progress lines of the headers and the section contents. False (after "memory error") when
// memory fails.
bool PlanAndReport(ObjectPass& pass, std::vector<std::uint8_t>* workspace);

// The listings of relocations, line numbers, symbols and strings, with the rewrite's progress.
void ListAndReport(ObjectPass& pass);

// The steps around the write of the new file, in this order, each only when the one before
// succeeded: PrepareTemporaryFile, the write, ReadBack (pass_io.h), the check, then
// SecureTemporaryFile; CountFileFailure ends them.
//
// Everything printed goes to standard output, so that an interrupt during a long write leaves
// the log of what came before; then the temporary file takes the owner and the permissions of
// the file.
FileResult PrepareTemporaryFile(Pass& pass);
// With -n the new file is forced to disk, since the original goes before it takes its name.
FileResult SecureTemporaryFile(Pass& pass);
// A step that failed prints its message and counts a warning.
void CountFileFailure(Pass& pass, const FileResult& result);

// -o, where nothing is removed: the input's bytes written to the temporary file as they are, read
// back and checked, with the steps above.
void WriteInputAsItIs(Pass& pass);

// The pass of an object file whose bytes the pass holds, from its headers to its new object
// written and checked in the temporary file (or, when it loses no section or would come out as
// it is, nothing written and unchanged set; with -o the input's bytes written as they are).
// False when the pass stopped before its end.
bool RunObjectPipeline(Pass& pass);

}  // namespace tolvar

#endif  // TOLVAR_CLI_OBJECT_STEPS_H_
