// The run loop and the frame of one pass: the file opened and its bytes made available, the
// object's or the library's pass (object_steps, library_pass), then the end of the pass, which
// keeps the file or replaces it. Every message of a pass is printed at its point in the pass, its
// text in src/cli/messages; the layers below return what they found.
#include "cli/run.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "archive/reader.h"
#include "cli/library_pass.h"
#include "cli/messages.h"
#include "cli/object_steps.h"
#include "cli/pass.h"
#include "cli/pass_io.h"
#include "cli/replace.h"
#include "cli/response_files.h"
#include "coff/format.h"
#include "coff/image.h"
#include "coff/loader.h"

namespace tolvar {
namespace {

// Prints the banner, opens the file and makes its bytes available. Each failure prints its
// message.
bool Open(Pass& pass) {
  Host& host = pass.host;
  PrintProgressLine(pass.reporter, ProgressLine::kFileBanner, pass.fileName);
  const OpenMode mode = Rewriting(pass) ? OpenMode::kReadWriteDenyWrite : OpenMode::kReadOnly;
  const FileResult opened =
      OpenObject(host, pass.directoryPath, pass.fileName, mode, &pass.directory, &pass.objectFile);
  if (!opened.Ok()) {
    PrintFileFailure(host, pass.fileName, pass.temp, opened);
    return false;
  }
  const BytesResult bytes = MakeBytesAvailable(host, pass.objectFile, &pass.bytes);
  if (!bytes.Ok()) {
    PrintBytesFailure(host, pass.image, bytes);
    return false;
  }
  pass.sizeRead = pass.bytes.View().size();
  if (Rewriting(pass)) {
    const Result<FileIdentity> identity = host.IdentifyFile(pass.objectFile);
    if (identity.ok()) pass.identity = *identity;
  }
  return true;
}

bool RunPipeline(Pass& pass) {
  if (!Open(pass)) return false;
  pass.isLibrary = archive::HasLibrarySignature(pass.bytes.View());
  return pass.isLibrary ? RunLibraryPipeline(pass) : RunObjectPipeline(pass);
}

// Whether the object's name still refers to the file that was read, of the size read: another
// program may have put a file of its own there while the pass held the one it opened.
bool StillTheObjectRead(Pass& pass) {
  if (!pass.identity || pass.identity->size != static_cast<std::int64_t>(pass.sizeRead)) {
    return false;
  }
  const Result<FileIdentity> now = pass.host.IdentifyAt(pass.directory, pass.fileName, true);
  return now.ok() && *now == *pass.identity;
}

bool MadeByThisRun(Host& host, const RunRecord& run, const std::string& backupPath) {
  return std::any_of(run.backupsMade.begin(), run.backupsMade.end(),
                     [&](const std::string& made) { return host.SameName(made, backupPath); });
}

// Whether the file of the backup name may go to make room for the object: when there is none,
// or when it is a file of the object's kind (an object whose headers the loader takes, or a
// library) that this run did not make.
bool MayReplaceBackup(Pass& pass, const RunRecord& run, const std::string& backupName) {
  Host& host = pass.host;
  if (MadeByThisRun(host, run, pass.temp.fullDirectory + backupName)) return false;
  std::vector<std::uint8_t> start;
  switch (ReadFileStart(host, pass.directory, backupName,
                        coff::kFileHeaderSize + coff::kMaxOptionalHeaderSize, &start)
              .status) {
    case StartStatus::kMissing:
      return true;
    case StartStatus::kUnreadable:
      return false;
    case StartStatus::kRead:
      break;
  }
  if (pass.isLibrary) return archive::HasLibrarySignature(start);
  coff::ObjectImage headers;
  return coff::DecodeHeaders(start, &headers) == coff::LoadStatus::kOk;
}

// Ends a pass that leaves the object as it is, with interrupts held so that none comes between
// the deletion of the temporary file and the host's forgetting it: the result line goes out
// first.
void Keep(Pass& pass, KeptBecause why) {
  Host& host = pass.host;
  PrintKept(host, pass.fileName, why);
  host.FlushOutput();
  DeleteTemporaryFile(host, &pass.temp);
}

// The end of a pass that ran to its last step in rewrite mode, with the temporary file closed
// and the object still open: the object stays (unchanged, after warnings, when its name no
// longer refers to it, or when the file of its backup name is no older backup of it) or is
// replaced.
PassOutcome Finish(Pass& pass, RunRecord* run) {
  Host& host = pass.host;
  // After warnings, or when the new object would be the object itself, the object stays.
  if (pass.warningCount != 0 || pass.unchanged) {
    InterruptsHeld held(host);
    Keep(pass, pass.warningCount != 0 ? KeptBecause::kWarnings : KeptBecause::kUnchanged);
    return pass.warningCount != 0 ? PassOutcome::kFailed : PassOutcome::kUnchanged;
  }
  // An interrupt waits until the new object has its name and its result line is out. From the
  // start of that window the temporary file may come to hold the only new object, so no
  // interrupt deletes it any more. The object's name is checked inside the window, just before
  // it is renamed or deleted.
  InterruptsHeld held(host);
  host.ForgetTemporaryFile();
  if (!StillTheObjectRead(pass)) {
    PrintFileFailure(host, pass.fileName, pass.temp, {FileStatus::kChanged, Status()});
    ++pass.warningCount;
    Keep(pass, KeptBecause::kWarnings);
    return PassOutcome::kFailed;
  }
  // A backup that this run made, or a file of that name that is no older backup of this kind of
  // file (another file's backup, or an editor's), may hold the only copy of something.
  std::string backupName;
  if (!pass.options.noBackup) {
    backupName = MakeBackupName(host, pass.fileName);
    if (!MayReplaceBackup(pass, *run, backupName)) {
      PrintNotOlderBackup(host, backupName, pass.fileName);
      ++pass.warningCount;
      Keep(pass, KeptBecause::kWarnings);
      return PassOutcome::kFailed;
    }
  }
  const Replaced replaced =
      ReplaceOriginal(host, Replacement{pass.fileName, pass.directory, &pass.temp, &pass.objectFile,
                                        backupName, pass.options.noBackup, pass.options.verbose});
  if (replaced.backedUp) run->backupsMade.push_back(pass.temp.fullDirectory + backupName);
  host.FlushOutput();
  return replaced.newObjectInPlace ? PassOutcome::kModified : PassOutcome::kFailed;
}

}  // namespace

PassOutcome ProcessObject(Host& host, const Options& options, const std::string& directory,
                          const std::string& fileName, RunRecord* run) {
  Pass pass(host, options, directory, fileName);
  const bool succeeded = RunPipeline(pass);
  // A mapped object must be let go of before it is renamed or deleted.
  pass.bytes.Release();
  pass.image.bytes = {};

  // A listing ends as listed unless it failed, or a library member's did.
  PassOutcome outcome =
      succeeded && pass.warningCount == 0 ? PassOutcome::kListed : PassOutcome::kFailed;
  if (Rewriting(pass) && succeeded) {
    outcome = Finish(pass, run);
  } else if (pass.temp.exists) {
    // A pass that failed leaves nothing behind: its temporary file holds nothing of use.
    InterruptsHeld held(host);
    DeleteTemporaryFile(host, &pass.temp);
  }
  // Only now does the object let go: until the new object had its name, no other rewrite could
  // open the object (on POSIX the lock goes with the file to its backup name).
  host.Close(pass.objectFile);
  pass.objectFile = kNoFile;
  host.CloseDirectory(pass.directory);
  pass.directory = kNoDirectory;
  return outcome;
}

int RunTolvar(Host& host) {
  std::vector<std::string> arguments = host.Arguments();
  if (!arguments.empty()) arguments.erase(arguments.begin());
  const ExpandedArguments expanded = ExpandResponseFiles(host, std::move(arguments));
  // A bad command line ends with 1, as it always did, or with 2 when --exit-code asks.
  if (expanded.failure.kind != ResponseFileFailure::Kind::kNone) {
    PrintResponseFileFailure(host, expanded.failure);
    return AsksForExitCode(expanded.arguments) ? ExitStatus::kBadCommandLine : 1;
  }
  const CommandLine line = ParseCommandLine(expanded.arguments, host.SlashStartsPath());
  const Options& options = line.options;
  switch (line.action) {
    case Action::kVersion:
      PrintVersion(host);
      return 0;
    case Action::kHelp:
      PrintHelp(host);
      return 0;
    case Action::kUsage:
      PrintUsage(host);
      return options.exitCode ? ExitStatus::kBadCommandLine : 1;
    case Action::kRun:
      break;
  }

  RunRecord run;
  bool matchedAny = false;  // a search found an entry, a file or a directory
  bool specMissed = false;  // a search found nothing, or only directories
  bool passFailed = false;
  for (const std::string& fileSpec : options.fileSpecs) {
    const Result<std::unique_ptr<DirectorySearch>> search = host.StartSearch(fileSpec);
    if (!search.ok()) {
      PrintNothingFound(host, fileSpec, search.status());
      specMissed = true;
      continue;
    }
    matchedAny = true;
    bool matchedFile = false;
    const std::string directory = host.DirectoryPart(fileSpec);
    DirectoryEntry entry;
    while ((*search)->Next(&entry)) {
      if (entry.isDirectory) continue;
      matchedFile = true;
      if (ProcessObject(host, options, directory, entry.name, &run) == PassOutcome::kFailed) {
        passFailed = true;
      }
    }
    if (!matchedFile) specMissed = true;
  }
  if (!options.exitCode) return matchedAny ? 1 : 0;
  if (specMissed) return ExitStatus::kBadCommandLine;
  return passFailed ? ExitStatus::kPassFailed : ExitStatus::kAllHandled;
}

}  // namespace tolvar
