// The check of a finished temporary object, read back, before it may replace the original.
#ifndef TOLVAR_REWRITE_VERIFY_H_
#define TOLVAR_REWRITE_VERIFY_H_

#include <cstdint>
#include <span>

#include "coff/image.h"
#include "rewrite/builder.h"
#include "rewrite/plan.h"

namespace tolvar::rewrite {

// True when written (the temporary file's bytes, as read back) is the new object exactly: its
// length is the plan's, every piece's bytes stand at their place, and, read at the places its own
// header names, it has the header, optional header, section table, kept areas, pad byte, symbol
// records and string table that the plan promises for image.
bool VerifyWrittenObject(std::span<const std::uint8_t> written, const coff::ObjectImage& image,
                         const RemovalPlan& plan, const NewObject& object);

}  // namespace tolvar::rewrite

#endif  // TOLVAR_REWRITE_VERIFY_H_
