// Saying, hearing and trading messages; the steps are stated in transfer.hpp.
#include "sync/reconcile/transfer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace korvalune::sync::reconcile {

namespace {

// At most 1 MiB of a message sealed ahead of its write.
constexpr std::size_t kPiecesPerWrite = 16;

}  // namespace

std::string ReconcileError::text() const {
  switch (kind) {
    case Kind::Link:
      return link.text();
    case Kind::Protocol:
      return fmt::format("the other device sent something unexpected: {}", detail);
    case Kind::Local:
      return detail;
  }
  // Reached only by a value outside the three enumerators. With no default in the switch, a
  // compiler can warn when a new kind is left out.
  return {};
}

std::string version_mismatch(std::uint32_t theirs) {
  return fmt::format(
      "the other device runs a different Korvalune version (its sync protocol is {}, this one uses {}); update both "
      "to the same version",
      theirs, kProtocolVersion);
}

asio::awaitable<ReconcileResult<void>> say(link::PeerLink& link, const Message& message) {
  const std::string json = write_message(message);
  // A view into json, which lives in the coroutine frame and so outlasts every co_await below.
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size());
  // A few pieces to a write: the socket gets whole runs of frames, and a large message is not held twice.
  const std::size_t count = wire::piece_count(bytes.size());
  std::vector<Bytes> run;
  // 40 pieces go out in runs of 16, 16 and 8. When a run fails, the earlier ones have already been
  // sent, so the message ends partway.
  for (std::size_t first = 0; first < count; first += kPiecesPerWrite) {
    run.clear();
    for (std::size_t i = first; i < std::min(count, first + kPiecesPerWrite); ++i) run.push_back(wire::piece_at(bytes, i));
    if (auto sent = co_await link.send_all(run); !sent) {
      co_return std::unexpected(ReconcileError::of(std::move(sent.error())));
    }
  }
  co_return ReconcileResult<void>{};
}

asio::awaitable<ReconcileResult<Message>> hear(link::PeerLink& link) {
  wire::MessageJoiner joiner;
  for (;;) {
    auto piece = co_await link.recv();
    if (!piece) {
      co_return std::unexpected(ReconcileError::of(std::move(piece.error())));
    }
    // Yields true on the last piece. A joining failure counts as a link error; only a whole
    // message that cannot be read, or has another version, is a protocol error.
    auto last = joiner.add(*piece);
    if (!last) {
      co_return std::unexpected(ReconcileError::of(link::LinkError::of(last.error())));
    }
    if (*last) {
      break;
    }
  }
  const Bytes joined = joiner.take();
  auto message = read_message(joined);
  if (!message) {
    co_return std::unexpected(ReconcileError::protocol(std::move(message.error())));
  }
  // Checked once the message has been read, so one that read_message refuses reports that error
  // and not the version.
  if (const auto v = version_of(*message); v != kProtocolVersion) {
    co_return std::unexpected(ReconcileError::protocol(version_mismatch(v)));
  }
  co_return std::move(*message);
}

asio::awaitable<ReconcileResult<Message>> trade(link::PeerLink& link, const Message& message, bool speaks_first) {
  if (speaks_first) {
    if (auto said = co_await say(link, message); !said) {
      co_return std::unexpected(std::move(said.error()));
    }
    co_return co_await hear(link);
  }
  // The reply was fixed before the swap and cannot depend on what is heard. If hearing fails
  // nothing is said; if saying fails the message heard is dropped and the error returned.
  auto heard = co_await hear(link);
  if (!heard) {
    co_return heard;
  }
  if (auto said = co_await say(link, message); !said) {
    co_return std::unexpected(std::move(said.error()));
  }
  co_return heard;
}

}  // namespace korvalune::sync::reconcile
