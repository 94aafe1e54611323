// The pairing exchange over a connection, for both sides, as coroutines on the async runtime.
//
// A connection carries one message per frame. It needs two members, each answering a std::expected whose error has
// a text() (the frames of the sync link fit as they are):
//   co_await connection.send(std::span<const std::uint8_t>)  -> expected<void, E>
//   co_await connection.recv()                               -> expected<Bytes, E>
// An error ends the attempt with its text. The time limits (each read, the 180-second window) belong to the
// connection and to the caller.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"
#include "sync/pairing/pairing_holder.hpp"
#include "sync/pairing/pairing_protocol.hpp"

namespace korvalune::sync::pairing {

using Clock = std::function<std::uint64_t()>;  // nanoseconds since the Unix epoch, 0 before it

// One attempt on an accepted connection: Hello in, Offer out, Accept in, the joiner recorded, Welcome out. The
// joiner's identity, or the attempt's failure.
template <class Connection>
asio::awaitable<Result<DeviceIdentity>> greet_joiner(HolderSession::Attempt& attempt, Connection& connection,
                                                     const asio::ip::address& remote, Clock now_ns) {
  auto hello = co_await connection.recv();
  if (!hello) co_return fail(hello.error().text());
  auto offer = attempt.hello(*hello, now_ns());
  if (!offer) co_return fail(std::move(offer.error()));
  if (auto sent = co_await connection.send(*offer); !sent) co_return fail(sent.error().text());
  auto accept = co_await connection.recv();
  if (!accept) co_return fail(accept.error().text());
  auto paired = attempt.accept(*accept, remote);
  if (!paired) co_return fail(std::move(paired.error()));
  if (auto sent = co_await connection.send(paired->welcome); !sent) co_return fail(sent.error().text());
  co_return std::move(paired->joiner);
}

// At most this many accepted connections wait for their Hello at once; one more ends the oldest of them.
inline constexpr std::size_t kMaxWaitingJoiners = 4;

namespace detail {

// The attempts under way on one offer. Touched only by the offer's own executor (one strand).
struct OfferAttempts {
  struct Running {
    std::uint64_t id = 0;
    std::shared_ptr<HolderSession::Attempt> attempt;
    std::shared_ptr<asio::cancellation_signal> stop;
  };
  explicit OfferAttempts(const asio::any_io_executor& executor) : wake(executor) {}

  // Set to never; an attempt that ends cancels it, which wakes the loop that waits on it.
  asio::steady_timer wake;
  std::list<Running> running;
  std::optional<Result<std::string>> end;
  std::uint64_t next = 0;

  void stop_waiting_ones(std::size_t keep) {
    std::size_t waiting = 0;
    for (const Running& r : running) waiting += r.attempt->took_hello() ? 0 : 1;
    for (Running& r : running) {
      if (waiting <= keep) break;
      if (r.attempt->took_hello()) continue;
      r.stop->emit(asio::cancellation_type::terminal);
      --waiting;
    }
  }
  asio::awaitable<void> until_woken() {
    wake.expires_at(asio::steady_timer::time_point::max());
    co_await wake.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  }
};

}  // namespace detail

// The holder's accept loop: every accepted connection gets an attempt of its own, beside the loop, so that one
// that never sends its Hello holds up no other; until one pairs (the joiner's name) or no attempt is left ("Too
// many attempts — show a new code"). Once the code's attempts are spent, no further connection is served and the
// ones still waiting for their Hello are ended. `accept` yields the next connection with its remote end:
// co_await accept() -> Result<std::pair<Connection, asio::ip::tcp::endpoint>>; its failure ends the loop with its
// text. Returns once every attempt has ended.
template <class Accept>
asio::awaitable<Result<std::string>> serve_offer(HolderSession& session, Accept accept, Clock now_ns) {
  using namespace asio::experimental::awaitable_operators;
  using Next = typename decltype(accept())::value_type::value_type;
  using Connection = typename Next::first_type;
  auto attempts = std::make_shared<detail::OfferAttempts>(co_await asio::this_coro::executor);
  // Ended from outside (the pairing window), the loop still ends its attempts and waits for them, since they use
  // the session.
  co_await asio::this_coro::throw_if_cancelled(false);
  while (!attempts->end) {
    const asio::cancellation_state outside = co_await asio::this_coro::cancellation_state;
    if (outside.cancelled() != asio::cancellation_type::none) {
      attempts->end = fail(std::string("the pairing offer was ended"));
      break;
    }
    if (session.holder().attempts_left() == 0) {
      attempts->stop_waiting_ones(0);
      if (attempts->running.empty()) {
        attempts->end = fail(std::string(kTooManyAttempts));
        break;
      }
      co_await attempts->until_woken();
      continue;
    }
    attempts->wake.expires_at(asio::steady_timer::time_point::max());
    auto next = co_await (accept() || attempts->wake.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
    if (next.index() == 1) continue;  // an attempt ended
    auto& accepted = std::get<0>(next);
    if (!accepted) {
      attempts->end = fail(std::move(accepted.error()));
      break;
    }
    if (attempts->end || session.holder().attempts_left() == 0) continue;  // not served: dropped here
    attempts->stop_waiting_ones(kMaxWaitingJoiners - 1);
    auto attempt = std::make_shared<HolderSession::Attempt>(session.attempt());
    auto stop = std::make_shared<asio::cancellation_signal>();
    const std::uint64_t id = attempts->next++;
    attempts->running.push_back({id, attempt, stop});
    const asio::ip::tcp::endpoint remote = accepted->second;
    auto run = [](std::shared_ptr<HolderSession::Attempt> attempt, Connection connection, asio::ip::address remote,
                  Clock now_ns) -> asio::awaitable<Result<DeviceIdentity>> {
      co_return co_await greet_joiner(*attempt, connection, remote, now_ns);
    };
    asio::co_spawn(attempts->wake.get_executor(), run(attempt, std::move(accepted->first), remote.address(), now_ns),
                   asio::bind_cancellation_slot(
                       stop->slot(), [attempts, id, stop, &session, remote](std::exception_ptr fault,
                                                                            Result<DeviceIdentity> joined) {
                         std::erase_if(attempts->running, [id](const auto& r) { return r.id == id; });
                         if (!attempts->end) {
                           if (!fault && joined) {
                             attempts->end = std::move(joined->name);
                           } else {
                             (void)session.failed(remote_text(remote),
                                                  fault ? std::string("the attempt was ended") : joined.error());
                           }
                         }
                         attempts->wake.cancel();
                       }));
  }
  for (auto& r : attempts->running) r.stop->emit(asio::cancellation_type::terminal);
  while (!attempts->running.empty()) co_await attempts->until_woken();
  co_return std::move(*attempts->end);
}

struct Joined {
  HeaderClone header;     // the holder's vault header
  DeviceIdentity holder;  // the holder's identity
};

// The joiner's side on the connection it dialled, with the code as typed. Pairing errors come as their texts.
template <class Connection>
asio::awaitable<Result<Joined>> join_exchange(Connection& connection, std::string_view code, DeviceIdentity identity) {
  auto started = Joiner::hello(code, std::move(identity));
  if (!started) co_return fail(started.error().text());
  if (auto sent = co_await connection.send(started->hello); !sent) co_return fail(sent.error().text());
  auto offer = co_await connection.recv();
  if (!offer) co_return fail(offer.error().text());
  auto accepted = std::move(started->joiner).accept(*offer);
  if (!accepted) co_return fail(accepted.error().text());
  if (auto sent = co_await connection.send(accepted->accept); !sent) co_return fail(sent.error().text());
  auto welcome = co_await connection.recv();
  if (!welcome) co_return fail(welcome.error().text());
  auto holder = std::move(accepted->pending).welcome(*welcome);
  if (!holder) co_return fail(holder.error().text());
  co_return Joined{std::move(accepted->header), std::move(*holder)};
}

}  // namespace korvalune::sync::pairing
