// Google Benchmark over the whole program run in this process: the listings and the -d rewrite
// of the real fixtures and of the large synthetic object, output formatted and then dropped.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/run.h"
#include "support/forwarding_host.h"
#include "support/temp_dir.h"

namespace tolvar::bench {
namespace {

namespace fs = std::filesystem;

// The real host (test::MakeRealHost) with the arguments of the benchmark's choosing and standard
// output counted and thrown away. While checking, the output is kept, so that a run can be told
// to have worked.
class DiscardingHost : public test::ForwardingHost {
 public:
  explicit DiscardingHost(std::vector<std::string> arguments)
      : ForwardingHost(nullptr), real_(test::MakeRealHost()), arguments_(std::move(arguments)) {
    arguments_.insert(arguments_.begin(), "tolvar");
    set_inner(real_.get());
  }

  void WriteOutput(std::string_view text) override {
    outputBytes_ += text.size();
    if (keepOutput_) kept_.append(text);
  }
  void FlushOutput() override {}
  std::vector<std::string> Arguments() override { return arguments_; }

  void KeepOutput(bool keep) {
    keepOutput_ = keep;
    kept_.clear();
  }
  const std::string& kept() const { return kept_; }
  std::uint64_t outputBytes() const { return outputBytes_; }
  void ResetOutputBytes() { outputBytes_ = 0; }

 private:
  std::unique_ptr<Host> real_;
  std::vector<std::string> arguments_;
  std::uint64_t outputBytes_ = 0;
  bool keepOutput_ = false;
  std::string kept_;
};

enum class Restore { kNone, kFromBackup, kFromMemory };

struct Mode {
  const char* name;
  std::vector<std::string> options;
  Restore restore;
  const char* successText;  // what the output of a run that worked contains
};

const std::vector<Mode>& Modes() {
  static const std::vector<Mode> kModes = {
      {"List", {}, Restore::kNone, "symbol table"},
      {"ListRelocsLines", {"-r", "-l"}, Restore::kNone, "symbol table"},
      // The original is renamed to the backup; putting it back restores the input.
      {"RewriteBackup", {"-d"}, Restore::kFromBackup, "modified successfully"},
      // No backup: the new object is fsync'ed before the original is deleted.
      {"RewriteQuietNoBackup", {"-q", "-d", "-n"}, Restore::kFromMemory, "modified successfully"},
  };
  return kModes;
}

void RunCase(benchmark::State& state, const Mode& mode, const fs::path& object) {
  test::ScopedTempDir dir;
  test::ScopedCurrentDir inDir(dir.path());
  // The name is relative: an argument starting with '/' is an option.
  const std::string name = object.filename().string();
  const test::Bytes original = test::ReadFileBytes(object);
  if (original.empty()) {
    state.SkipWithError(("cannot read " + object.string()).c_str());
    return;
  }
  test::WriteFileBytes(name, original);
  const std::string backup = fs::path(name).replace_extension(".BAK").string();

  std::vector<std::string> arguments = mode.options;
  arguments.push_back(name);
  DiscardingHost host(arguments);
  auto restoreInput = [&] {
    switch (mode.restore) {
      case Restore::kNone:
        break;
      case Restore::kFromBackup:
        fs::rename(backup, name);
        break;
      case Restore::kFromMemory:
        test::WriteFileBytes(name, original);
        break;
    }
  };

  // One run outside the timing, output kept, to make sure the case does what it is named for.
  host.KeepOutput(true);
  RunTolvar(host);
  const bool worked = host.kept().find(mode.successText) != std::string::npos;
  const bool backedUp = mode.restore != Restore::kFromBackup || test::FileExists(backup);
  if (!worked || !backedUp) {
    state.SkipWithError(("run failed: " + host.kept().substr(0, 400)).c_str());
    return;
  }
  restoreInput();
  host.KeepOutput(false);
  host.ResetOutputBytes();

  for (auto _ : state) {
    benchmark::DoNotOptimize(RunTolvar(host));
    if (mode.restore != Restore::kNone) {
      state.PauseTiming();
      restoreInput();
      state.ResumeTiming();
    }
  }

  const auto iterations = static_cast<std::int64_t>(state.iterations());
  state.SetBytesProcessed(iterations * static_cast<std::int64_t>(original.size()));
  state.counters["output_bytes"] =
      benchmark::Counter(static_cast<double>(host.outputBytes()) /
                         static_cast<double>(std::max<std::int64_t>(iterations, 1)));
  state.counters["object_bytes"] = static_cast<double>(original.size());
}

std::vector<fs::path> Objects() {
  std::vector<fs::path> objects;
  for (const fs::directory_entry& entry : fs::directory_iterator(TOLVAR_FIXTURES_DIR)) {
    if (entry.is_regular_file() && entry.path().extension() == ".obj")
      objects.push_back(entry.path());
  }
  std::sort(objects.begin(), objects.end());
  if (fs::exists(TOLVAR_LARGE_OBJECT)) objects.emplace_back(TOLVAR_LARGE_OBJECT);
  return objects;
}

void RegisterAll() {
  const std::vector<fs::path> objects = Objects();
  for (const Mode& mode : Modes()) {
    for (const fs::path& object : objects) {
      const std::string name = std::string(mode.name) + "/" + object.stem().string();
      benchmark::RegisterBenchmark(name.c_str(), [&mode, object](benchmark::State& state) {
        RunCase(state, mode, object);
      })->Unit(benchmark::kMicrosecond);
    }
  }
}

}  // namespace
}  // namespace tolvar::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  tolvar::bench::RegisterAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
