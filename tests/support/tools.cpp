#include "support/tools.h"

#include <sys/wait.h>

#include <cstdlib>

#include "support/temp_dir.h"

namespace tolvar::test {

int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string MissingTool(std::initializer_list<const char*> tools) {
  for (const char* tool : tools) {
    if (Shell(std::string("command -v ") + tool + " >/dev/null 2>&1") != 0) return tool;
  }
  return "";
}

std::string Capture(const std::string& command, int* status, std::string* errors) {
  ScopedTempDir dir;
  const std::string out = dir.File("out");
  const std::string err = dir.File("err");
  const int result = Shell("(" + command + ") >" + out + " 2>" + err);
  if (status != nullptr) *status = result;
  const Bytes outBytes = ReadFileBytes(out);
  if (errors != nullptr) {
    const Bytes errBytes = ReadFileBytes(err);
    errors->assign(errBytes.begin(), errBytes.end());
  }
  return std::string(outBytes.begin(), outBytes.end());
}

}  // namespace tolvar::test
