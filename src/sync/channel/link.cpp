// Frames on a TCP stream and the secure link; the frame layout and the limits are stated in link.hpp.
#include "sync/channel/link.hpp"

#include <algorithm>
#include <sstream>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#include "sync/channel/identity.hpp"
#include "sync/records/state.hpp"

namespace korvalune::sync::link {

namespace {

using namespace asio::experimental::awaitable_operators;
// Makes asio return errors as values instead of throwing. The `||` operator waits for the first
// operation that succeeds, so a read that threw would be ignored until the timer ran out; as a
// tuple it ends the wait at once.
constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);
// The most one read takes from the socket, not a limit on frames: a longer frame is gathered over
// several reads in Framed::recv.
constexpr std::size_t kReadChunk = 16384;

LinkError io_error(const std::error_code& ec) { return LinkError::of(LinkError::Kind::Io, ec.message()); }

// The handshake of the dialling side, without its time limit.
asio::awaitable<LinkResult<void>> dial_steps(Framed& framed, std::span<const std::uint8_t> secret,
                                             const session::Key32& peer_static, const state::DeviceId& vault_id,
                                             std::optional<session::Session>& out) {
  // Gives both the handshake state and the first message to send. The state is used up by finish()
  // below, so each attempt starts afresh.
  auto started = session::Initiator::start(secret, peer_static, vault_id);
  if (!started) {
    co_return std::unexpected(LinkError::of(started.error()));
  }
  if (auto sent = co_await framed.send(started->second); !sent) {
    co_return std::unexpected(sent.error());
  }
  auto second = co_await framed.recv();
  if (!second) {
    co_return std::unexpected(second.error());
  }
  auto session = std::move(started->first).finish(*second);
  if (!session) {
    co_return std::unexpected(LinkError::of(session.error()));
  }
  // `out` is filled only once the whole handshake has succeeded; within_limit relies on that when
  // it dereferences the session.
  out.emplace(std::move(*session));
  co_return LinkResult<void>{};
}

// The handshake of the listening side, without its time limit. Nothing is sent when the dialler is refused.
asio::awaitable<LinkResult<void>> accept_steps(Framed& framed, std::span<const std::uint8_t> secret,
                                               const state::DeviceId& vault_id,
                                               const std::vector<session::Key32>& paired_keys,
                                               std::optional<session::Session>& out) {
  auto first = co_await framed.recv();
  if (!first) {
    co_return std::unexpected(first.error());
  }
  // The dialler's message is checked against the paired keys before the reply goes out, and the
  // returned pair holds that reply and the finished session.
  auto accepted = session::Responder(session::prologue(vault_id), secret).accept(*first, paired_keys);
  if (!accepted) {
    co_return std::unexpected(LinkError::of(accepted.error()));
  }
  if (auto sent = co_await framed.send(accepted->first); !sent) {
    co_return std::unexpected(sent.error());
  }
  out.emplace(std::move(accepted->second));
  co_return LinkResult<void>{};
}

// Runs one side's handshake within the handshake limit.
template <class Steps>
asio::awaitable<LinkResult<PeerLink>> within_limit(Framed framed, Steps steps,
                                                   LinkResult<PeerLink> (*make)(Framed&&, session::Session&&)) {
  std::optional<session::Session> session;
  // This limit covers the handshake as a whole. The read and write limits inside Framed run as
  // well, so a shorter one of those can end it first with StoppedResponding.
  asio::steady_timer timer(framed.socket().get_executor(), framed.timeouts().handshake);
  // The side that loses is cancelled, and `||` returns only after both have ended, so the
  // references to `framed` and `session` held by the steps stay valid throughout.
  auto outcome = co_await (steps(framed, session) || timer.async_wait(kTuple));
  if (outcome.index() == 1) {
    co_return std::unexpected(LinkError::of(LinkError::Kind::HandshakeTimedOut));
  }
  if (auto& done = std::get<0>(outcome); !done) {
    co_return std::unexpected(std::move(done.error()));
  }
  // Framed moves on with its buffer, so bytes that arrived behind the last handshake message are
  // kept for the first PeerLink::recv.
  co_return make(std::move(framed), std::move(*session));
}

}  // namespace

std::string LinkError::text() const {
  switch (kind) {
    case Kind::Unreachable:
      return fmt::format("nothing answered at {}", detail);
    case Kind::Closed:
      return "the connection closed";
    case Kind::HandshakeTimedOut:
      return "the other device did not complete the handshake in time";
    case Kind::StoppedResponding:
      return "the other device stopped responding";
    case Kind::Io:
      return fmt::format("connection error: {}", detail);
    case Kind::Session:
      return session.text();
    case Kind::Wire:
      return wire.text();
  }
  // Reached only by a value outside the enumeration, as each case above returns.
  return {};
}

std::string address_text(const asio::ip::tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  // An IPv6 address contains colons itself, so brackets set it apart from the port.
  if (address.is_v6()) {
    return fmt::format("[{}]:{}", address.to_string(), endpoint.port());
  }
  return fmt::format("{}:{}", address.to_string(), endpoint.port());
}

// ----- Framed -----

Framed::Framed(asio::ip::tcp::socket socket, Timeouts timeouts)
    : socket_(std::move(socket)), timeouts_(timeouts), scratch_(kReadChunk) {
  std::error_code ignored;
  // A peer that vanishes without closing is noticed by the system too, not only by the read limit.
  socket_.set_option(asio::socket_base::keep_alive(true), ignored);
  // Every write is a whole frame or more, and the other side answers only once it has all of a message: a tail held
  // back for the peer's delayed acknowledgement would only wait.
  socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
}

namespace {

// Appends one frame (length, then payload) to `out`.
LinkResult<void> append_frame(Bytes& out, std::span<const std::uint8_t> payload) {
  // Checked before the cast to 32 bits and before the first byte is appended, so a refused payload
  // leaves `out` unchanged.
  if (payload.size() > wire::kMaxFrame) {
    return std::unexpected(LinkError::of(wire::WireError{wire::WireError::Kind::FrameTooLarge, payload.size(), {}}));
  }
  const auto n = static_cast<std::uint32_t>(payload.size());
  // The length goes out with its highest byte first and does not count its own 4 bytes: a payload
  // of 300 bytes gets the prefix 0, 0, 1, 44, as 1 * 256 + 44 = 300.
  out.push_back(static_cast<std::uint8_t>(n >> 24));
  out.push_back(static_cast<std::uint8_t>(n >> 16));
  out.push_back(static_cast<std::uint8_t>(n >> 8));
  out.push_back(static_cast<std::uint8_t>(n));
  out.insert(out.end(), payload.begin(), payload.end());
  return {};
}

}  // namespace

asio::awaitable<LinkResult<void>> Framed::send(std::span<const std::uint8_t> payload) {
  Bytes frame;
  frame.reserve(4 + payload.size());
  if (auto framed = append_frame(frame, payload); !framed) co_return framed;
  co_return co_await write_all(std::move(frame));
}

// Joins the frames into one buffer and writes them together. A payload that is too large fails the
// call before any of the batch is sent, and the receiver still sees separate frames.
asio::awaitable<LinkResult<void>> Framed::send_all(std::span<const Bytes> payloads) {
  std::size_t total = 0;
  for (const Bytes& payload : payloads) total += 4 + payload.size();
  Bytes frames;
  frames.reserve(total);
  for (const Bytes& payload : payloads) {
    if (auto framed = append_frame(frames, payload); !framed) co_return framed;
  }
  co_return co_await write_all(std::move(frames));
}

// Takes the bytes by value so that they live in the coroutine for as long as the write uses them.
// One time limit covers the whole buffer, so a large batch gets no more time than a single frame.
asio::awaitable<LinkResult<void>> Framed::write_all(Bytes frames) {
  asio::steady_timer timer(socket_.get_executor(), timeouts_.write);
  auto outcome = co_await (asio::async_write(socket_, asio::buffer(frames), kTuple) || timer.async_wait(kTuple));
  // A peer that stops reading fills the system's buffers and stalls the write, which ends here.
  // Part of a frame may have gone out by then, so the stream cannot be used for further frames.
  if (outcome.index() == 1) {
    co_return std::unexpected(LinkError::of(LinkError::Kind::StoppedResponding));
  }
  if (auto [ec, written] = std::get<0>(outcome); ec) {
    co_return std::unexpected(io_error(ec));
  }
  co_return LinkResult<void>{};
}

// Returns the next whole frame. TCP keeps no message borders, so one read may bring part of a
// frame or several at once; `buffer_` holds what is left over between calls, and a frame already
// complete there is returned without reading.
asio::awaitable<LinkResult<Bytes>> Framed::recv() {
  for (;;) {
    if (buffer_.size() >= 4) {
      const std::size_t n = (std::size_t{buffer_[0]} << 24) | (std::size_t{buffer_[1]} << 16) |
                            (std::size_t{buffer_[2]} << 8) | std::size_t{buffer_[3]};
      // Tested as soon as the prefix is there, so a peer cannot make the buffer grow towards a
      // length that would be refused anyway.
      if (n > wire::kMaxFrame) {
        co_return std::unexpected(LinkError::of(wire::WireError{wire::WireError::Kind::FrameTooLarge, n, {}}));
      }
      // For a length of 300 the buffer must hold 304 bytes; with fewer, the loop reads on and
      // decodes the prefix again. A length of 0 gives an empty payload.
      if (buffer_.size() >= 4 + n) {
        Bytes payload(buffer_.begin() + 4, buffer_.begin() + 4 + static_cast<std::ptrdiff_t>(n));
        // Only this frame is removed; the bytes behind it begin the next one.
        buffer_.erase(buffer_.begin(), buffer_.begin() + 4 + static_cast<std::ptrdiff_t>(n));
        co_return payload;
      }
    }
    // A new timer for each read, so the limit is on silence between reads and not on the time a
    // whole frame takes.
    asio::steady_timer timer(socket_.get_executor(), timeouts_.read);
    auto outcome = co_await (socket_.async_read_some(asio::buffer(scratch_), kTuple) || timer.async_wait(kTuple));
    if (outcome.index() == 1) {
      co_return std::unexpected(LinkError::of(LinkError::Kind::StoppedResponding));
    }
    auto [ec, got] = std::get<0>(outcome);
    // An end of stream inside a frame is reported as Closed too, and the partial bytes are not
    // delivered.
    if (ec == asio::error::eof || (!ec && got == 0)) {
      co_return std::unexpected(LinkError::of(LinkError::Kind::Closed));
    }
    if (ec) {
      co_return std::unexpected(io_error(ec));
    }
    buffer_.insert(buffer_.end(), scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(got));
  }
}

// ----- PeerLink -----

Result<session::Key32> paired_key(const state::DeviceId& device_id, std::string_view static_key_hex) {
  auto key = identity::key_from_hex(static_key_hex);
  if (!key) return key;
  // The device id is derived from the static key, so computing it again catches a record whose id
  // and key do not belong together.
  if (state::device_id_of(*key) != device_id) return fail("static key does not match the device id");
  return key;
}

// The dialling side: it must already know the peer's static key. The secret is passed as a view
// and read while the handshake runs, so the caller has to keep its bytes alive until this
// completes.
asio::awaitable<LinkResult<PeerLink>> PeerLink::connect(asio::ip::tcp::socket socket,
                                                        std::span<const std::uint8_t> static_secret,
                                                        session::Key32 peer_static, state::DeviceId vault_id,
                                                        Timeouts timeouts) {
  co_return co_await within_limit(
      Framed(std::move(socket), timeouts),
      [&](Framed& framed, std::optional<session::Session>& out) {
        return dial_steps(framed, static_secret, peer_static, vault_id, out);
      },
      [](Framed&& framed, session::Session&& session) -> LinkResult<PeerLink> {
        return PeerLink(std::move(framed), std::move(session));
      });
}

// The listening side: it learns which peer is calling only from the first message, so it takes the
// keys of all paired devices. The secret must outlive the call, as in connect().
asio::awaitable<LinkResult<PeerLink>> PeerLink::accept(asio::ip::tcp::socket socket,
                                                       std::span<const std::uint8_t> static_secret,
                                                       state::DeviceId vault_id,
                                                       std::vector<session::Key32> paired_keys, Timeouts timeouts) {
  co_return co_await within_limit(
      Framed(std::move(socket), timeouts),
      [&](Framed& framed, std::optional<session::Session>& out) {
        return accept_steps(framed, static_secret, vault_id, paired_keys, out);
      },
      [](Framed&& framed, session::Session&& session) -> LinkResult<PeerLink> {
        return PeerLink(std::move(framed), std::move(session));
      });
}

asio::awaitable<LinkResult<void>> PeerLink::send(std::span<const std::uint8_t> piece) {
  auto sealed = session_.seal(piece);
  if (!sealed) {
    co_return std::unexpected(LinkError::of(sealed.error()));
  }
  co_return co_await framed_.send(*sealed);
}

// Seals the pieces in the order given and only then sends them in one write. If one cannot be
// sealed, none of the batch is sent.
asio::awaitable<LinkResult<void>> PeerLink::send_all(std::span<const Bytes> pieces) {
  std::vector<Bytes> sealed;
  sealed.reserve(pieces.size());
  for (const auto& piece : pieces) {
    auto one = session_.seal(piece);
    if (!one) co_return std::unexpected(LinkError::of(one.error()));
    sealed.push_back(std::move(*one));
  }
  co_return co_await framed_.send_all(sealed);
}

// Takes one frame and opens it with the session. A frame that does not open gives a Session error
// and no bytes, so the caller never gets unauthenticated data.
asio::awaitable<LinkResult<Bytes>> PeerLink::recv() {
  auto frame = co_await framed_.recv();
  if (!frame) {
    co_return std::unexpected(frame.error());
  }
  auto opened = session_.open(*frame);
  if (!opened) {
    co_return std::unexpected(LinkError::of(opened.error()));
  }
  co_return std::move(*opened);
}

}  // namespace korvalune::sync::link
