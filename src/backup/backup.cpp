#include "backup/backup.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "db/config.hpp"
#include "db/lifecycle.hpp"
#include "db/lock.hpp"
#include "diagnostics/logging.hpp"
#include "app_state/app_state.hpp"
#include "vault/model.hpp"

namespace korvalune::backup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "korvalune_lib::backup";
constexpr int kBusyTimeoutMs = 5000;

std::atomic<TimeSource> g_time_source{nullptr};

std::string now_text() {
  TimeSource source = g_time_source.load();
  return source != nullptr ? source() : vault::model::now_iso8601();
}

// Attempts run one at a time; the count of started and unfinished ones lets tests wait for them.
std::mutex g_attempt_mutex;
std::mutex g_inflight_mutex;
std::condition_variable g_inflight_idle;
std::size_t g_inflight = 0;

struct ConnectionCloser {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};

bool metadata_readable(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string system_text(const std::error_code& ec) { return ec.message(); }

// A file name for SQLite that it never reads as a URI: this SQLite may treat a name beginning with "file:" as one,
// whose query could change how the file is opened, both for the connection and for the target of VACUUM INTO.
std::string plain_file_name(const fs::path& path) {
  const std::string& text = path.native();
  if (text.starts_with("file:")) return "./" + text;
  return text;
}

// Writes the copy of `vault_path` into `target` with VACUUM INTO over a read-only connection of its own.
Status vacuum_into(const fs::path& vault_path, const fs::path& target) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(plain_file_name(vault_path).c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  std::unique_ptr<sqlite3, ConnectionCloser> db(raw);
  if (rc != SQLITE_OK) {
    return fail(raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
  }
  if (sqlite3_busy_timeout(db.get(), kBusyTimeoutMs) != SQLITE_OK) {
    return fail(sqlite3_errmsg(db.get()));
  }
  auto copy_failed = [&] { return fail(fmt::format("could not copy the vault: {}", sqlite3_errmsg(db.get()))); };
  sqlite3_stmt* raw_stmt = nullptr;
  if (sqlite3_prepare_v2(db.get(), "VACUUM INTO ?1", -1, &raw_stmt, nullptr) != SQLITE_OK) {
    return copy_failed();
  }
  std::unique_ptr<sqlite3_stmt, StatementFinalizer> stmt(raw_stmt);
  const std::string target_text = plain_file_name(target);
  if (sqlite3_bind_text(stmt.get(), 1, target_text.c_str(), static_cast<int>(target_text.size()), SQLITE_TRANSIENT) !=
      SQLITE_OK) {
    return copy_failed();
  }
  if (sqlite3_step(stmt.get()) != SQLITE_DONE) {
    return copy_failed();
  }
  return {};
}

// The body of a backup thread.
void run_attempt(const fs::path& vault_path) {
  std::lock_guard one_at_a_time(g_attempt_mutex);
  auto logger = log::for_target(kTarget);
  auto written = daily_backup(vault_path, now_text());
  if (!written) {
    logger->warn("daily backup failed (non-fatal): {}", written.error());
  } else if (*written) {
    logger->info("daily backup written: {}", db::path_to_string(**written));
  }
}

void attempt_finished() {
  std::lock_guard lock(g_inflight_mutex);
  if (--g_inflight == 0) g_inflight_idle.notify_all();
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const BackupSettings& settings) {
  json = nlohmann::ordered_json::object();
  json["enabled"] = settings.enabled;
  json["folder"] = settings.folder;
}

fs::path backups_folder(const fs::path& vault_path) {
  fs::path parent = vault_path.parent_path();
  if (parent.empty()) parent = ".";
  return parent / "backups";
}

std::string backup_stem(const fs::path& vault_path) {
  const fs::path name = vault_path.filename();
  if (name.empty() || name == "." || name == "..") return "vault";
  std::string stem = db::path_to_string(name.stem());
  return stem.empty() ? std::string("vault") : stem;
}

std::string date_part(std::string_view iso_time) {
  std::string date(iso_time.substr(0, 10));
  std::replace(date.begin(), date.end(), '-', '_');
  return date;
}

bool is_backup_of(std::string_view name, std::string_view stem) {
  if (name.size() <= stem.size() || name.substr(0, stem.size()) != stem) return false;
  std::string_view rest = name.substr(stem.size());
  constexpr std::string_view kSuffix = ".vault";
  if (rest.front() != '_' || rest.size() <= 6 || !rest.ends_with(kSuffix)) return false;
  std::string_view date = rest.substr(1, rest.size() - 1 - kSuffix.size());
  auto digits = [](std::string_view part, std::size_t len) {
    return part.size() == len && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t cut = date.find('_', start);
    parts.push_back(date.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start));
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  return parts.size() == 3 && digits(parts[0], 4) && digits(parts[1], 2) && digits(parts[2], 2);
}

Result<std::optional<fs::path>> daily_backup(const fs::path& vault_path, std::string_view iso_time) {
  const fs::path folder = backups_folder(vault_path);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(system_text(ec));

  const std::string stem = backup_stem(vault_path);
  const fs::path file = folder / fmt::format("{}_{}.vault", stem, date_part(iso_time));
  if (metadata_readable(file)) return std::optional<fs::path>();

  fs::path temp = file;
  temp += ".tmp";
  fs::remove(temp, ec);  // a leftover of an earlier attempt today; a failure shows up in the copy

  if (auto copied = vacuum_into(vault_path, temp); !copied) return fail(std::move(copied.error()));

  fs::rename(temp, file, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return fail(system_text(ec));
  }
  if (auto pruned = prune(folder, stem); !pruned) return fail(std::move(pruned.error()));
  return std::optional<fs::path>(file);
}

Status prune(const fs::path& folder, std::string_view stem) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(system_text(ec));
  std::vector<std::string> names;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;  // an entry that cannot be read ends the listing
    std::string name = it->path().filename().native();
    if (db::path_to_string(name) != name) continue;  // not valid UTF-8
    if (is_backup_of(name, stem)) names.push_back(std::move(name));
  }
  if (names.size() <= kKeptBackups) return {};
  std::sort(names.begin(), names.end());
  for (std::size_t i = 0; i + kKeptBackups < names.size(); ++i) {
    if (!fs::remove(folder / names[i], ec) && ec) return fail(system_text(ec));
  }
  return {};
}

void maybe_backup_in_background(const fs::path& config_path, const fs::path& vault_path) {
  auto config = db::load_config(config_path);
  if (!config || !config->daily_backups) return;
  {
    std::lock_guard lock(g_inflight_mutex);
    ++g_inflight;
  }
  try {
    std::thread([vault_path] {
      run_attempt(vault_path);
      attempt_finished();
    }).detach();
  } catch (const std::system_error& e) {
    attempt_finished();
    log::for_target(kTarget)->warn("daily backup failed (non-fatal): {}", e.what());
  }
}

Status set_daily_backups(AppState& state, bool enabled) {
  auto stored = db::update_config(state.config_path, [&](db::AppConfig& config) { config.daily_backups = enabled; });
  if (!stored) return stored;
  if (!enabled) return {};
  {
    auto slot = db::lock(state.vault, "vault");
    if (!slot) return fail(std::move(slot.error()));
    if (!(**slot).has_value()) return {};  // no vault, a locked one, or one on loan to a sync run
  }
  fs::path vault_path;
  {
    auto current = db::lock(state.db_path, "DB path");
    if (!current) return fail(std::move(current.error()));
    vault_path = **current;
  }
  maybe_backup_in_background(state.config_path, vault_path);
  return {};
}

Result<BackupSettings> get_backup_settings(AppState& state) {
  auto config = db::load_config(state.config_path);
  if (!config) return fail(std::move(config.error()));
  fs::path vault_path;
  {
    auto current = db::lock(state.db_path, "DB path");
    if (!current) return fail(std::move(current.error()));
    vault_path = **current;
  }
  return BackupSettings{config->daily_backups, db::path_to_string(backups_folder(vault_path))};
}

void set_time_source(TimeSource source) { g_time_source.store(source); }

void wait_for_attempts() {
  std::unique_lock lock(g_inflight_mutex);
  g_inflight_idle.wait(lock, [] { return g_inflight == 0; });
}

}  // namespace korvalune::backup
