// The run: options, the directory search, one pass per matching object, the exit status.
#ifndef TOLVAR_CLI_RUN_H_
#define TOLVAR_CLI_RUN_H_

#include <optional>
#include <string>
#include <vector>

#include "cli/options.h"
#include "platform/host.h"

namespace tolvar {

// The whole program on a host: reads the response files the arguments name and parses the
// arguments (usage text and status 1 when they are wrong, the help text and status 0 for
// --help, the version and status 0 for --version), then for each file_spec in turn searches
// for it ("nothing found ..." when nothing matches) and runs ProcessObject on every match that
// is not a directory. With -o the matches of every file_spec are counted first: more than one
// ends the run as a bad command line does, with its own line and no usage text. Returns 0 when
// no file_spec matched anything, else 1; with --exit-code, see ExitStatus.
int RunTolvar(Host& host);

// The statuses of a run with --exit-code.
namespace ExitStatus {
inline constexpr int kAllHandled = 0;  // every match listed, modified, unchanged or written
inline constexpr int kPassFailed = 1;  // a pass failed, was refused or left its object as it was
// A bad command line, a response file that could not be read, or a file_spec that matched
// nothing (or only directories); it outweighs a failed pass.
inline constexpr int kBadCommandLine = 2;
}  // namespace ExitStatus

// How a pass ended.
enum class PassOutcome {
  kListed,     // listed as asked (no -d)
  kModified,   // the new object has the object's name
  kWritten,    // -o: FILE is the new file
  kUnchanged,  // -d found nothing to remove, so the object stays as it is
  kFailed,     // the pass failed, was refused, or left its object as it was for another reason
};

// A backup that a pass made: the original, known by its identity and that of the directory it
// lies in (where that could be had), whatever path led there.
struct MadeBackup {
  std::optional<FileIdentity> directory;
  FileIdentity file;
};

// What a run remembers from one pass to the next: the backups its passes made. No later pass of
// the run takes one of them for an older backup.
struct RunRecord {
  std::vector<MadeBackup> backupsMade;
};

// One pass over one match: decode, list, plan, build, write, verify, replace, then the end of
// the pass, which lets go of every file and buffer. fileName is the bare name that messages
// show; directory is the file_spec's directory part that the file is addressed through.
PassOutcome ProcessObject(Host& host, const Options& options, const std::string& directory,
                          const std::string& fileName, RunRecord* run);

}  // namespace tolvar

#endif  // TOLVAR_CLI_RUN_H_
