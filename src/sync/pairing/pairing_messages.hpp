// The four pairing messages, the records sealed inside them, and the error of every pairing step.
//
// One TCP connection, one frame per message, strictly in this order, each once:
//   Hello    joiner -> holder  {"v":1,"spake":[33 numbers]}
//   Offer    holder -> joiner  {"v":1,"spake":[33 numbers],"header":Sealed(HeaderClone)}
//   Accept   joiner -> holder  {"v":1,"identity":Sealed(DeviceIdentity of the joiner)}
//   Welcome  holder -> joiner  {"v":1,"identity":Sealed(DeviceIdentity of the holder)}
// with
//   Sealed       {"nonce":[24 numbers],"ciphertext":[payload length + 16 numbers]}
//   HeaderClone  {"v":1,"format_version":N,"vault_id":[16],"addressing_key":[n,...],"encrypted":bool,
//                 "kdf_salt":[16]|null,"kdf_params":{"m_cost_kib":N,"t_cost":N,"p_cost":N}|null,
//                 "key_check":{"nonce":[n,...],"bytes":[n,...]}|null}
//   DeviceIdentity as the sync records write it (sync/state_records.hpp).
// Bytes are JSON arrays of numbers 0-255; every key is written, in this order, an absent value as null; compact, no
// blanks. Readers take one object (white space around it only), keys in any order, skip unknown keys with their
// value, and refuse a key given twice, a missing required key, a wrong type, a number out of range and a 16-byte
// field of another length; their description of the fault ends with its position. A missing optional key reads as
// absent. Other byte fields are read at any length: their users check lengths. "v" is checked by the protocol
// (check_version) after reading, never here; Sealed and the key check carry no version.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "result.hpp"
#include "secret.hpp"
#include "sync/records/state_records.hpp"
#include "vault/crypto.hpp"
#include "vault/mod.hpp"

namespace korvalune::sync::pairing {

using state::DeviceIdentity;

inline constexpr std::uint32_t kVersion = 1;

struct PairingError {
  enum class Kind { Expired, TooManyAttempts, CodesDidNotMatch, Malformed };
  Kind kind = Kind::Malformed;
  std::string detail;  // Malformed only

  // "the pairing code has expired", "too many attempts for this pairing code", "the codes did not match",
  // "malformed pairing message: {detail}".
  [[nodiscard]] std::string text() const;
  static PairingError of(Kind kind) { return PairingError{kind, {}}; }
  static PairingError malformed(std::string detail) { return PairingError{Kind::Malformed, std::move(detail)}; }
  friend bool operator==(const PairingError&, const PairingError&) = default;
};

template <class T>
using PairingResult = std::expected<T, PairingError>;

// The malformed-message error for a received version other than ours (kept apart from reading faults).
[[nodiscard]] PairingError version_mismatch(std::uint32_t received);
// Nothing when `v` is ours; otherwise version_mismatch.
[[nodiscard]] std::expected<void, PairingError> check_version(std::uint32_t v);

struct Sealed {
  Bytes nonce;
  Bytes ciphertext;
  friend bool operator==(const Sealed&, const Sealed&) = default;
};

struct KeyCheckWire {
  Bytes nonce;
  Bytes bytes;
  friend bool operator==(const KeyCheckWire&, const KeyCheckWire&) = default;
};

// A copy of the holder's vault header, with its key check when the holder's vault has a key.
struct HeaderClone {
  std::uint32_t v = kVersion;
  std::int64_t format_version = 0;
  vault::model::ItemId vault_id{};
  Bytes addressing_key;
  bool encrypted = false;
  std::optional<vault::crypto::Salt> kdf_salt;
  std::optional<vault::crypto::KdfParams> kdf_params;
  std::optional<KeyCheckWire> key_check_wire;

  // The open vault's header and a fresh key check (none without a key); a failing key check passes its text.
  [[nodiscard]] static Result<HeaderClone> of(const vault::Vault& vault);
  // The header fields alone.
  [[nodiscard]] vault::VaultHeader into_header() &&;
  // The key check in the vault layer's form; absent when none came.
  [[nodiscard]] std::optional<vault::KeyCheck> key_check() const;

  friend bool operator==(const HeaderClone&, const HeaderClone&) = default;
};

struct Hello {
  std::uint32_t v = kVersion;
  Bytes spake;
};
struct Offer {
  std::uint32_t v = kVersion;
  Bytes spake;
  Sealed header;
};
struct Accept {
  std::uint32_t v = kVersion;
  Sealed identity;
};
struct Welcome {
  std::uint32_t v = kVersion;
  Sealed identity;
};

// Compact JSON bytes. The header clone carries the vault's addressing key, so its text lives in a wiping buffer.
[[nodiscard]] Bytes write(const Hello& message);
[[nodiscard]] Bytes write(const Offer& message);
[[nodiscard]] Bytes write(const Accept& message);
[[nodiscard]] Bytes write(const Welcome& message);
[[nodiscard]] SecretBuffer write(const HeaderClone& header);

// The reader's description of a fault, e.g. "missing field `spake` at line 1 column 8".
[[nodiscard]] Result<Hello> read_hello(std::span<const std::uint8_t> json);
[[nodiscard]] Result<Offer> read_offer(std::span<const std::uint8_t> json);
[[nodiscard]] Result<Accept> read_accept(std::span<const std::uint8_t> json);
[[nodiscard]] Result<Welcome> read_welcome(std::span<const std::uint8_t> json);
[[nodiscard]] Result<HeaderClone> read_header_clone(std::span<const std::uint8_t> json);

// An identity as sealed inside Accept and Welcome, and back: decode refuses a reading fault and a version other than
// ours with the malformed-message error.
[[nodiscard]] PairingResult<SecretBuffer> encode(const DeviceIdentity& identity);
[[nodiscard]] PairingResult<DeviceIdentity> decode(std::span<const std::uint8_t> json);

}  // namespace korvalune::sync::pairing
