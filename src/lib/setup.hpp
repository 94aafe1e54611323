// The setup step: what runs once, before any window exists, to bring the backend up. It resolves the data folder
// and the configuration, chooses the vault file, and builds the one application state. The window itself is the
// shell's; the GTK shell and kvl-host run the same step through Backend::start.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "app_state/app_state.hpp"
#include "db/config.hpp"
#include "lib/shell_services.hpp"
#include "result.hpp"

namespace korvalune::setup {

struct Options {
  bool log_to_stdout = true;  // false leaves the log out of standard output (kvl-host answers there)
};

struct Started {
  std::filesystem::path data_dir;
  db::DataFolderLock folder_lock;  // held for as long as the backend uses the folder
  std::unique_ptr<AppState> state;
};

// Runs the step with the process arguments (args[0] is the program). Every error is fatal to start-up: the data
// folder or the log cannot be set up, another process holds the data folder, or config.json cannot be read.
[[nodiscard]] Result<Started> run_setup(std::span<const std::string> args, ShellServices& shell,
                                        const Options& options);

}  // namespace korvalune::setup
