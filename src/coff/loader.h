// Reading and validating one object: its headers first, then its tables.
#ifndef TOLVAR_COFF_LOADER_H_
#define TOLVAR_COFF_LOADER_H_

#include <cstdint>
#include <vector>

#include "cli/options.h"
#include "coff/image.h"
#include "platform/host.h"

namespace tolvar::coff {

// Why a load stopped. Each value has one message, printed by LoadHeaders and LoadTables.
enum class LoadStatus {
  kOk,
  kNotValidObject,          // the file header cannot be read in full
  kNotI386,                 // Machine is not 0x14C
  kOptionalHeaderTooLarge,  // SizeOfOptionalHeader above 224
  kOptionalHeaderUnreadable,
  kSectionTableMemory,
  kSectionTableUnreadable,  // also: no sections, or a table reaching past the file's end
  kSymbolTableMemory,
  kSymbolTableUnreadable,  // also: records reaching past the file's end
  kStringTableMemory,
  kStringTableUnreadable,  // a size word below 4, or a table reaching past the file's end
};

// The silent halves of the loader, shared with the read-back check of a rewritten object.
// ReadHeaders reads from the start of file; ReadTables continues where ReadHeaders stopped.
// A count or size that the file cannot hold is refused before anything is allocated for it.
LoadStatus ReadHeaders(Host& host, FileHandle file, ObjectImage* image);
LoadStatus ReadTables(Host& host, FileHandle file, ObjectImage* image);

// Prints the banner (verbose), opens image->path (read only, or read-write denying other
// writers when rewriting) and reads the file and optional headers. On failure prints the
// message and returns false; objectFile may be left open for the end of the pass to close.
bool LoadHeaders(Host& host, const Options& options, ObjectImage* image);

// Reads the whole file once, and from it the section table, the symbol records and the string
// table. Prints and returns false on failure.
bool LoadTables(Host& host, ObjectImage* image);

// Copies size bytes at offset of the loaded file into *buffer. False, with nothing allocated,
// when the area reaches past the end of the file; false as well when memory cannot be had.
bool ReadObjectArea(Host& host, const ObjectImage& image, std::uint64_t offset, std::uint64_t size,
                    std::vector<std::uint8_t>* buffer);

// The number of relocation records of a section: NumberOfRelocations, or, for a section with
// IMAGE_SCN_LNK_NRELOC_OVFL and 0xFFFF there, the count in the first record's VirtualAddress
// (which includes that first record).
std::uint32_t RelocationCount(const ObjectImage& image, const SectionHeader& section);

}  // namespace tolvar::coff

#endif  // TOLVAR_COFF_LOADER_H_
