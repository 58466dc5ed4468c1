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

#include "cli/options.h"
#include "cli/pass_io.h"
#include "coff/image.h"
#include "coff/loader.h"
#include "platform/host.h"
#include "platform/message.h"
#include "rewrite/builder.h"
#include "rewrite/plan.h"

namespace tolvar {

// Everything one pass creates; a fresh one for every match, and one for every object member of
// a library (which uses only the decoding, plan and new object of it).
struct Pass {
  Pass(Host& h, const Options& o, const std::string& dir, const std::string& name)
      : host(h),
        options(o),
        reporter{h, o.verbose},
        directory(dir),
        fileName(name),
        path(dir + name) {
    image.fileName = name;
  }

  Host& host;
  const Options& options;
  Reporter reporter;
  std::string directory;  // what addresses the object and its backup
  std::string fileName;   // what messages show
  std::string path;

  FileHandle objectFile = kNoFile;  // open, and locked when rewriting, until the pass ends
  FileBytes bytes;
  std::optional<FileIdentity> identity;  // the file read, for the check before replacing it
  std::uint64_t sizeRead = 0;            // how many bytes of it the pass read
  coff::ObjectImage image;

  TemporaryFile temp;
  rewrite::RemovalPlan plan;
  rewrite::NewObject newObject;
  unsigned warningCount = 0;  // when not 0 at the end, the object stays as it is
  bool unchanged = false;     // nothing to remove, or the new object is the object byte for byte
  bool isLibrary = false;     // the file is a static library
};

inline bool Rewriting(const Pass& pass) { return pass.options.removeDebugS; }

// Creates the temporary file beside pass.path; prints the message and returns false on failure.
bool CreateTemporary(Pass& pass);

// Decodes the object in bytes (the whole file, or one library member) into pass.image with the
// file-header line and the section table listed; createTemporary makes the temporary file
// between the two, as an object's pass does. A failure prints its message and is returned.
coff::LoadStatus DecodeObject(Pass& pass, std::span<const std::uint8_t> bytes,
                              bool createTemporary);

// Builds the plan and reports what it decided. False (after "memory error") when memory fails.
bool Plan(Pass& pass);

// The listings of relocations, line numbers, symbols and strings, with the rewrite's progress.
void ListAndReport(Pass& pass);

// Writes the new file with write into pass's temporary file, after giving it the owner and the
// permissions of the file (write returns false with the host's code in *error when a write
// fails: "Couldn't write temporary file %s [%X]\n"), reads it back and lets verify check it
// ("verification of temporary file failed\n" when it says no), and with -n forces it to disk.
// Every failure counts a warning.
void WriteAndCheck(Pass& pass, const std::function<bool(std::uint32_t* error)>& write,
                   const std::function<bool(const FileBytes& written)>& verify);

// The pass of a file that starts with the library signature, from reading the library to the
// new library checked in the temporary file (or found to be the library byte for byte, which
// sets unchanged). False when the pass stopped before its end (a malformed library, no
// temporary file), as a failed object's pass does.
bool RunLibraryPipeline(Pass& pass);

}  // namespace tolvar

#endif  // TOLVAR_CLI_PASS_H_
