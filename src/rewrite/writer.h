// TemporaryObject: the new object, written front to back into a temporary file beside the
// object, then its header corrected.
#ifndef TOLVAR_REWRITE_WRITER_H_
#define TOLVAR_REWRITE_WRITER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "coff/image.h"
#include "platform/host.h"
#include "rewrite/plan.h"

namespace tolvar::rewrite {

struct TemporaryObject {
  std::string tempName;  // full name of the temporary file
  FileHandle tempFile = kNoFile;
  std::optional<std::uint32_t> symbolTablePosition;  // set when the symbol records are written
  unsigned warningCount = 0;  // when not 0 at the end of the pass, the object stays untouched

  // Writes are collected here and handed to the host in large pieces; position counts both
  // what was written and what is pending.
  std::vector<std::uint8_t> pending;
  std::uint64_t position = 0;
};

// Creates the temporary file in the directory of the object's full path. Prints
// "GetFullPathName(%s) failed [%X]\n" or "Couldn't create temporary file %s [%X]\n" and
// returns false on failure.
bool CreateTemporaryFile(Host& host, const coff::ObjectImage& image, TemporaryObject* temp);

// Writes the file header as read, the optional header, the new section table and every kept
// section's areas. A section that cannot be read ("section table read error\n"), a relocation
// of a kept section that refers to a symbol of a removed section, an associative section whose
// parent is removed, and a write that falls short each count a warning; the walk goes on.
// Overlapping areas, a layout beyond 32-bit offsets and an object that would keep no section
// count a warning and are not copied at all.
void WriteHeadersAndSections(Host& host, const Options& options, const coff::ObjectImage& image,
                             const RemovalPlan& plan, TemporaryObject* temp);

// Writes the symbol records at the next even position, as the symbol pass left them.
void WriteSymbolRecords(Host& host, const Options& options, const coff::ObjectImage& image,
                        TemporaryObject* temp);

// Writes the string table, size word first, when the object has one.
void WriteStringTable(Host& host, const Options& options, const coff::ObjectImage& image,
                      TemporaryObject* temp);

// Writes out what is pending, reads the header back and sets NumberOfSections,
// PointerToSymbolTable and NumberOfSymbols to the new object's values where they differ.
void CorrectHeader(Host& host, const coff::ObjectImage& image, const RemovalPlan& plan,
                   TemporaryObject* temp);

// Writes out what is pending; a write that falls short counts a warning.
void FlushPending(Host& host, TemporaryObject* temp);

}  // namespace tolvar::rewrite

#endif  // TOLVAR_REWRITE_WRITER_H_
