// The state of one pass and the steps that an object's pass and a library's pass share: a
// library member goes through the same decoding, plan, listings and checks as an object, under
// the name "library(member)". Internal to src/cli.
#ifndef TOLVAR_CLI_PASS_H_
#define TOLVAR_CLI_PASS_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/options.h"
#include "cli/pass_io.h"
#include "coff/image.h"
#include "coff/loader.h"
#include "platform/host.h"
#include "platform/message.h"
#include "rewrite/builder.h"
#include "rewrite/plan.h"

namespace tolvar {

// The object's part of a pass: what an object, or a library member, is decoded, planned and
// built into, and the warnings it counts. A library member's pass is only this.
struct ObjectPass {
  ObjectPass(Host& h, const Options& o, const std::string& name)
      : host(h), options(o), reporter{h, o.verbose}, fileName(name) {
    image.fileName = name;
  }

  Host& host;
  const Options& options;
  Reporter reporter;
  std::string fileName;  // what messages show
  coff::ObjectImage image;
  rewrite::RemovalPlan plan;
  rewrite::NewObject newObject;
  unsigned warningCount = 0;  // when not 0 at the end, the object stays as it is
};

// The file's part of a pass: the names, the open file and its bytes, its identity, the
// temporary file and the workspace that the file steps lend to the new object.
struct FilePart {
  FilePart(const std::string& dir, const std::string& name) : directory(dir), path(dir + name) {}

  std::string directory;  // what addresses the object and its backup
  std::string path;
  FileHandle objectFile = kNoFile;  // open, and locked when rewriting, until the pass ends
  FileBytes bytes;
  std::optional<FileIdentity> identity;  // the file read, for the check before replacing it
  std::uint64_t sizeRead = 0;            // how many bytes of it the pass read
  TemporaryFile temp;
  std::vector<std::uint8_t> workspace;  // of the plan's workspaceSize
  bool unchanged = false;  // nothing to remove, or the new object is the object byte for byte
  bool isLibrary = false;  // the file is a static library
};

// Everything one pass over a matched file creates; a fresh one for every match.
struct Pass : ObjectPass, FilePart {
  Pass(Host& h, const Options& o, const std::string& dir, const std::string& name)
      : ObjectPass(h, o, name), FilePart(dir, name) {}
};

inline bool Rewriting(const ObjectPass& pass) { return pass.options.removeDebugS; }

// Creates the temporary file beside pass.path; prints the message and returns false on failure.
bool StartTemporaryFile(Pass& pass);

// Decodes the headers of the object in bytes (the whole file, or one library member) into
// pass.image and lists the file-header line; a failure prints its message and is returned.
coff::LoadStatus DecodeHeadersStep(ObjectPass& pass, std::span<const std::uint8_t> bytes);

// Decodes the tables of the object whose headers pass.image holds and lists the section table;
// a failure prints its message and is returned.
coff::LoadStatus DecodeTablesStep(ObjectPass& pass);

// Both decoding steps, one behind the other, as a library member has them.
coff::LoadStatus DecodeObject(ObjectPass& pass, std::span<const std::uint8_t> bytes);

// Builds the plan, takes its workspace into *workspace and prints what the plan decided with the
// progress lines of the headers and the section contents. False (after "memory error") when
// memory fails.
bool PlanAndReport(ObjectPass& pass, std::vector<std::uint8_t>* workspace);

// The listings of relocations, line numbers, symbols and strings, with the rewrite's progress.
void ListAndReport(ObjectPass& pass);

// Writes the new file with write into pass's temporary file, after giving it the owner and the
// permissions of the file, reads it back and lets verify check it, and with -n forces it to
// disk. The first step that fails prints its message and counts a warning.
void WriteTemporaryFile(Pass& pass, const std::function<FileResult()>& write,
                        const std::function<FileResult(const FileBytes& written)>& verify);

// The pass of a file that starts with the library signature, from reading the library to the
// new library checked in the temporary file (or, when no member loses a section, nothing
// written and unchanged set). False when the pass stopped before its end (a malformed library, no
// temporary file), as a failed object's pass does.
bool RunLibraryPipeline(Pass& pass);

}  // namespace tolvar

#endif  // TOLVAR_CLI_PASS_H_
