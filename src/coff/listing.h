// The listings of an object as read: file-header line, section table, relocations, line numbers.
#ifndef TOLVAR_COFF_LISTING_H_
#define TOLVAR_COFF_LISTING_H_

#include "cli/options.h"
#include "coff/image.h"
#include "platform/host.h"

namespace tolvar::coff {

// "FileHeader: ..." in verbose mode.
void PrintFileHeaderLine(Host& host, const Options& options, const ObjectImage& image);

// The section-table listing in verbose mode, one row per header as read.
void PrintSectionTable(Host& host, const Options& options, const ObjectImage& image);

// The relocations and the line numbers of every section, read from the object file section by
// section. Printed in quiet mode too. A section whose records cannot be read keeps its heading
// and prints nothing more; neither listing ever fails the pass.
void ListRelocations(Host& host, const ObjectImage& image);
void ListLineNumbers(Host& host, const ObjectImage& image);

}  // namespace tolvar::coff

#endif  // TOLVAR_COFF_LISTING_H_
