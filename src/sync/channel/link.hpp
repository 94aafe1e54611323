// Frames on a TCP stream, and the link to a paired device: frames carrying the secure channel.
//
//   frame = length (4 bytes, unsigned big-endian, 0 to 65535) | length bytes of payload
//
// The limit is 65535, not 65536; a header claiming more is refused at once, before any payload. Each read takes at
// most 16384 bytes and waits at most the read limit (30 s) by itself; a frame that arrives slowly over many reads is
// not limited as a whole. A frame is written from one contiguous buffer, within the write limit (a peer that stops
// reading is cut off); consecutive frames can go in one write. Sockets use TCP keepalive and send without delay
// (no Nagle). A link is never
// used again after its first error: the position in the byte stream is then undefined.
//
// A PeerLink runs the Noise handshake (session.hpp) over a Framed: the dialler sends the first message and reads the
// second, the listener the other way round, the whole of it within the handshake limit (10 s). When the listener
// refuses the dialler, it sends nothing and drops the connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "result.hpp"
#include "sync/channel/session.hpp"
#include "sync/channel/wire.hpp"

namespace korvalune::sync::link {

struct LinkError {
  enum class Kind { Unreachable, Closed, HandshakeTimedOut, StoppedResponding, Io, Session, Wire };
  Kind kind = Kind::Closed;
  std::string detail;  // Unreachable: the address dialled; Io: the system's error text
  session::SessionError session;
  wire::WireError wire;

  [[nodiscard]] std::string text() const;
  static LinkError of(Kind kind, std::string detail = {}) { return LinkError{kind, std::move(detail), {}, {}}; }
  static LinkError of(session::SessionError e) { return LinkError{Kind::Session, {}, std::move(e), {}}; }
  static LinkError of(wire::WireError e) { return LinkError{Kind::Wire, {}, {}, e}; }
};

template <class T>
using LinkResult = std::expected<T, LinkError>;

// The time limits of a link; tests shorten them.
struct Timeouts {
  std::chrono::steady_clock::duration read = std::chrono::seconds(30);
  std::chrono::steady_clock::duration write = std::chrono::seconds(30);
  std::chrono::steady_clock::duration handshake = std::chrono::seconds(10);
};

// "192.168.1.24:51413", "[::1]:51413".
[[nodiscard]] std::string address_text(const asio::ip::tcp::endpoint& endpoint);

// One TCP stream in frames. Driven by one task at a time; dropping it closes the connection.
class Framed {
 public:
  explicit Framed(asio::ip::tcp::socket socket, Timeouts timeouts = {});

  [[nodiscard]] asio::awaitable<LinkResult<void>> send(std::span<const std::uint8_t> payload);
  // The payloads as consecutive frames, in one write.
  [[nodiscard]] asio::awaitable<LinkResult<void>> send_all(std::span<const Bytes> payloads);
  [[nodiscard]] asio::awaitable<LinkResult<Bytes>> recv();
  [[nodiscard]] asio::ip::tcp::socket& socket() { return socket_; }
  [[nodiscard]] const Timeouts& timeouts() const { return timeouts_; }

 private:
  [[nodiscard]] asio::awaitable<LinkResult<void>> write_all(Bytes frames);

  asio::ip::tcp::socket socket_;
  Timeouts timeouts_;
  Bytes buffer_;  // received, not yet consumed: at most one incomplete frame plus one read
  std::vector<std::uint8_t> scratch_;
};

// A paired device's 32-byte static key from its stored hex text, checked against the device id it is stored under.
// Errors: those of identity::key_from_hex, "static key does not match the device id".
[[nodiscard]] Result<session::Key32> paired_key(const state::DeviceId& device_id, std::string_view static_key_hex);

// The connection to one paired device: its frames and its secure session.
class PeerLink {
 public:
  // The dialling side, on a connection that already stands.
  [[nodiscard]] static asio::awaitable<LinkResult<PeerLink>> connect(asio::ip::tcp::socket socket,
                                                                     std::span<const std::uint8_t> static_secret,
                                                                     session::Key32 peer_static,
                                                                     state::DeviceId vault_id, Timeouts timeouts = {});
  // The listening side: admits only a dialler whose static key is one of `paired_keys`.
  [[nodiscard]] static asio::awaitable<LinkResult<PeerLink>> accept(asio::ip::tcp::socket socket,
                                                                    std::span<const std::uint8_t> static_secret,
                                                                    state::DeviceId vault_id,
                                                                    std::vector<session::Key32> paired_keys,
                                                                    Timeouts timeouts = {});

  // Seals one piece and sends it as one frame.
  [[nodiscard]] asio::awaitable<LinkResult<void>> send(std::span<const std::uint8_t> piece);
  // Seals the pieces in order and sends them as consecutive frames in one write.
  [[nodiscard]] asio::awaitable<LinkResult<void>> send_all(std::span<const Bytes> pieces);
  // Receives one frame and opens it.
  [[nodiscard]] asio::awaitable<LinkResult<Bytes>> recv();
  [[nodiscard]] const state::DeviceId& peer_id() const { return session_.peer_id(); }
  [[nodiscard]] Framed& framed() { return framed_; }

 private:
  PeerLink(Framed framed, session::Session session) : framed_(std::move(framed)), session_(std::move(session)) {}
  Framed framed_;
  session::Session session_;
};

}  // namespace korvalune::sync::link
