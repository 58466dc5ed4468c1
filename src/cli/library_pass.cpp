// The pass of a static library: the container read and checked first, then every object member
// through the steps of an object's pass under the name "library(member)", each decoded, planned
// and built once, then the new library laid out from the members' new sizes, written once and
// read back and checked, run by run and member by member, from the members as made.
#include "cli/library_pass.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/reader.h"
#include "archive/verify.h"
#include "archive/writer.h"
#include "bytes/prefetch.h"
#include "cli/messages.h"
#include "cli/object_steps.h"
#include "coff/loader.h"
#include "rewrite/builder.h"
#include "rewrite/verify.h"

namespace tolvar {
namespace {

// The room in which the library's pieces made later (members' headers, the linker members'
// offsets, each replaced member's section headers and symbol records) are made and the made
// bytes of a member made again are gathered until they are written, and in which they are made
// again when they are checked: it holds any member's largest piece (rewrite::kWorkspaceSize).
constexpr std::size_t kLibraryRoom = std::size_t{256} << 10;

// What the members made in their passes may hold between the steps, all together: the members
// made beyond it are made again where they are written and where they are checked. A small
// member holds some 700 bytes (its image, plan and pieces), so a library of about 1,400 of them
// is made once, and a larger one costs no more memory than that. (Making a member again costs
// about what the fresh memory of keeping it costs: the budget bounds memory, not time.)
constexpr std::uint64_t kMadeMembersBudget = std::uint64_t{1} << 20;

// A replaced member's new object, made from its data: its image, its plan and its pieces.
struct MemberObject {
  coff::ObjectImage image;
  rewrite::RemovalPlan plan;
  rewrite::NewObject object;  // refers to the others: a MemberObject stays where it is made
};

// The memory a member's new object holds.
std::uint64_t Footprint(const MemberObject& member) {
  const rewrite::RemovalPlan& plan = member.plan;
  return sizeof(MemberObject) + plan.renumbering.newNumber.capacity() * sizeof(std::uint32_t) +
         plan.renumbering.lineNumberMoves.capacity() * sizeof(rewrite::LineNumberMove) +
         plan.keptSections.capacity() * sizeof(rewrite::KeptSection) +
         plan.contentProblems.capacity() * sizeof(rewrite::ContentProblem) +
         member.object.pieces.capacity() * sizeof(bytes::Piece);
}

// What a library pass holds of its members between the steps: each member's new size when it is
// replaced, and the new objects made in the members' passes, as far as the budget goes.
struct Members {
  std::vector<std::optional<std::uint64_t>> newSizes;
  std::vector<std::unique_ptr<MemberObject>> made;
  std::uint64_t madeBytes = 0;
};

// The new object of replaced member k: the one made in its pass, or, beyond the budget, made
// again into *again from its data as the pass made it (printing nothing). Fails with 87 when it
// comes out otherwise than in the member's pass (which the same bytes rule out).
Result<const MemberObject*> MemberAsMade(const Members& members, std::size_t k,
                                         std::span<const std::uint8_t> data,
                                         std::unique_ptr<MemberObject>* again) {
  if (members.made[k]) return members.made[k].get();
  auto member = std::make_unique<MemberObject>();
  const Status otherwise = Status::Error(ErrorCode::kInvalidParameter);
  if (coff::DecodeHeaders(data, &member->image) != coff::LoadStatus::kOk ||
      coff::DecodeTables(&member->image) != coff::LoadStatus::kOk) {
    return otherwise;
  }
  rewrite::PlanRemoval(member->image, &member->plan);
  member->object = rewrite::BuildNewObject(member->image, member->plan);
  if (member->object.size != members.newSizes[k]) return otherwise;
  *again = std::move(member);
  return again->get();
}

// Where a replaced member's input areas come from: its data, at its offset in the library.
InputBytes MemberInput(const Pass& pass, const archive::Library& library, std::size_t k) {
  const archive::Member& member = library.members[k];
  return {library.Data(member), pass.objectFile, member.DataOffset()};
}

// Writes the new library: its runs, and behind each the replaced member's new object, its input
// areas shifted to where the member's data stands in the file. One writer for the whole library,
// so that many small members go out in few writes.
FileResult WriteLibrary(Pass& pass, const archive::Library& library,
                        const archive::NewLibrary& layout, const Members& members) {
  const InputBytes input{library.bytes, pass.objectFile, 0};
  bytes::PieceWriter writer(pass.host, pass.temp.file, pass.workspace, &pass.bytes);
  bytes::PieceList run;
  const std::size_t count = library.members.size();
  for (std::size_t k = 0;;) {
    run.Clear();
    const std::size_t next = layout.Run(k, &run);
    Status written = writer.Write(input, run.pieces, &layout);
    if (written.ok() && next != count) {
      const std::span<const std::uint8_t> data = library.Data(library.members[next]);
      bytes::Prefetch(data);
      std::unique_ptr<MemberObject> again;
      const Result<const MemberObject*> member = MemberAsMade(members, next, data, &again);
      // A member made again goes once it is written: its made bytes are copied.
      written = member.ok()
                    ? writer.Write(MemberInput(pass, library, next), (*member)->object.pieces,
                                   &(*member)->object, again != nullptr)
                    : member.status();
    }
    if (!written.ok()) return {FileStatus::kNotWritten, written};
    if (next == count) break;
    k = next + 1;
  }
  const Status flushed = writer.Flush();
  if (!flushed.ok()) return {FileStatus::kNotWritten, flushed};
  return {};
}

// Checks the new library as read back, run by run: that each member reads where the layout put
// it, every replaced member as its plan says, and every byte as its piece (the areas that went
// file to file compared file to file, everything else in memory). The structure of a run is
// checked before its bytes, so that the comparison lets the pages go behind it.
bool LibraryAsLaidOut(Pass& pass, const archive::Library& library,
                      const archive::NewLibrary& layout, const Members& members,
                      const FileBytes& written) {
  const std::span<const std::uint8_t> bytes = written.View();
  const InputBytes input{library.bytes, pass.objectFile, 0};
  bytes::PieceChecker checker(pass.host, pass.temp.file, written, pass.workspace, &pass.bytes);
  bytes::PieceList run;
  const std::size_t count = library.members.size();
  for (std::size_t k = 0;;) {
    run.Clear();
    const std::size_t next = layout.Run(k, &run);
    for (std::size_t j = k; j < std::min(next + 1, count); ++j) {
      if (!archive::ReadsAsLaidOut(library, layout, bytes, j)) return false;
    }
    if (!checker.Check(input, run.pieces, &layout)) return false;
    if (next == count) break;
    // The member's header was checked where the layout put it, and its end against the next.
    const std::span<const std::uint8_t> data = bytes.subspan(
        static_cast<std::size_t>(layout.headerOffsets[next] + archive::kMemberHeaderSize),
        static_cast<std::size_t>(layout.sizes[next]));
    const std::span<const std::uint8_t> source = library.Data(library.members[next]);
    bytes::Prefetch(source);
    bytes::Prefetch(data);
    std::unique_ptr<MemberObject> again;
    const Result<const MemberObject*> member = MemberAsMade(members, next, source, &again);
    if (!member.ok()) return false;
    const MemberObject& object = **member;
    if (!rewrite::ReadsAsPlanned(data, object.image, object.plan, object.object) ||
        !checker.Check(MemberInput(pass, library, next), object.object.pieces, &object.object)) {
      return false;
    }
    k = next + 1;
  }
  return checker.Complete();
}

FileResult CheckLibrary(Pass& pass, const archive::Library& library,
                        const archive::NewLibrary& layout, const Members& members,
                        const FileBytes& written) {
  if (!LibraryAsLaidOut(pass, library, layout, members, written)) {
    return {FileStatus::kNotVerified, Status()};
  }
  return {};
}

// One object member through an object's steps (object_steps.h). Sets the member's new size when
// it is an i386 object that decoded and is to be replaced, and keeps its new object when the
// budget allows; nothing when it is an import record, no i386 object (it is copied as it is) or
// loses no section. A member that fails counts a warning of the library; nothing is built once
// there is one.
void RunMember(Pass& library, std::string name, std::span<const std::uint8_t> data,
               Members* members, std::size_t k) {
  ObjectPass member(library.host, library.options, std::move(name), true);
  PrintProgressLine(member.reporter, ProgressLine::kFileBanner, member.fileName);
  switch (DecodeObject(member, data)) {
    case coff::LoadStatus::kOk:
      break;
    case coff::LoadStatus::kNotValidObject:
    case coff::LoadStatus::kNotI386:
    case coff::LoadStatus::kImportRecord:
    case coff::LoadStatus::kOtherAnonymous:
      return;
    default:
      ++library.warningCount;
      return;
  }
  if (Rewriting(member) && !PlanAndReport(member, nullptr)) {
    ++library.warningCount;
    return;
  }
  ListAndReport(member);
  library.warningCount += member.warningCount;
  // A member that loses no section is copied as it is, whatever its new layout would be.
  if (!Rewriting(library) || library.warningCount != 0 || member.plan.removedCount == 0) return;
  members->newSizes[k] = member.plan.newSize;
  if (members->madeBytes >= kMadeMembersBudget) return;
  auto made = std::make_unique<MemberObject>();
  made->image = std::move(member.image);
  made->image.fileName = {};
  made->plan = std::move(member.plan);
  made->object = rewrite::BuildNewObject(made->image, made->plan);
  made->object.pieces.shrink_to_fit();
  const std::uint64_t footprint = Footprint(*made);
  if (footprint > kMadeMembersBudget - members->madeBytes) return;
  members->madeBytes += footprint;
  members->made[k] = std::move(made);
}

// Reads the library, letting the pages behind the header walk go.
archive::ArchiveError ReadLibrary(const Pass& pass, archive::Library* library) {
  archive::LibraryReader reader(pass.bytes.View(), library);
  bytes::PagesBehind read(&pass.bytes);
  while (reader.Next()) read.Reached(reader.Position());
  return reader.Error();
}

}  // namespace

bool RunLibraryPipeline(Pass& pass) {
  Host& host = pass.host;
  archive::Library library;
  const archive::ArchiveError error = ReadLibrary(pass, &library);
  if (error.status != archive::ArchiveStatus::kOk) {
    PrintLibraryFailure(host, pass.fileName, error);
    return false;
  }
  if (Rewriting(pass) && !StartTemporaryFile(pass)) return false;

  // Of each member its new size stays, and its new object as far as the budget goes, until the
  // new library has its layout.
  Members members;
  members.newSizes.resize(library.members.size());
  members.made.resize(library.members.size());
  bytes::PagesBehind read(&pass.bytes);
  for (std::size_t k = 0; k < library.members.size(); ++k) {
    const archive::Member& member = library.members[k];
    if (member.kind != archive::MemberKind::kMember) continue;
    std::string name;
    name.reserve(pass.fileName.size() + member.name.size() + 2);
    name.append(pass.fileName).append("(").append(member.name).append(")");
    bytes::Prefetch(library.Data(member));
    RunMember(pass, std::move(name), library.Data(member), &members, k);
    read.Reached(member.End());
  }
  if (!Rewriting(pass) || pass.warningCount != 0) return true;
  // The linker members only change when a member does.
  const bool unchanged =
      std::none_of(members.newSizes.begin(), members.newSizes.end(),
                   [](const std::optional<std::uint64_t>& size) { return size.has_value(); });
  if (unchanged) {
    // With -o, FILE gets the library as it is.
    if (WritesOutput(pass)) {
      WriteInputAsItIs(pass);
    } else {
      pass.unchanged = true;
    }
    return true;
  }

  archive::NewLibrary layout;
  const archive::WriteStatus built = archive::BuildLibrary(library, members.newSizes, &layout);
  if (built != archive::WriteStatus::kOk) {
    PrintLibraryBuildFailure(host, pass.fileName, built);
    ++pass.warningCount;
    return true;
  }
  FileResult result = PrepareTemporaryFile(pass);
  if (result.Ok()) {
    const Status room = host.Allocate(kLibraryRoom, &pass.workspace);
    if (!room.ok()) result = {FileStatus::kNotWritten, room};
  }
  if (result.Ok()) result = WriteLibrary(pass, library, layout, members);
  FileBytes written;
  if (result.Ok()) result = ReadBack(host, pass.temp.file, &written);
  if (result.Ok()) result = CheckLibrary(pass, library, layout, members, written);
  if (result.Ok()) result = SecureTemporaryFile(pass);
  CountFileFailure(pass, result);
  return true;
}

}  // namespace tolvar
