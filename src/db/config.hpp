// The data folder and the configuration file `config.json`.
//
// The data folder is the `--data-dir` folder of the command line, else $XDG_DATA_HOME/<application id> (falling back
// to ~/.local/share/<application id>); it is created when missing, for its owner only (0700). One process at a time
// uses it: the app and kvl-host hold an exclusive lock on the file "korvalune.lock" in it while they run.
//
// config.json, as written (keys always in this order, no line feed after the closing brace):
//   {
//     "db_path": <JSON string, or null for the default vault>,
//     "daily_backups": <true|false>
//   }
// Read, the two keys may come in any order; "db_path" must be a string or null and "daily_backups" a boolean; a
// missing key takes its default, other keys are ignored (and dropped by the next write); a key given twice, a wrong
// value type, a top level that is not an object or anything but white space after it make the file unparsable. An
// unparsable file is set aside as config.json.corrupt and the defaults are used. Each write goes to a new file
// "config.json.tmp-XXXXXX" (created exclusively, mode 0600), which is synced to disk and then renamed over
// config.json, so a failed write leaves the old file whole.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "result.hpp"

namespace korvalune::db {

struct AppConfig {
  std::optional<std::string> db_path;  // absent: the default vault file
  bool daily_backups = false;

  friend bool operator==(const AppConfig&, const AppConfig&) = default;
};

// The folder named by `--data-dir=X` or `--data-dir X` in the process arguments (args[0] is the program). A bare
// `--data-dir` ends the search: without a following argument that is non-empty and does not begin with "-", the
// answer is absent.
std::optional<std::filesystem::path> data_dir_from_args(std::span<const std::string> args);

// The per-user folder of this application under the XDG base folders: $XDG_DATA_HOME/<id> or $XDG_STATE_HOME/<id>
// (a variable that is unset, empty or not absolute falls back to ~/.local/share or ~/.local/state). Nothing is
// created. Fails when the home folder cannot be found.
enum class PlatformFolder { data, state };
[[nodiscard]] Result<std::filesystem::path> platform_app_folder(PlatformFolder which);

// The data folder (the command line's, else the per-user one), created with its parents when missing.
[[nodiscard]] Result<std::filesystem::path> app_data_dir(std::span<const std::string> args);

// The exclusive lock of one process on its data folder, held until the object goes away.
inline constexpr std::string_view kLockFileName = "korvalune.lock";
inline constexpr std::string_view kDataFolderInUse =
    "The data folder {} is in use by another Korvalune process; close that one first";
class DataFolderLock {
 public:
  // Creates the lock file when missing and takes its lock without waiting: kDataFolderInUse when another process
  // (or another lock in this one) holds it.
  [[nodiscard]] static Result<DataFolderLock> acquire(const std::filesystem::path& data_dir);
  DataFolderLock(DataFolderLock&& other) noexcept;
  DataFolderLock& operator=(DataFolderLock&&) = delete;
  DataFolderLock(const DataFolderLock&) = delete;
  ~DataFolderLock();

 private:
  explicit DataFolderLock(int fd) : fd_(fd) {}
  int fd_;
};

// The defaults when the file does not exist (nothing is written); the system's error text when it cannot be read
// or is not UTF-8; the defaults after setting an unparsable file aside (logged at error level).
[[nodiscard]] Result<AppConfig> load_config(const std::filesystem::path& config_path);

// The exact file text of `config`.
[[nodiscard]] Result<std::string> config_text(const AppConfig& config);

// Renames `from` over `to`; answers the failure, or an empty error code.
using RenameFn = std::error_code (*)(const std::filesystem::path& from, const std::filesystem::path& to);

// Writes `config` crash-safely (temporary sibling, fsync, rename). `rename` replaces the final step in tests.
[[nodiscard]] Status save_config(const std::filesystem::path& config_path, const AppConfig& config);
[[nodiscard]] Status save_config(const std::filesystem::path& config_path, const AppConfig& config, RenameFn rename);

// Load, change and save as one step under the process-wide configuration lock, so two writers never share the
// temporary file. Every read-modify-write of config.json goes through here.
template <class F>
[[nodiscard]] Status update_config(const std::filesystem::path& config_path, F&& change);

// Whether two paths name the same file as written, compared component by component: a "." inside the path and a
// trailing separator add nothing ("/d/./a.vault" is "/d/a.vault"); a leading "." counts. No file system access.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Records `vault_path` as the vault to open at the next start: null when it equals `default_db_path` (compared
// component by component), else its text with invalid UTF-8 replaced by U+FFFD; `daily_backups` is kept.
[[nodiscard]] Status persist_current_db_path(const std::filesystem::path& config_path,
                                             const std::filesystem::path& default_db_path,
                                             const std::filesystem::path& vault_path);

// Page file access. The page may reach only a file that a native dialog returned in this session: the dialog code
// remembers each chosen path, and `allow_fs_path` admits exactly those (compared after lexical normalisation).
void remember_dialog_path(const std::filesystem::path& path);
[[nodiscard]] Status allow_fs_path(const std::filesystem::path& path);
// Whether `allow_fs_path` has admitted `path`.
bool fs_path_allowed(const std::filesystem::path& path);

// --- implementation of the template above ---
namespace detail {
std::mutex& config_mutex();
}  // namespace detail

template <class F>
Status update_config(const std::filesystem::path& config_path, F&& change) {
  std::lock_guard lock(detail::config_mutex());
  auto config = load_config(config_path);
  if (!config) {
    return fail(std::move(config.error()));
  }
  change(*config);
  return save_config(config_path, *config);
}

}  // namespace korvalune::db
