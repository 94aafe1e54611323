// Named mutexes with a poisoned mark: the primitive every field of the application state sits behind.
//
// A `db::Mutex<T>` holds a mutex, the value it guards, and a poisoned mark. The value is reachable only through a
// `db::Guard<T>`. A guard that is destroyed while an exception unwinds through its holder marks the mutex poisoned
// for the rest of the process; `db::lock` then refuses it with "Failed to acquire {name} lock". The name serves only
// in that text.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "result.hpp"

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

}  // namespace korvalune::db
