#include "db/lock.hpp"

#include "app_state/app_state.hpp"

namespace korvalune::db {

std::string no_vault_message(AppState& state) {
  // Each flag lock is released before the next is taken; a poisoned one counts as a false flag.
  bool syncing = false;
  if (auto reconciling = state.sync.reconciling.acquire()) {
    syncing = (*reconciling)->has_value();
  }
  if (syncing) {
    return std::string(kSyncRunningMessage);
  }
  bool locked = false;
  if (auto lock_state = state.locked.acquire()) {
    locked = **lock_state;
  }
  if (locked) {
    return std::string(kLockedMessage);
  }
  return std::string(kNoVaultMessage);
}

namespace detail {

Result<VaultSlotGuard> lock_open_vault(AppState& state) {
  auto guard = db::lock(state.vault, "vault");
  if (!guard) {
    return fail(std::move(guard.error()));
  }
  if (!(**guard).has_value()) {
    // Computed while "vault" is still held (allowed by the lock order), released on return.
    return fail(no_vault_message(state));
  }
  return std::move(*guard);
}

vault::Vault& vault_in(VaultSlotGuard& guard) { return **guard; }

}  // namespace detail

}  // namespace korvalune::db
