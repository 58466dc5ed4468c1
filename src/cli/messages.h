// Every status and refusal that the layers below and the file steps return, turned into its
// message, with the progress and result lines of a pass and the lines of a response file that
// cannot be read: the one place where the texts of a run stand (but for the listings, the usage
// text and the replace step's own lines). Each prints whatever verbose says, but for the
// progress lines.
#ifndef TOLVAR_CLI_MESSAGES_H_
#define TOLVAR_CLI_MESSAGES_H_

#include <cstdint>
#include <string>

#include "archive/reader.h"
#include "archive/writer.h"
#include "cli/pass_io.h"
#include "cli/response_files.h"
#include "coff/image.h"
#include "coff/loader.h"
#include "platform/host.h"
#include "platform/message.h"
#include "rewrite/plan.h"

namespace tolvar {

// A failed decode: "%s is not a valid object module\n" and the others, naming image.fileName.
void PrintLoadFailure(Host& host, const coff::ObjectImage& image, coff::LoadStatus status);

// Bytes that could not be had: "memory error\n" when memory failed, else as an object that is
// no valid object module.
void PrintBytesFailure(Host& host, const coff::ObjectImage& image, BytesResult result);

// A library that could not be read, naming fileName and the offset at fault.
void PrintLibraryFailure(Host& host, const std::string& fileName,
                         const archive::ArchiveError& error);

// A temporary file that could not be created, for the object fileName, with the host's code.
void PrintTemporaryFailure(Host& host, const std::string& fileName, const TemporaryFile& temp,
                           TemporaryResult result);

// What a plan refused, for the object fileName (as the result line names it; a library member
// as "library(member)"): each line but "section table read error" begins with it.
void PrintRefusal(Host& host, const std::string& fileName, rewrite::Refusal refusal);
void PrintContentProblem(Host& host, const std::string& fileName,
                         const rewrite::ContentProblem& problem);
void PrintSymbolsTooLarge(Host& host, const std::string& fileName);

// A file step that failed: "cannot open file %s [%X]\n" (and "access denied\n") naming
// fileName, the temporary file's lines naming temp.name, "%s changed while being processed\n";
// the codes are those of result.host.
void PrintFileFailure(Host& host, const std::string& fileName, const TemporaryFile& temp,
                      FileResult result);

// Memory that a step could not have: "memory error\n".
void PrintNoMemory(Host& host);

// A new library that could not be laid out, its line beginning with the library's fileName.
void PrintLibraryBuildFailure(Host& host, const std::string& fileName, archive::WriteStatus status);

// The file of the backup name that is no older backup of fileName, which stays.
void PrintNotOlderBackup(Host& host, const std::string& backupName, const std::string& fileName);

// -o: the output file (as typed) that is the input itself, by whatever name.
void PrintOutputIsInput(Host& host, const std::string& outputFile);

// -o: the file specifications (as typed) that match more than one file, and how many.
void PrintOutputNeedsOneObject(Host& host, const std::string& fileSpecs, std::uint32_t count);

// The result line of a pass that leaves the object as it is.
enum class KeptBecause { kWarnings, kUnchanged };
void PrintKept(Host& host, const std::string& fileName, KeptBecause why);

// The progress lines of a pass, printed only when reporter.verbose is on: the banner and the
// import-record line name a file, the string table's line gives its size.
enum class ProgressLine {
  kFileBanner,
  kImportRecord,
  kSectionDeleted,
  kFileHeader,
  kOptionalHeader,
  kSectionTable,
  kSectionContent,
  kSectionContentWritten,
  kSymbols,
  kStringTable,
};
void PrintProgressLine(const Reporter& reporter, ProgressLine line, const std::string& name = {},
                       std::uint32_t size = 0);

// A name or pattern of the command line that matched nothing, with the host's code.
void PrintNothingFound(Host& host, const std::string& fileSpec, Status failure);

// A response file that could not be read, or that stands too deep.
void PrintResponseFileFailure(Host& host, const ResponseFileFailure& failure);

}  // namespace tolvar

#endif  // TOLVAR_CLI_MESSAGES_H_
