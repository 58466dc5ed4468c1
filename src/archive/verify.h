// The read-back check of a new library before it may replace the old one.
#ifndef TOLVAR_ARCHIVE_VERIFY_H_
#define TOLVAR_ARCHIVE_VERIFY_H_

#include <cstdint>
#include <functional>
#include <span>

#include "archive/reader.h"
#include "archive/writer.h"

namespace tolvar::archive {

// Checks written, the new library as read back from disk, against input and the layout it was
// built with: every byte equals its piece's, and written reads as a library with input's
// members in input's order, each with its kind, name and header fields (the size aside), at the
// layout's offset with the layout's size, unchanged members with their data, and the linker
// members naming the members they named before at their new offsets. On success *readBack is
// written as read, for the caller's checks of the members' contents.
//
// An area of the input (offset, size) for which comparedElsewhere is true, whether an input
// piece or an unchanged member's data, is not compared here: the caller compares it with its
// source itself (file to file), so that large areas need not pass through memory.
bool VerifyNewLibrary(
    const Library& input, const NewLibrary& layout, std::span<const std::uint8_t> written,
    Library* readBack,
    const std::function<bool(std::uint64_t offset, std::uint64_t size)>& comparedElsewhere = {});

}  // namespace tolvar::archive

#endif  // TOLVAR_ARCHIVE_VERIFY_H_
