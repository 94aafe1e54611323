// Cutting messages into pieces and joining them; the piece layout is stated in wire.hpp.
#include "sync/wire.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace korvalune::sync::wire {

std::string WireError::text() const {
  switch (kind) {
    case Kind::FrameTooLarge:
      return fmt::format("frame claims {} bytes, over the {} limit", length, kMaxFrame);
    case Kind::MessageTooLarge:
      return fmt::format("message reached {} bytes, over the {} limit", length, kMaxMessage);
    case Kind::Malformed:
      return fmt::format("malformed wire data: {}", description);
  }
  // Reached only if kind holds none of the listed values; the switch has no default.
  return {};
}

// Each piece is one flag byte, 1 when more follows and 0 on the last, then up to kPieceData bytes.
// A message of 2 * kPieceData + 1 bytes gives three pieces flagged 1, 1, 0; one of exactly 2 *
// kPieceData gives two, flagged 1, 0.
std::vector<Bytes> split_message(std::span<const std::uint8_t> message) {
  std::vector<Bytes> pieces;
  pieces.reserve(message.size() / kPieceData + 1);
  // The body runs once even for an empty message, which becomes a single piece holding just the
  // flag 0.
  do {
    const std::size_t n = std::min(message.size(), kPieceData);
    Bytes piece;
    piece.reserve(n + 1);
    piece.push_back(message.size() > n ? 1 : 0);
    piece.insert(piece.end(), message.begin(), message.begin() + static_cast<std::ptrdiff_t>(n));
    pieces.push_back(std::move(piece));
    message = message.subspan(n);
  } while (!message.empty());
  return pieces;
}

std::expected<bool, WireError> MessageJoiner::add(std::span<const std::uint8_t> piece) {
  // Must come first: the size sum below subtracts the flag byte, and the flag is read from
  // piece[0].
  if (piece.empty()) {
    return std::unexpected(WireError{WireError::Kind::Malformed, 0, kEmptyPiece});
  }
  const std::size_t total = message_.size() + piece.size() - 1;
  // Checked before the append, so the buffer never grows past kMaxMessage.
  if (total > kMaxMessage) {
    return std::unexpected(WireError{WireError::Kind::MessageTooLarge, total, {}});
  }
  message_.insert(message_.end(), piece.begin() + 1, piece.end());
  switch (piece[0]) {
    case 0:
      // The message is complete, but add leaves it in message_; a further piece would be appended
      // to it.
      return true;
    case 1:
      return false;
    default:
      return std::unexpected(WireError{WireError::Kind::Malformed, 0, kBadFlag});
  }
}

}  // namespace korvalune::sync::wire
