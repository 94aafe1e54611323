// The secure channel between paired devices: Noise_IK_25519_ChaChaPoly_SHA256.
//
//   IK:
//     <- s
//     ...
//     -> e, es, s, ss      (96 bytes with an empty payload)
//     <- e, ee, se         (48 bytes with an empty payload)
//
// DH is X25519, the cipher ChaCha20-Poly1305 (IETF) with the nonce 0x00000000 | LE64(n) and the running handshake
// hash as associated data, the hash SHA-256 and HKDF the HMAC-SHA-256 construction keyed with the chaining key. The
// protocol name is exactly 32 bytes, so h starts as the name itself. Split gives one cipher per direction: the first
// for initiator -> responder. Keys are never renewed; a counter of 2^64 - 1 is refused.
//
// The prologue, identical on both sides, is 34 bytes: an 18-byte ASCII label naming our sync protocol version 1,
// then the 16-byte vault id of the open vault, so devices with different vaults open never complete a handshake.
// The responder admits the initiator only after the whole first message has been read (its payload tag, keyed
// through ss, authenticates the initiator's static key) and only when that key is one of the paired keys.
// A peer id is the first 16 bytes of SHA-256 over the peer's 32-byte static public key.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "result.hpp"
#include "secret.hpp"
#include "sync/records/state_records.hpp"

namespace korvalune::sync::session {

using state::DeviceId;
using Key32 = std::array<std::uint8_t, 32>;

inline constexpr std::size_t kMaxPlaintext = 65519;   // + 16-byte tag = the frame limit
inline constexpr std::size_t kMaxMessage = 65535;
inline constexpr std::size_t kPrologueLabelLength = 18;

struct SessionError {
  enum class Kind { NotPaired, Failed, TooLarge, Setup };
  Kind kind = Kind::Failed;
  std::size_t length = 0;  // TooLarge: the plaintext length
  std::string detail;      // Setup: the description of what was refused

  [[nodiscard]] std::string text() const;
  static SessionError failed() { return {Kind::Failed, 0, {}}; }
};

template <class T>
using SessionResult = std::expected<T, SessionError>;

// The 34-byte prologue for a vault id.
[[nodiscard]] Bytes prologue(const DeviceId& vault_id);
// The X25519 public key of a 32-byte secret; Setup when the secret is not 32 bytes.
[[nodiscard]] SessionResult<Key32> public_key_of(std::span<const std::uint8_t> secret);

// One direction's cipher: a key and a message counter.
class CipherState {
 public:
  void initialize_key(std::span<const std::uint8_t, 32> key);
  [[nodiscard]] bool has_key() const { return has_key_; }
  [[nodiscard]] SessionResult<Bytes> encrypt_with_ad(std::span<const std::uint8_t> ad,
                                                     std::span<const std::uint8_t> plaintext);
  [[nodiscard]] SessionResult<Bytes> decrypt_with_ad(std::span<const std::uint8_t> ad,
                                                     std::span<const std::uint8_t> ciphertext);

 private:
  SecretBuffer key_{32};
  bool has_key_ = false;
  std::uint64_t nonce_ = 0;
};

// The established channel: the peer id and one cipher per direction.
class Session {
 public:
  Session(DeviceId peer_id, CipherState send, CipherState receive)
      : peer_id_(peer_id), send_(std::move(send)), receive_(std::move(receive)) {}

  [[nodiscard]] const DeviceId& peer_id() const { return peer_id_; }
  // At most kMaxPlaintext bytes; the transport message is 16 bytes longer.
  [[nodiscard]] SessionResult<Bytes> seal(std::span<const std::uint8_t> plaintext);
  // Messages must be opened in the order they were sealed; anything else is Failed.
  [[nodiscard]] SessionResult<Bytes> open(std::span<const std::uint8_t> message);

 private:
  DeviceId peer_id_;
  CipherState send_;
  CipherState receive_;
};

// The IK handshake of one side, step by step. The product path goes through Initiator and Responder below; this
// core also takes any prologue, a fixed ephemeral secret and non-empty payloads, which the published test vectors
// need.
class Handshake {
 public:
  struct Setup {
    std::span<const std::uint8_t> static_secret;  // 32 bytes
    std::span<const std::uint8_t> prologue;
    std::optional<Key32> remote_static;            // the initiator's knowledge of the responder
    std::optional<Key32> fixed_ephemeral;          // tests only
  };
  [[nodiscard]] static SessionResult<Handshake> initiator(const Setup& setup);
  [[nodiscard]] static SessionResult<Handshake> responder(const Setup& setup);

  // The next handshake message carrying `payload`.
  [[nodiscard]] SessionResult<Bytes> write_message(std::span<const std::uint8_t> payload);
  // Reads the next handshake message; its payload.
  [[nodiscard]] SessionResult<Bytes> read_message(std::span<const std::uint8_t> message);
  // The other side's static key, once known.
  [[nodiscard]] const std::optional<Key32>& remote_static() const { return remote_static_; }
  [[nodiscard]] const Key32& handshake_hash() const { return h_; }
  // After both messages: the transport ciphers, this side's sending one first.
  [[nodiscard]] SessionResult<std::pair<CipherState, CipherState>> split();

 private:
  Handshake() = default;
  [[nodiscard]] static SessionResult<Handshake> begin(const Setup& setup, bool initiator);
  void mix_hash(std::span<const std::uint8_t> data);
  void mix_key(std::span<const std::uint8_t> input);
  [[nodiscard]] Status mix_dh(const SecretBuffer& secret, const Key32& public_key);
  [[nodiscard]] SessionResult<Bytes> encrypt_and_hash(std::span<const std::uint8_t> plaintext);
  [[nodiscard]] SessionResult<Bytes> decrypt_and_hash(std::span<const std::uint8_t> ciphertext);
  void make_ephemeral();

  bool initiator_ = false;
  int step_ = 0;  // messages written or read so far
  Key32 h_{};
  SecretBuffer ck_{32};
  CipherState cipher_;
  SecretBuffer s_{32};
  Key32 s_pub_{};
  SecretBuffer e_{32};
  Key32 e_pub_{};
  std::optional<Key32> fixed_ephemeral_;
  std::optional<Key32> remote_static_;
  Key32 remote_ephemeral_{};
};

// The dialling side after its first message.
class Initiator {
 public:
  // The initiator and the first handshake message (96 bytes).
  [[nodiscard]] static SessionResult<std::pair<Initiator, Bytes>> start(std::span<const std::uint8_t> static_secret,
                                                                       const Key32& peer_static,
                                                                       const DeviceId& vault_id);
  // Reads the second message (its payload is ignored) and switches to transport mode.
  [[nodiscard]] SessionResult<Session> finish(std::span<const std::uint8_t> message) &&;

 private:
  Initiator(Handshake handshake, DeviceId peer_id) : handshake_(std::move(handshake)), peer_id_(peer_id) {}
  Handshake handshake_;
  DeviceId peer_id_;
};

// The listening side for one incoming connection.
class Responder {
 public:
  Responder(Bytes prologue, std::span<const std::uint8_t> static_secret)
      : prologue_(std::move(prologue)), static_secret_(static_secret) {}
  // Reads the first message, admits the initiator only when its static key is one of `paired_keys`, and answers
  // with the second message (48 bytes).
  [[nodiscard]] SessionResult<std::pair<Bytes, Session>> accept(std::span<const std::uint8_t> message,
                                                               std::span<const Key32> paired_keys) &&;

 private:
  Bytes prologue_;
  SecretBuffer static_secret_;
};

}  // namespace korvalune::sync::session
