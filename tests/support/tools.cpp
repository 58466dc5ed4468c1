#include "support/tools.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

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

namespace {

constexpr int kLargeObjectFunctions = 35000;

std::string LargeObjectSource() {
  std::ostringstream source;
  source << "// 35,000 inline functions: a COMDAT .text and an associative .debug$S each.\n";
  for (int i = 0; i < kLargeObjectFunctions; ++i) {
    source << "inline int function_" << i << "(int value) { return value * " << (i % 97 + 3)
           << " + " << i << "; }\n";
  }
  source << "using Function = int (*)(int);\nFunction functions[] = {\n";
  for (int i = 0; i < kLargeObjectFunctions; ++i) source << "    &function_" << i << ",\n";
  source << "};\nextern \"C\" int mainCRTStartup() {\n  int sum = 0;\n"
            "  for (Function f : functions) sum += f(sum);\n  return sum;\n}\n";
  return source.str();
}

}  // namespace

std::filesystem::path LargeBigFormObject() {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(TOLVAR_TEST_OUTPUT_DIR) / "large_big_form";
  const fs::path object = dir / "large_big_form.obj";
  const fs::path source = dir / "large_big_form.cpp";
  const std::string text = LargeObjectSource();
  std::error_code error;
  fs::create_directories(dir, error);
  // Another test of the same build may have made it already; each makes its own and renames it
  // into place, so a reader never sees half an object.
  const Bytes existing = ReadFileBytes(source);
  if (FileExists(object) && std::string(existing.begin(), existing.end()) == text) return object;
  const std::string stem = (dir / ("part" + std::to_string(getpid()))).string();
  std::ofstream(stem + ".cpp", std::ios::binary) << text;
  const int status = Shell(
      "clang++ --target=i686-pc-windows-msvc -ffreestanding -fno-builtin "
      "-fno-stack-protector -fno-exceptions -fno-rtti -g -gcodeview -ffunction-sections -O0 "
      "-mno-incremental-linker-compatible -c '" +
      stem + ".cpp' -o '" + stem + ".obj' >'" + stem + ".log' 2>&1");
  if (status != 0) return {};
  fs::rename(stem + ".obj", object, error);
  if (error) return {};
  fs::rename(stem + ".cpp", source, error);
  fs::remove(stem + ".log", error);
  return object;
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
