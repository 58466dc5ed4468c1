// The structure check of a new library, read back, before it may replace the old one: that it
// reads as a library with the old one's members where its layout put them. That its bytes are
// the layout's pieces is the check of bytes/piece_io (PieceChecker).
#ifndef TOLVAR_ARCHIVE_VERIFY_H_
#define TOLVAR_ARCHIVE_VERIFY_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "archive/reader.h"
#include "archive/writer.h"

namespace tolvar::archive {

// Whether member k of written, the new library as read back, reads where layout put it as input's
// member k: a well-formed member header at layout.headerOffsets[k] (behind the signature for the
// first) that is input's but for its size field, which holds the layout's size; its data and
// pad ending where member k+1 starts, or, for the last, where written ends; and, for a linker
// member, everything but the offsets as before and every offset naming, at its new place, the
// member that input's named. Checked for every member, that is written read as a library with
// input's members, names and kinds in input's order (a replaced member's data is the caller's to
// check), at the layout's offsets and sizes.
bool ReadsAsLaidOut(const Library& input, const NewLibrary& layout,
                    std::span<const std::uint8_t> written, std::size_t k);

}  // namespace tolvar::archive

#endif  // TOLVAR_ARCHIVE_VERIFY_H_
