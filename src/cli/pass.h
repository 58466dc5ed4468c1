// The state of one pass: what an object (or a library member) is decoded, planned and built
// into, and what the file's part of the pass holds. Internal to src/cli; the steps that work on
// it are in object_steps.h, library_pass.h and run.cpp.
#ifndef TOLVAR_CLI_PASS_H_
#define TOLVAR_CLI_PASS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/options.h"
#include "cli/pass_io.h"
#include "coff/image.h"
#include "platform/host.h"
#include "platform/message.h"
#include "rewrite/builder.h"
#include "rewrite/plan.h"

namespace tolvar {

// The object's part of a pass: what an object, or a library member, is decoded, planned and
// built into, and the warnings it counts. A library member's pass is only this.
struct ObjectPass {
  ObjectPass(Host& h, const Options& o, std::string name, bool member = false)
      : host(h),
        options(o),
        reporter{h, o.verbose},
        fileName(std::move(name)),
        libraryMember(member) {
    image.fileName = fileName;
  }

  Host& host;
  const Options& options;
  Reporter reporter;
  std::string fileName;  // what messages show
  bool libraryMember;    // the pass of a library member, which may be an import record
  coff::ObjectImage image;
  rewrite::RemovalPlan plan;
  rewrite::NewObject newObject;
  unsigned warningCount = 0;  // when not 0 at the end, the object stays as it is
};

// The file's part of a pass: the names, the directory held, the open file and its bytes, its
// identity, the temporary file and the workspace that the file steps lend to the new object.
struct FilePart {
  FilePart(const std::string& dir, const std::string& name)
      : directoryPath(dir), path(dir + name) {}

  std::string directoryPath;  // the file_spec's directory part, as typed
  std::string path;           // directoryPath and the bare name: what the full path is made of
  // The directory the match lies in, opened once: every later step names the object, its backup
  // and its temporary file by their bare names in it.
  DirectoryHandle directory = kNoDirectory;
  FileHandle objectFile = kNoFile;  // open, and locked when rewriting, until the pass ends
  FileBytes bytes;
  std::optional<FileIdentity> identity;  // the file read, for the check before replacing it
  std::optional<FileIdentity> directoryIdentity;  // the directory held
  std::uint64_t sizeRead = 0;                     // how many bytes of it the pass read
  TemporaryFile temp;
  // Where the new file's pieces made later are made when it is written and checked: of the
  // object plan's workspaceSize, or a library's room.
  std::vector<std::uint8_t> workspace;
  bool unchanged = false;  // nothing to remove, or the new object is the object byte for byte
  bool isLibrary = false;  // the file is a static library
  // -o FILE: the directory of FILE, opened once, where the temporary file is made and FILE
  // replaced, FILE's bare name in it, and whether FILE was found to be the input itself.
  DirectoryHandle outputDirectory = kNoDirectory;
  std::string outputName;
  bool outputIsInput = false;
};

// Everything one pass over a matched file creates; a fresh one for every match.
struct Pass : ObjectPass, FilePart {
  Pass(Host& h, const Options& o, const std::string& dir, const std::string& name)
      : ObjectPass(h, o, name), FilePart(dir, name) {}
};

inline bool Rewriting(const ObjectPass& pass) { return pass.options.removeDebugS; }

// Whether the new file goes to the FILE of -o, the input only read.
inline bool WritesOutput(const ObjectPass& pass) { return pass.options.outputFile.has_value(); }

}  // namespace tolvar

#endif  // TOLVAR_CLI_PASS_H_
