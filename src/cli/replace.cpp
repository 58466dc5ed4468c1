// ReplaceOriginal and the backup naming.
#include "cli/replace.h"

#include "platform/message.h"

namespace tolvar {
namespace {

void PrintNotRenamed(Host& host, const std::string& backupName) {
  PrintMessage(host, "couldn't rename original file\n");
  PrintMessage(host, "make sure to delete file %s first\n", backupName.c_str());
}

void PrintRenamingTemporaryFile(Host& host, const Replacement& r) {
  if (r.verbose) PrintMessage(host, "renaming temporary file to %s...\n", r.fileName.c_str());
  host.FlushOutput();
}

// The object stays as it was, under its name: the lines that say so, then the temporary file
// goes.
Replaced KeepObject(Host& host, const Replacement& r, bool backedUp = false) {
  if (r.noBackup) {
    PrintMessage(host, "couldn't delete original file\n");
  } else {
    PrintNotRenamed(host, r.backupName);
  }
  host.FlushOutput();
  DeleteTemporaryFile(host, r.temp);
  Replaced replaced;
  replaced.backedUp = backedUp;
  return replaced;
}

Replaced Succeeded(Host& host, const Replacement& r) {
  PrintMessage(host, "Tolvar: %s modified successfully\n", r.fileName.c_str());
  Replaced replaced;
  replaced.newObjectInPlace = true;
  replaced.backedUp = !r.noBackup;
  return replaced;
}

// Where the file system has no hard links: the object takes its backup name, and then the new
// object the object's, the order in which it always went. A failure puts the object back.
Replaced RenameThenReplace(Host& host, const Replacement& r) {
  if (!host.RenameAt(r.directory, r.fileName, r.backupName).ok()) return KeepObject(host, r);
  PrintRenamingTemporaryFile(host, r);
  if (PutInPlace(host, r.temp, r.fileName, nullptr).ok()) return Succeeded(host, r);
  if (host.RenameAt(r.directory, r.backupName, r.fileName).ok()) return KeepObject(host, r);
  // The object's name stays empty: the original lies under its backup name, and the new object
  // stays under the temporary file's, which the line names.
  LeaveTemporaryFile(host, r.temp);
  PrintMessage(host, "renaming temporary file %s failed\n", r.temp->name.c_str());
  Replaced replaced;
  replaced.backedUp = true;
  return replaced;
}

}  // namespace

std::string MakeBackupName(Host& host, const std::string& fileName) {
  const std::size_t length = fileName.size();
  if (length > 4 && fileName[length - 4] == '.') {
    std::string backup = fileName.substr(0, length - 4) + ".BAK";
    if (!host.SameName(backup, fileName)) return backup;
  }
  return fileName + "_";
}

Replaced ReplaceOriginal(Host& host, const Replacement& r) {
  // Everything said so far goes out before a name of the pass changes.
  if (r.noBackup) {
    if (r.verbose) PrintMessage(host, "deleting %s...\n", r.fileName.c_str());
    PrintRenamingTemporaryFile(host, r);
    if (PutInPlace(host, r.temp, r.fileName, r.object).ok()) return Succeeded(host, r);
    return KeepObject(host, r);
  }
  if (r.verbose) {
    PrintMessage(host, "renaming %s to %s...\n", r.fileName.c_str(), r.backupName.c_str());
  }
  host.FlushOutput();
  host.DeleteAt(r.directory, r.backupName);
  const Status linked = host.LinkAt(r.directory, r.fileName, r.backupName);
  if (!linked.ok()) {
    if (linked.code() == ErrorCode::kNotSupported) return RenameThenReplace(host, r);
    return KeepObject(host, r);
  }
  PrintRenamingTemporaryFile(host, r);
  if (PutInPlace(host, r.temp, r.fileName, r.object).ok()) return Succeeded(host, r);
  // The object keeps its name, and loses the backup name again; where that fails, the original is
  // under both.
  return KeepObject(host, r, !host.DeleteAt(r.directory, r.backupName).ok());
}

bool PutOutputInPlace(Host& host, TemporaryFile* temp, const std::string& outputName,
                      const std::string& outputFile, bool verbose) {
  if (verbose) PrintMessage(host, "renaming temporary file to %s...\n", outputFile.c_str());
  host.FlushOutput();
  if (PutInPlace(host, temp, outputName, nullptr).ok()) {
    PrintMessage(host, "Tolvar: %s written\n", outputFile.c_str());
    return true;
  }
  PrintMessage(host, "renaming temporary file %s failed\n", temp->name.c_str());
  host.FlushOutput();
  DeleteTemporaryFile(host, temp);
  return false;
}

}  // namespace tolvar
