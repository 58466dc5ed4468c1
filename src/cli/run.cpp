// The run loop and the per-object pipeline.
#include "cli/run.h"

#include "platform/message.h"
#include "coff/image.h"
#include "coff/listing.h"
#include "coff/loader.h"
#include "coff/symbols.h"
#include "rewrite/plan.h"
#include "rewrite/replace.h"
#include "rewrite/verify.h"
#include "rewrite/writer.h"

namespace tolvar {
namespace {

// Everything one pass creates; a fresh one for every match.
struct Pass {
  coff::ObjectImage image;
  rewrite::RemovalPlan plan;
  rewrite::TemporaryObject temp;
};

// The pipeline's steps in order. Returns true when the last step was reached.
bool RunPipeline(Host& host, const Options& options, Pass* pass) {
  coff::ObjectImage& image = pass->image;
  if (!coff::LoadHeaders(host, options, &image)) return false;
  coff::PrintFileHeaderLine(host, options, image);
  if (options.rewrite && !rewrite::CreateTemporaryFile(host, image, &pass->temp)) return false;
  if (!coff::LoadTables(host, &image)) return false;
  coff::PrintSectionTable(host, options, image);
  if (options.rewrite) {
    if (!rewrite::PlanRemoval(host, options, image, &pass->plan)) return false;
    rewrite::WriteHeadersAndSections(host, options, image, pass->plan, &pass->temp);
  }
  if (options.showRelocs) coff::ListRelocations(host, image);
  if (options.showLines) coff::ListLineNumbers(host, image);
  if (image.symbolCount != 0) {
    coff::ProcessSymbols(host, options, options.rewrite ? &pass->plan.renumbering : nullptr,
                         &image);
    if (options.rewrite) rewrite::WriteSymbolRecords(host, options, image, &pass->temp);
    if (options.verbose) coff::ListStringTable(host, image);
    if (options.rewrite) rewrite::WriteStringTable(host, options, image, &pass->temp);
  }
  if (options.rewrite) {
    rewrite::CorrectHeader(host, image, pass->plan, &pass->temp);
    rewrite::VerifyTemporaryObject(host, image, pass->plan, &pass->temp);
    // Without a backup the original goes before the new object takes its name: the new
    // object's bytes must be on disk by then.
    if (options.noBackup && pass->temp.warningCount == 0 && !host.Flush(pass->temp.tempFile)) {
      ++pass->temp.warningCount;
    }
  }
  return true;
}

}  // namespace

void ProcessObject(Host& host, const Options& options, const std::string& directory,
                   const std::string& fileName) {
  Pass pass;
  pass.image.fileName = fileName;
  pass.image.path = directory + fileName;
  const bool succeeded = RunPipeline(host, options, &pass);

  host.Close(pass.temp.tempFile);
  pass.temp.tempFile = kNoFile;
  host.Close(pass.image.objectFile);
  pass.image.objectFile = kNoFile;
  if (options.rewrite && succeeded) rewrite::ReplaceOriginal(host, options, pass.image, pass.temp);
}

int RunTolvar(Host& host) {
  std::vector<std::string> arguments = host.Arguments();
  if (!arguments.empty()) arguments.erase(arguments.begin());
  const std::optional<Options> options = ParseCommandLine(arguments);
  if (!options) {
    PrintUsage(host);
    return 1;
  }

  const std::string& fileSpec = *options->fileSpec;
  std::unique_ptr<DirectorySearch> search = host.StartSearch(fileSpec);
  if (!search) {
    PrintMessage(host, "nothing found for arg '%s' [%X]\n", fileSpec.c_str(), host.LastError());
    return 0;
  }
  const std::string directory = host.DirectoryPart(fileSpec);
  DirectoryEntry entry;
  while (search->Next(&entry)) {
    if (entry.isDirectory) continue;
    ProcessObject(host, *options, directory, entry.name);
  }
  return 1;
}

}  // namespace tolvar
