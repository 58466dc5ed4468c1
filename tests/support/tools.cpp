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

bool MakeManySectionsObject(const std::filesystem::path& dir, const std::string& name,
                            int functions) {
  std::string source;
  for (int f = 0; f < functions; ++f) {
    const std::string n = std::to_string(f);
    source += "int g" + n + " = " + n + ";\nint f" + n + "(int x) { return x + g" + n + "; }\n";
  }
  source += "int mainCRTStartup(void) { return f" + std::to_string(functions - 1) + "(1); }\n";
  WriteFileBytes(dir / "many_sections.c", Bytes(source.begin(), source.end()));
  // As the committed clang fixtures are made (tests/fixtures/regenerate.sh).
  return Shell("cd " + dir.string() +
               " && clang --target=i686-pc-windows-msvc -ffreestanding -fno-builtin"
               " -fno-stack-protector -mno-incremental-linker-compatible"
               " -fdebug-compilation-dir=. -ffile-compilation-dir=. -O1 -g -gcodeview"
               " -ffunction-sections -fdata-sections -c many_sections.c -o " +
               name) == 0;
}

}  // namespace tolvar::test
