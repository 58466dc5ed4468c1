// Putting the new object in the original's place, keeping a backup unless told not to.
#ifndef TOLVAR_CLI_REPLACE_H_
#define TOLVAR_CLI_REPLACE_H_

#include <string>

#include "cli/pass_io.h"
#include "platform/host.h"

namespace tolvar {

// The backup name of an object: its last four characters replaced by ".BAK" when it is longer
// than four characters and ends in a full stop and three more; otherwise, and whenever that
// would give the object's own name (as the host compares names), the name with "_" appended.
std::string MakeBackupName(Host& host, const std::string& fileName);

// What a replacement works on: names in one directory, the pass's temporary file and its open
// object.
struct Replacement {
  std::string fileName;                      // the object's bare name, as every message shows it
  DirectoryHandle directory = kNoDirectory;  // where the object, its backup and temp lie
  TemporaryFile* temp = nullptr;             // the new object, open
  FileHandle* object = nullptr;              // the pass's handle on the object
  std::string backupName;                    // MakeBackupName of fileName, checked by the caller
  bool noBackup = false;  // delete the object instead of renaming it to backupName
  bool verbose = true;    // print the progress lines
};

// How a replacement ended.
struct Replaced {
  bool newObjectInPlace = false;  // the new object has the object's name
  bool backedUp = false;          // the original now lies under the backup name
};

// Puts the new object in the object's place, the object keeping its backup name unless noBackup,
// an older backup deleted first. With a backup the object is given its backup name as a second
// name and the temporary file then takes the object's name in one step, replacing it; with
// noBackup the temporary file replaces the object at once; so the object's name always names
// the original or the new object. Where the file system has no hard links the object is renamed
// to its backup name first and the temporary file then takes the free name. Every outcome prints
// its lines: the success line, or the failure lines of an object that stays as it was (the link
// or the rename undone, the temporary file deleted), or, where the object could not be put back
// after a rename, the line that names the temporary file, which then stays and holds the new
// object. Nothing is retried (but by the host). The caller holds interrupts around it and has
// made sure there is nothing to warn about, and that a file of the backup name may go.
Replaced ReplaceOriginal(Host& host, const Replacement& replacement);

// -o: gives the new file in temp the name outputName in temp's directory, replacing an older file
// of that name in one step, never keeping it. Prints "renaming temporary file to FILE..." when
// verbose and "Tolvar: FILE written", FILE the output file as typed; or, when the name cannot be
// had, "renaming temporary file ... failed", after which the temporary file is deleted and an
// older file stays as it was. Whether the output file is the new file. The caller holds
// interrupts around it.
bool PutOutputInPlace(Host& host, TemporaryFile* temp, const std::string& outputName,
                      const std::string& outputFile, bool verbose);

}  // namespace tolvar

#endif  // TOLVAR_CLI_REPLACE_H_
