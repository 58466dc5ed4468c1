#include "support/forwarding_host.h"

#include "cli/run.h"
#include "coff/loader.h"
#include "platform/host_factory.h"

namespace tolvar::test {

std::unique_ptr<Host> MakeRealHost() {
  static char program[] = "tolvar";
  static char* argv[] = {program, nullptr};
  return MakeHost(1, argv);
}

std::optional<coff::ObjectImage> LoadObjectFile(const std::string& path) {
  std::unique_ptr<Host> host = MakeRealHost();
  coff::ObjectImage image;
  const FileHandle file = host->Open(path, OpenMode::kReadOnly);
  if (file == kNoFile) return std::nullopt;
  const bool loaded = coff::ReadHeaders(*host, file, &image) == coff::LoadStatus::kOk &&
                      coff::ReadTables(*host, file, &image) == coff::LoadStatus::kOk;
  host->Close(file);
  if (!loaded) return std::nullopt;
  return image;
}

CapturingHost::CapturingHost(std::vector<std::string> arguments)
    : ForwardingHost(nullptr), posix_(MakeRealHost()) {
  arguments_.push_back("tolvar");
  arguments_.insert(arguments_.end(), arguments.begin(), arguments.end());
  set_inner(posix_.get());
}

RunResult RunTolvarWith(const std::vector<std::string>& arguments) {
  CapturingHost host(arguments);
  RunResult result;
  result.status = RunTolvar(host);
  result.output = host.output();
  return result;
}

}  // namespace tolvar::test
