// libFuzzer target over the whole program, run in this process on one input at a time: the
// input becomes an object file in a private directory, which is listed with -r -l and then
// rewritten with -d (with -n for inputs of odd length). Output is thrown away. After the rewrite
// the object must be the input unchanged, or a new object that loads, has no .debug$S section,
// keeps the input's header form, symbol records count and string table, comes back unchanged
// from a second rewrite, and (with a backup) has the input as its backup. An input that starts with
// the library signature is a library: a new library must read, keep every member's name and order,
// keep the members that are no i386 object byte for byte and hold every i386 member as a new
// object of the kind above. A read-back failure of the temporary
// object, which here can only mean that the writer and the plan disagree, is a finding too.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "archive/reader.h"
#include "cli/pass_io.h"
#include "cli/run.h"
#include "coff/format.h"
#include "coff/image.h"
#include "coff/loader.h"
#include "platform/host_factory.h"
#include "support/forwarding_host.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr char kObjectName[] = "fuzz.obj";
constexpr char kBackupName[] = "fuzz.BAK";

constexpr std::string_view kVerificationFailed = "verification of temporary file failed\n";

// The real host, with the target's arguments and standard output thrown away; it only notes
// whether the read-back of a temporary object failed.
class QuietHost : public tolvar::test::ForwardingHost {
 public:
  QuietHost(tolvar::Host* real, std::vector<std::string> arguments)
      : ForwardingHost(real), arguments_(std::move(arguments)) {}
  void WriteOutput(std::string_view text) override {
    verificationFailed_ = verificationFailed_ || text == kVerificationFailed;
  }
  void FlushOutput() override {}
  std::vector<std::string> Arguments() override { return arguments_; }
  bool verificationFailed() const { return verificationFailed_; }

 private:
  std::vector<std::string> arguments_;
  bool verificationFailed_ = false;
};

tolvar::Host* RealHost() {
  static char program[] = "tolvar";
  static char* argv[] = {program, nullptr};
  static std::unique_ptr<tolvar::Host> host = tolvar::MakeHost(1, argv);
  return host.get();
}

fs::path& WorkDirectory() {
  static fs::path directory;
  return directory;
}

void RemoveWorkDirectory() {
  std::error_code ignored;
  fs::remove_all(WorkDirectory(), ignored);
}

// The program addresses the object by a relative name, so each input runs in the private
// directory; libFuzzer's own relative paths need the directory it was started in.
class InWorkDirectory {
 public:
  InWorkDirectory() : saved_(fs::current_path()) { fs::current_path(WorkDirectory()); }
  ~InWorkDirectory() { fs::current_path(saved_); }
  InWorkDirectory(const InWorkDirectory&) = delete;
  InWorkDirectory& operator=(const InWorkDirectory&) = delete;

 private:
  fs::path saved_;
};

[[noreturn]] void Broken(const char* what) {
  fprintf(stderr, "tolvar_fuzz: %s\n", what);
  abort();
}

// Runs the program; returns whether it printed that a temporary object failed its read-back.
bool Run(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "tolvar");
  QuietHost host(RealHost(), std::move(arguments));
  if (tolvar::RunTolvar(host) != 1) Broken("the run did not end with status 1");
  return host.verificationFailed();
}

bool IsDebugS(const tolvar::coff::ObjectImage& image, std::size_t k) {
  return tolvar::coff::IsDebugSName(image.sectionTable.data() +
                                    (k - 1) * tolvar::coff::kSectionHeaderSize);
}

std::optional<Bytes> ReadFile(const char* name) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const char* name, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) Broken("cannot write the input file");
}

// An object read whole and decoded as a pass decodes it; the image's bytes are those of bytes.
struct Loaded {
  tolvar::FileBytes bytes;
  tolvar::coff::ObjectImage image;
};

// The object as a pass decodes it, or nothing when it does not load.
std::unique_ptr<Loaded> Load(const char* name) {
  tolvar::Host& host = *RealHost();
  const tolvar::Result<tolvar::FileHandle> file = host.Open(name, tolvar::OpenMode::kReadOnly);
  if (!file.ok()) return nullptr;
  auto loaded = std::make_unique<Loaded>();
  const bool read = tolvar::MakeBytesAvailable(host, *file, &loaded->bytes).Ok();
  host.Close(*file);
  if (!read ||
      tolvar::coff::DecodeHeaders(loaded->bytes.View(), &loaded->image) !=
          tolvar::coff::LoadStatus::kOk ||
      tolvar::coff::DecodeTables(&loaded->image) != tolvar::coff::LoadStatus::kOk) {
    return nullptr;
  }
  return loaded;
}

// Nothing but the object and its backup may be left after a run without host failures, not
// even the temporary file of a pass that failed.
void CheckLeftovers() {
  for (const fs::directory_entry& entry : fs::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    if (name == kObjectName || name == kBackupName) continue;
    if (name.front() == '~' && entry.path().extension() == ".tmp") {
      Broken("a temporary file was left");
    }
    Broken("unexpected file");
  }
}

// An object decoded from bytes that stay with the caller, or nothing when it does not decode.
std::unique_ptr<tolvar::coff::ObjectImage> Decode(std::span<const std::uint8_t> bytes) {
  auto image = std::make_unique<tolvar::coff::ObjectImage>();
  if (tolvar::coff::DecodeHeaders(bytes, image.get()) != tolvar::coff::LoadStatus::kOk ||
      tolvar::coff::DecodeTables(image.get()) != tolvar::coff::LoadStatus::kOk) {
    return nullptr;
  }
  return image;
}

void CheckRewrittenObject(const tolvar::coff::ObjectImage& rewritten,
                          const tolvar::coff::ObjectImage& original) {
  for (std::size_t k = 1; k <= rewritten.SectionCount(); ++k) {
    if (IsDebugS(rewritten, k)) Broken("the rewritten object still has a .debug$S section");
  }
  if (rewritten.form != original.form) Broken("the rewritten object changed its header form");
  if (rewritten.symbolCount != original.symbolCount ||
      rewritten.hasStringTable != original.hasStringTable ||
      !std::ranges::equal(rewritten.stringTable, original.stringTable)) {
    Broken("the rewritten object lost symbol records or strings");
  }
}

// The new library against the input one, member by member.
void CheckRewrittenLibrary(const Bytes& input, const Bytes& rewritten) {
  tolvar::archive::Library before, after;
  if (tolvar::archive::ReadLibrary(input, &before).status != tolvar::archive::ArchiveStatus::kOk)
    Broken("a library that does not read was replaced");
  if (tolvar::archive::ReadLibrary(rewritten, &after).status != tolvar::archive::ArchiveStatus::kOk)
    Broken("the rewritten library does not read");
  if (after.members.size() != before.members.size()) Broken("the rewritten library lost members");
  for (std::size_t k = 0; k < before.members.size(); ++k) {
    const tolvar::archive::Member& old = before.members[k];
    const tolvar::archive::Member& now = after.members[k];
    if (now.kind != old.kind || now.name != old.name) Broken("a member changed its name or kind");
    if (old.kind != tolvar::archive::MemberKind::kMember) continue;
    const std::unique_ptr<tolvar::coff::ObjectImage> object = Decode(before.Data(old));
    if (!object) {
      const auto a = before.Data(old);
      const auto b = after.Data(now);
      if (!std::equal(a.begin(), a.end(), b.begin(), b.end()))
        Broken("a member that is no i386 object changed");
      continue;
    }
    const std::unique_ptr<tolvar::coff::ObjectImage> member = Decode(after.Data(now));
    if (!member) Broken("a rewritten member does not load");
    CheckRewrittenObject(*member, *object);
  }
}

void CheckRewritten(const Bytes& input, const tolvar::coff::ObjectImage* original, bool noBackup) {
  const std::optional<Bytes> first = ReadFile(kObjectName);
  if (tolvar::archive::HasLibrarySignature(input)) {
    CheckRewrittenLibrary(input, *first);
  } else {
    const std::unique_ptr<Loaded> loaded = Load(kObjectName);
    if (!loaded) Broken("the rewritten object does not load");
    if (original == nullptr) Broken("an object that does not load was replaced");
    CheckRewrittenObject(loaded->image, *original);
  }
  if (!noBackup && ReadFile(kBackupName) != input) Broken("the backup is not the input");

  fs::remove(kBackupName);
  Run({"-d", "-n", kObjectName});
  CheckLeftovers();
  if (ReadFile(kObjectName) != first) Broken("a second rewrite changed the rewritten object");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = (fs::temp_directory_path() / "tolvar-fuzz-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) Broken("mkdtemp failed");
  WorkDirectory() = pattern;
  atexit(RemoveWorkDirectory);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  InWorkDirectory cwd;
  for (const fs::directory_entry& entry : fs::directory_iterator(".")) fs::remove(entry.path());
  const Bytes input(data, data + size);
  WriteFile(kObjectName, data, size);

  Run({"-r", "-l", kObjectName});
  if (ReadFile(kObjectName) != input || ReadFile(kBackupName)) Broken("the listing changed a file");
  CheckLeftovers();

  const std::unique_ptr<Loaded> original = Load(kObjectName);
  tolvar::archive::Library library;
  const bool readsAsLibrary =
      tolvar::archive::HasLibrarySignature(input) &&
      tolvar::archive::ReadLibrary(input, &library).status == tolvar::archive::ArchiveStatus::kOk;
  const bool noBackup = size % 2 != 0;
  const bool verificationFailed =
      noBackup ? Run({"-d", "-n", kObjectName}) : Run({"-d", kObjectName});
  CheckLeftovers();
  // Without host failures the read-back fails only when the writer wrote something else than
  // the plan says.
  if (verificationFailed && (original || readsAsLibrary)) {
    Broken("the temporary object failed its read-back");
  }
  const std::optional<Bytes> after = ReadFile(kObjectName);
  if (!after) Broken("the object is gone");
  const bool replaced = noBackup ? *after != input : ReadFile(kBackupName).has_value();
  if (!replaced) {
    if (*after != input) Broken("the object changed without a backup");
    return 0;
  }
  CheckRewritten(input, original ? &original->image : nullptr, noBackup);
  return 0;
}
