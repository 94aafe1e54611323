// The pairing exchange over a connection, for both sides, as coroutines on the async runtime.
//
// A connection carries one message per frame. It needs two members, each answering a std::expected whose error has
// a text() (the frames of the sync link fit as they are):
//   co_await connection.send(std::span<const std::uint8_t>)  -> expected<void, E>
//   co_await connection.recv()                               -> expected<Bytes, E>
// An error ends the attempt with its text. The time limits (each read, the 180-second window) belong to the
// connection and to the caller.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "result.hpp"
#include "sync/pairing_holder.hpp"
#include "sync/pairing_protocol.hpp"

namespace korvalune::sync::pairing {

using Clock = std::function<std::uint64_t()>;  // nanoseconds since the Unix epoch, 0 before it

// One attempt on an accepted connection: Hello in, Offer out, Accept in, the joiner recorded, Welcome out. The
// joiner's identity, or the attempt's failure.
template <class Connection>
asio::awaitable<Result<DeviceIdentity>> greet_joiner(HolderSession& session, Connection& connection,
                                                     const asio::ip::address& remote, Clock now_ns) {
  auto hello = co_await connection.recv();
  if (!hello) co_return fail(hello.error().text());
  auto offer = session.hello(*hello, now_ns());
  if (!offer) co_return fail(std::move(offer.error()));
  if (auto sent = co_await connection.send(*offer); !sent) co_return fail(sent.error().text());
  auto accept = co_await connection.recv();
  if (!accept) co_return fail(accept.error().text());
  auto paired = session.accept(*accept, remote);
  if (!paired) co_return fail(std::move(paired.error()));
  if (auto sent = co_await connection.send(paired->welcome); !sent) co_return fail(sent.error().text());
  co_return std::move(paired->joiner);
}

// The holder's accept loop: one attempt per accepted connection until one pairs (the joiner's name) or no attempt
// is left ("Too many attempts — show a new code"). `accept` yields the next connection with its remote end:
// co_await accept() -> Result<std::pair<Connection, asio::ip::tcp::endpoint>>; its failure ends the loop with its
// text.
template <class Accept>
asio::awaitable<Result<std::string>> serve_offer(HolderSession& session, Accept accept, Clock now_ns) {
  for (;;) {
    auto next = co_await accept();
    if (!next) co_return fail(std::move(next.error()));
    auto& [connection, remote] = *next;
    auto joined = co_await greet_joiner(session, connection, remote.address(), now_ns);
    if (joined) co_return std::move(joined->name);
    if (auto end = session.failed(remote_text(remote), joined.error())) co_return fail(std::move(*end));
  }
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
