#include "backup/backup.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "db/config.hpp"
#include "db/lifecycle.hpp"
#include "db/lock.hpp"
#include "db/vault_files.hpp"
#include "diagnostics/logging.hpp"
#include "file_ops.hpp"
#include "app_state/app_state.hpp"
#include "vault/model.hpp"

namespace korvalune::backup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "korvalune_lib::backup";
// The copy goes in steps of this many pages (1 MiB at the usual page size), the vault's read lock released between
// steps: a write waits at most for one step. A write between steps makes SQLite start the copy again at its next
// step; each restart first waits for a quiet spell, twice as long as the one before (from one second up to one
// minute), and after kMaxRestarts the attempt gives up.
constexpr int kPagesPerStep = 256;
constexpr auto kPauseBetweenSteps = std::chrono::milliseconds(2);
constexpr auto kFirstQuietWait = std::chrono::milliseconds(1000);
constexpr auto kLongestQuietWait = std::chrono::milliseconds(60'000);
constexpr int kMaxRestarts = 100;
constexpr int kSourceBusyTimeoutMs = 50;

std::atomic<TimeSource> g_time_source{nullptr};
std::atomic<StepHook> g_step_hook{nullptr};

std::string now_text() {
  TimeSource source = g_time_source.load();
  return source != nullptr ? source() : vault::model::now_iso8601();
}

struct ConnectionCloser {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

bool metadata_readable(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string system_text(const std::error_code& ec) { return ec.message(); }

// A file name for SQLite that it never reads as a URI: this SQLite may treat a name beginning with "file:" as one,
// whose query could change how the file is opened.
std::string plain_file_name(const fs::path& path) {
  const std::string& text = path.native();
  if (text.starts_with("file:")) return "./" + text;
  return text;
}

Result<Connection> connect(const fs::path& path, int flags) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(plain_file_name(path).c_str(), &raw, flags, nullptr);
  Connection db(raw);
  if (rc != SQLITE_OK) return fail(raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
  return db;
}

// One attempt at a time runs on the runner's thread; `stop` ends the thread, `pause_slot` keeps it off one vault's
// backups while they are removed.
class Runner {
 public:
  ~Runner() { stop(); }

  void enqueue(fs::path vault_path) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;  // nothing starts while the thread is being stopped
    queue_.push_back(std::move(vault_path));
    if (!thread_.joinable()) thread_ = std::thread([this] { work(); });
    changed_.notify_all();
  }

  // Asks a running attempt to give up at its next step, drops the queued ones and waits for the thread to end.
  // Later attempts start a new thread.
  void stop() {
    std::thread ending;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      cancel_ = true;
      queue_.clear();
      changed_.notify_all();
      ending = std::move(thread_);
    }
    if (ending.joinable()) ending.join();
    std::lock_guard lock(mutex_);
    stopping_ = false;
    cancel_ = false;
  }

  bool stop_requested() const { return cancel_.load(); }
  bool cancelled() const { return cancel_.load(); }

  // Sleeps for `pause`, or less when the running copy is asked to give up.
  void pause(std::chrono::milliseconds pause) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, pause, [&] { return cancel_.load(); });
  }

  // Runs `body` while no attempt for the backups of `slot_of(vault_path)` runs: one that runs is asked to give up.
  template <class Body>
  auto with_slot_paused(const fs::path& vault_path, Body&& body) {
    std::unique_lock lock(mutex_);
    if (running_ && same_slot(*running_, vault_path)) {
      cancel_ = true;
      changed_.notify_all();
    }
    changed_.wait(lock, [&] { return !running_ || !same_slot(*running_, vault_path); });
    cancel_ = stopping_;
    return body();
  }

  void wait_idle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queue_.empty() && !running_; });
  }

 private:
  static bool same_slot(const fs::path& a, const fs::path& b) {
    return backups_folder(a) == backups_folder(b) && backup_stem(a) == backup_stem(b);
  }

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      running_ = queue_.front();
      queue_.pop_front();
      lock.unlock();
      run_attempt(*running_);
      lock.lock();
      running_.reset();
      cancel_ = stopping_;
      changed_.notify_all();
    }
  }

  void run_attempt(const fs::path& vault_path) {
    auto logger = log::for_target(kTarget);
    auto written = daily_backup(vault_path, now_text());
    if (!written) {
      logger->warn("daily backup failed (non-fatal): {}", written.error());
    } else if (*written) {
      logger->info("daily backup written: {}", db::path_to_string(**written));
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<fs::path> queue_;        // under mutex_
  std::optional<fs::path> running_;   // under mutex_: the vault of the running attempt
  bool stopping_ = false;             // under mutex_
  std::atomic<bool> cancel_{false};   // written under mutex_, read by the copy between its steps
  std::thread thread_;                // under mutex_
};

Runner& runner() {
  static Runner instance;
  return instance;
}

// Copies `vault_path` into the new file `target` with SQLite's online backup, step by step (see kPagesPerStep).
Status copy_stepwise(const fs::path& vault_path, const fs::path& target) {
  auto source = connect(vault_path, SQLITE_OPEN_READONLY);
  if (!source) return fail(std::move(source.error()));
  if (sqlite3_busy_timeout(source->get(), kSourceBusyTimeoutMs) != SQLITE_OK) {
    return fail(sqlite3_errmsg(source->get()));
  }
  {
    // Readable by its owner only, like the vault; the copy then fills the empty file.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(fmt::format("could not copy the vault: {}", system_text({errno, std::generic_category()})));
    ::close(fd);
  }
  auto dest = connect(target, SQLITE_OPEN_READWRITE);
  if (!dest) return fail(fmt::format("could not copy the vault: {}", dest.error()));
  sqlite3_backup* backup = sqlite3_backup_init(dest->get(), "main", source->get(), "main");
  if (backup == nullptr) return fail(fmt::format("could not copy the vault: {}", sqlite3_errmsg(dest->get())));

  int rc = SQLITE_OK;
  int restarts = 0;
  int last_remaining = -1;
  auto quiet_wait = kFirstQuietWait;
  for (;;) {
    rc = sqlite3_backup_step(backup, kPagesPerStep);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_OK && rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
    const int remaining = sqlite3_backup_remaining(backup);
    const bool restarted = last_remaining >= 0 && remaining > last_remaining;
    last_remaining = remaining;
    if (restarted && ++restarts > kMaxRestarts) {
      sqlite3_backup_finish(backup);
      return fail("could not copy the vault: it kept changing while it was copied");
    }
    if (StepHook hook = g_step_hook.load(); hook != nullptr) hook();
    if (restarted) {
      runner().pause(quiet_wait);
      quiet_wait = std::min(quiet_wait * 2, kLongestQuietWait);
    } else {
      runner().pause(kPauseBetweenSteps);
    }
    if (runner().cancelled()) {
      sqlite3_backup_finish(backup);
      return fail("could not copy the vault: the copy was stopped");
    }
  }
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) {
    return fail(fmt::format("could not copy the vault: {}", sqlite3_errstr(rc)));
  }
  if (sqlite3_errcode(dest->get()) != SQLITE_OK) {
    return fail(fmt::format("could not copy the vault: {}", sqlite3_errmsg(dest->get())));
  }
  return {};
}

// Whether `name` is a backup of `stem` or the temporary file of one.
bool is_backup_or_temp_of(std::string_view name, std::string_view stem) {
  if (name.ends_with(".tmp")) name.remove_suffix(4);
  return is_backup_of(name, stem);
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
  // A vault named other than "*.vault" keeps its extension, so notes.vault and notes.kvl have slots of their own.
  std::string stem = db::path_to_string(name.extension() == ".vault" ? name.stem() : name);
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
  if (auto made = files::make_private_folder(folder); !made) return fail(std::move(made.error()));
  std::error_code ec;

  const std::string stem = backup_stem(vault_path);
  const fs::path file = folder / fmt::format("{}_{}.vault", stem, date_part(iso_time));
  if (metadata_readable(file)) return std::optional<fs::path>();

  fs::path temp = file;
  temp += ".tmp";
  fs::remove(temp, ec);  // a leftover of an earlier attempt today; a failure shows up in the copy

  if (auto copied = copy_stepwise(vault_path, temp); !copied) {
    std::error_code ignored;
    fs::remove(temp, ignored);  // never left to look like a copy
    return fail(std::move(copied.error()));
  }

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
  try {
    runner().enqueue(vault_path);
  } catch (const std::system_error& e) {
    log::for_target(kTarget)->warn("daily backup failed (non-fatal): {}", e.what());
  }
}

Result<std::size_t> remove_backups_of(const fs::path& vault_path) {
  return runner().with_slot_paused(vault_path, [&]() -> Result<std::size_t> {
    const fs::path folder = backups_folder(vault_path);
    const std::string stem = backup_stem(vault_path);
    std::error_code ec;
    std::vector<fs::path> found;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().native();
      if (db::path_to_string(name) == name && is_backup_or_temp_of(name, stem)) found.push_back(it->path());
    }
    if (ec && ec != std::errc::no_such_file_or_directory) return fail(system_text(ec));
    std::size_t removed = 0;
    for (const auto& path : found) {
      if (auto gone = db::overwrite_and_remove(path); !gone) return fail(std::move(gone.error()));
      ++removed;
    }
    log::for_target(kTarget)->info("removed {} earlier backups of {} after re-encryption", removed,
                                   db::path_to_string(vault_path));
    return removed;
  });
}

void stop() { runner().stop(); }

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

void set_step_hook(StepHook hook) { g_step_hook.store(hook); }

bool stop_requested() { return runner().stop_requested(); }

void wait_for_attempts() { runner().wait_idle(); }

}  // namespace korvalune::backup
