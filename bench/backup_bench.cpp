// How long a user's write waits while a daily backup copies the vault: the stepwise copy of the backup module
// against one "VACUUM INTO" over the whole file. A writer commits small rows through its own connection (5 s busy
// timeout, as the store's) in bursts, as an editing user does: ten commits 20 ms apart, then a pause of 3 s, for as
// long as the copy runs. The counters give the longest wait of one commit and the number of commits that failed.
// The argument is the size of the vault in MiB.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <cstdlib>

#include "backup/backup.hpp"
#include "vault/mod.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A folder of its own, removed with its content.
class TempFolder {
 public:
  TempFolder() {
    std::string tmpl = (fs::temp_directory_path() / "kvl-backup-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~TempFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A plaintext vault of about `mib` MiB.
void fill_vault(const fs::path& path, int mib) {
  if (!korvalune::vault::Vault::create(path)) std::abort();
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  const std::string sql = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
                          std::to_string(mib * 256) +
                          ") INSERT INTO items SELECT randomblob(16), 4, 0, NULL, randomblob(3900), NULL, NULL FROM c";
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  sqlite3_close(db);
}

struct WriteStats {
  double longest_ms = 0;
  int failed = 0;
  int done = 0;
};

// Commits bursts of rows (see the top) until `stop`.
WriteStats write_while(const fs::path& path, const std::atomic<bool>& stop) {
  WriteStats stats;
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_busy_timeout(db, 5000);
  while (!stop.load()) {
    const auto start = Clock::now();
    const int rc = sqlite3_exec(db, "INSERT INTO items VALUES (randomblob(16), 4, 0, NULL, x'00', NULL, NULL)", nullptr,
                                nullptr, nullptr);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    stats.longest_ms = std::max(stats.longest_ms, ms);
    if (rc != SQLITE_OK) ++stats.failed;
    ++stats.done;
    const bool burst_over = stats.done % 10 == 0;
    for (int slept = 0; slept < (burst_over ? 3000 : 20) && !stop.load(); slept += 10) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  sqlite3_close(db);
  return stats;
}

void vacuum_into(const fs::path& vault, const fs::path& target) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(vault.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_busy_timeout(db, 5000);
  sqlite3_exec(db, ("VACUUM INTO '" + target.string() + "'").c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

template <class Copy>
void run(benchmark::State& state, Copy copy) {
  TempFolder dir;
  const fs::path vault = dir.path() / "bench.vault";
  fill_vault(vault, static_cast<int>(state.range(0)));
  WriteStats total;
  int round = 0;
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    WriteStats stats;
    std::thread writer([&] { stats = write_while(vault, stop); });
    copy(vault, dir.path() / ("copy-" + std::to_string(round++)));
    stop = true;
    writer.join();
    total.longest_ms = std::max(total.longest_ms, stats.longest_ms);
    total.failed += stats.failed;
    total.done += stats.done;
  }
  state.counters["longest_write_ms"] = total.longest_ms;
  state.counters["failed_writes"] = total.failed;
  state.counters["writes"] = total.done;
}

void BM_StepwiseBackupWhileWriting(benchmark::State& state) {
  run(state, [](const fs::path& vault, const fs::path&) {
    auto written = korvalune::backup::daily_backup(vault, "2024-03-05T14:07:09Z");
    if (!written || !*written) std::abort();
    fs::remove_all(vault.parent_path() / "backups");  // the next round writes the day's copy again
  });
}

void BM_VacuumIntoWhileWriting(benchmark::State& state) {
  run(state, [](const fs::path& vault, const fs::path& folder) { vacuum_into(vault, folder.string() + ".vault"); });
}

BENCHMARK(BM_StepwiseBackupWhileWriting)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_VacuumIntoWhileWriting)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
