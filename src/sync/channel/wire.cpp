// Cutting messages into pieces and joining them; the piece layout is stated in wire.hpp.
#include "sync/channel/wire.hpp"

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
  return {};
}

std::size_t piece_count(std::size_t message_length) {
  // Rounds up: 65518 bytes make (65518 + 65517) / 65518 = 1 piece, 65519 make 2. The empty message
  // is set apart because the division would give 0, and the joiner would never see a piece with
  // flag 0.
  return message_length == 0 ? 1 : (message_length + kPieceData - 1) / kPieceData;
}

Bytes piece_at(std::span<const std::uint8_t> message, std::size_t i) {
  const std::size_t from = i * kPieceData;
  // Index i must be below piece_count, since past the end the unsigned subtraction wraps. For
  // 65519 bytes, piece 1 starts at 65518 and n is 1.
  const std::size_t n = std::min(message.size() - from, kPieceData);
  Bytes piece;
  piece.reserve(n + 1);
  piece.push_back(from + n < message.size() ? 1 : 0);
  const auto data = message.subspan(from, n);
  piece.insert(piece.end(), data.begin(), data.end());
  return piece;
}

std::vector<Bytes> split_message(std::span<const std::uint8_t> message) {
  std::vector<Bytes> pieces;
  const std::size_t count = piece_count(message.size());
  pieces.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    pieces.push_back(piece_at(message, i));
  }
  return pieces;
}

std::expected<bool, WireError> MessageJoiner::add(std::span<const std::uint8_t> piece) {
  if (piece.empty()) {
    return std::unexpected(WireError{WireError::Kind::Malformed, 0, kEmptyPiece});
  }
  // The flag byte is not part of the message, hence the - 1; the check for an empty piece has to
  // come first. Testing the total before the insert keeps message_ from growing over kMaxMessage.
  const std::size_t total = message_.size() + piece.size() - 1;
  if (total > kMaxMessage) {
    return std::unexpected(WireError{WireError::Kind::MessageTooLarge, total, {}});
  }
  message_.insert(message_.end(), piece.begin() + 1, piece.end());
  // The data is already appended when the flag is judged, so an unknown flag leaves its bytes in
  // message_.
  switch (piece[0]) {
    case 0:
      return true;
    case 1:
      return false;
    default:
      return std::unexpected(WireError{WireError::Kind::Malformed, 0, kBadFlag});
  }
}

}  // namespace korvalune::sync::wire
