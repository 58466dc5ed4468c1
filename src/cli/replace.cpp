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
  bool removed = false;
  const std::string& backupName = r.backupName;
  // From the moment the object is out of its place the new object may be the only thing that
  // could take its name: it has a name of its own first.
  NameTemporaryFile(host, r.temp);
  // Everything said so far goes out before a file of the pass is renamed or deleted.
  if (!r.noBackup) {
    if (r.verbose) {
      PrintMessage(host, "renaming %s to %s...\n", r.fileName.c_str(), backupName.c_str());
    }
    host.FlushOutput();
    host.DeleteAt(r.directory, backupName);
    removed = host.RenameAt(r.directory, r.fileName, backupName).ok();
  } else {
    if (r.verbose) PrintMessage(host, "deleting %s...\n", r.fileName.c_str());
    host.FlushOutput();
    removed = host.DeleteAt(r.directory, r.fileName).ok();
  }

  if (!removed) {
    if (r.noBackup) {
      PrintMessage(host, "couldn't delete original file\n");
    } else {
      PrintMessage(host, "couldn't rename original file\n");
      PrintMessage(host, "make sure to delete file %s first\n", backupName.c_str());
    }
    host.FlushOutput();
    DeleteTemporaryFile(host, r.temp);
    return {};
  }

  if (r.verbose) PrintMessage(host, "renaming temporary file to %s...\n", r.fileName.c_str());
  host.FlushOutput();
  Replaced replaced;
  replaced.backedUp = !r.noBackup;
  replaced.newObjectInPlace = PutInPlace(host, r.temp, r.fileName, nullptr).ok();
  if (replaced.newObjectInPlace) {
    PrintMessage(host, "Tolvar: %s modified successfully\n", r.fileName.c_str());
  } else {
    // The new object stays where the message says.
    LeaveTemporaryFile(host, r.temp);
    PrintMessage(host, "renaming temporary file %s failed\n", r.temp->name.c_str());
  }
  return replaced;
}

}  // namespace tolvar
