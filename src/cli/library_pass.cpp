// The pass of a static library: the container read and checked first, then every object member
// through the steps of an object's pass under the name "library(member)", then the new library
// built from the members' new pieces, written once, read back and checked member by member.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "archive/reader.h"
#include "archive/verify.h"
#include "archive/writer.h"
#include "cli/pass.h"
#include "coff/anonymous.h"
#include "coff/loader.h"
#include "rewrite/builder.h"
#include "rewrite/verify.h"

namespace tolvar {
namespace {

void PrintLibraryFailure(Host& host, const std::string& fileName,
                         const archive::ArchiveError& error) {
  const char* name = fileName.c_str();
  const auto offset = static_cast<std::uint32_t>(error.offset);
  switch (error.status) {
    case archive::ArchiveStatus::kOk:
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

// A member's new object as pieces of the new library: the made bytes lent from the member's
// pass, the input areas moved from the member's first byte to the library's. The new section
// headers and symbol records are made one behind the other into the member's workspace and lent
// from there (nothing else uses it once the member's new object is built; the member's own check
// reads nothing from its pieces), and into bytes of their own once it is full.
// False when a piece cannot be made, which a plan without problems rules out.
bool LibraryPieces(const rewrite::NewObject& object, std::uint64_t dataOffset,
                   std::vector<archive::Piece>* pieces) {
  pieces->reserve(object.pieces.size());
  std::size_t used = 0;  // of the workspace
  for (const rewrite::Piece& piece : object.pieces) {
    if (piece.FromInput()) {
      pieces->push_back(archive::Piece::Input(dataOffset + piece.inputOffset, piece.size));
    } else if (piece.MadeLater()) {
      const auto size = static_cast<std::size_t>(piece.Size());
      if (size <= object.workspace.size() - used) {
        const std::span<std::uint8_t> bytes = object.workspace.subspan(used, size);
        if (!rewrite::MakePiece(object, piece, bytes)) return false;
        pieces->push_back(archive::Piece::Lent(bytes));
        used += size;
      } else {
        std::vector<std::uint8_t> bytes(size);
        if (!rewrite::MakePiece(object, piece, bytes)) return false;
        pieces->push_back(archive::Piece::Made(std::move(bytes)));
      }
    } else {
      pieces->push_back(archive::Piece::Lent(piece.MadeBytes()));
    }
  }
  return true;
}

// The new library as the pieces the writing step takes; the made bytes stay in library.
rewrite::NewObject AsWritable(const archive::NewLibrary& library) {
  rewrite::NewObject object;
  object.pieces.reserve(library.pieces.size());
  for (const archive::Piece& piece : library.pieces) {
    if (piece.fromInput) {
      object.pieces.push_back(rewrite::Piece::Input(piece.offset, piece.size));
    } else {
      object.pieces.push_back(rewrite::Piece::Made(piece.MadeBytes()));
    }
  }
  object.size = library.size;
  return object;
}

// One object member through an object's steps. Returns the member's pass when it is an i386
// object that decoded, nullptr when it is an import record or no i386 object (it is copied as
// it is). A member that fails later counts a warning of the library.
std::unique_ptr<Pass> RunMember(Pass& library, const std::string& name,
                                std::span<const std::uint8_t> data) {
  auto member = std::make_unique<Pass>(library.host, library.options, library.directory, name);
  PrintProgress(member->reporter, "\nFile %s\n\n", name.c_str());
  // An import library holds one import record for every name it imports.
  if (coff::AnonymousFormOf(data) == coff::AnonymousForm::kImportRecord) {
    PrintProgress(member->reporter, "%s is an import record\n", name.c_str());
    return nullptr;
  }
  const coff::LoadStatus status = DecodeObject(*member, data, false);
  if (status == coff::LoadStatus::kNotI386 || status == coff::LoadStatus::kNotValidObject) {
    return nullptr;
  }
  if (status != coff::LoadStatus::kOk) {
    ++library.warningCount;
    return nullptr;
  }
  if (Rewriting(*member) && !Plan(*member)) {
    ++library.warningCount;
    return nullptr;
  }
  ListAndReport(*member);
  library.warningCount += member->warningCount;
  return member;
}

}  // namespace

bool RunLibraryPipeline(Pass& pass) {
  Host& host = pass.host;
  const std::span<const std::uint8_t> bytes = pass.bytes.View();
  archive::Library library;
  const archive::ArchiveError error = archive::ReadLibrary(bytes, &library);
  if (error.status != archive::ArchiveStatus::kOk) {
    PrintLibraryFailure(host, pass.fileName, error);
    return false;
  }
  if (Rewriting(pass) && !CreateTemporary(pass)) return false;

  // The members' passes stay until the new library has been checked: their plans and images
  // hold the bytes the new members are made of.
  std::vector<std::unique_ptr<Pass>> members(library.members.size());
  std::vector<archive::MemberContent> contents(library.members.size());
  for (std::size_t k = 0; k < library.members.size(); ++k) {
    const archive::Member& member = library.members[k];
    if (member.kind != archive::MemberKind::kMember) continue;
    const std::span<const std::uint8_t> data = library.Data(member);
    members[k] = RunMember(pass, pass.fileName + "(" + std::string(member.name) + ")", data);
    // Nothing is built once there is a warning: the library will stay as it is.
    if (!Rewriting(pass) || pass.warningCount != 0) members[k].reset();
    if (!members[k]) continue;
    Pass& object = *members[k];
    // A member that loses no section is copied as it is, whatever its new layout would be.
    if (object.plan.removedCount == 0) {
      members[k].reset();
      continue;
    }
    object.newObject = rewrite::BuildNewObject(object.image, &object.plan);
    if (rewrite::SameAsInput(object.newObject, data)) {
      members[k].reset();
    } else {
      std::vector<archive::Piece> pieces;
      if (!LibraryPieces(object.newObject, member.DataOffset(), &pieces)) {
        // As an object's piece that cannot be made fails its write.
        PrintMessage(host, "Couldn't write temporary file %s [%X]\n", pass.temp.name.c_str(),
                     ErrorCode::kInvalidParameter);
        ++pass.warningCount;
        members[k].reset();
        continue;
      }
      contents[k] = archive::MemberContent::Replaced(std::move(pieces));
    }
  }
  if (!Rewriting(pass) || pass.warningCount != 0) return true;
  // The linker members only change when a member does.
  pass.unchanged = std::all_of(contents.begin(), contents.end(),
                               [](const archive::MemberContent& c) { return c.unchanged; });
  if (pass.unchanged) return true;

  archive::NewLibrary newLibrary;
  if (archive::BuildLibrary(library, contents, &newLibrary) != archive::WriteStatus::kOk) {
    PrintMessage(host, "library too large to rewrite\n");
    ++pass.warningCount;
    return true;
  }
  // Every byte of the new library is compared once: the areas copied file to file are compared
  // file to file (by WriteAndCheck), everything else in memory against the library's pieces. The
  // members' pieces are parts of those, so each rewritten member is then only decoded and
  // checked against its plan.
  const InputBytes input{bytes, pass.objectFile, 0};
  const auto fileToFile = [&input](const rewrite::Piece& piece) {
    return CopiedFileToFile(piece, input);
  };
  const auto comparedWithTheLibrary = [](const rewrite::Piece&) { return true; };
  WriteAndCheck(pass, input, AsWritable(newLibrary), [&](std::span<const std::uint8_t> written) {
    archive::Library readBack;
    if (!archive::VerifyNewLibrary(library, newLibrary, written, &readBack,
                                   [&](std::uint64_t offset, std::uint64_t size) {
                                     return fileToFile(rewrite::Piece::Input(offset, size));
                                   })) {
      return false;
    }
    for (std::size_t k = 0; k < members.size(); ++k) {
      if (!newLibrary.replaced[k]) continue;
      const Pass& object = *members[k];
      if (!rewrite::VerifyWrittenObject(readBack.Data(readBack.members[k]), object.image,
                                        object.plan, object.newObject, comparedWithTheLibrary)) {
        return false;
      }
    }
    return true;
  });
  return true;
}

}  // namespace tolvar
