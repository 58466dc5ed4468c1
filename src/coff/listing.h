// The listings of an object as read: file-header line, section table, relocations, line numbers.
#ifndef TOLVAR_COFF_LISTING_H_
#define TOLVAR_COFF_LISTING_H_

#include "coff/image.h"
#include "platform/host.h"
#include "platform/message.h"

namespace tolvar::coff {

// "FileHeader: ..." in verbose mode.
void PrintFileHeaderLine(const Reporter& reporter, const ObjectImage& image);

// The section-table listing in verbose mode, one row per header as read.
void PrintSectionTable(const Reporter& reporter, const ObjectImage& image);

// The relocations and the line numbers of every section, copied from the object's bytes section
// by section into storage of the host's memory service. Printed in quiet mode too. A section
// whose records lie beyond the end of the object, or get no storage, keeps its heading and
// prints nothing more; neither listing ever fails the pass.
void ListRelocations(Host& host, const ObjectImage& image);
void ListLineNumbers(Host& host, const ObjectImage& image);

}  // namespace tolvar::coff

#endif  // TOLVAR_COFF_LISTING_H_
