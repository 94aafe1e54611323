// The pairing exchange of both sides as plain computations: the six-digit code, its lifetime and attempt budget,
// SPAKE2 from the code to a 32-byte key, and the sealed payloads. No input or output happens here: the drivers feed
// in the frames they receive and send what comes back.
//
//   joiner                                   holder (code shown, 180 s, 3 attempts)
//   Hello {spake B}                    ->    expiry, then attempts, then one attempt spent; key = SPAKE2 A
//                                      <-    Offer {spake A, header sealed under kHeaderLabel}
//   key = SPAKE2 B; open the header
//   (a wrong code fails here)
//   Accept {identity sealed under      ->    open, decode the joiner's identity
//           kJoinerIdentityLabel}
//                                      <-    Welcome {identity sealed under kHolderIdentityLabel}
//   open, decode the holder's identity
//
// A box is XChaCha20-Poly1305 under the key with a fresh 24-byte nonce and the box's label as associated data, so a
// box never opens under another label. A nonce of another length is malformed before any opening is tried; a box
// that does not authenticate means the codes differed. Keys and opened payloads are wiped when they go.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "result.hpp"
#include "secret.hpp"
#include "sync/pairing/pairing_messages.hpp"
#include "sync/pairing/spake2.hpp"

namespace korvalune::sync::pairing {

// Fixed on every device (identities of the two SPAKE2 sides and the three box labels; no two alike).
inline constexpr std::string_view kHolderSpakeIdentity = "korvalune pairing holder";
inline constexpr std::string_view kJoinerSpakeIdentity = "korvalune pairing joiner";
inline constexpr std::string_view kHeaderLabel = "korvalune pairing header";
inline constexpr std::string_view kJoinerIdentityLabel = "korvalune pairing joiner identity";
inline constexpr std::string_view kHolderIdentityLabel = "korvalune pairing holder identity";
static_assert(kHolderSpakeIdentity.size() == 24 && kJoinerSpakeIdentity.size() == 24 && kHeaderLabel.size() == 24);
static_assert(kJoinerIdentityLabel.size() == 33 && kHolderIdentityLabel.size() == 33);

inline constexpr std::uint64_t kCodeLifetimeNs = 180'000'000'000;
inline constexpr std::uint8_t kAttemptsPerCode = 3;
inline constexpr std::uint32_t kRejectionBound = 4'294'000'000;
inline constexpr std::size_t kNonceLen = 24;

// Four random bytes as one unsigned number, or the source's description of its failure.
using RandomDraw = std::function<Result<std::uint32_t>()>;
// The system's secure random source.
[[nodiscard]] Result<std::uint32_t> system_draw();

// Draws until a number below kRejectionBound comes, and writes it modulo 1,000,000 as six digits.
// "failed to generate pairing code: {}" when the source fails.
[[nodiscard]] Result<SecretString> draw_code(const RandomDraw& draw);

// ----- sealing -----

[[nodiscard]] PairingResult<Sealed> seal(std::span<const std::uint8_t> key, std::string_view label,
                                         std::span<const std::uint8_t> plaintext);
// "nonce has the wrong length" (malformed), or the codes did not match when the box does not authenticate.
[[nodiscard]] PairingResult<SecretBuffer> open(std::span<const std::uint8_t> key, std::string_view label,
                                               const Sealed& sealed);
// Completes a started exchange: the SPAKE2 failure's name as the malformed detail, "unexpected key length".
[[nodiscard]] PairingResult<SecretBuffer> finish(const spake2::Exchange& exchange,
                                                 std::span<const std::uint8_t> peer_message);

// ----- holder -----

class HolderPending;

class Holder {
 public:
  // A fresh code, valid until now + 180 s (saturating), with three attempts.
  [[nodiscard]] static Result<Holder> create(HeaderClone header, DeviceIdentity identity, std::uint64_t now_ns,
                                             const RandomDraw& draw = system_draw);

  // Serves one Hello: expired, then no attempt left, then one attempt spent whatever follows.
  struct Offered;
  [[nodiscard]] PairingResult<Offered> offer(std::span<const std::uint8_t> hello, std::uint64_t now_ns);

  [[nodiscard]] std::string_view code() const { return code_.view(); }
  [[nodiscard]] std::uint64_t expires_at() const { return expires_at_; }
  [[nodiscard]] std::uint8_t attempts_left() const { return attempts_left_; }

 private:
  Holder() = default;
  SecretString code_;
  HeaderClone header_;
  DeviceIdentity identity_;
  std::uint64_t expires_at_ = 0;
  std::uint8_t attempts_left_ = kAttemptsPerCode;
};

// Between sending Offer and receiving Accept on one connection.
class HolderPending {
 public:
  struct Welcomed {
    Bytes welcome;          // the Welcome message to send
    DeviceIdentity joiner;  // the joiner's identity, opened and checked
  };
  [[nodiscard]] PairingResult<Welcomed> accept(std::span<const std::uint8_t> accept) &&;

 private:
  friend class Holder;
  HolderPending(DeviceIdentity identity, SecretBuffer key) : identity_(std::move(identity)), key_(std::move(key)) {}
  DeviceIdentity identity_;
  SecretBuffer key_;
};

struct Holder::Offered {
  Bytes offer;  // the Offer message to send
  HolderPending pending;
};

// ----- joiner -----

class JoinerPending;

class Joiner {
 public:
  struct Started;
  // The code exactly as typed (no trimming).
  [[nodiscard]] static PairingResult<Started> hello(std::string_view code, DeviceIdentity identity);

  struct Accepted;
  [[nodiscard]] PairingResult<Accepted> accept(std::span<const std::uint8_t> offer) &&;

 private:
  Joiner(spake2::Exchange exchange, DeviceIdentity identity)
      : exchange_(std::move(exchange)), identity_(std::move(identity)) {}
  spake2::Exchange exchange_;
  DeviceIdentity identity_;
};

struct Joiner::Started {
  Joiner joiner;
  Bytes hello;  // the Hello message to send
};

// Between sending Accept and receiving Welcome.
class JoinerPending {
 public:
  // The holder's identity.
  [[nodiscard]] PairingResult<DeviceIdentity> welcome(std::span<const std::uint8_t> welcome) &&;

 private:
  friend class Joiner;
  explicit JoinerPending(SecretBuffer key) : key_(std::move(key)) {}
  SecretBuffer key_;
};

struct Joiner::Accepted {
  HeaderClone header;  // the holder's vault header
  Bytes accept;        // the Accept message to send
  JoinerPending pending;
};

}  // namespace korvalune::sync::pairing
