#include "app_state/app_state.hpp"
#include "lib/setup.hpp"

#include <array>
#include <vector>

#include "db/config.hpp"
#include "db/lifecycle.hpp"
#include "db/lock.hpp"
#include "db/vault_files.hpp"
#include "diagnostics/logging.hpp"
#include "file_ops.hpp"
#include "utf8.hpp"

namespace korvalune::setup {

namespace {

// Where start-up leaves the vault.
struct StartupVault {
  std::filesystem::path path;  // the current vault file, set whatever the outcome
  bool configured = false;     // named by config.json (else the default vault file)
};

// The logging back end: the log file in the log folder, and standard output unless left out.
Status start_logging(std::span<const std::string> args, const Options& options) {
  if (options.log_to_stdout) return diagnostics::log_plugin(args);
  auto folder = diagnostics::log_dir(args);
  if (!folder) return fail(std::move(folder.error()));
  return diagnostics::start_logging(*folder, false);
}

// The folders the application makes in its data folder, the data folder itself first ("webview" holds the web
// view's own storage), besides the log folder and the folder that holds it.
constexpr std::array<std::string_view, 8> kPrivateFolders = {
    "", "vaults", "imports", "backups", "spelling", "spelling/dictionaries", "webview", "logs"};

// Takes group and other permissions away from every folder of the application that an earlier build (or the
// file-creation mask) left open, and says so once for each.
void narrow_private_folders(const std::filesystem::path& data_dir) {
  std::vector<std::filesystem::path> folders;
  for (std::string_view name : kPrivateFolders) folders.push_back(name.empty() ? data_dir : data_dir / name);
  if (auto logs = diagnostics::active_log_folder()) {
    folders.push_back(*logs);
    folders.push_back(logs->parent_path());
  }
  for (const auto& folder : folders) {
    if (files::narrow_folder(folder)) {
      log::for_target("korvalune_lib")->warn("{} was open to other users; it is now its owner's only",
                                             utf8::lossy(folder.native()));
    }
  }
}

// The vault file start-up works with: the configured one, else the default one.
StartupVault choose_vault(const db::AppConfig& config, const AppState& state) {
  if (config.db_path) return StartupVault{std::filesystem::path(*config.db_path), true};
  return StartupVault{state.default_db_path, false};
}

}  // namespace

Result<Started> run_setup(std::span<const std::string> args, ShellServices& shell, const Options& options) {
  // Logging first, then the start record and the fault logger: from here on an internal fault is logged.
  if (auto logging = start_logging(args, options); !logging) return fail(std::move(logging.error()));
  diagnostics::announce();

  // The data folder (created when missing) and, inside it, the default vault file and config.json.
  auto data_dir = db::app_data_dir(args);
  if (!data_dir) return fail(std::move(data_dir.error()));
  narrow_private_folders(*data_dir);
  // One process per data folder: a second one would race the first on config.json and the vault.
  auto folder_lock = db::DataFolderLock::acquire(*data_dir);
  if (!folder_lock) return fail(std::move(folder_lock.error()));
  auto state = std::make_unique<AppState>(*data_dir);

  // The configuration: a file that cannot be read stops start-up; an unparsable one was set aside (defaults).
  auto config = db::load_config(state->config_path);
  if (!config) return fail(std::move(config.error()));

  // The vault file to start with, opened without a passphrase: Opened (a new one seeded, then the blob sweep and
  // the backup check), Locked, Failed (logged, kept as the boot open error) or Missing (a configured file that is
  // gone: nothing is created). The outcome is recorded in the state; config.json is never written here.
  StartupVault vault = choose_vault(*config, *state);
  db::remove_leftover_copies(vault.path);  // of a save as or re-encryption that was cut off
  if (auto opened = db::open_startup_vault(*state, vault.path, vault.configured); !opened) {
    return fail(std::move(opened.error()));
  }

  // Every sync event reaches the page as "sync://activity"; a page that cannot take it misses it.
  state->sync.set_notifier([&shell](const sync::events::SyncEvent& event) {
    shell.emit("sync://activity", event.json().dump());
  });

  return Started{std::move(*data_dir), std::move(*folder_lock), std::move(state)};
}

}  // namespace korvalune::setup
