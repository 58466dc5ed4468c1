// The forwarding and capturing test hosts, and the program run in process on them.
#include "support/forwarding_host.h"

#include <algorithm>

#include "cli/pass_io.h"
#include "cli/run.h"
#include "coff/loader.h"
#include "platform/host_factory.h"
#include "support/temp_dir.h"

namespace tolvar::test {

// The argument array has static storage, so its pointers stay valid however long the returned host
// lives, and it ends in nullptr as main's argv does.
std::unique_ptr<Host> MakeRealHost() {
  static char program[] = "tolvar";
  static char* argv[] = {program, nullptr};
  return MakeHost(1, argv);
}

std::optional<LoadedObject> LoadObjectFile(const std::string& path) {
  std::unique_ptr<Host> host = MakeRealHost();
  const Result<FileHandle> file = host->Open(path, OpenMode::kReadOnly);
  if (!file.ok()) return std::nullopt;
  LoadedObject loaded;
  const bool read = MakeBytesAvailable(*host, *file, &loaded.bytes).Ok();
  // Closed before the read's outcome is looked at, so a failed read leaves no open handle either.
  host->Close(*file);
  if (!read) return std::nullopt;
  // DecodeTables works on the image that DecodeHeaders fills, so it must come second, and || skips
  // it when the headers are refused.
  if (coff::DecodeHeaders(loaded.bytes.View(), &loaded.image) != coff::LoadStatus::kOk ||
      coff::DecodeTables(&loaded.image) != coff::LoadStatus::kOk) {
    return std::nullopt;
  }
  return loaded;
}

// The base is constructed before real_, so it starts with a null inner host and gets the real one
// in the body; no call may be forwarded before that.
CapturingHost::CapturingHost(std::vector<std::string> arguments)
    : ForwardingHost(nullptr), real_(MakeRealHost()) {
  arguments_.push_back("tolvar");
  arguments_.insert(arguments_.end(), arguments.begin(), arguments.end());
  set_inner(real_.get());
}

Status AllocationHost::Allocate(std::size_t size, std::vector<std::uint8_t>* buffer) {
  // Counted before the refusal, so count() and largest() take in refused requests too.
  ++count_;
  largest_ = std::max(largest_, size);
  if (failingSize_ && size == *failingSize_) {
    buffer->clear();
    return Status::Error(ErrorCode::kNotEnoughMemory);
  }
  return CapturingHost::Allocate(size, buffer);
}

RunResult RunTolvarWith(const std::vector<std::string>& arguments) {
  CapturingHost host(arguments);
  RunResult result;
  result.status = RunTolvar(host);
  result.output = host.output();
  return result;
}

// cwd lives until the result has been made, so the whole run takes place in dir.
RunResult RunIn(const std::filesystem::path& dir, const std::vector<std::string>& arguments) {
  ScopedCurrentDir cwd(dir);
  return RunTolvarWith(arguments);
}

}  // namespace tolvar::test
