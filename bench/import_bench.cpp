// Import and export of the bench folder (bench/import_folder.hpp), obsidian profile, default options:
//   BM_ScanAndPreview   the scan plus the preview
//   BM_ImportEndToEnd   pick (the scan and first preview), preview, commit into a fresh plaintext vault
//   BM_ExportMarkdown   the Markdown export of the vault that import made, into a fresh folder
//   BM_BracketLine      the scan plus the preview of one note that is a single 1 MiB line of brackets, in four
//                       shapes: "[[[…", "[](…" repeated, "![[…" repeated, "[a](" repeated
//   BM_ExportLine       the export's rewrite of one note text that is a single line of `BM_EXPORT_LINE_KIB` KiB (1024
//                       unless set) of one unit repeated: an image reference, one with an open caption, a reference
//                       without "![", an open tag chip, an open note chip
// peak_rss_mb is the peak resident set of the measured runs alone (the set-up before them does not count).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "app_state/app_state.hpp"
#include "db/lifecycle.hpp"
#include "import_export/export.hpp"
#include "import_export/markdown_export.hpp"
#include "import_export/preview.hpp"
#include "import_export/scan.hpp"
#include "import_export/session.hpp"
#include "import_export/source_reader.hpp"
#include "import_folder.hpp"
#include "vault/mod.hpp"

namespace {

using namespace korvalune;
using namespace korvalune::import_export;
namespace fs = std::filesystem;

template <class T>
T must(Result<T> r) {
  if (!r) throw std::runtime_error(r.error());
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// A folder under the temp folder, removed with everything in it at the end.
struct ScratchDir {
  explicit ScratchDir(std::string_view name)
      : path(fs::temp_directory_path() / fmt::format("kvl-import-bench-{}-{}", name, ::getpid())) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

struct BenchSource : ScratchDir {
  BenchSource() : ScratchDir("source") { bench::write_bench_folder(path); }
};

const fs::path& bench_folder() {
  static const BenchSource folder;
  return folder.path;
}

// The peak resident set since the last reset_peak (VmHWM), in MiB.
double peak_rss_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// Starts a new peak from the current resident set.
void reset_peak() {
  ::malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

// An application state with a new plaintext vault installed.
std::unique_ptr<AppState> fresh_state(const fs::path& dir) {
  fs::create_directories(dir);
  auto state = std::make_unique<AppState>(dir);
  const auto path = dir / "bench.vault";
  must(db::install_vault(*state, must(vault::Vault::create(path)), path, std::nullopt));
  return state;
}

void import_into(AppState& state) {
  must(open_session(state, std::make_unique<DirectoryReader>(bench_folder().string()), ImportProfile::kObsidian));
  must(import_preview(state, ImportOptions{}));
  must(import_commit(state, must(read_import_plan(R"({"defaultTarget":{"kind":"root"}})"))));
}

void BM_ScanAndPreview(benchmark::State& state) {
  const auto& folder = bench_folder();
  std::uint64_t source_bytes = 0;
  for (const auto& entry : must(DirectoryReader(folder.string()).entries())) source_bytes += entry.size;
  std::size_t notes = 0;
  reset_peak();
  for (auto _ : state) {
    auto scanned = must(scan::scan(DirectoryReader(folder.string())));
    auto normalized = normalize(scanned, ImportProfile::kObsidian, ImportOptions{}, /*keep_texts=*/false);
    auto preview = build_preview(scanned, ImportProfile::kObsidian, normalized, {});
    notes = preview.counts.notes;
    benchmark::DoNotOptimize(preview);
  }
  state.counters["nodes"] = static_cast<double>(notes);
  state.counters["source_mb"] = static_cast<double>(source_bytes) / 1048576.0;
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_ScanAndPreview)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ImportEndToEnd(benchmark::State& state) {
  bench_folder();
  ScratchDir scratch("import");
  int run = 0;
  reset_peak();
  for (auto _ : state) {
    state.PauseTiming();
    auto app = fresh_state(scratch.path / std::to_string(run++));
    state.ResumeTiming();
    import_into(*app);
  }
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_ImportEndToEnd)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ExportMarkdown(benchmark::State& state) {
  bench_folder();
  ScratchDir scratch("export");
  auto app = fresh_state(scratch.path / "vault");
  import_into(*app);
  int run = 0;
  std::uint64_t notes = 0;
  reset_peak();
  for (auto _ : state) {
    state.PauseTiming();
    const auto out = scratch.path / fmt::format("out-{}", run++);
    fs::create_directories(out);
    state.ResumeTiming();
    notes = must(run_export(*app, out)).notes;
  }
  state.counters["notes"] = static_cast<double>(notes);
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_ExportMarkdown)->Unit(benchmark::kMillisecond)->Iterations(2);

// One line of 1 MiB made of `unit` repeated, as the only note of a folder.
struct BracketSource : ScratchDir {
  explicit BracketSource(std::string_view unit) : ScratchDir("brackets") {
    std::string line;
    while (line.size() + unit.size() <= 1048576) line += unit;
    std::ofstream(path / "brackets.md", std::ios::binary) << line;
  }
};

void BM_BracketLine(benchmark::State& state) {
  static constexpr std::string_view kUnits[] = {"[", "[](", "![[", "[a]("};
  const BracketSource source(kUnits[state.range(0)]);
  std::size_t text = 0;
  for (auto _ : state) {
    auto scanned = must(scan::scan(DirectoryReader(source.path.string())));
    auto normalized = normalize(scanned, ImportProfile::kObsidian, ImportOptions{}, /*keep_texts=*/true);
    auto preview = build_preview(scanned, ImportProfile::kObsidian, normalized, {});
    text = normalized.contents.at(0).text.size();
    benchmark::DoNotOptimize(preview);
  }
  state.SetLabel(std::string(kUnits[state.range(0)]));
  state.counters["text_kb"] = static_cast<double>(text) / 1024.0;
}
BENCHMARK(BM_BracketLine)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ExportLine(benchmark::State& state) {
  static constexpr std::string_view kUnits[] = {"![x](kvl-blob:", "![x](kvl-blob:a \"", "[x](kvl-blob:", "#tag[",
                                                "@rel["};
  const char* kib = std::getenv("BM_EXPORT_LINE_KIB");
  const std::size_t size = (kib != nullptr ? std::strtoul(kib, nullptr, 10) : 1024) * 1024;
  const std::string_view unit = kUnits[state.range(0)];
  std::string line;
  while (line.size() + unit.size() <= size) line += unit;
  for (auto _ : state) {
    auto exported = export_::rewrite_for_export(line, {}, {}, "attachments/");
    benchmark::DoNotOptimize(exported);
  }
  state.SetLabel(std::string(unit));
  state.counters["text_kb"] = static_cast<double>(line.size()) / 1024.0;
}
BENCHMARK(BM_ExportLine)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
