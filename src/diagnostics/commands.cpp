/*
 * Takes a snapshot of the vault's state, then passes it with the active log folder to the report
 * builder; it fails until logging has been started.
 */
#include "diagnostics/commands.hpp"

#include "db/lock.hpp"
#include "diagnostics/logging.hpp"
#include "app_state/app_state.hpp"

namespace korvalune::diagnostics {

Result<Diagnostics> get_diagnostics(AppState& state) {
  VaultStatus status;
  {
    auto vault = db::lock(state.vault, "vault");
    if (!vault) return fail(std::move(vault.error()));
    if (auto& slot = **vault; slot.has_value()) {
      status.open = true;
      status.format_version = slot->format_version();
      status.encrypted = slot->encrypted();
    } else {
      // Taken with "vault" still held, so the slot found empty stays empty until the flag is read.
      auto locked = db::lock(state.locked, "locked flag");
      if (!locked) return fail(std::move(locked.error()));
      status.locked = **locked;
    }
  }
  auto folder = active_log_folder();
  if (!folder) return fail("The log has not been started");
  return get_diagnostics(status, *folder);
}

}  // namespace korvalune::diagnostics
