// The steps of an object's pass, which a library member's pass shares, and the object's own pass
// from its headers to its new object checked. Every message is printed at its point in the pass,
// its text in src/cli/messages (or the listings called here).
#include "cli/object_steps.h"

#include "cli/messages.h"
#include "coff/listing.h"
#include "coff/symbols.h"
#include "platform/message.h"
#include "rewrite/builder.h"
#include "rewrite/plan.h"
#include "rewrite/verify.h"

namespace tolvar {

bool StartTemporaryFile(Pass& pass) {
  Host& host = pass.host;
  if (!WritesOutput(pass)) {
    const TemporaryResult created =
        CreateTemporaryFile(host, pass.path, pass.directory, &pass.temp);
    PrintTemporaryFailure(host, pass.fileName, pass.temp, created);
    return created.Ok();
  }
  const std::string& output = *pass.options.outputFile;
  pass.outputName = output.substr(host.DirectoryPart(output).size());
  const TemporaryResult created =
      CreateTemporaryFileFor(host, output, &pass.outputDirectory, &pass.temp);
  PrintTemporaryFailure(host, output, pass.temp, created);
  if (!created.Ok()) return false;
  // FILE naming the input, by any name, would have the input replaced: a refusal, said at the
  // end of the pass, which writes nothing.
  if (OutputIsInput(pass)) {
    pass.outputIsInput = true;
    ++pass.warningCount;
  }
  return true;
}

bool OutputIsInput(Pass& pass) {
  if (!pass.identity) return false;
  const Result<FileIdentity> output =
      pass.host.IdentifyAt(pass.outputDirectory, pass.outputName, true);
  return output.ok() && output->volume == pass.identity->volume &&
         output->index == pass.identity->index;
}

coff::LoadStatus DecodeHeadersStep(ObjectPass& pass, std::span<const std::uint8_t> bytes) {
  const coff::LoadStatus status = coff::DecodeHeaders(bytes, &pass.image);
  // An import library holds one import record for every name it imports.
  if (status == coff::LoadStatus::kImportRecord && pass.libraryMember) {
    PrintProgressLine(pass.reporter, ProgressLine::kImportRecord, pass.fileName);
    return status;
  }
  if (status != coff::LoadStatus::kOk) {
    PrintLoadFailure(pass.host, pass.image, status);
    return status;
  }
  coff::PrintFileHeaderLine(pass.reporter, pass.image);
  return status;
}

coff::LoadStatus DecodeTablesStep(ObjectPass& pass) {
  const coff::LoadStatus status = coff::DecodeTables(&pass.image);
  if (status != coff::LoadStatus::kOk) {
    PrintLoadFailure(pass.host, pass.image, status);
    return status;
  }
  coff::PrintSectionTable(pass.reporter, pass.image);
  return status;
}

coff::LoadStatus DecodeObject(ObjectPass& pass, std::span<const std::uint8_t> bytes) {
  const coff::LoadStatus status = DecodeHeadersStep(pass, bytes);
  return status != coff::LoadStatus::kOk ? status : DecodeTablesStep(pass);
}

// The progress lines of the headers and the section contents come where the new object's front
// part is decided.
bool PlanAndReport(ObjectPass& pass, std::vector<std::uint8_t>* workspace) {
  Host& host = pass.host;
  const rewrite::RemovalPlan& plan = pass.plan;
  rewrite::PlanRemoval(pass.image, &pass.plan);
  if (workspace != nullptr && plan.workspaceSize != 0 &&
      !host.Allocate(plan.workspaceSize, workspace).ok()) {
    PrintNoMemory(host);
    return false;
  }
  for (unsigned i = 0; i < plan.removedCount; ++i) {
    PrintProgressLine(pass.reporter, ProgressLine::kSectionDeleted);
  }
  if (plan.Refused()) {
    PrintRefusal(host, pass.fileName, plan.refusal);
    ++pass.warningCount;
    return true;
  }
  PrintProgressLine(pass.reporter, ProgressLine::kFileHeader);
  if (!pass.image.optionalHeader.empty()) {
    PrintProgressLine(pass.reporter, ProgressLine::kOptionalHeader);
  }
  PrintProgressLine(pass.reporter, ProgressLine::kSectionTable);
  PrintProgressLine(pass.reporter, ProgressLine::kSectionContent);
  for (const rewrite::ContentProblem& problem : plan.contentProblems) {
    PrintContentProblem(host, pass.fileName, problem);
    ++pass.warningCount;
  }
  PrintProgressLine(pass.reporter, ProgressLine::kSectionContentWritten);
  return true;
}

// The progress lines of the symbol records and the string table come between their listings.
void ListAndReport(ObjectPass& pass) {
  Host& host = pass.host;
  const coff::ObjectImage& image = pass.image;
  if (pass.options.showRelocs) coff::ListRelocations(host, image);
  if (pass.options.showLines) coff::ListLineNumbers(host, image);
  if (image.symbolCount == 0) return;
  if (pass.reporter.verbose) {
    coff::ListSymbols(host, image, coff::SymbolListing{Rewriting(pass)});
  }
  if (Rewriting(pass)) {
    PrintProgressLine(pass.reporter, ProgressLine::kSymbols);
    if (pass.plan.symbolsTooLarge) {
      PrintSymbolsTooLarge(host, pass.fileName);
      ++pass.warningCount;
    }
  }
  if (pass.reporter.verbose) coff::ListStringTable(host, image);
  if (Rewriting(pass) && image.hasStringTable) {
    PrintProgressLine(pass.reporter, ProgressLine::kStringTable, {}, image.stringTableSize);
  }
}

FileResult PrepareTemporaryFile(Pass& pass) {
  Host& host = pass.host;
  host.FlushOutput();
  // The new file is to be used as the old one was, and to belong to whom it belonged where the
  // host may set that (a refusal is no warning: the new file is then the process's). The
  // permissions, which never carry a set-id bit, come after the owner, whose change may clear
  // permission bits.
  host.CopyOwner(pass.objectFile, pass.temp.file);
  const Status permissions = host.CopyPermissions(pass.objectFile, pass.temp.file);
  if (!permissions.ok()) return {FileStatus::kPermissionsNotSet, permissions};
  return {};
}

FileResult SecureTemporaryFile(Pass& pass) {
  if (!pass.options.noBackup || WritesOutput(pass)) return {};
  const Status flushed = pass.host.Flush(pass.temp.file);
  if (!flushed.ok()) return {FileStatus::kNotFlushed, flushed};
  return {};
}

void CountFileFailure(Pass& pass, const FileResult& result) {
  if (result.Ok()) return;
  PrintFileFailure(pass.host, pass.fileName, pass.temp, result);
  ++pass.warningCount;
}

void WriteInputAsItIs(Pass& pass) {
  bytes::PieceList whole;
  whole.AddInput(0, pass.bytes.View().size());
  const InputBytes input{pass.bytes.View(), pass.objectFile, 0};
  FileResult result = PrepareTemporaryFile(pass);
  if (result.Ok()) {
    bytes::PieceWriter writer(pass.host, pass.temp.file, pass.workspace, &pass.bytes);
    Status written = writer.Write(input, whole.pieces, nullptr);
    if (written.ok()) written = writer.Flush();
    if (!written.ok()) result = {FileStatus::kNotWritten, written};
  }
  FileBytes read;
  if (result.Ok()) result = ReadBack(pass.host, pass.temp.file, &read);
  if (result.Ok()) {
    bytes::PieceChecker checker(pass.host, pass.temp.file, read, pass.workspace, &pass.bytes);
    if (!checker.Check(input, whole.pieces, nullptr) || !checker.Complete()) {
      result = {FileStatus::kNotVerified, Status()};
    }
  }
  CountFileFailure(pass, result);
}

namespace {

// Writes the new object's pieces into the temporary file, the input areas from the object.
FileResult WriteObject(Pass& pass, const InputBytes& input) {
  const rewrite::NewObject& object = pass.newObject;
  bytes::PieceWriter writer(pass.host, pass.temp.file, pass.workspace);
  Status written = writer.Write(input, object.pieces, &object);
  if (written.ok()) written = writer.Flush();
  if (!written.ok()) return {FileStatus::kNotWritten, written};
  return {};
}

// The new object as read back reads as planned and is its pieces byte for byte. The structure
// comes first, so that the comparison of the bytes lets the pages go behind it.
FileResult CheckObject(Pass& pass, const InputBytes& input, const FileBytes& written) {
  const rewrite::NewObject& object = pass.newObject;
  bytes::PieceChecker checker(pass.host, pass.temp.file, written, pass.workspace);
  if (!rewrite::ReadsAsPlanned(written.View(), pass.image, pass.plan, object) ||
      !checker.Check(input, object.pieces, &object) || !checker.Complete()) {
    return {FileStatus::kNotVerified, Status()};
  }
  return {};
}

// Builds the new object and writes and checks it. Nothing is written once there is a warning,
// nor for an object that loses no section, which is left as it is whatever its new layout would
// be; one that loses a section never comes out as it was (its header counts fewer).
void RewriteObject(Pass& pass) {
  if (pass.warningCount != 0) return;
  if (pass.plan.removedCount == 0) {
    if (WritesOutput(pass)) {
      WriteInputAsItIs(pass);
    } else {
      pass.unchanged = true;
    }
    return;
  }
  pass.newObject = rewrite::BuildNewObject(pass.image, pass.plan);
  const InputBytes input{pass.image.bytes, pass.objectFile, 0};
  FileResult result = PrepareTemporaryFile(pass);
  if (result.Ok()) result = WriteObject(pass, input);
  FileBytes written;
  if (result.Ok()) result = ReadBack(pass.host, pass.temp.file, &written);
  if (result.Ok()) result = CheckObject(pass, input, written);
  if (result.Ok()) result = SecureTemporaryFile(pass);
  CountFileFailure(pass, result);
}

}  // namespace

bool RunObjectPipeline(Pass& pass) {
  if (DecodeHeadersStep(pass, pass.bytes.View()) != coff::LoadStatus::kOk) return false;
  if (Rewriting(pass) && !StartTemporaryFile(pass)) return false;
  if (DecodeTablesStep(pass) != coff::LoadStatus::kOk) return false;
  if (Rewriting(pass) && !PlanAndReport(pass, &pass.workspace)) return false;
  ListAndReport(pass);
  if (Rewriting(pass)) RewriteObject(pass);
  return true;
}

}  // namespace tolvar
