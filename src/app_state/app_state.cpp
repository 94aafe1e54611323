/*
 * Derives the vault, config and spelling paths from the data folder.
 */
#include "app_state/app_state.hpp"

namespace korvalune {

AppState::AppState(const std::filesystem::path& data_dir)
    : db_path(data_dir / "korvalune.vault"),
      default_db_path(data_dir / "korvalune.vault"),
      config_path(data_dir / "config.json") {
  // A freshly built mutex is not poisoned, so acquire returns a guard.
  auto spelling_state = spelling.state.acquire();
  (*spelling_state)->dir = data_dir / "spelling";
}

}  // namespace korvalune
