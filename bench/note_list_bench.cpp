// The note list of a large sealed vault as the page asks for it: `get_all_notes` through the command dispatcher, to
// its answer text, for vaults of 10,000 and 100,000 notes of about 2 KB, encrypted with the standard key-derivation
// costs and built directly through the store in one transaction (ten top-level notes, the rest spread below them).
//
//   Floor        every note row read with SQLite alone (metadata and body) and both opened with libsodium alone
//                into one reused buffer: what no list can go below
//   ListWarm     the command on a vault whose note index is filled (every later list of a session)
//   ListFirst    the first call after unlocking: the vault opened again (outside the timing) and the command with
//                the note index's fill and the answer
//
// The list benchmarks count, besides the time, the answer's size and the process's peak resident memory during the
// call above what it held before (the kernel's high-water mark, reset before each call), and their ratio.
//
// Arguments of every benchmark: the note count.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sodium.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app_state/app_state.hpp"
#include "note_bodies.hpp"
#include "db/lock.hpp"
#include "lib/dispatcher.hpp"
#include "lib/runtime.hpp"
#include "lib/shell_services.hpp"
#include "notes/create.hpp"
#include "secret.hpp"
#include "vault/crypto.hpp"
#include "vault/mod.hpp"
#include "vault/model.hpp"

namespace {

using namespace korvalune;
using vault::model::ItemId;
using vault::model::NoteMeta;
using vault::store::Kind;

constexpr std::string_view kPassphrase = "note list bench passphrase";
constexpr std::size_t kTopLevel = 10;

using bench::body_for;
using bench::must;

class NoShell : public ShellServices {
 public:
  std::optional<std::string> pick_open_file(std::string_view, const std::vector<FileFilter>&) override {
    return std::nullopt;
  }
  std::optional<std::string> pick_save_file(std::string_view, std::string_view,
                                            const std::vector<FileFilter>&) override {
    return std::nullopt;
  }
  std::optional<std::string> pick_folder() override { return std::nullopt; }
  bool toggle_devtools() override { return false; }
  void emit(std::string_view, std::string) override {}
};

struct BenchVault {
  std::filesystem::path path;
  std::unique_ptr<AppState> state;  // holds the vault as the open vault
  std::unique_ptr<NoShell> shell;
  std::unique_ptr<Runtime> runtime;
  std::unique_ptr<Dispatcher> dispatcher;
};

// The run's folder, removed when the run ends (the vault of 100,000 notes takes about half a gigabyte).
struct BenchDir {
  std::filesystem::path path = std::filesystem::temp_directory_path() /
                               fmt::format("kvl-note-list-bench-{}", ::getpid());
  BenchDir() { std::filesystem::create_directories(path); }
  ~BenchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

const std::filesystem::path& bench_dir() {
  static const BenchDir dir;
  return dir.path;
}

// One vault per note count, built on first use and kept for the whole run.
BenchVault& bench_vault(std::size_t count) {
  static std::map<std::size_t, BenchVault> vaults;
  if (auto found = vaults.find(count); found != vaults.end()) return found->second;

  BenchVault bv;
  bv.path = bench_dir() / fmt::format("{}.vault", count);
  SecretString passphrase(kPassphrase);
  auto made = must(vault::Vault::create(bv.path, &passphrase));
  std::vector<std::string> hex;
  for (std::size_t i = 0; i < count; ++i) hex.push_back(vault::model::to_hex(must(vault::model::generate_id())));
  must(made.store().transaction([&](vault::store::TxHandle& tx) -> Status {
    for (std::size_t i = 0; i < count; ++i) {
      std::optional<std::string> parent;
      if (i >= kTopLevel) parent = hex[i % kTopLevel];
      NoteMeta meta = notes::new_note_meta(fmt::format("Note {}", i), parent, static_cast<std::int64_t>(i), true);
      auto record = made.record(must(vault::model::from_hex(hex[i])), Kind::Note, meta,
                                vault::text_bytes(body_for(i)));
      if (!record) return fail(std::move(record.error()));
      if (auto put = tx.put(*record); !put) return put;
    }
    return {};
  }));
  bv.state = std::make_unique<AppState>(bench_dir());
  (*must(db::lock(bv.state->vault, "vault"))).emplace(std::move(made));
  bv.shell = std::make_unique<NoShell>();
  bv.runtime = std::make_unique<Runtime>(Runtime::Threads{.tasks = 1, .blocking = 1});
  bv.dispatcher = std::make_unique<Dispatcher>(*bv.runtime, *bv.shell, bv.state.get());
  add_command_rows(*bv.dispatcher);
  return vaults.emplace(count, std::move(bv)).first->second;
}

// The command's answer text, as the shell receives it.
std::string answer(BenchVault& bv, std::string name) {
  std::promise<Result<std::string>> promise;
  auto future = promise.get_future();
  Call call{std::move(name), std::string("{}"), [&](Result<std::string> r) { promise.set_value(std::move(r)); }};
  if (!bv.dispatcher->dispatch(std::move(call))) throw std::runtime_error("no such command");
  return must(future.get());
}

// The process's resident memory and its high-water mark since the last reset, in bytes.
std::size_t status_bytes(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::stoull(line.substr(field.size() + 1)) * 1024;
  }
  throw std::runtime_error("no " + std::string(field));
}

// Resets the high-water mark to the present resident memory; gives that.
std::size_t reset_peak() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  return status_bytes("VmRSS:");
}

void count_memory(benchmark::State& state, std::size_t answer_bytes, std::size_t peak_above) {
  state.counters["answer_MB"] = static_cast<double>(answer_bytes) / 1e6;
  state.counters["peak_MB"] = static_cast<double>(peak_above) / 1e6;
  state.counters["peak_x"] = static_cast<double>(peak_above) / static_cast<double>(answer_bytes);
}

// One call of the command, timed, with its answer's size and the peak memory above what the process held before.
void measure_call(benchmark::State& state, BenchVault& bv, std::size_t& answer_bytes, std::size_t& peak) {
  state.PauseTiming();
  const std::size_t before = reset_peak();
  state.ResumeTiming();
  std::string text = answer(bv, "get_all_notes");
  state.PauseTiming();
  answer_bytes = text.size();
  peak = std::max(peak, status_bytes("VmHWM:") - before);
  benchmark::DoNotOptimize(text.data());
  std::string().swap(text);
  state.ResumeTiming();
}

void BM_ListWarm(benchmark::State& state) {
  auto& bv = bench_vault(state.range(0));
  (void)answer(bv, "get_all_notes");  // fills the note index
  std::size_t answer_bytes = 0;
  std::size_t peak = 0;
  for (auto _ : state) measure_call(state, bv, answer_bytes, peak);
  count_memory(state, answer_bytes, peak);
}

void BM_ListFirst(benchmark::State& state) {
  auto& bv = bench_vault(state.range(0));
  SecretString passphrase(kPassphrase);
  std::size_t answer_bytes = 0;
  std::size_t peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      auto slot = must(db::lock(bv.state->vault, "vault"));
      slot->reset();
      slot->emplace(must(vault::Vault::open(bv.path, &passphrase)));
    }
    state.ResumeTiming();
    measure_call(state, bv, answer_bytes, peak);
  }
  count_memory(state, answer_bytes, peak);
}

// Every note row read with SQLite and both parts opened with libsodium into one reused buffer, nothing else.
void BM_Floor(benchmark::State& state) {
  auto& bv = bench_vault(state.range(0));
  auto guard = must(db::lock(bv.state->vault, "vault"));
  vault::Vault& v = **guard;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(bv.path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    throw std::runtime_error("open");
  }
  for (auto _ : state) benchmark::DoNotOptimize(bench::open_every_note_row(db, v.key(), v.vault_id(), nullptr));
  sqlite3_close(db);
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(10000)->Arg(100000)->ArgName("notes")->Unit(benchmark::kMillisecond)->UseRealTime();
}

// Floor and lists side by side for each size, so that each ratio is taken under the same load.
// At least three seconds each (three rounds of the largest size): on a shared machine one round says little.
BENCHMARK(BM_Floor)->Apply(Sizes)->MinTime(3.0);
BENCHMARK(BM_ListWarm)->Apply(Sizes)->MinTime(3.0);
BENCHMARK(BM_ListFirst)->Apply(Sizes)->Iterations(5);

}  // namespace
