// ReplaceOriginal and the backup naming.
#include "cli/replace.h"

#include "platform/message.h"

namespace tolvar {

std::string MakeBackupName(Host& host, const std::string& fileName) {
  const std::size_t length = fileName.size();
  if (length > 4 && fileName[length - 4] == '.') {
    std::string backup = fileName.substr(0, length - 4) + ".BAK";
    if (!host.SameName(backup, fileName)) return backup;
  }
  return fileName + "_";
}

Replaced ReplaceOriginal(Host& host, const Replacement& r) {
  const std::string objectPath = r.directory + r.fileName;
  bool removed = false;
  const std::string& backupName = r.backupName;
  // Everything said so far goes out before a file of the pass is renamed or deleted.
  if (!r.noBackup) {
    if (r.verbose) {
      PrintMessage(host, "renaming %s to %s...\n", r.fileName.c_str(), backupName.c_str());
    }
    host.FlushOutput();
    host.Delete(r.directory + backupName);
    removed = host.Rename(objectPath, r.directory + backupName).ok();
  } else {
    if (r.verbose) PrintMessage(host, "deleting %s...\n", r.fileName.c_str());
    host.FlushOutput();
    removed = host.Delete(objectPath).ok();
  }

  if (!removed) {
    if (r.noBackup) {
      PrintMessage(host, "couldn't delete original file\n");
    } else {
      PrintMessage(host, "couldn't rename original file\n");
      PrintMessage(host, "make sure to delete file %s first\n", backupName.c_str());
    }
    host.FlushOutput();
    host.Delete(r.tempName);
    return {};
  }

  if (r.verbose) PrintMessage(host, "renaming temporary file to %s...\n", r.fileName.c_str());
  host.FlushOutput();
  Replaced replaced;
  replaced.backedUp = !r.noBackup;
  replaced.newObjectInPlace = host.Rename(r.tempName, objectPath).ok();
  if (replaced.newObjectInPlace) {
    PrintMessage(host, "Tolvar: %s modified successfully\n", r.fileName.c_str());
  } else {
    PrintMessage(host, "renaming temporary file %s failed\n", r.tempName.c_str());
  }
  return replaced;
}

}  // namespace tolvar
