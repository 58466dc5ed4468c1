// The symbol listing and the string-table listing of an object as read.
#ifndef TOLVAR_COFF_SYMBOLS_H_
#define TOLVAR_COFF_SYMBOLS_H_

#include "coff/image.h"
#include "platform/host.h"

namespace tolvar::coff {

// How the listing shows what it lists.
struct SymbolListing {
  // Show the section number of a short-name record named .debug$S as -1 (IMAGE_SYM_ABSOLUTE),
  // the number such a record gets in an object rewritten without its .debug$S sections. Every
  // other record is shown as read.
  bool shortDebugSAsAbsolute = false;
};

// "\nsymbol table\n\n", then one line per primary symbol record; auxiliary records print
// nothing. The records are not changed.
void ListSymbols(Host& host, const ObjectImage& image, const SymbolListing& listing);

// The string table, one line per string; nothing when it holds only its size word or when the
// object has none.
void ListStringTable(Host& host, const ObjectImage& image);

}  // namespace tolvar::coff

#endif  // TOLVAR_COFF_SYMBOLS_H_
