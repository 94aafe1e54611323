// Named locks and shared access to the open vault.
//
// Every piece of mutable application state sits in a `db::Mutex<T>`: a mutex, the value it guards, and a poisoned
// mark. The value is reachable only through a `db::Guard<T>`. A guard that is destroyed while an exception unwinds
// through its holder marks the mutex poisoned for the rest of the process; `db::lock` then refuses it with
// "Failed to acquire {name} lock". The name serves only in that text.
//
// `with_vault` / `with_vault_mut` are the way commands reach the open vault: they take the lock "vault", answer with
// `no_vault_message` when the slot is empty, and otherwise run the operation while the lock is held. The lock order
// is written down in lib/app_state.hpp.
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

#include "result.hpp"
#include "vault/mod.hpp"

namespace korvalune {
struct AppState;
}  // namespace korvalune

namespace korvalune::db {

template <class T>
class Guard;

// A value behind a mutex with a poisoned mark. Not movable: it lives inside the application state.
template <class T>
class Mutex {
 public:
  Mutex() = default;
  template <class... Args>
  explicit Mutex(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}
  explicit Mutex(T value) : value_(std::move(value)) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // True once a holder unwound by an exception while holding the mutex; never cleared.
  bool poisoned() const noexcept { return poisoned_.load(std::memory_order_acquire); }

  // Takes the mutex directly (for the state that is not taken by name): absent when it is poisoned, in which case
  // the mutex is released again at once.
  [[nodiscard]] std::optional<Guard<T>> acquire();

 private:
  friend class Guard<T>;
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

// Holds a `Mutex<T>` taken; releases it when destroyed, and poisons it when destroyed during stack unwinding.
template <class T>
class Guard {
 public:
  Guard(Guard&& other) noexcept
      : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)), exceptions_(other.exceptions_) {}
  Guard& operator=(Guard&&) = delete;
  Guard(const Guard&) = delete;
  ~Guard() {
    if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_) {
      owner_->poisoned_.store(true, std::memory_order_release);
    }
  }

  T& operator*() noexcept { return owner_->value_; }
  const T& operator*() const noexcept { return owner_->value_; }
  T* operator->() noexcept { return &owner_->value_; }
  const T* operator->() const noexcept { return &owner_->value_; }

 private:
  friend class Mutex<T>;
  explicit Guard(Mutex<T>& owner)
      : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}

  Mutex<T>* owner_;
  std::unique_lock<std::mutex> lock_;
  int exceptions_;
};

template <class T>
std::optional<Guard<T>> Mutex<T>::acquire() {
  Guard<T> guard(*this);
  if (poisoned()) {
    return std::nullopt;  // the guard releases the mutex here
  }
  return std::optional<Guard<T>>(std::move(guard));
}

// The error text of a poisoned named lock: "Failed to acquire {name} lock".
std::string lock_error(std::string_view name);

// `db::lock(mutex, name)`: takes the mutex, waiting while another holder has it. A poisoned mutex is released at
// once and answered with "Failed to acquire {name} lock". (A function object, so that an unqualified call never
// picks std::lock by argument-dependent lookup.)
struct LockFn {
  template <class T>
  [[nodiscard]] Result<Guard<T>> operator()(Mutex<T>& mutex, std::string_view name) const {
    auto guard = mutex.acquire();
    if (!guard) {
      return fail(lock_error(name));
    }
    return std::move(*guard);
  }
};
inline constexpr LockFn lock{};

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
