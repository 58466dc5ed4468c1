// The messages of the statuses and refusals of the layers below.
#include "cli/messages.h"

#include "platform/message.h"

namespace tolvar {

// Turns a decode status into at most one line. Success prints nothing, and a case that has a line
// prints it and returns. The switch has no default, so a compiler that warns about unhandled
// enumerators points out a new status here. The caller decides what the failure means for the
// pass.
void PrintLoadFailure(Host& host, const coff::ObjectImage& image, coff::LoadStatus status) {
  using coff::LoadStatus;
  // Borrowed from image.fileName, so the image must keep that string unchanged until the message
  // is out.
  const char* name = image.fileName.c_str();
  switch (status) {
    case LoadStatus::kOk:
      return;
    case LoadStatus::kNotValidObject:
      PrintMessage(host, "%s is not a valid object module\n", name);
      return;
    // An anonymous header that is no object has the Machine 0 where a regular header has it.
    case LoadStatus::kNotI386:
    // A library member that is an import record doesn't get here from DecodeHeadersStep, which
    // prints its progress line and returns first. An import record standing as a file of its own
    // does.
    case LoadStatus::kImportRecord:
    case LoadStatus::kOtherAnonymous:
      PrintMessage(host, "%s is not a 386 COFF object module\n", name);
      return;
    case LoadStatus::kOptionalHeaderTooLarge:
      PrintMessage(host, "Size of optional Header too large [%u]\n",
                   unsigned{image.fileHeader.SizeOfOptionalHeader});
      return;
    // This line and those of the three tables below carry no file name.
    case LoadStatus::kOptionalHeaderUnreadable:
      PrintMessage(host, "Error reading optional Header\n");
      return;
    case LoadStatus::kSectionTableUnreadable:
      PrintMessage(host, "Couldn't read section table\n");
      return;
    case LoadStatus::kSymbolTableUnreadable:
      PrintMessage(host, "cannot read symbol table\n");
      return;
    case LoadStatus::kStringTableUnreadable:
      PrintMessage(host, "cannot read string table\n");
      return;
  }
}

// Only image.fileName is read here, so the image needs its name before its bytes are fetched, but
// no decoded header.
void PrintBytesFailure(Host& host, const coff::ObjectImage& image, BytesResult result) {
  switch (result.status) {
    case BytesStatus::kOk:
      return;
    case BytesStatus::kNoMemory:
      PrintNoMemory(host);
      return;
    case BytesStatus::kUnreadable:
      // Goes through PrintLoadFailure so that an unreadable file and a malformed one give the very
      // same line.
      PrintLoadFailure(host, image, coff::LoadStatus::kNotValidObject);
      return;
  }
}

void PrintLibraryFailure(Host& host, const std::string& fileName,
                         const archive::ArchiveError& error) {
  const char* name = fileName.c_str();
  // %X takes an unsigned int, so the offset is brought to 32 bits first. It prints as upper-case
  // hex without a prefix: offset 104 appears as 68.
  const auto offset = static_cast<std::uint32_t>(error.offset);
  switch (error.status) {
    case archive::ArchiveStatus::kOk:
    // Prints nothing, just as success does, so a caller can't count on a line for this status.
    case archive::ArchiveStatus::kNotArchive:
      return;
    case archive::ArchiveStatus::kBadMemberHeader:
      PrintMessage(host, "%s: bad archive member header at offset %X\n", name, offset);
      return;
    case archive::ArchiveStatus::kMemberPastEnd:
      PrintMessage(host, "%s: archive member at offset %X reaches past the end of the file\n", name,
                   offset);
      return;
    case archive::ArchiveStatus::kBadLinkerMember:
      PrintMessage(host, "%s: bad archive linker member at offset %X\n", name, offset);
      return;
    // The offset printed is the one the linker member names, not the place of the linker member
    // itself.
    case archive::ArchiveStatus::kBadLinkerOffset:
      PrintMessage(host, "%s: archive linker member names offset %X, where no member starts\n",
                   name, offset);
      return;
    case archive::ArchiveStatus::kBadLongName:
      PrintMessage(host, "%s: archive member name at offset %X reaches past the long-name member\n",
                   name, offset);
      return;
  }
}

// StartTemporaryFile calls this before it tests the result, so kOk must stay silent. With -o,
// fileName is the output file as typed, otherwise the object.
void PrintTemporaryFailure(Host& host, const std::string& fileName, const TemporaryFile& temp,
                           TemporaryResult result) {
  const std::uint32_t code = result.host.code();
  switch (result.status) {
    case TemporaryStatus::kOk:
      return;
    case TemporaryStatus::kNoFullPath:
      PrintMessage(host, "GetFullPathName(%s) failed [%X]\n", fileName.c_str(), code);
      return;
    case TemporaryStatus::kNotCreated:
      PrintMessage(host, "Couldn't create temporary file %s [%X]\n", temp.name.c_str(), code);
      return;
  }
}

// Prints only. PlanAndReport counts the warning beside the call, and that count is what keeps
// RewriteObject from writing.
void PrintRefusal(Host& host, const std::string& fileName, rewrite::Refusal refusal) {
  const char* name = fileName.c_str();
  switch (refusal) {
    case rewrite::Refusal::kNone:
      return;
    case rewrite::Refusal::kAreasOverlap:
      PrintMessage(host, "%s: section areas overlap\n", name);
      return;
    case rewrite::Refusal::kTooLarge:
      PrintMessage(host, "%s: object too large to rewrite\n", name);
      return;
    case rewrite::Refusal::kNoSectionLeft:
      PrintMessage(host, "%s: no section would remain\n", name);
      return;
  }
}

// Called once for each problem in the plan, with one warning counted by the caller each time:
// three problems give three lines and three warnings.
void PrintContentProblem(Host& host, const std::string& fileName,
                         const rewrite::ContentProblem& problem) {
  using Kind = rewrite::ContentProblem::Kind;
  const char* name = fileName.c_str();
  switch (problem.kind) {
    // Neither problem.section nor problem.other is used for this kind.
    case Kind::kAreaUnreadable:
      PrintMessage(host, "section table read error\n");
      return;
    // Here other is a symbol index: section 3 and other 17 print "relocation in section 3 refers
    // to symbol 17 of a removed section".
    case Kind::kRelocationToRemoved:
      PrintMessage(host, "%s: relocation in section %u refers to symbol %u of a removed section\n",
                   name, problem.section, problem.other);
      return;
    // Here other is a section number, not a symbol index as in the case above.
    case Kind::kAssociativeToRemoved:
      PrintMessage(host, "%s: associative section %u refers to removed section %u\n", name,
                   problem.section, problem.other);
      return;
  }
}

void PrintSymbolsTooLarge(Host& host, const std::string& fileName) {
  // Shares the refusal's text, so both ways of being too large read alike. ListAndReport counts
  // the warning.
  PrintRefusal(host, fileName, rewrite::Refusal::kTooLarge);
}

// CountFileFailure returns early on success and adds the warning after this call, so nothing is
// counted here.
void PrintFileFailure(Host& host, const std::string& fileName, const TemporaryFile& temp,
                      FileResult result) {
  const char* name = temp.name.c_str();
  const std::uint32_t code = result.host.code();
  switch (result.status) {
    case FileStatus::kOk:
      return;
    case FileStatus::kNotOpened:
      PrintMessage(host, "cannot open file %s [%X]\n", fileName.c_str(), code);
      if (code == ErrorCode::kAccessDenied) PrintMessage(host, "access denied\n");
      return;
    // Comes from PrepareTemporaryFile, before any byte is written. The result of CopyOwner is
    // ignored there and never leads to this line.
    case FileStatus::kPermissionsNotSet:
      PrintMessage(host, "Couldn't set permissions of temporary file %s [%X]\n", name, code);
      return;
    case FileStatus::kNotWritten:
      PrintMessage(host, "Couldn't write temporary file %s [%X]\n", name, code);
      return;
    // The checks return this with a default Status, as no host call failed, so no code is printed.
    case FileStatus::kNotVerified:
      PrintMessage(host, "verification of temporary file failed\n");
      return;
    // Arises only with -n and without -o, after the new file has been written and checked.
    case FileStatus::kNotFlushed:
      PrintMessage(host, "Couldn't flush temporary file %s [%X]\n", name, code);
      return;
    case FileStatus::kChanged:
      PrintMessage(host, "%s changed while being processed\n", fileName.c_str());
      return;
  }
}

// The text fits the in-place message buffer, so reporting a lack of memory needs no further buffer
// for the message.
void PrintNoMemory(Host& host) { PrintMessage(host, "memory error\n"); }

void PrintLibraryBuildFailure(Host& host, const std::string& fileName,
                              archive::WriteStatus status) {
  switch (status) {
    case archive::WriteStatus::kOk:
      return;
    case archive::WriteStatus::kTooLarge:
      PrintMessage(host, "%s: library too large to rewrite\n", fileName.c_str());
      return;
  }
}

// Both names are plain strings, so swapped arguments would still compile: the backup comes first.
void PrintNotOlderBackup(Host& host, const std::string& backupName, const std::string& fileName) {
  PrintMessage(host, "%s is not an older backup of %s\n", backupName.c_str(), fileName.c_str());
}

void PrintOutputIsInput(Host& host, const std::string& outputFile) {
  PrintMessage(host, "%s is the input file\n", outputFile.c_str());
}

void PrintOutputNeedsOneObject(Host& host, const std::string& fileSpecs, std::uint32_t count) {
  PrintMessage(host, "-o needs exactly one object; '%s' matches %u\n", fileSpecs.c_str(), count);
}

// fileName appears only in the unchanged line; the warnings line names no file.
void PrintKept(Host& host, const std::string& fileName, KeptBecause why) {
  switch (why) {
    case KeptBecause::kWarnings:
      PrintMessage(host, "Tolvar: binary not modified due to warnings!\n");
      return;
    case KeptBecause::kUnchanged:
      PrintMessage(host, "Tolvar: %s unchanged\n", fileName.c_str());
      return;
  }
}

// Doesn't test verbose itself but leaves that to PrintProgress. The name is read only for the
// banner and the import record, the size only for the string table; other lines ignore both.
void PrintProgressLine(const Reporter& reporter, ProgressLine line, const std::string& name,
                       std::uint32_t size) {
  switch (line) {
    case ProgressLine::kFileBanner:
      PrintProgress(reporter, "\nFile %s\n\n", name.c_str());
      return;
    case ProgressLine::kImportRecord:
      PrintProgress(reporter, "%s is an import record\n", name.c_str());
      return;
    // PlanAndReport asks for this once per removed section, so two removed sections print it
    // twice.
    case ProgressLine::kSectionDeleted:
      PrintProgress(reporter, ".debug$S section deleted\n");
      return;
    case ProgressLine::kFileHeader:
      PrintProgress(reporter, "writing file header to temporary file...\n");
      return;
    case ProgressLine::kOptionalHeader:
      PrintProgress(reporter, "writing PE optional header to temporary file...\n");
      return;
    case ProgressLine::kSectionTable:
      PrintProgress(reporter, "writing section table to temporary file...\n");
      return;
    // Printed while the plan is reported. The bytes go out later, in RewriteObject, and only if no
    // warning was counted. Content problems appear between this line and the next one.
    case ProgressLine::kSectionContent:
      PrintProgress(reporter, "writing section content to temporary file...\n");
      return;
    case ProgressLine::kSectionContentWritten:
      PrintProgress(reporter, "section content written to temporary file\n");
      return;
    case ProgressLine::kSymbols:
      PrintProgress(reporter, "writing symbols to temporary file...\n");
      return;
    // The size is that of the input's string table, in hex: 4096 bytes print as [1000].
    case ProgressLine::kStringTable:
      PrintProgress(reporter, "writing string table [%X] to temporary file...\n", size);
      return;
  }
}

void PrintNothingFound(Host& host, const std::string& fileSpec, Status failure) {
  PrintMessage(host, "nothing found for arg '%s' [%X]\n", fileSpec.c_str(), failure.code());
}

void PrintResponseFileFailure(Host& host, const ResponseFileFailure& failure) {
  switch (failure.kind) {
    case ResponseFileFailure::Kind::kNone:
      return;
    case ResponseFileFailure::Kind::kUnreadable:
      PrintMessage(host, "cannot read response file %s [%X]\n", failure.name.c_str(),
                   failure.status.code());
      return;
    // failure.status is not read here, since the nesting depth is at fault and not a host call.
    case ResponseFileFailure::Kind::kTooDeep:
      PrintMessage(host, "response files nested too deeply at %s\n", failure.name.c_str());
      return;
  }
}

}  // namespace tolvar
