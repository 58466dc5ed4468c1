#include "support/forwarding_host.h"

#include "cli/run.h"
#include "platform/host_posix.h"

namespace tolvar::test {
namespace {

std::unique_ptr<Host> MakeRealHost() {
  static char program[] = "tolvar";
  static char* argv[] = {program, nullptr};
  return MakePosixHost(1, argv);
}

}  // namespace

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
