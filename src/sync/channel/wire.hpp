// Message pieces: how one reconciliation message travels as a series of sealed frames.
//
//   piece = flag (1 byte: 1 = more pieces follow, 0 = last piece) | data (0 to 65518 bytes)
//
// 1 + 65518 = 65519 bytes is the largest plaintext the secure channel seals, and with its 16-byte tag the largest
// frame (65535). An empty message is the single piece [0]; a message whose length is a multiple of 65518 ends with
// a full piece of flag 0, never with an empty piece. A joined message holds at most 67108864 bytes (64 MiB);
// exactly that many are accepted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace korvalune::sync::wire {

inline constexpr std::size_t kMaxFrame = 65535;
inline constexpr std::size_t kPieceData = 65518;
inline constexpr std::size_t kMaxMessage = 67108864;

struct WireError {
  enum class Kind { FrameTooLarge, MessageTooLarge, Malformed };
  Kind kind = Kind::Malformed;
  std::size_t length = 0;        // FrameTooLarge, MessageTooLarge
  std::string_view description;  // Malformed: one of the fixed descriptions below

  [[nodiscard]] std::string text() const;
};

inline constexpr std::string_view kEmptyPiece = "empty message piece";
inline constexpr std::string_view kBadFlag = "unrecognised continuation flag";

// Cuts a message into pieces; cannot fail.
[[nodiscard]] std::vector<Bytes> split_message(std::span<const std::uint8_t> message);
// The same pieces one at a time: how many there are, and piece i.
[[nodiscard]] std::size_t piece_count(std::size_t message_length);
[[nodiscard]] Bytes piece_at(std::span<const std::uint8_t> message, std::size_t i);

// Joins received pieces in the order they arrive.
class MessageJoiner {
 public:
  // Appends one piece; true when it was the last one. The first error leaves the joiner unusable.
  [[nodiscard]] std::expected<bool, WireError> add(std::span<const std::uint8_t> piece);
  // The joined message (after add returned true).
  [[nodiscard]] Bytes take() { return std::move(message_); }

 private:
  Bytes message_;
};

}  // namespace korvalune::sync::wire
