// The structure check of a finished temporary object, read back, before it may replace the
// original: it reads as its plan says.
#ifndef TOLVAR_REWRITE_VERIFY_H_
#define TOLVAR_REWRITE_VERIFY_H_

#include <cstdint>
#include <span>

#include "coff/image.h"
#include "rewrite/builder.h"
#include "rewrite/plan.h"

namespace tolvar::rewrite {

// True when written (the new object as read back) reads, at the places its own header names, as
// the plan promises for image: its length is the plan's; it has the header, optional header,
// section table, pad byte, symbol records and string table of the plan, each where the header
// says; every new section header is the one the plan makes for its section; every kept area (and
// the string table) lies at its target inside one input piece of object read from its source,
// and the pieces of section headers and symbol records stand where the header names their
// tables; every function definition's PointerToLinenumber has moved with its section's line
// numbers. That the bytes are the pieces' is the check of bytes/piece_io (PieceChecker).
bool ReadsAsPlanned(std::span<const std::uint8_t> written, const coff::ObjectImage& image,
                    const RemovalPlan& plan, const NewObject& object);

}  // namespace tolvar::rewrite

#endif  // TOLVAR_REWRITE_VERIFY_H_
