// SPAKE2 over the Ed25519 group: turns a short password shared by two devices into a 32-byte key.
//
//   w   = HKDF-SHA256(salt = "", ikm = password, info = "SPAKE2 pw", 48 bytes), read big-endian, reduced mod l
//   A:  x random,  X = x·B + w·M,  sends 0x41 | X
//   B:  y random,  Y = y·B + w·N,  sends 0x42 | Y
//   K   = x·(Y − w·N) = y·(X − w·M)
//   key = SHA-256(SHA-256(password) | SHA-256(identity A) | SHA-256(identity B) | X | Y | K)
//
// B is the Ed25519 base point, l its order; M and N are fixed points of the prime-order subgroup (encoded below in
// spake2.cpp). Every point is the 32-byte compressed Ed25519 encoding. A received message must be 33 bytes
// ("WrongLength"), start with the other side's byte ("BadSide") and carry a canonical point of the prime-order
// subgroup whose combination with w·M or w·N is not the identity ("CorruptMessage"). There is no confirmation step: a
// different password just yields a different key.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "secret.hpp"

namespace korvalune::sync::spake2 {

inline constexpr std::size_t kMessageLen = 33;
inline constexpr std::size_t kKeyLen = 32;
inline constexpr std::size_t kElementLen = 32;
inline constexpr std::size_t kScalarLen = 32;

enum class Side : std::uint8_t { A = 0x41, B = 0x42 };

enum class Failure { WrongLength, BadSide, CorruptMessage };
// "WrongLength", "BadSide", "CorruptMessage".
[[nodiscard]] std::string_view name(Failure failure);

using Message = std::array<std::uint8_t, kMessageLen>;
using Element = std::span<const std::uint8_t, kElementLen>;
using Scalar = std::span<const std::uint8_t, kScalarLen>;

// One side of a started exchange: its secret scalar and its outbound message. Move-only; the secrets are wiped.
class Exchange {
 public:
  // Starts `side` with a fresh random scalar. Fails (CorruptMessage) only for a degenerate password scalar.
  [[nodiscard]] static std::expected<Exchange, Failure> start(Side side, std::span<const std::uint8_t> password,
                                                              std::span<const std::uint8_t> identity_a,
                                                              std::span<const std::uint8_t> identity_b);
  // The same with a given scalar (32 bytes, little-endian, below l): for known-answer tests only.
  [[nodiscard]] static std::expected<Exchange, Failure> start_with_scalar(Side side,
                                                                          std::span<const std::uint8_t> password,
                                                                          std::span<const std::uint8_t> identity_a,
                                                                          std::span<const std::uint8_t> identity_b,
                                                                          Scalar scalar);

  Exchange(Exchange&&) noexcept = default;
  Exchange& operator=(Exchange&&) noexcept = default;
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  [[nodiscard]] const Message& message() const { return message_; }
  [[nodiscard]] Side side() const { return side_; }

  // Completes the exchange with the other side's message; the 32-byte key.
  [[nodiscard]] std::expected<SecretBuffer, Failure> finish(std::span<const std::uint8_t> peer_message) const;

 private:
  Exchange() = default;

  Side side_ = Side::A;
  SecretBuffer scalar_;         // x or y
  SecretBuffer w_;              // the password scalar
  SecretBuffer password_hash_;  // SHA-256(password)
  std::array<std::uint8_t, 32> identity_a_hash_{};
  std::array<std::uint8_t, 32> identity_b_hash_{};
  Message message_{};
};

// The password scalar w, 32 bytes little-endian.
[[nodiscard]] SecretBuffer password_scalar(std::span<const std::uint8_t> password);

// The key from the transcript alone (no group arithmetic).
[[nodiscard]] SecretBuffer transcript_key(std::span<const std::uint8_t> password,
                                          std::span<const std::uint8_t> identity_a,
                                          std::span<const std::uint8_t> identity_b, Element x, Element y, Element k);

}  // namespace korvalune::sync::spake2
