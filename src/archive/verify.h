// The read-back check of a new library before it may replace the old one.
#ifndef TOLVAR_ARCHIVE_VERIFY_H_
#define TOLVAR_ARCHIVE_VERIFY_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "archive/reader.h"
#include "archive/writer.h"

namespace tolvar::archive {

// Checks written, the new library as read back from disk, against input and the layout it was
// built with: every byte equals its piece's, and written reads as a library with input's
// members in input's order, each with its kind, name and header fields (the size aside), at the
// layout's offset with the layout's size (an unchanged member's data is an input piece, so the
// byte comparison has already checked it), the linker members naming the members they named
// before at their new offsets, and the data of each replaced member as checkMember(index, data)
// finds it (a replaced member fails without it). On success *readBack is written as read.
// progress, when given, hears how far each of the front-to-back sweeps over input and written
// has come (an offset before the last one heard starts a new sweep).
//
// An input piece for which comparedElsewhere is true is not compared here: the caller compares
// it with its source itself (file to file), so that large areas need not pass through memory.
using MemberCheck = std::function<bool(std::size_t member, std::span<const std::uint8_t> data)>;

bool VerifyNewLibrary(const Library& input, const NewLibrary& layout,
                      std::span<const std::uint8_t> written, Library* readBack,
                      const bytes::PieceFilter& comparedElsewhere = {},
                      const MemberCheck& checkMember = {}, const bytes::Progress& progress = {});

}  // namespace tolvar::archive

#endif  // TOLVAR_ARCHIVE_VERIFY_H_
