// The check of a finished temporary object, read back, before it may replace the original.
#ifndef TOLVAR_REWRITE_VERIFY_H_
#define TOLVAR_REWRITE_VERIFY_H_

#include <cstdint>
#include <functional>
#include <span>

#include "coff/image.h"
#include "rewrite/builder.h"
#include "rewrite/plan.h"

namespace tolvar::rewrite {

// True when written (the temporary file's bytes, as read back) is the new object exactly: its
// length is the plan's, every piece's bytes stand at their place, and, read at the places its own
// header names, it has the header, optional header, section table, kept areas, pad byte, symbol
// records and string table that the plan promises for image. Every byte is compared once: a kept
// area (and the string table) through the piece of the input that holds it, which must stand at the
// area's target and have been read from the area's source; a new section header against the one the
// plan makes for it, where the written header says the table is.
//
// The bytes of a piece for which comparedElsewhere(piece) is true are neither read from written
// nor from the image here: the caller compares them with their source itself (file to file, in
// bounded windows, so that large areas never pass through memory).
bool VerifyWrittenObject(std::span<const std::uint8_t> written, const coff::ObjectImage& image,
                         const RemovalPlan& plan, const NewObject& object,
                         const bytes::PieceFilter& comparedElsewhere = {});

}  // namespace tolvar::rewrite

#endif  // TOLVAR_REWRITE_VERIFY_H_
