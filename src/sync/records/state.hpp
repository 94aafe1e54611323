// Operations on the sync records of the open vault, and the numbering and purging of tombstones.
//
// Free functions over the open vault; no state and no lock of their own. They run on whichever thread holds the
// vault (a command under the lock "vault", or a sync run that has the vault on loan). Errors of the store and of the
// vault layer pass up unchanged.
//
// Tombstones (table sync_tombstones, never sealed): one row per deleted note, snapshot, tag or template: the item id,
// its kind and a sequence number. A new tombstone's number is the later of the wall clock in nanoseconds since the
// Unix epoch (0 before it) and the largest stored number + 1, so numbers grow with every deletion even when the
// clock steps back. A peer's "ack_watermark" says up to which number it has applied our tombstones; a tombstone goes
// once every paired device has acknowledged it.
//
// Bases (table sync_bases): the note as this vault and one peer last agreed on it. A local change of a note first
// keeps the text before the change as the base for every paired device that has none for the note yet.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/ip/tcp.hpp>

#include "result.hpp"
#include "sync/records/state_records.hpp"
#include "vault/mod.hpp"
#include "vault/store.hpp"

namespace korvalune::sync::state {

using vault::model::ItemId;

// The title and Markdown body of one note: what a base keeps and what a three-way merge works on.
struct NoteText {
  std::string title;
  std::string content;

  friend bool operator==(const NoteText&, const NoteText&) = default;
};

// This device's 32-byte X25519 static public key for the open vault.
using PublicKey = std::span<const std::uint8_t, 32>;

// What establish_identity did.
struct IdentityOutcome {
  enum class Kind { Kept, Created, Replaced };
  Kind kind = Kind::Kept;
  std::optional<DeviceId> predecessor;  // set exactly for Replaced: the device id of the key that was stored
};

// The only text of this module's own.
inline constexpr std::string_view kWrongKeyLength = "stored public key has the wrong length";

// The first 16 bytes of the SHA-256 digest of a static public key.
[[nodiscard]] DeviceId device_id_of(std::span<const std::uint8_t> public_key);

// Why another device's identity cannot be taken: its static key is not 32 bytes ("the device key is {} bytes long;
// it must be 32"), or its device id is not the one of that key ("the device id does not match the device key").
// Absent when it can.
[[nodiscard]] std::optional<std::string> identity_fault(const DeviceIdentity& identity);

// ----- Calls from the notes subsystem -----

// Call before changing a note's text, place in the tree or metadata, passing its title and content as they are now
// (a note being created passes empty texts). For every paired device without a base for the note, stores the text
// as its base; an existing base is left alone. Every device with a record counts, also one whose record does not
// decode. Each base is written by itself, outside any transaction, so call it
// before opening the transaction that changes the note; when it fails, change nothing. Returns how many bases were
// written (0, without touching sync_bases, when no device is paired).
// `except` names a device that gets no base (the sender of a note received from it, whose base would go at once).
[[nodiscard]] Result<std::uint64_t> note_text_will_change(vault::Vault& vault, const ItemId& note,
                                                          const NoteText& before,
                                                          const std::optional<DeviceId>& except = std::nullopt);
// The same for many notes in a row: `paired` holds the ids of the paired devices, as paired_ids read them.
[[nodiscard]] Result<std::uint64_t> note_text_will_change(vault::Vault& vault, const ItemId& note,
                                                          const NoteText& before, std::span<const DeviceId> paired,
                                                          const std::optional<DeviceId>& except);
// The ids of every device with a record, also one whose record does not decode.
[[nodiscard]] Result<std::vector<DeviceId>> paired_ids(vault::Vault& vault);

// The sequence number for the next tombstone of a transaction: one more than the vault's largest, or the clock in
// nanoseconds when that is later (the clock alone when there is none). Further tombstones of the same transaction
// take the following integers.
[[nodiscard]] Result<std::uint64_t> next_tombstone_seq(vault::store::VaultStore& tx);

// Records the tombstone of a deleted item inside the caller's open transaction (pass the TxHandle) and returns its
// sequence number; call it once per deleted item, in the order of deletion. A second deletion of an item replaces
// its tombstone. On failure return the error from the transaction body so that the deletion rolls back.
[[nodiscard]] Result<std::uint64_t> record_deletion_in(vault::store::VaultStore& tx, const ItemId& item,
                                                       vault::store::Kind kind);

// ----- Reading -----

// Every paired device, ascending by device id; one undecodable record fails the whole call.
[[nodiscard]] Result<std::vector<std::pair<DeviceId, PeerRecord>>> peers(vault::Vault& vault);
// Absent when the device is not paired.
[[nodiscard]] Result<std::optional<PeerRecord>> peer(vault::Vault& vault, const DeviceId& peer_id);
[[nodiscard]] Result<std::optional<BaseRecord>> base(vault::Vault& vault, const ItemId& note, const DeviceId& peer_id);
[[nodiscard]] Result<std::optional<IdentityRecord>> stored_identity(vault::Vault& vault);
// The address a peer was last reached at; absent when address or port is missing, or the address is not an IPv4 or
// IPv6 address text (a zone suffix included).
[[nodiscard]] std::optional<asio::ip::tcp::endpoint> peer_address(const PeerRecord& record);

// ----- Peers and bases -----

// Seals the record and stores it (insert or replace) in one transaction.
[[nodiscard]] Status put_peer(vault::Vault& vault, const DeviceId& peer_id, const PeerRecord& record);
// Deletes one base; true when there was one.
[[nodiscard]] Result<bool> forget_base(vault::Vault& vault, const ItemId& note, const DeviceId& peer_id);
// Sets the peer's last address (its IP in standard text form, no zone) and port; a device that is not paired is
// left alone and that is no error.
[[nodiscard]] Status remember_peer_address(vault::Vault& vault, const DeviceId& peer_id,
                                           const asio::ip::tcp::endpoint& address);
// Stores a newly paired device as a fresh PeerRecord (zero watermarks, no address). When its identity names a
// predecessor, that device is unpaired first and the acknowledged tombstones purged. Its sync port is not used.
[[nodiscard]] Status adopt_peer(vault::Vault& vault, const DeviceIdentity& identity);
// Deletes the peer's record and all its bases in one transaction; true when the record existed. Tombstones stay.
[[nodiscard]] Result<bool> unpair(vault::Vault& vault, const DeviceId& peer_id);
// Empties sync_bases, sync_tombstones, sync_peers and sync_identity in one transaction; items and view states stay.
[[nodiscard]] Status unpair_all(vault::Vault& vault);

// ----- Identity -----

// Seals the record and stores it as the single identity row, in one transaction.
[[nodiscard]] Status put_identity(vault::Vault& vault, const IdentityRecord& record);
// Makes the stored identity name `public_key`: creates it, keeps it, or replaces it naming the old key's device id
// as predecessor. A stored key that is not 32 bytes fails with kWrongKeyLength and nothing is written.
[[nodiscard]] Result<IdentityOutcome> establish_identity(vault::Vault& vault, PublicKey public_key);
// The identity this device sends when pairing, with the stored identity's predecessor. Writes nothing.
[[nodiscard]] Result<DeviceIdentity> my_identity(vault::Vault& vault, PublicKey public_key,
                                                 std::string_view device_name, std::optional<std::uint16_t> sync_port);

// ----- Tombstones -----

// Deletes the tombstones that every paired device has acknowledged (seq up to the smallest "ack_watermark"; all of
// them when no device is paired), in one transaction, and returns how many went. The highest tombstone always stays
// as the mark the next number counts on from.
[[nodiscard]] Result<std::uint64_t> purge_acknowledged_deletions(vault::Vault& vault);

}  // namespace korvalune::sync::state
