// ReplaceOriginal and the backup naming.
#include "rewrite/replace.h"

#include "platform/message.h"

namespace tolvar::rewrite {

std::string MakeBackupName(const std::string& fileName) {
  const std::size_t length = fileName.size();
  if (length > 4 && fileName[length - 4] == '.') {
    std::string backup = fileName.substr(0, length - 4) + ".BAK";
    if (backup != fileName) return backup;
  }
  return fileName + "_";
}

namespace {

// Takes the object out of its place and puts the new one there; see ReplaceOriginal.
void Replace(Host& host, const Options& options, const coff::ObjectImage& image,
             const TemporaryObject& temp) {
  // The object's name as the file system sees it: the match's bare name behind the
  // file_spec's directory part.
  const std::string directory = image.path.substr(0, image.path.size() - image.fileName.size());
  bool removed = false;
  std::string backupName;
  if (!options.noBackup) {
    backupName = MakeBackupName(image.fileName);
    if (options.verbose) {
      PrintMessage(host, "renaming %s to %s...\n", image.fileName.c_str(), backupName.c_str());
    }
    host.FlushOutput();
    host.Delete(directory + backupName);
    removed = host.Rename(image.path, directory + backupName);
  } else {
    if (options.verbose) PrintMessage(host, "deleting %s...\n", image.fileName.c_str());
    host.FlushOutput();
    removed = host.Delete(image.path);
  }

  if (!removed) {
    if (options.noBackup) {
      PrintMessage(host, "couldn't delete original file\n");
    } else {
      PrintMessage(host, "couldn't rename original file\n");
      PrintMessage(host, "make sure to delete file %s first\n", backupName.c_str());
    }
    host.FlushOutput();
    host.Delete(temp.tempName);
    return;
  }

  if (options.verbose) {
    PrintMessage(host, "renaming temporary file to %s...\n", image.fileName.c_str());
  }
  host.FlushOutput();
  if (host.Rename(temp.tempName, image.path)) {
    PrintMessage(host, "Tolvar: %s modified successfully\n", image.fileName.c_str());
  } else {
    PrintMessage(host, "renaming temporary file %s failed\n", temp.tempName.c_str());
  }
}

}  // namespace

void ReplaceOriginal(Host& host, const Options& options, const coff::ObjectImage& image,
                     const TemporaryObject& temp) {
  // Everything said so far goes out before a file of the pass is renamed or deleted.
  if (temp.warningCount != 0) {
    PrintMessage(host, "Tolvar: binary not modified due to warnings!\n");
    host.FlushOutput();
    host.Delete(temp.tempName);
    return;
  }
  // An interrupt waits until the new object has its name and its result line is out.
  host.HoldInterrupts(true);
  Replace(host, options, image, temp);
  host.FlushOutput();
  host.HoldInterrupts(false);
}

}  // namespace tolvar::rewrite
