// Putting the new object in the original's place, keeping a backup unless -n.
#ifndef TOLVAR_REWRITE_REPLACE_H_
#define TOLVAR_REWRITE_REPLACE_H_

#include <string>

#include "cli/options.h"
#include "coff/image.h"
#include "platform/host.h"
#include "rewrite/writer.h"

namespace tolvar::rewrite {

// The backup name of an object: its last four characters replaced by ".BAK" when it is longer
// than four characters and ends in a full stop and three more; otherwise, and whenever that
// would give the object's own name, the name with "_" appended.
std::string MakeBackupName(const std::string& fileName);

// Runs after a successful pass with both files closed. After warnings the object stays and the
// temporary file is deleted. Otherwise the object is renamed to its backup name (an older backup
// deleted first) or, with -n, deleted; then the temporary file takes the object's name. Every
// outcome prints its lines; nothing is retried.
void ReplaceOriginal(Host& host, const Options& options, const coff::ObjectImage& image,
                     const TemporaryObject& temp);

}  // namespace tolvar::rewrite

#endif  // TOLVAR_REWRITE_REPLACE_H_
