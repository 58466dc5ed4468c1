// The run loop and the frame of one pass: the file opened and its bytes made available, the
// object's or the library's pass (object_steps, library_pass), then the end of the pass, which
// keeps the file or replaces it. Every message of a pass is printed at its point in the pass, its
// text in src/cli/messages; the layers below return what they found.
#include "cli/run.h"

#include <algorithm>
#include <optional>
#include <utility>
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
  // An object rewritten in place is locked against other rewrites; an input of -o is only read.
  const OpenMode mode =
      Rewriting(pass) && !WritesOutput(pass) ? OpenMode::kReadWriteDenyWrite : OpenMode::kReadOnly;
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
  // The identities are taken before anything is renamed: under Wine a handle whose file was
  // renamed since it was opened has no volume.
  if (Rewriting(pass)) {
    const Result<FileIdentity> identity = host.IdentifyFile(pass.objectFile);
    if (identity.ok()) pass.identity = *identity;
    const Result<FileIdentity> directory = host.IdentifyDirectory(pass.directory);
    if (directory.ok()) pass.directoryIdentity = *directory;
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

// Whether the file of identity file in the directory of identity directory is a backup that this
// run made (a directory whose identity could not be had matches any).
bool MadeByThisRun(const RunRecord& run, const std::optional<FileIdentity>& directory,
                   const FileIdentity& file) {
  return std::any_of(run.backupsMade.begin(), run.backupsMade.end(), [&](const MadeBackup& made) {
    return made.file == file && (!made.directory || !directory || *made.directory == *directory);
  });
}

// What lies under the backup name, as the pass judged it before it held interrupts.
struct BackupJudgement {
  bool mayGo = false;  // nothing, or an older backup of the object: it may make room for it
  std::optional<FileIdentity> older;  // the older backup's identity, where there is one
};

// Whether the file of the backup name may go to make room for the object: when there is none,
// or when it is a regular file of the object's kind (an object whose headers the loader takes,
// or a library) that this run did not make. Nothing under the name is opened that could make
// the pass wait: a FIFO, a device or anything else that is no regular file is no older backup.
BackupJudgement JudgeBackup(Pass& pass, const RunRecord& run, const std::string& backupName) {
  std::vector<std::uint8_t> start;
  const FileStart read =
      ReadFileStart(pass.host, pass.directory, backupName,
                    coff::kFileHeaderSize + coff::kMaxOptionalHeaderSize, &start);
  BackupJudgement judged;
  switch (read.status) {
    case StartStatus::kMissing:
      judged.mayGo = true;
      return judged;
    case StartStatus::kUnreadable:
      return judged;
    case StartStatus::kRead:
      break;
  }
  judged.older = read.identity;
  if (MadeByThisRun(run, pass.directoryIdentity, read.identity)) return judged;
  if (pass.isLibrary) {
    judged.mayGo = archive::HasLibrarySignature(start);
  } else {
    coff::ObjectImage headers;
    judged.mayGo = coff::DecodeHeaders(start, &headers) == coff::LoadStatus::kOk;
  }
  return judged;
}

// Whether the backup name still holds what the judgement saw: nothing, or the same regular file.
bool StillAsJudged(Pass& pass, const std::string& backupName, const BackupJudgement& judged) {
  const Result<ExaminedName> now = pass.host.ExamineAt(pass.directory, backupName);
  if (!now.ok()) return false;
  if (!judged.older) return now->kind == NameKind::kMissing;
  return now->kind == NameKind::kRegularFile && now->identity == *judged.older;
}

// Ends a pass that leaves the object as it is, with interrupts held: the result line goes out
// before the temporary file is deleted.
void Keep(Pass& pass, KeptBecause why) {
  Host& host = pass.host;
  PrintKept(host, pass.fileName, why);
  host.FlushOutput();
  DeleteTemporaryFile(host, &pass.temp);
}

// The end of a pass with -o that ran to its last step: FILE stays as it was (after warnings, when
// FILE is the input itself, when the input's name no longer refers to the file read) or gets
// the new file.
PassOutcome FinishOutput(Pass& pass) {
  Host& host = pass.host;
  const std::string& output = *pass.options.outputFile;
  InterruptsHeld held(host);
  if (pass.warningCount == 0 && !StillTheObjectRead(pass)) {
    PrintFileFailure(host, pass.fileName, pass.temp, {FileStatus::kChanged, Status()});
    ++pass.warningCount;
  }
  if (pass.warningCount == 0 && OutputIsInput(pass)) {
    pass.outputIsInput = true;
    ++pass.warningCount;
  }
  if (pass.warningCount != 0) {
    if (pass.outputIsInput) PrintOutputIsInput(host, output);
    Keep(pass, KeptBecause::kWarnings);
    return PassOutcome::kFailed;
  }
  const bool written =
      PutOutputInPlace(host, &pass.temp, pass.outputName, output, pass.options.verbose);
  host.FlushOutput();
  return written ? PassOutcome::kWritten : PassOutcome::kFailed;
}

// The end of a pass that ran to its last step in rewrite mode, with the temporary file and the
// object still open: the object stays (unchanged, after warnings, when its name no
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
  // A backup that this run made, or a file of that name that is no older backup of this kind of
  // file (another file's backup, or an editor's), may hold the only copy of something. What is
  // there is read before interrupts are held, since a read may take its time.
  std::string backupName;
  BackupJudgement judged;
  if (!pass.options.noBackup) {
    backupName = MakeBackupName(host, pass.fileName);
    judged = JudgeBackup(pass, *run, backupName);
  }
  // An interrupt waits until the new object has its name and its result line is out. The
  // object's name, and what lies under the backup name, are checked inside the window, just
  // before the names change.
  InterruptsHeld held(host);
  if (!StillTheObjectRead(pass)) {
    PrintFileFailure(host, pass.fileName, pass.temp, {FileStatus::kChanged, Status()});
    ++pass.warningCount;
    Keep(pass, KeptBecause::kWarnings);
    return PassOutcome::kFailed;
  }
  if (!pass.options.noBackup && (!judged.mayGo || !StillAsJudged(pass, backupName, judged))) {
    PrintNotOlderBackup(host, backupName, pass.fileName);
    ++pass.warningCount;
    Keep(pass, KeptBecause::kWarnings);
    return PassOutcome::kFailed;
  }
  const Replaced replaced =
      ReplaceOriginal(host, Replacement{pass.fileName, pass.directory, &pass.temp, &pass.objectFile,
                                        backupName, pass.options.noBackup, pass.options.verbose});
  // The original is known by its identity under the backup name, whatever path led there.
  if (replaced.backedUp) run->backupsMade.push_back({pass.directoryIdentity, *pass.identity});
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
    outcome = WritesOutput(pass) ? FinishOutput(pass) : Finish(pass, run);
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
  host.CloseDirectory(pass.outputDirectory);
  pass.outputDirectory = kNoDirectory;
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
  // With -o every match is found before any is opened: there must be one at most.
  std::vector<std::pair<std::string, std::string>> matches;  // directory part and bare name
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
      if (options.outputFile) {
        matches.emplace_back(directory, entry.name);
      } else if (ProcessObject(host, options, directory, entry.name, &run) ==
                 PassOutcome::kFailed) {
        passFailed = true;
      }
    }
    if (!matchedFile) specMissed = true;
  }
  if (matches.size() > 1) {
    std::string specs;
    for (const std::string& fileSpec : options.fileSpecs) {
      specs += (specs.empty() ? "" : " ") + fileSpec;
    }
    PrintOutputNeedsOneObject(host, specs, static_cast<std::uint32_t>(matches.size()));
    return options.exitCode ? ExitStatus::kBadCommandLine : 1;
  }
  if (matches.size() == 1 && ProcessObject(host, options, matches[0].first, matches[0].second,
                                           &run) == PassOutcome::kFailed) {
    passFailed = true;
  }
  if (!options.exitCode) return matchedAny ? 1 : 0;
  if (specMissed) return ExitStatus::kBadCommandLine;
  return passFailed ? ExitStatus::kPassFailed : ExitStatus::kAllHandled;
}

}  // namespace tolvar
