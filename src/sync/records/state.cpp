/*
 * Keeps the records that syncing rests on: paired devices, note bases, tombstones and this
 * device's identity. Reading fetches a row from the store and lets the vault decode it; writing
 * lets the vault build the row first and stores it after, so a record that cannot be built changes
 * nothing. The parts lean on each other: the peer rows decide which devices get a base, the peers'
 * watermarks decide how far tombstones may be purged, and the highest tombstone left decides the
 * next number. Bases therefore have to be written before a note changes, and a tombstone inside
 * the transaction that deletes its item.
 */
#include "sync/records/state.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <system_error>

#include <fmt/format.h>
#include <sodium.h>

#include "vault/model.hpp"

namespace korvalune::sync::state {
namespace {

using vault::store::TxHandle;

// Two lower-case hex digits per byte, high nibble first.
std::string lower_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  return out;
}

}  // namespace

DeviceId device_id_of(std::span<const std::uint8_t> public_key) {
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), public_key.data(), public_key.size());
  DeviceId id{};
  // The size of DeviceId sets where the 32-byte digest is cut, so it must not exceed 32.
  std::copy_n(digest.begin(), id.size(), id.begin());
  return id;
}

std::optional<std::string> identity_fault(const DeviceIdentity& identity) {
  // The length comes first because device_id_of hashes a key of any length: a 31-byte key with a
  // matching id would pass the second test.
  if (identity.static_key.size() != 32) {
    return fmt::format("the device key is {} bytes long; it must be 32", identity.static_key.size());
  }
  if (device_id_of(identity.static_key) != identity.device_id) return "the device id does not match the device key";
  return std::nullopt;
}

Result<std::vector<DeviceId>> paired_ids(vault::Vault& vault) {
  // Only the ids of the paired devices count here, so a record that does not decode never blocks an edit.
  auto rows = vault.store().sync_peers();
  if (!rows) return fail(std::move(rows.error()));
  std::vector<DeviceId> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) out.push_back(row.id);
  return out;
}

Result<std::uint64_t> note_text_will_change(vault::Vault& vault, const ItemId& note, const NoteText& before,
                                            const std::optional<DeviceId>& except) {
  auto paired = paired_ids(vault);
  if (!paired) return fail(std::move(paired.error()));
  return note_text_will_change(vault, note, before, *paired, except);
}

Result<std::uint64_t> note_text_will_change(vault::Vault& vault, const ItemId& note, const NoteText& before,
                                            std::span<const DeviceId> paired, const std::optional<DeviceId>& except) {
  std::uint64_t written = 0;
  for (const DeviceId& peer_id : paired) {
    if (except && *except == peer_id) continue;
    auto existing = vault.store().sync_base(note, peer_id);
    if (!existing) return fail(std::move(existing.error()));
    // An existing base holds the text last agreed with this peer and must survive later edits. If
    // a note goes from A to B to C, the first call stores A and the second, passing B, leaves it;
    // storing B would lose the point from which a merge can tell what changed here.
    if (existing->has_value()) continue;
    auto row = vault.sync_base_record(note, peer_id, BaseRecord{1, before.title, before.content});
    if (!row) return fail(std::move(row.error()));
    // Bases stored before a failure stay. A repeated call skips them and fills in the rest, and
    // its count covers only the ones it writes itself.
    if (auto stored = vault.store().put_sync_base(*row); !stored) return fail(std::move(stored.error()));
    ++written;
  }
  return written;
}

Result<std::uint64_t> next_tombstone_seq(vault::store::VaultStore& tx) {
  const std::uint64_t now = vault::model::now_nanos();
  auto max_seq = tx.max_tombstone_seq();
  if (!max_seq) return fail(std::move(max_seq.error()));
  // The stored number is signed, so a negative one is ignored before the cast. With 500 stored, a
  // clock at 300 gives 501 and a clock at 900 gives 900. Adding 1 cannot overflow, as the largest
  // signed value fits twice into the unsigned range.
  if (max_seq->has_value() && **max_seq >= 0) return std::max(static_cast<std::uint64_t>(**max_seq) + 1, now);
  return now;
}

Result<std::uint64_t> record_deletion_in(vault::store::VaultStore& tx, const ItemId& item, vault::store::Kind kind) {
  // Asks through the open transaction, so tombstones put earlier in it count: two deletions under
  // the same clock reading get n and n + 1.
  auto seq = next_tombstone_seq(tx);
  if (!seq) return fail(std::move(seq.error()));
  if (auto stored = tx.put_tombstone({item, kind, *seq}); !stored) return fail(std::move(stored.error()));
  return *seq;
}

Result<std::vector<std::pair<DeviceId, PeerRecord>>> peers(vault::Vault& vault) {
  auto rows = vault.store().sync_peers();
  if (!rows) return fail(std::move(rows.error()));
  std::vector<std::pair<DeviceId, PeerRecord>> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    auto record = vault.decode_sync_peer(row);
    // Skipping a bad record would leave its watermark out of the minimum in
    // purge_acknowledged_deletions, and tombstones that device still needs could go.
    if (!record) return fail(std::move(record.error()));
    out.emplace_back(row.id, std::move(*record));
  }
  return out;
}

Result<std::optional<PeerRecord>> peer(vault::Vault& vault, const DeviceId& peer_id) {
  auto row = vault.store().sync_peer(peer_id);
  if (!row) return fail(std::move(row.error()));
  // No row is a success holding an empty optional, so callers can tell "not paired" from a failed
  // read.
  if (!row->has_value()) return std::optional<PeerRecord>();
  auto record = vault.decode_sync_peer(**row);
  if (!record) return fail(std::move(record.error()));
  return std::optional<PeerRecord>(std::move(*record));
}

Result<std::optional<BaseRecord>> base(vault::Vault& vault, const ItemId& note, const DeviceId& peer_id) {
  auto row = vault.store().sync_base(note, peer_id);
  if (!row) return fail(std::move(row.error()));
  if (!row->has_value()) return std::optional<BaseRecord>();
  auto record = vault.decode_sync_base(**row);
  if (!record) return fail(std::move(record.error()));
  return std::optional<BaseRecord>(std::move(*record));
}

Result<std::optional<IdentityRecord>> stored_identity(vault::Vault& vault) {
  auto row = vault.store().sync_identity();
  if (!row) return fail(std::move(row.error()));
  // establish_identity creates a new identity on an empty result. A record that fails to decode
  // must therefore return an error, or it would be overwritten as if there were none.
  if (!row->has_value()) return std::optional<IdentityRecord>();
  auto record = vault.decode_sync_identity(**row);
  if (!record) return fail(std::move(record.error()));
  return std::optional<IdentityRecord>(std::move(*record));
}

std::optional<asio::ip::tcp::endpoint> peer_address(const PeerRecord& record) {
  if (!record.last_address || !record.last_port) return std::nullopt;
  const std::string& text = *record.last_address;
  // A zone ("fe80::1%eth0") is never written and not part of an address text.
  if (text.find('%') != std::string::npos) return std::nullopt;
  std::error_code error;
  // The overload with an error code turns malformed text into an absent address; the one without
  // would throw.
  const asio::ip::address ip = asio::ip::make_address(text, error);
  if (error) return std::nullopt;
  return asio::ip::tcp::endpoint(ip, *record.last_port);
}

Status put_peer(vault::Vault& vault, const DeviceId& peer_id, const PeerRecord& record) {
  // Built before the transaction opens, so a failure here never starts one.
  auto row = vault.sync_peer_record(peer_id, record);
  if (!row) return fail(std::move(row.error()));
  return vault.store().transaction([&](TxHandle& tx) { return tx.put_sync_peer(*row); });
}

Result<bool> forget_base(vault::Vault& vault, const ItemId& note, const DeviceId& peer_id) {
  return vault.store().delete_sync_base(note, peer_id);  // one statement: all or nothing by itself
}

Status remember_peer_address(vault::Vault& vault, const DeviceId& peer_id, const asio::ip::tcp::endpoint& address) {
  auto record = peer(vault, peer_id);
  if (!record) return fail(std::move(record.error()));
  if (!record->has_value()) return {};
  // put_peer replaces the whole record, so the stored one is taken and only its address and port
  // changed; name, key and watermarks carry over.
  PeerRecord updated = std::move(**record);
  asio::ip::address ip = address.address();
  // The 16 address bytes hold no scope id: fe80::1%3 becomes fe80::1. With the zone left in,
  // peer_address would refuse the text.
  if (ip.is_v6()) ip = asio::ip::address_v6(ip.to_v6().to_bytes());  // drops the zone
  updated.last_address = ip.to_string();
  updated.last_port = address.port();
  return put_peer(vault, peer_id, updated);
}

Status adopt_peer(vault::Vault& vault, const DeviceIdentity& identity) {
  if (identity.predecessor) {
    // The order matters. While the predecessor is paired, its old watermark holds back the purge,
    // and once the new record is stored, its zero watermark does. Each step commits by itself, so
    // a later failure leaves the earlier ones done.
    if (auto gone = unpair(vault, *identity.predecessor); !gone) return fail(std::move(gone.error()));
    if (auto purged = purge_acknowledged_deletions(vault); !purged) return fail(std::move(purged.error()));
  }
  // Starts from defaults, so pairing a known device again resets its watermarks and forgets its
  // address.
  PeerRecord record;
  record.v = 1;
  record.name = identity.name;
  record.static_key = lower_hex(identity.static_key);
  record.paired_at = vault::model::now_iso8601();
  return put_peer(vault, identity.device_id, record);
}

Result<bool> unpair(vault::Vault& vault, const DeviceId& peer_id) {
  return vault.store().transaction([&](TxHandle& tx) -> Result<bool> {
    auto existed = tx.delete_sync_peer(peer_id);
    if (!existed) return existed;
    // Runs even when there was no peer record, which clears bases left without one; the result
    // still speaks only of the record.
    if (auto bases = tx.delete_sync_bases_for_peer(peer_id); !bases) return fail(std::move(bases.error()));
    return existed;
  });
}

Status unpair_all(vault::Vault& vault) {
  // The tombstones go as well, so the next number comes from the clock alone.
  return vault.store().transaction([](TxHandle& tx) { return tx.clear_sync_state(); });
}

Status put_identity(vault::Vault& vault, const IdentityRecord& record) {
  auto row = vault.sync_identity_record(record);
  if (!row) return fail(std::move(row.error()));
  return vault.store().transaction([&](TxHandle& tx) { return tx.put_sync_identity(*row); });
}

Result<IdentityOutcome> establish_identity(vault::Vault& vault, PublicKey public_key) {
  auto stored = stored_identity(vault);
  if (!stored) return fail(std::move(stored.error()));
  IdentityRecord fresh{1, Bytes(public_key.begin(), public_key.end()), std::nullopt, vault::model::now_iso8601()};
  if (!stored->has_value()) {
    if (auto put = put_identity(vault, fresh); !put) return fail(std::move(put.error()));
    return IdentityOutcome{IdentityOutcome::Kind::Created, std::nullopt};
  }
  const Bytes& old_key = (*stored)->public_key;
  // Has to come before std::equal, which takes its length from old_key and would read past the 32
  // bytes of public_key if the stored key were longer.
  if (old_key.size() != public_key.size()) return fail(std::string(kWrongKeyLength));
  // Nothing is written for an unchanged key, so the stored date and any predecessor from an
  // earlier replacement stay.
  if (std::equal(old_key.begin(), old_key.end(), public_key.begin())) {
    return IdentityOutcome{IdentityOutcome::Kind::Kept, std::nullopt};
  }
  // Only the latest step is kept: after keys A, B and C, the record names the id of B.
  fresh.predecessor = device_id_of(old_key);
  if (auto put = put_identity(vault, fresh); !put) return fail(std::move(put.error()));
  return IdentityOutcome{IdentityOutcome::Kind::Replaced, fresh.predecessor};
}

Result<DeviceIdentity> my_identity(vault::Vault& vault, PublicKey public_key, std::string_view device_name,
                                   std::optional<std::uint16_t> sync_port) {
  auto stored = stored_identity(vault);
  if (!stored) return fail(std::move(stored.error()));
  DeviceIdentity identity;
  identity.v = 1;
  identity.device_id = device_id_of(public_key);
  identity.name = std::string(device_name);
  identity.static_key = Bytes(public_key.begin(), public_key.end());
  // The id and key come from the argument but the predecessor from the stored record, so the two
  // fit together only once establish_identity has run with this key.
  identity.predecessor = stored->has_value() ? (*stored)->predecessor : std::nullopt;
  identity.sync_port = sync_port;
  return identity;
}

Result<std::uint64_t> purge_acknowledged_deletions(vault::Vault& vault) {
  auto paired = peers(vault);
  if (!paired) return fail(std::move(paired.error()));
  // Starts at the maximum so that with no paired device nothing limits the purge but the highest
  // tombstone.
  std::uint64_t bound = std::numeric_limits<std::uint64_t>::max();
  for (const auto& [peer_id, record] : *paired) bound = std::min(bound, record.ack_watermark);
  // The highest tombstone stays, so that the next one is numbered above it even when the clock stepped back.
  auto highest = vault.store().max_tombstone_seq();
  if (!highest) return fail(std::move(highest.error()));
  if (!highest->has_value()) return std::uint64_t{0};
  // At 0 the subtraction below would wrap to the largest unsigned value and lift the limit.
  if (**highest <= 0) return std::uint64_t{0};
  // With watermarks 40 and 25 and a highest tombstone of 30, the purge goes through 25; with no
  // device paired it goes through 29, and 30 remains.
  bound = std::min(bound, static_cast<std::uint64_t>(**highest) - 1);
  return vault.store().transaction([&](TxHandle& tx) { return tx.purge_tombstones_through(bound); });
}

}  // namespace korvalune::sync::state
