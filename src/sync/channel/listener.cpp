/*
 * Opens, accepts and dials TCP connections for the sync service, and finds the local address the
 * system would send from. Listener::bind leaves a listening acceptor behind a shared pointer, and
 * accept_stream then hands out one raw socket per call, with no handshake run on it. dial goes
 * further: it races the connect against a timer and passes the connected socket to
 * PeerLink::connect, so its caller gets a secure link.
 */
#include "sync/channel/listener.hpp"

#include <asio/connect.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace korvalune::sync::listener {

using link::LinkError;
using link::LinkResult;

namespace {

using namespace asio::experimental::awaitable_operators;
// Errors arrive as values, not exceptions. If a refused connect threw, the || in dial would keep
// waiting for the timer.
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr auto kDialLimit = std::chrono::seconds(5);

LinkError io_error(const std::error_code& ec) { return LinkError::of(LinkError::Kind::Io, ec.message()); }

// A failure closes the acceptor again, because bind may retry on the same object and opening an
// open acceptor is an error.
std::error_code try_bind(asio::ip::tcp::acceptor& acceptor, const asio::ip::tcp::endpoint& endpoint) {
  std::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::error_code ignored;
    acceptor.close(ignored);
  }
  return ec;
}

}  // namespace

LinkResult<Listener> Listener::bind(const asio::any_io_executor& executor, const asio::ip::address& address,
                                    std::optional<std::uint16_t> preferred_port) {
  auto acceptor = std::make_shared<asio::ip::tcp::acceptor>(executor);
  // With port 51413 taken, for example, this falls through to port 0, the system picks a port and
  // local_endpoint reports it.
  if (preferred_port && *preferred_port != 0 && !try_bind(*acceptor, {address, *preferred_port})) {
    return Listener(std::move(acceptor));
  }
  if (auto ec = try_bind(*acceptor, {address, 0})) return std::unexpected(io_error(ec));
  return Listener(std::move(acceptor));
}

LinkResult<asio::ip::tcp::endpoint> Listener::local_endpoint() const {
  std::error_code ec;
  auto endpoint = acceptor_->local_endpoint(ec);
  if (ec) return std::unexpected(io_error(ec));
  return endpoint;
}

asio::awaitable<LinkResult<std::pair<asio::ip::tcp::socket, asio::ip::tcp::endpoint>>> Listener::accept_stream() {
  asio::ip::tcp::endpoint remote;
  auto acceptor = acceptor_;  // kept alive while the accept is pending
  auto [ec, socket] = co_await acceptor->async_accept(remote, kTuple);
  if (ec) co_return std::unexpected(io_error(ec));
  co_return std::pair{std::move(socket), remote};
}

// A pending accept_stream ends with an Io error; the acceptor itself stays open.
void Listener::cancel() {
  std::error_code ignored;
  acceptor_->cancel(ignored);
}

// static_secret is a view held across suspensions, so its bytes must stay alive until the dial has
// finished.
asio::awaitable<LinkResult<link::PeerLink>> dial(asio::ip::tcp::endpoint address,
                                                 std::span<const std::uint8_t> static_secret,
                                                 session::Key32 peer_static, state::DeviceId vault_id,
                                                 link::Timeouts timeouts) {
  const auto executor = co_await asio::this_coro::executor;
  asio::ip::tcp::socket socket(executor);
  asio::steady_timer timer(executor, kDialLimit);
  auto outcome = co_await (socket.async_connect(address, kTuple) || timer.async_wait(kTuple));
  // Index 1 means the timer won. A refused connect ends the race at index 0 instead and is
  // reported as Io with the system's text.
  if (outcome.index() == 1) {
    co_return std::unexpected(LinkError::of(LinkError::Kind::Unreachable, link::address_text(address)));
  }
  if (auto [ec] = std::get<0>(outcome); ec) co_return std::unexpected(io_error(ec));
  co_return co_await link::PeerLink::connect(std::move(socket), static_secret, peer_static, vault_id, timeouts);
}

std::optional<asio::ip::address> local_address() {
  asio::io_context io;
  asio::ip::udp::socket socket(io);
  std::error_code ec;
  socket.open(asio::ip::udp::v4(), ec);
  if (ec) return std::nullopt;
  socket.bind({asio::ip::address_v4::any(), 0}, ec);
  if (ec) return std::nullopt;
  asio::ip::udp::resolver resolver(io);
  auto found = resolver.resolve("192.0.2.1", "9", asio::ip::resolver_base::numeric_host |
                                                      asio::ip::resolver_base::numeric_service, ec);
  if (ec) return std::nullopt;
  bool connected = false;
  for (const auto& entry : found) {
    // Connecting a UDP socket makes the system choose a route and with it a source address; until
    // then the local address is the unspecified one bound above.
    socket.connect(entry.endpoint(), ec);
    if (!ec) {
      connected = true;
      break;
    }
  }
  if (!connected) return std::nullopt;
  const auto local = socket.local_endpoint(ec);
  if (ec) return std::nullopt;
  const auto ip = local.address();
  if (ip.is_unspecified() || ip.is_loopback()) return std::nullopt;
  if (ip.is_v4() && ip.to_v4().to_bytes()[0] == 127) return std::nullopt;
  return ip;
}

}  // namespace korvalune::sync::listener
