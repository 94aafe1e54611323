// The sync records kept inside a vault, and the identity a device announces when pairing.
//
// Every record is one compact JSON object (no spaces, no line breaks), every key written, in this order, an absent
// optional value written as null:
//   IdentityRecord  {"v":1,"public_key":[n,...],"predecessor":[16 numbers]|null,"created":"2024-03-05T14:07:09Z"}
//   PeerRecord      {"v":1,"name":"...","static_key":"<64 lower-case hex>","paired_at":"...","last_reconciled":...|null,
//                    "ack_watermark":N,"applied_watermark":N,"applied_snapshot_seq":N,"last_address":"..."|null,
//                    "last_port":N|null}
//   BaseRecord      {"v":1,"title":"...","content":"..."}
//   DeviceIdentity  {"v":1,"device_id":[16 numbers],"name":"...","static_key":[n,...],"predecessor":[16]|null,
//                    "sync_port":N|null}
// Byte fields are arrays of numbers 0-255. Reading takes one JSON object (white space around it only), keys in any
// order; unknown keys are skipped with their value; a key given twice or a required key that is missing fails.
// "v" is read as an unsigned 32-bit number and never compared here. Missing watermarks read as 0; a missing or null
// optional key reads as none.
//
// Where they live: the identity in sync_identity (slot 1), a peer in sync_peers under its device id, a base in
// sync_bases under (note id, peer device id). The vault layer seals and opens the rows; this file only turns records
// into JSON bytes and back.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "result.hpp"
#include "vault/model.hpp"

namespace korvalune::strict_json {
class Value;
}

namespace korvalune::sync::state {

// A device id: the first 16 bytes of the SHA-256 digest of the device's 32-byte X25519 static public key.
using DeviceId = vault::model::ItemId;

// This device's sync identity in this vault.
struct IdentityRecord {
  std::uint32_t v = 1;
  Bytes public_key;                      // 32 bytes when well formed; any length reads back
  std::optional<DeviceId> predecessor;   // the device id of the key this identity replaced
  std::string created;                   // timestamp text

  friend bool operator==(const IdentityRecord&, const IdentityRecord&) = default;
};

// One paired device.
struct PeerRecord {
  std::uint32_t v = 1;
  std::string name;                           // as the peer announced it when paired
  std::string static_key;                     // 64 lower-case hex digits of the peer's static public key
  std::string paired_at;                      // timestamp text
  std::optional<std::string> last_reconciled; // timestamp text of the last successful reconciliation
  std::uint64_t ack_watermark = 0;            // highest of our tombstone seqs the peer acknowledged
  std::uint64_t applied_watermark = 0;        // highest of the peer's tombstone seqs we applied
  std::uint64_t applied_snapshot_seq = 0;     // highest of the peer's snapshot seqs we applied
  std::optional<std::string> last_address;    // IPv4 or IPv6 text, no port, no brackets
  std::optional<std::uint16_t> last_port;

  friend bool operator==(const PeerRecord&, const PeerRecord&) = default;
};

// The note as this vault and one peer last agreed on it: the common ancestor of a three-way merge.
struct BaseRecord {
  std::uint32_t v = 1;
  std::string title;
  std::string content;

  friend bool operator==(const BaseRecord&, const BaseRecord&) = default;
};

// The identity a device sends when pairing. Not stored: the receiver keeps what it needs in a PeerRecord.
struct DeviceIdentity {
  std::uint32_t v = 1;
  DeviceId device_id{};
  std::string name;
  Bytes static_key;                      // 32 bytes when well formed; any length reads back
  std::optional<DeviceId> predecessor;
  std::optional<std::uint16_t> sync_port;

  friend bool operator==(const DeviceIdentity&, const DeviceIdentity&) = default;
};

// Compact JSON bytes of a record. Texts are written byte for byte ('"', '\\' and bytes below 0x20 escaped). The
// writer has no failure of its own today; a failure would carry the writer's description, which the vault layer
// wraps as "failed to encode item payload: {}".
[[nodiscard]] Result<Bytes> to_json(const IdentityRecord& record);
[[nodiscard]] Result<Bytes> to_json(const PeerRecord& record);
[[nodiscard]] Result<Bytes> to_json(const BaseRecord& record);
[[nodiscard]] Result<Bytes> to_json(const DeviceIdentity& identity);

// Reads a record from JSON bytes. The error is the JSON reader's description alone, ending in its position ("missing
// field `paired_at` at line 1 column 80", "duplicate field `v` at ...", "invalid type: string, expected u64 at ...",
// "invalid length 15, expected an array of length 16 at ..."); the caller adds its own prefix, such as "sync peer
// payload is not valid JSON: {}". The description never quotes the input.
[[nodiscard]] Result<IdentityRecord> read_identity_record(std::span<const std::uint8_t> json);
[[nodiscard]] Result<PeerRecord> read_peer_record(std::span<const std::uint8_t> json);
[[nodiscard]] Result<BaseRecord> read_base_record(std::span<const std::uint8_t> json);
[[nodiscard]] Result<DeviceIdentity> read_device_identity(std::span<const std::uint8_t> json);

// Byte fields as these records and the pairing messages write them. "[1,2,255]".
[[nodiscard]] std::string byte_array(std::span<const std::uint8_t> bytes);
// An array of numbers 0-255 of any length; "invalid type: {found}, expected a sequence",
// "invalid value: integer, expected u8".
[[nodiscard]] Result<Bytes> get_bytes(const strict_json::Value& value);
// An array of exactly 16 numbers 0-255; also "invalid length {n}, expected an array of length 16".
[[nodiscard]] Result<DeviceId> get_id(const strict_json::Value& value);

}  // namespace korvalune::sync::state
