#include "support/tools.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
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

// An exclusive lock on a file, held while it lives; none when the file cannot be opened.
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // which releases the lock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

// The object objectName that command writes when run in a directory holding source as
// sourceName, kept in the build tree (TOLVAR_TEST_OUTPUT_DIR/stem) beside the command and the
// source it was made from, and made again only when either has changed; an empty path when
// the command fails. The tests of one build run in parallel processes: a lock lets one of them
// compile while the others wait for its object, and each compiles in a directory of its own
// and renames the object into place, so that no reader ever sees half an object.
std::filesystem::path CachedObject(const std::string& stem, const std::string& sourceName,
                                   const std::string& source, const std::string& objectName,
                                   const std::string& command) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(TOLVAR_TEST_OUTPUT_DIR) / stem;
  const fs::path object = dir / objectName;
  const fs::path key = dir / (stem + ".key");
  const std::string made = command + "\n" + source;
  std::error_code error;
  fs::create_directories(dir, error);
  const FileLock lock(dir / (stem + ".lock"));
  const Bytes existing = ReadFileBytes(key);
  if (FileExists(object) && std::string(existing.begin(), existing.end()) == made) return object;
  const fs::path work = dir / ("part" + std::to_string(getpid()));
  fs::remove_all(work, error);
  fs::create_directories(work, error);
  WriteFileBytes(work / sourceName, Bytes(source.begin(), source.end()));
  WriteFileBytes(work / (stem + ".key"), Bytes(made.begin(), made.end()));
  // A failed compiler leaves its messages in the work directory.
  if (Shell("cd '" + work.string() + "' && " + command + " >" + stem + ".log 2>&1") != 0) return {};
  fs::rename(work / objectName, object, error);
  if (error) return {};
  fs::rename(work / (stem + ".key"), key, error);
  fs::remove_all(work, error);
  return object;
}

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

constexpr int kManySectionsFunctions = 17000;

std::string ManySectionsSource() {
  std::string source;
  for (int f = 0; f < kManySectionsFunctions; ++f) {
    const std::string n = std::to_string(f);
    source += "int g" + n + " = " + n + ";\nint f" + n + "(int x) { return x + g" + n + "; }\n";
  }
  source += "int mainCRTStartup(void) { return f" + std::to_string(kManySectionsFunctions - 1) +
            "(1); }\n";
  return source;
}

}  // namespace

std::filesystem::path LargeBigFormObject() {
  return CachedObject("large_big_form", "large_big_form.cpp", LargeObjectSource(),
                      "large_big_form.obj",
                      "clang++ --target=i686-pc-windows-msvc -ffreestanding -fno-builtin "
                      "-fno-stack-protector -fno-exceptions -fno-rtti -g -gcodeview "
                      "-ffunction-sections -O0 -mno-incremental-linker-compatible "
                      "-c large_big_form.cpp -o large_big_form.obj");
}

std::filesystem::path ManySectionsObject() {
  // As the committed clang fixtures are made (tests/fixtures/regenerate.sh).
  return CachedObject("many_sections", "many_sections.c", ManySectionsSource(),
                      "clang_many_sections.obj",
                      "clang --target=i686-pc-windows-msvc -ffreestanding -fno-builtin"
                      " -fno-stack-protector -mno-incremental-linker-compatible"
                      " -fdebug-compilation-dir=. -ffile-compilation-dir=. -O1 -g -gcodeview"
                      " -ffunction-sections -fdata-sections -c many_sections.c"
                      " -o clang_many_sections.obj");
}

}  // namespace tolvar::test
