// Whole reconciliation messages over a peer link.
//
// say: the compact JSON of the message, cut into pieces (wire.hpp), each sealed and sent as one frame. hear: pieces
// received and joined until the piece of flag 0 (at most 64 MiB in all), then read (message.hpp) and refused unless
// its v is 1. trade: one lockstep swap; the side that speaks first says, then hears; the other hears, then says. The
// dialling device speaks first in every swap, so the two sides never send at the same time.
#pragma once

#include <string>

#include <asio/awaitable.hpp>

#include "sync/channel/link.hpp"
#include "sync/reconcile/message.hpp"

namespace korvalune::sync::reconcile {

struct ReconcileError {
  enum class Kind { Link, Protocol, Local };
  Kind kind = Kind::Local;
  link::LinkError link;
  std::string detail;  // Protocol, Local

  // Link: the link error's text; Protocol: "the other device sent something unexpected: {}"; Local: the text.
  [[nodiscard]] std::string text() const;
  static ReconcileError of(link::LinkError e) { return {Kind::Link, std::move(e), {}}; }
  static ReconcileError protocol(std::string text) { return {Kind::Protocol, {}, std::move(text)}; }
  static ReconcileError local(std::string text) { return {Kind::Local, {}, std::move(text)}; }
};

template <class T>
using ReconcileResult = std::expected<T, ReconcileError>;

// "the other device runs a different Korvalune version (its sync protocol is {}, this one uses 1); update both to
// the same version".
[[nodiscard]] std::string version_mismatch(std::uint32_t theirs);

[[nodiscard]] asio::awaitable<ReconcileResult<void>> say(link::PeerLink& link, const Message& message);
[[nodiscard]] asio::awaitable<ReconcileResult<Message>> hear(link::PeerLink& link);
[[nodiscard]] asio::awaitable<ReconcileResult<Message>> trade(link::PeerLink& link, const Message& message,
                                                              bool speaks_first);

}  // namespace korvalune::sync::reconcile
