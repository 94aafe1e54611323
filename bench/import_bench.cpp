// Import of the bench folder (bench/import_folder.hpp): the scan plus the preview with the default options, in the
// obsidian profile. Peak memory is the process's peak resident set, reported as a counter after the runs.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <unistd.h>

#include "import_export/preview.hpp"
#include "import_export/scan.hpp"
#include "import_export/source_reader.hpp"
#include "import_folder.hpp"

namespace {

using namespace korvalune;
using namespace korvalune::import_export;

// Written on first use, removed when the program ends.
struct BenchFolder {
  BenchFolder() : path(std::filesystem::temp_directory_path() / fmt::format("kvl-import-bench-{}", ::getpid())) {
    bench::write_bench_folder(path);
  }
  ~BenchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};

const std::filesystem::path& bench_folder() {
  static const BenchFolder folder;
  return folder.path;
}

double peak_rss_mb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_ScanAndPreview(benchmark::State& state) {
  const auto& folder = bench_folder();
  const double before = peak_rss_mb();
  std::size_t notes = 0;
  for (auto _ : state) {
    DirectoryReader reader(folder.string());
    auto scanned = scan::scan(reader);
    if (!scanned) {
      state.SkipWithError(scanned.error().c_str());
      return;
    }
    auto normalized = normalize(*scanned, ImportProfile::kObsidian, ImportOptions{});
    auto preview = build_preview(*scanned, ImportProfile::kObsidian, normalized, {});
    notes = preview.counts.notes;
    benchmark::DoNotOptimize(preview);
  }
  state.counters["nodes"] = static_cast<double>(notes);
  state.counters["peak_rss_mb"] = peak_rss_mb();
  state.counters["rss_before_mb"] = before;
}
BENCHMARK(BM_ScanAndPreview)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
