// The sync service's sockets: the listening socket (every IPv4 interface), dialling a paired device, and the local
// address other devices on the network reach this one at.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "sync/channel/link.hpp"

namespace korvalune::sync::listener {

class Listener {
 public:
  // The preferred port when it can be bound, else a port that the system picks.
  [[nodiscard]] static link::LinkResult<Listener> bind(const asio::any_io_executor& executor, const asio::ip::address& address,
                                                 std::optional<std::uint16_t> preferred_port);
  [[nodiscard]] link::LinkResult<asio::ip::tcp::endpoint> local_endpoint() const;
  // Waits, with no time limit, for one connection.
  [[nodiscard]] asio::awaitable<link::LinkResult<std::pair<asio::ip::tcp::socket, asio::ip::tcp::endpoint>>>
  accept_stream();
  void cancel();

 private:
  explicit Listener(std::shared_ptr<asio::ip::tcp::acceptor> acceptor) : acceptor_(std::move(acceptor)) {}
  std::shared_ptr<asio::ip::tcp::acceptor> acceptor_;
};

// Connects within 5 s ("nothing answered at {}"), then runs the dialling side of the secure channel.
[[nodiscard]] asio::awaitable<link::LinkResult<link::PeerLink>> dial(asio::ip::tcp::endpoint address,
                                                                     std::span<const std::uint8_t> static_secret,
                                                                     session::Key32 peer_static,
                                                                     state::DeviceId vault_id,
                                                                     link::Timeouts timeouts = {});

// The address of the interface that carries the default route; none without a network, for loopback or unspecified.
// Sends nothing.
[[nodiscard]] std::optional<asio::ip::address> local_address();

}  // namespace korvalune::sync::listener
