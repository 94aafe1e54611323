// An asynchronous lock with one permit that guards no data: the tasks that await it pass one at a time, in the order
// they asked. The permit is let go when it is dropped, also when its task is abandoned.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include <asio/async_result.hpp>
#include <asio/associated_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace korvalune::sync::app {

class Gate {
 public:
  class Permit {
   public:
    explicit Permit(Gate* gate) : gate_(gate) {}
    Permit(Permit&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    Permit& operator=(Permit&&) = delete;
    ~Permit() { release(); }
    void release() {
      if (gate_ != nullptr) std::exchange(gate_, nullptr)->leave();
    }

   private:
    Gate* gate_;
  };

  asio::awaitable<Permit> enter() {
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler) {
          auto executor = asio::get_associated_executor(handler);
          std::unique_lock lock(mutex_);
          if (!held_) {
            held_ = true;
            lock.unlock();
            asio::post(executor, std::move(handler));
            return;
          }
          waiters_.emplace_back([executor, handler = std::move(handler)]() mutable {
            asio::post(executor, std::move(handler));
          });
        },
        asio::use_awaitable);
    co_return Permit(this);
  }

  // Whether a run holds the permit at this moment.
  bool held() {
    std::lock_guard lock(mutex_);
    return held_;
  }

 private:
  void leave() {
    std::unique_lock lock(mutex_);
    if (waiters_.empty()) {
      held_ = false;
      return;
    }
    auto next = std::move(waiters_.front());
    waiters_.pop_front();
    lock.unlock();
    next();  // the permit passes straight to the next waiter
  }

  std::mutex mutex_;
  bool held_ = false;
  std::deque<std::move_only_function<void()>> waiters_;
};

}  // namespace korvalune::sync::app
