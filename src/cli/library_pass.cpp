// The pass of a static library: the container read and checked first, then every object member
// through the steps of an object's pass under the name "library(member)", then the new library
// laid out from the members' new sizes, written once (each member's new object made again as it
// is written), read back and checked member by member (each made again once more).
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/reader.h"
#include "archive/verify.h"
#include "archive/writer.h"
#include "cli/library_pass.h"
#include "cli/messages.h"
#include "cli/object_steps.h"
#include "cli/pass.h"
#include "coff/anonymous.h"
#include "coff/loader.h"
#include "rewrite/builder.h"
#include "rewrite/verify.h"

namespace tolvar {
namespace {

// A member's new object, made again from its data where the new library is written and where
// it is checked: decoded, planned and built as in the member's pass, printing nothing. Between
// the steps a library pass holds only each member's new size and offset.
struct MemberObject {
  coff::ObjectImage image;
  rewrite::RemovalPlan plan;
  std::vector<std::uint8_t> workspace;
  rewrite::NewObject object;  // refers to the others: a MemberObject stays where it is made
};

// Rebuilds the new object of a member whose pass found it to be size bytes. Fails with the
// host's status when memory fails, and with 87 when it comes out otherwise (which the same bytes
// rule out).
Result<std::unique_ptr<MemberObject>> RebuildMember(Host& host, std::span<const std::uint8_t> data,
                                                    std::uint64_t size) {
  auto member = std::make_unique<MemberObject>();
  const Status otherwise = Status::Error(ErrorCode::kInvalidParameter);
  if (coff::DecodeHeaders(data, &member->image) != coff::LoadStatus::kOk ||
      coff::DecodeTables(&member->image) != coff::LoadStatus::kOk) {
    return otherwise;
  }
  rewrite::PlanRemoval(member->image, &member->plan);
  if (member->plan.workspaceSize != 0) {
    const Status allocated = host.Allocate(member->plan.workspaceSize, &member->workspace);
    if (!allocated.ok()) return allocated;
  }
  member->object = rewrite::BuildNewObject(member->image, member->plan, member->workspace);
  if (member->object.size != size) return otherwise;
  return member;
}

// The bytes gathered for one write of the new library before the pages behind them go.
constexpr std::uint64_t kWrittenBehind = std::uint64_t{256} << 10;

// Writes the new library: its own pieces, and in place of each replaced member's data that
// member's new object, its input areas shifted to where the member's data stands in the file.
FileResult WriteLibrary(Pass& pass, const archive::Library& library,
                        const archive::NewLibrary& newLibrary) {
  Host& host = pass.host;
  const InputBytes input{library.bytes, pass.objectFile, 0};
  const std::span<const bytes::Piece> pieces = newLibrary.pieces;
  PagesBehind read(pass.bytes);
  // One writer for the whole library, so that many small members go out in few writes; a
  // member's new object goes once it is written, so its made bytes are copied.
  PieceWriter writer(host, pass.temp.file);
  std::size_t start = 0;
  for (std::size_t next = 0; next <= pieces.size(); ++next) {
    if (next < pieces.size() && !pieces[next].IsLater(archive::kMemberData)) continue;
    const FileResult own =
        writer.Write(input, pieces.subspan(start, next - start), &newLibrary, false);
    if (!own.Ok()) return own;
    if (next == pieces.size()) break;
    const archive::Member& member = library.members[pieces[next].first];
    const Result<std::unique_ptr<MemberObject>> object =
        RebuildMember(host, library.Data(member), pieces[next].size);
    if (!object.ok()) return {FileStatus::kNotWritten, object.status()};
    const rewrite::NewObject& newObject = (*object)->object;
    const InputBytes memberInput{library.Data(member), pass.objectFile, member.DataOffset()};
    const FileResult made = writer.Write(memberInput, newObject.pieces, &newObject, true);
    if (!made.Ok()) return made;
    // The pages behind go once what was gathered from them is written.
    if (writer.Pending() >= kWrittenBehind) {
      const FileResult flushed = writer.Flush();
      if (!flushed.Ok()) return flushed;
      read.Reached(member.End());
    }
    start = next + 1;
  }
  return writer.Flush();
}

// Checks the new library as read back: its own pieces and structure, and every replaced
// member's data against that member's new object, made again, and its plan. Every byte is
// compared once: the areas copied file to file are compared file to file, everything else in
// memory.
FileResult CheckLibrary(Pass& pass, const archive::Library& library,
                        const archive::NewLibrary& newLibrary, const FileBytes& written) {
  Host& host = pass.host;
  const InputBytes input{library.bytes, pass.objectFile, 0};
  PagesBehind read(pass.bytes);
  PagesBehind checked(written);
  const auto checkMember = [&](std::size_t k, std::span<const std::uint8_t> data) {
    const archive::Member& member = library.members[k];
    const Result<std::unique_ptr<MemberObject>> rebuilt =
        RebuildMember(host, library.Data(member), newLibrary.sizes[k]);
    if (!rebuilt.ok()) return false;
    const MemberObject& object = **rebuilt;
    const InputBytes memberInput{library.Data(member), pass.objectFile, member.DataOffset()};
    const std::uint64_t writtenAt = newLibrary.headerOffsets[k] + archive::kMemberHeaderSize;
    return rewrite::VerifyWrittenObject(data, object.image, object.plan, object.object,
                                        [&memberInput](const bytes::Piece& piece) {
                                          return CopiedFileToFile(piece, memberInput);
                                        }) &&
           CompareCopiedAreas(host, pass.temp.file, writtenAt, memberInput, object.object.pieces,
                              object.object.workspace)
               .Ok();
  };
  archive::Library readBack;
  if (!archive::VerifyNewLibrary(
          library, newLibrary, written.View(), &readBack,
          [&input](const bytes::Piece& piece) { return CopiedFileToFile(piece, input); },
          checkMember,
          // The sweeps over both files let the pages behind them go.
          [&](std::uint64_t inputOffset, std::uint64_t writtenOffset) {
            if (inputOffset != 0) read.Reached(inputOffset);
            checked.Reached(writtenOffset);
          })) {
    return {FileStatus::kNotVerified, Status()};
  }
  return CompareCopiedAreas(host, pass.temp.file, 0, input, newLibrary.pieces,
                            newLibrary.workspace);
}

// One object member through an object's steps (object_steps.h). Returns the member's new size when it is an
// i386 object that decoded and is to be replaced, nothing when it is an import record, no i386
// object (it is copied as it is) or loses no section. A member that fails
// counts a warning of the library; nothing is built once there is one.
std::optional<std::uint64_t> RunMember(Pass& library, const std::string& name,
                                       std::span<const std::uint8_t> data,
                                       std::vector<std::uint8_t>* workspace) {
  ObjectPass member(library.host, library.options, name);
  PrintProgressLine(member.reporter, ProgressLine::kFileBanner, name);
  // An import library holds one import record for every name it imports.
  if (coff::AnonymousFormOf(data) == coff::AnonymousForm::kImportRecord) {
    PrintProgressLine(member.reporter, ProgressLine::kImportRecord, name);
    return std::nullopt;
  }
  const coff::LoadStatus status = DecodeObject(member, data);
  if (status == coff::LoadStatus::kNotI386 || status == coff::LoadStatus::kNotValidObject) {
    return std::nullopt;
  }
  if (status != coff::LoadStatus::kOk) {
    ++library.warningCount;
    return std::nullopt;
  }
  // The workspace is taken as for an object's plan, though nothing is built from it here: the
  // members share one, which grows only for a member that needs more than those before it.
  if (Rewriting(member) && !PlanAndReport(member, workspace)) {
    ++library.warningCount;
    return std::nullopt;
  }
  ListAndReport(member);
  library.warningCount += member.warningCount;
  // A member that loses no section is copied as it is, whatever its new layout would be.
  if (!Rewriting(library) || library.warningCount != 0 || member.plan.removedCount == 0) {
    return std::nullopt;
  }
  // A member that loses a section has fewer in its header: it never comes out as it was.
  return member.plan.newSize;
}

}  // namespace

bool RunLibraryPipeline(Pass& pass) {
  Host& host = pass.host;
  const std::span<const std::uint8_t> bytes = pass.bytes.View();
  archive::Library library;
  PagesBehind headersRead(pass.bytes);
  const archive::ArchiveError error = archive::ReadLibrary(
      bytes, &library, [&headersRead](std::uint64_t offset) { headersRead.Reached(offset); });
  if (error.status != archive::ArchiveStatus::kOk) {
    PrintLibraryFailure(host, pass.fileName, error);
    return false;
  }
  if (Rewriting(pass) && !StartTemporaryFile(pass)) return false;

  // Of each member only its new size stays, until the new library has its layout.
  std::vector<std::optional<std::uint64_t>> newSizes(library.members.size());
  PagesBehind read(pass.bytes);
  std::vector<std::uint8_t> workspace;
  for (std::size_t k = 0; k < library.members.size(); ++k) {
    const archive::Member& member = library.members[k];
    if (member.kind != archive::MemberKind::kMember) continue;
    newSizes[k] = RunMember(pass, pass.fileName + "(" + std::string(member.name) + ")",
                            library.Data(member), &workspace);
    read.Reached(member.End());
  }
  if (!Rewriting(pass) || pass.warningCount != 0) return true;
  // The linker members only change when a member does.
  pass.unchanged = std::none_of(newSizes.begin(), newSizes.end(),
                                [](const std::optional<std::uint64_t>& size) { return size; });
  if (pass.unchanged) return true;

  archive::NewLibrary newLibrary;
  const archive::WriteStatus built = archive::BuildLibrary(library, newSizes, &newLibrary);
  if (built != archive::WriteStatus::kOk) {
    PrintLibraryBuildFailure(host, built);
    ++pass.warningCount;
    return true;
  }
  FileResult result = PrepareTemporaryFile(pass);
  if (result.Ok()) result = WriteLibrary(pass, library, newLibrary);
  FileBytes written;
  if (result.Ok()) result = ReadBack(host, pass.temp.file, &written);
  if (result.Ok()) result = CheckLibrary(pass, library, newLibrary, written);
  if (result.Ok()) result = SecureTemporaryFile(pass);
  CountFileFailure(pass, result);
  return true;
}

}  // namespace tolvar
