// Shared access to the open vault.
//
// Every piece of mutable application state sits in a `db::Mutex<T>` (app_state/mutex.hpp).
//
// `with_vault` / `with_vault_mut` are the way commands reach the open vault: they take the lock "vault", answer with
// `no_vault_message` when the slot is empty, and otherwise run the operation while the lock is held. The lock order
// is written down in app_state/app_state.hpp.
#pragma once

#include <atomic>
#include <concepts>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "app_state/mutex.hpp"
#include "result.hpp"
#include "vault/mod.hpp"

namespace korvalune {
struct AppState;
}  // namespace korvalune

namespace korvalune::db {

// The no-vault texts, in their order of precedence.
inline constexpr std::string_view kSyncRunningMessage = "A sync is running \u2014 it will finish in a moment";
inline constexpr std::string_view kLockedMessage = "Database is locked \u2014 enter its passphrase first";
inline constexpr std::string_view kNoVaultMessage = "No database is open \u2014 pick or create one from the database menu";

// Why no vault is usable: a sync run has it on loan, the current vault waits for its passphrase, or none is open.
// Takes "sync-reconciling", then "lock-state", one after the other; a poisoned one counts as a false flag. Never
// fails. Safe to call while holding "vault".
std::string no_vault_message(AppState& state);

namespace detail {
// The open-vault slot under the lock "vault": the guard, or the lock error / no-vault message.
using VaultSlotGuard = Guard<std::optional<vault::Vault>>;
[[nodiscard]] Result<VaultSlotGuard> lock_open_vault(AppState& state);
vault::Vault& vault_in(VaultSlotGuard& guard);
}  // namespace detail

// Runs `operation(Vault&)` on the open vault while holding the lock "vault" and returns its result unchanged. For
// operations that open no store transaction (single-record writes are fine). The operation must not take "vault"
// again (the locks are not re-entrant).
template <class F>
  requires std::invocable<F&, vault::Vault&>
auto with_vault(AppState& state, F&& operation) -> std::invoke_result_t<F&, vault::Vault&> {
  auto guard = detail::lock_open_vault(state);
  if (!guard) {
    return fail(std::move(guard.error()));
  }
  return operation(detail::vault_in(*guard));
}

// The same for operations that run a store transaction and so need the vault for exclusive use.
template <class F>
  requires std::invocable<F&, vault::Vault&>
auto with_vault_mut(AppState& state, F&& operation) -> std::invoke_result_t<F&, vault::Vault&> {
  return with_vault(state, std::forward<F>(operation));
}

}  // namespace korvalune::db
