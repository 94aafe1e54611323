// Daily backups of the open vault file.
//
// When `daily_backups` is on in config.json (read afresh at every decision), each time a vault becomes the open one
// and when the setting is switched on, one attempt is queued for the backup thread:
//   folder  {folder of the vault file, "." when it has none}/backups
//   file    {stem}_{YYYY}_{MM}_{DD}.vault   stem = the vault file's name without its extension when that is ".vault",
//                                           else the whole name ("vault" when it has none; invalid UTF-8 replaced
//                                           by U+FFFD), date = the UTC day
//   temp    {file}.tmp
// An existing file for the day means nothing is written. Otherwise the temporary file (mode 0600) is filled by
// SQLite's online backup from a read-only connection of its own, a few pages at a time with the vault's read lock
// released between steps, so a write never waits for more than one step; a write in between makes the copy start
// again after a quiet spell that grows with each restart (it gives up after many). The temporary file is then renamed to the file, and the folder is pruned to the five greatest names of that
// stem's pattern; files of any other name are never touched. The copy has the vault's pages, sealed records stay
// sealed, so an encrypted copy opens with the vault's passphrase. A failed or stopped copy removes its temporary
// file. Attempts run one at a time on one thread, hold none of the application's locks, and `stop` ends them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "result.hpp"

namespace korvalune {
struct AppState;
}  // namespace korvalune

namespace korvalune::backup {

inline constexpr std::size_t kKeptBackups = 5;

// The reply of `get_backup_settings`: {"enabled":…,"folder":…} in this key order.
struct BackupSettings {
  bool enabled = false;
  std::string folder;
};
void to_json(nlohmann::ordered_json& json, const BackupSettings& settings);

// The backups folder of a vault file.
std::filesystem::path backups_folder(const std::filesystem::path& vault_path);
// The stem that names a vault file's backups.
std::string backup_stem(const std::filesystem::path& vault_path);
// "2024-03-05T14:07:09Z" -> "2024_03_05": the first ten characters with "-" replaced by "_".
std::string date_part(std::string_view iso_time);
// Whether `name` is "{stem}_DDDD_DD_DD.vault" (D a digit 0-9).
bool is_backup_of(std::string_view name, std::string_view stem);

// One copy of the vault file for the day of `iso_time`: the copy's path, absent when the day's copy exists already,
// or an error text ("could not copy the vault: {}" when SQLite cannot write it).
[[nodiscard]] Result<std::optional<std::filesystem::path>> daily_backup(const std::filesystem::path& vault_path,
                                                                        std::string_view iso_time);
// Removes the smallest names of `stem`'s backups until five remain.
[[nodiscard]] Status prune(const std::filesystem::path& folder, std::string_view stem);

// Reads config.json; when it reads and `daily_backups` is on, queues one attempt for `vault_path` on the backup
// thread and returns at once. Never fails; does nothing (no log line) when the setting is off or unreadable.
void maybe_backup_in_background(const std::filesystem::path& config_path, const std::filesystem::path& vault_path);

// Securely removes every backup (and leftover temporary file) in the slot of `vault_path`, after a running attempt
// for that slot has given up; answers how many files went. For a vault file that was re-encrypted.
[[nodiscard]] Result<std::size_t> remove_backups_of(const std::filesystem::path& vault_path);

// Stops the backup thread: a running copy gives up at its next step (removing its temporary file), queued attempts
// are dropped, and this returns once the thread has ended. Called before the process ends; a later attempt starts
// the thread again.
void stop();

// Command `set_daily_backups`: stores the setting; switched on with a vault open, starts the backup check.
[[nodiscard]] Status set_daily_backups(AppState& state, bool enabled);
// Command `get_backup_settings`: the setting and the backups folder of the current vault path.
[[nodiscard]] Result<BackupSettings> get_backup_settings(AppState& state);

// For tests: the clock the attempts read (UTC text as "YYYY-MM-DDTHH:MM:SSZ"); null restores the real clock.
using TimeSource = std::string (*)();
void set_time_source(TimeSource source);
// For tests: waits until no attempt is running or queued.
void wait_for_attempts();
// For tests: a function the copy calls between its steps, with no lock on the vault held (null: none).
using StepHook = void (*)();
void set_step_hook(StepHook hook);
// For tests: whether the running copy has been asked to give up.
bool stop_requested();

}  // namespace korvalune::backup
