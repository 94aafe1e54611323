// Sync-state and view-state operations of the vault store: peers, bases, tombstones, the sync identity and the
// per-note view state. Each is one statement; sequence numbers are bound as min(seq, 2^63 - 1) so that larger
// numbers saturate instead of wrapping, and read back as stored.
#include <algorithm>
#include <limits>

#include "vault/store.hpp"
#include "vault/store_query.hpp"

namespace korvalune::vault::store {

using namespace detail;

namespace {

// Sync-state and view-state statements.
constexpr const char* kSyncPeerSql = "SELECT enc, nonce, payload FROM sync_peers WHERE id = ?1";
// Ids are BLOBs, which SQLite orders byte by byte, so the list comes back in the same order
// however the rows were inserted.
constexpr const char* kSyncPeersSql = "SELECT id, enc, nonce, payload FROM sync_peers ORDER BY id";
// OR REPLACE drops the conflicting row and inserts a new one, so a put must supply every column;
// nothing from the old row is merged in.
constexpr const char* kPutSyncPeerSql =
    "INSERT OR REPLACE INTO sync_peers (id, enc, nonce, payload) VALUES (?1, ?2, ?3, ?4)";
constexpr const char* kDeleteSyncPeerSql = "DELETE FROM sync_peers WHERE id = ?1";
constexpr const char* kSyncBaseSql = "SELECT enc, nonce, payload FROM sync_bases WHERE note = ?1 AND peer = ?2";
constexpr const char* kPutSyncBaseSql =
    "INSERT OR REPLACE INTO sync_bases (note, peer, enc, nonce, payload)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5)";
constexpr const char* kDeleteSyncBaseSql = "DELETE FROM sync_bases WHERE note = ?1 AND peer = ?2";
constexpr const char* kDeleteSyncBasesForPeerSql = "DELETE FROM sync_bases WHERE peer = ?1";
constexpr const char* kSyncBaseNotesForPeerSql = "SELECT note FROM sync_bases WHERE peer = ?1 ORDER BY note";
constexpr const char* kViewStateSql = "SELECT enc, nonce, payload FROM note_view_state WHERE note = ?1";
constexpr const char* kPutViewStateSql =
    "INSERT OR REPLACE INTO note_view_state (note, enc, nonce, payload) VALUES (?1, ?2, ?3, ?4)";
// The length test leaves out the key-check row, which lives in this table under a 9-byte key.
// length() counts characters for TEXT, so a 16-character TEXT note still gets through and
// view_states tests the storage class as well.
constexpr const char* kViewStatesSql =
    "SELECT note, enc, nonce, payload FROM note_view_state WHERE length(note) = 16 ORDER BY note";
// Nine bytes long, so it cannot equal a 16-byte note id, and the row shares note_view_state
// without clashing with a note. Changing the text would orphan a row already stored under it, and
// a 16-byte text would pass the length filters.
constexpr std::string_view kKeyCheckKey = "key check";

// Bound as a BLOB, because SQLite does not treat a TEXT and a BLOB with the same bytes as equal.
// The span points at a constant, so it outlives any query it is bound to.
std::span<const std::uint8_t> key_check_key() {
  return {reinterpret_cast<const std::uint8_t*>(kKeyCheckKey.data()), kKeyCheckKey.size()};
}
// Source numbers as in SealedValueRow::Source; SQLite runs the arms in order and stops at the first row.
constexpr const char* kFirstSealedSql =
    "SELECT 0, id, NULL, meta_nonce, meta FROM items WHERE enc = 1\n"
    "UNION ALL SELECT 1, NULL, NULL, nonce, payload FROM sync_identity WHERE enc = 1\n"
    "UNION ALL SELECT 2, id, NULL, nonce, payload FROM sync_peers WHERE enc = 1\n"
    "UNION ALL SELECT 3, note, peer, nonce, payload FROM sync_bases WHERE enc = 1\n"
    "UNION ALL SELECT 4, note, NULL, nonce, payload FROM note_view_state WHERE enc = 1 AND length(note) = 16\n"
    "LIMIT 1";
constexpr const char* kDeleteViewStateSql = "DELETE FROM note_view_state WHERE note = ?1";
constexpr const char* kPutTombstoneSql = "INSERT OR REPLACE INTO sync_tombstones (item, kind, seq) VALUES (?1, ?2, ?3)";
// The bound is exclusive here and inclusive in kPurgeTombstonesSql, so the two split the rows
// cleanly: purging through 5 removes 5 and below, while reading after 5 starts at 6.
constexpr const char* kTombstonesAfterSql = "SELECT item, kind, seq FROM sync_tombstones WHERE seq > ?1 ORDER BY seq";
constexpr const char* kMaxTombstoneSeqSql = "SELECT MAX(seq) FROM sync_tombstones";
constexpr const char* kDeleteTombstoneSql = "DELETE FROM sync_tombstones WHERE item = ?1";
constexpr const char* kPurgeTombstonesSql = "DELETE FROM sync_tombstones WHERE seq <= ?1";
// The identity is kept in slot 1, which both this read and the put below hard-code, so a put
// replaces the identity that is there.
constexpr const char* kSyncIdentitySql = "SELECT enc, nonce, payload FROM sync_identity WHERE slot = 1";
constexpr const char* kPutSyncIdentitySql =
    "INSERT OR REPLACE INTO sync_identity (slot, enc, nonce, payload) VALUES (1, ?1, ?2, ?3)";
// note_view_state is not listed, so clearing the sync state keeps the view states and the
// key-check row.
constexpr const char* kClearedTables[] = {"sync_bases", "sync_tombstones", "sync_peers", "sync_identity"};

// For example, 2^63 becomes 2^63 - 1, where a plain cast would give a negative number that sorts
// below every real sequence number. Distinct inputs above the limit become equal once stored.
std::int64_t saturated(std::uint64_t seq) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(seq, kMax));
}

// The size has to be checked before the copy: a shorter BLOB would make memcpy read past its end,
// and a longer one would be silently cut to a different id.
Result<ItemId> sync_id(const Bytes& stored) {
  if (stored.size() != kIdLen) return fail(fmt::format("stored id has {} bytes, expected {}", stored.size(), kIdLen));
  ItemId id;
  std::memcpy(id.data(), stored.data(), kIdLen);
  return id;
}

// enc, nonce, payload of a single-row read of a sealed sync table.
struct SealedPayload {
  bool enc;
  // Empty for a NULL column, which is distinct from a nonce that is present with zero bytes.
  std::optional<Bytes> nonce;
  // A NULL payload fails the read, while a zero-length BLOB is accepted as empty.
  Bytes payload;
};

// Reads the single row of a statement selecting enc, nonce, payload; absent when there is none.
Result<std::optional<SealedPayload>> read_sealed_payload(Query& q) {
  // The caller binds the parameters first. One step is taken, and the values are copied out, so
  // the result stays valid after the query resets its statement.
  auto row = q.step();
  if (!row) return fail(std::move(row.error()));
  if (!*row) return std::nullopt;
  std::int64_t enc_value = q.integer(0);
  auto nonce = q.opt_blob(1);
  auto payload = q.blob(2);
  // This test must come before the values are used. A mismatched column reads as a default, so an
  // enc stored as NULL or TEXT would arrive as 0 and pass below as "not encrypted".
  if (!q.ok()) return q.error();
  auto enc = enc_from_value(enc_value);
  if (!enc) return fail(std::move(enc.error()));
  return SealedPayload{*enc, std::move(nonce), std::move(payload)};
}

}  // namespace

// Three outcomes: a failure, an empty optional when the peer has no row, or the row. The id is
// copied from the argument, since the statement does not select it.
Result<std::optional<SyncPeerRow>> ConnectionStore::sync_peer(const ItemId& peer) {
  auto q = cached_query(*conn_, kSyncPeerSql);
  if (!q) return fail(std::move(q.error()));
  q->bind_id(1, peer);
  auto sealed = read_sealed_payload(*q);
  if (!sealed) return fail(std::move(sealed.error()));
  if (!*sealed) return std::nullopt;
  return SyncPeerRow{peer, (*sealed)->enc, std::move((*sealed)->nonce), std::move((*sealed)->payload)};
}

Result<std::vector<SyncPeerRow>> ConnectionStore::sync_peers() {
  auto q = cached_query(*conn_, kSyncPeersSql);
  if (!q) return fail(std::move(q.error()));
  std::vector<SyncPeerRow> peers;
  // One unreadable row fails the whole call and the peers gathered so far are discarded, so a
  // caller does not mistake a partial list for a full one.
  auto read = each_row(*q, [&]() -> Status {
    auto stored_id = q->blob(0);
    std::int64_t enc_value = q->integer(1);
    auto nonce = q->opt_blob(2);
    auto payload = q->blob(3);
    if (!q->ok()) return q->error();
    auto id = sync_id(stored_id);
    if (!id) return fail(std::move(id.error()));
    auto enc = enc_from_value(enc_value);
    if (!enc) return fail(std::move(enc.error()));
    peers.push_back(SyncPeerRow{*id, *enc, std::move(nonce), std::move(payload)});
    return {};
  });
  if (!read) return fail(std::move(read.error()));
  return peers;
}

// The BLOB bindings point into `row` without copying, so it must stay unchanged until run_status
// returns.
Status ConnectionStore::put_sync_peer(const SyncPeerRow& row) {
  auto q = fresh_query(*conn_, kPutSyncPeerSql);
  if (!q) return fail(std::move(q.error()));
  q->bind_id(1, row.id);
  q->bind_flag(2, row.enc);
  q->bind_opt_bytes(3, row.nonce);
  q->bind_bytes(4, std::span<const std::uint8_t>(row.payload));
  return run_status(*q);
}

// False means that no row had this id; it is not a failure.
Result<bool> ConnectionStore::delete_sync_peer(const ItemId& peer) {
  return delete_by_ids(*conn_, kDeleteSyncPeerSql, peer);
}

Result<std::optional<SyncBaseRow>> ConnectionStore::sync_base(const ItemId& note, const ItemId& peer) {
  auto q = cached_query(*conn_, kSyncBaseSql);
  if (!q) return fail(std::move(q.error()));
  q->bind_id(1, note);
  q->bind_id(2, peer);
  auto sealed = read_sealed_payload(*q);
  if (!sealed) return fail(std::move(sealed.error()));
  if (!*sealed) return std::nullopt;
  return SyncBaseRow{note, peer, (*sealed)->enc, std::move((*sealed)->nonce), std::move((*sealed)->payload)};
}

// The statement stays in the cache after this call, but the Query destructor clears its bindings,
// so it keeps no pointers into `row`.
Status ConnectionStore::put_sync_base(const SyncBaseRow& row) {
  auto q = cached_query(*conn_, kPutSyncBaseSql);
  if (!q) return fail(std::move(q.error()));
  q->bind_id(1, row.note);
  q->bind_id(2, row.peer);
  q->bind_flag(3, row.enc);
  q->bind_opt_bytes(4, row.nonce);
  q->bind_bytes(5, std::span<const std::uint8_t>(row.payload));
  return run_status(*q);
}

Result<bool> ConnectionStore::delete_sync_base(const ItemId& note, const ItemId& peer) {
  // The order matters: the note is bound to ?1 and the peer to ?2. Both are 16-byte ids, so
  // swapping them would compile and simply match the wrong rows.
  return delete_by_ids(*conn_, kDeleteSyncBaseSql, note, &peer);
}

// Answers how many bases were removed; 0 is a normal result for a peer without any.
Result<std::uint64_t> ConnectionStore::delete_sync_bases_for_peer(const ItemId& peer) {
  auto q = fresh_query(*conn_, kDeleteSyncBasesForPeerSql);
  if (!q) return fail(std::move(q.error()));
  q->bind_id(1, peer);
  return q->run();
}

Result<std::vector<ItemId>> ConnectionStore::sync_base_notes_for_peer(const ItemId& peer) {
  auto q = cached_query(*conn_, kSyncBaseNotesForPeerSql);
  if (!q) return fail(std::move(q.error()));
  q->bind_id(1, peer);
  std::vector<ItemId> notes;
  // The walk reads from the cached statement itself, so the body must not run the same SQL through
  // the cache: that would reset the statement in mid-walk.
  auto read = each_row(*q, [&]() -> Status {
    auto stored_id = q->blob(0);
    if (!q->ok()) return q->error();
    auto id = sync_id(stored_id);
    if (!id) return fail(std::move(id.error()));
    notes.push_back(*id);
    return {};
  });
  if (!read) return fail(std::move(read.error()));
  return notes;
}

Result<std::optional<ViewStateRow>> ConnectionStore::view_state(const ItemId& note) {
  auto q = cached_query(*conn_, kViewStateSql);
  if (!q) return fail(std::move(q.error()));
  q->bind_id(1, note);
  auto sealed = read_sealed_payload(*q);
  if (!sealed) return fail(std::move(sealed.error()));
  if (!*sealed) return std::nullopt;
  return ViewStateRow{note, (*sealed)->enc, std::move((*sealed)->nonce), std::move((*sealed)->payload)};
}

// Unlike sync_peers, a row whose key is not a 16-byte BLOB is skipped instead of failing the list.
// Other bad columns still fail it.
Result<std::vector<ViewStateRow>> ConnectionStore::view_states() {
  auto q = fresh_query(*conn_, kViewStatesSql);
  if (!q) return fail(std::move(q.error()));
  std::vector<ViewStateRow> rows;
  auto read = each_row(*q, [&]() -> Status {
    // Returning success moves each_row on to the next row. The type is tested first because
    // sqlite3_column_bytes may convert a non-BLOB value, and the test runs before blob(0), which
    // would record a mismatch as an error for the whole query.
    if (sqlite3_column_type(q->stmt(), 0) != SQLITE_BLOB || sqlite3_column_bytes(q->stmt(), 0) != kIdLen) return {};
    auto stored_id = q->blob(0);
    std::int64_t enc_value = q->integer(1);
    auto nonce = q->opt_blob(2);
    auto payload = q->blob(3);
    if (!q->ok()) return q->error();
    auto enc = enc_from_value(enc_value);
    if (!enc) return fail(std::move(enc.error()));
    ViewStateRow row{{}, *enc, std::move(nonce), std::move(payload)};
    // The length was checked above, so exactly 16 bytes are available and sync_id is not needed.
    std::memcpy(row.note.data(), stored_id.data(), kIdLen);
    rows.push_back(std::move(row));
    return {};
  });
  if (!read) return fail(std::move(read.error()));
  return rows;
}

Status ConnectionStore::put_view_state(const ViewStateRow& row) {
  auto q = fresh_query(*conn_, kPutViewStateSql);
  if (!q) return fail(std::move(q.error()));
  q->bind_id(1, row.note);
  q->bind_flag(2, row.enc);
  q->bind_opt_bytes(3, row.nonce);
  q->bind_bytes(4, std::span<const std::uint8_t>(row.payload));
  return run_status(*q);
}

Result<bool> ConnectionStore::delete_view_state(const ItemId& note) {
  return delete_by_ids(*conn_, kDeleteViewStateSql, note);
}

// Uses the view-state statement with the reserved key in place of a note id. The enc column must
// still hold 0 or 1, but its value is not passed on.
Result<std::optional<KeyCheckRow>> ConnectionStore::stored_key_check() {
  auto q = fresh_query(*conn_, kViewStateSql);
  if (!q) return fail(std::move(q.error()));
  q->bind_bytes(1, key_check_key());
  auto sealed = read_sealed_payload(*q);
  if (!sealed) return fail(std::move(sealed.error()));
  if (!*sealed) return std::nullopt;
  return KeyCheckRow{std::move((*sealed)->nonce), std::move((*sealed)->payload)};
}

Status ConnectionStore::put_stored_key_check(const KeyCheckRow& row) {
  auto q = fresh_query(*conn_, kPutViewStateSql);
  if (!q) return fail(std::move(q.error()));
  q->bind_bytes(1, key_check_key());
  // The row is stored with enc = 1, so the length test in the last arm of kFirstSealedSql is what
  // stops first_sealed_value from reporting it as a note's view state.
  q->bind_flag(2, true);
  q->bind_opt_bytes(3, row.nonce);
  q->bind_bytes(4, std::span<const std::uint8_t>(row.sealed));
  return run_status(*q);
}

// Binds the key itself because delete_by_ids takes ItemId values, and this key is shorter than
// one.
Result<bool> ConnectionStore::delete_stored_key_check() {
  auto q = fresh_query(*conn_, kDeleteViewStateSql);
  if (!q) return fail(std::move(q.error()));
  q->bind_bytes(1, key_check_key());
  auto changed = q->run();
  if (!changed) return fail(std::move(changed.error()));
  return *changed > 0;
}

// An empty optional means that none of the five tables has a matching row with enc = 1. Items are
// searched first, so a sealed peer is reported only when no item or identity is sealed.
Result<std::optional<SealedValueRow>> ConnectionStore::first_sealed_value() {
  auto q = fresh_query(*conn_, kFirstSealedSql);
  if (!q) return fail(std::move(q.error()));
  auto row = q->step();
  if (!row) return fail(std::move(row.error()));
  if (!*row) return std::nullopt;
  std::int64_t source = q->integer(0);
  auto record = q->opt_blob(1);
  auto peer = q->opt_blob(2);
  auto nonce = q->opt_blob(3);
  auto sealed = q->blob(4);
  if (!q->ok()) return q->error();
  // The number is checked before the cast so that the enum holds only sources that the statement
  // can produce. A new UNION arm needs this upper bound raised too.
  if (source < 0 || source > 4) return fail(fmt::format("unexpected sealed-value source {}", source));
  SealedValueRow found{static_cast<SealedValueRow::Source>(source), std::nullopt, std::nullopt, std::move(nonce),
                       std::move(sealed)};
  // Which ids are set depends on the source: a base (3) has its note as record plus a peer, the
  // identity (1) has neither, and the other sources have a record only.
  if (record) {
    auto id = sync_id(*record);
    if (!id) return fail(std::move(id.error()));
    found.record = *id;
  }
  if (peer) {
    auto id = sync_id(*peer);
    if (!id) return fail(std::move(id.error()));
    found.peer = *id;
  }
  return std::optional<SealedValueRow>(std::move(found));
}

Status ConnectionStore::put_tombstone(const TombstoneRow& row) {
  auto q = cached_query(*conn_, kPutTombstoneSql);
  if (!q) return fail(std::move(q.error()));
  q->bind_id(1, row.item);
  q->bind_kind(2, row.kind);
  q->bind_int(3, saturated(row.seq));
  return run_status(*q);
}

Result<std::vector<TombstoneRow>> ConnectionStore::tombstones_after(std::uint64_t seq) {
  auto q = cached_query(*conn_, kTombstonesAfterSql);
  if (!q) return fail(std::move(q.error()));
  // The saturated bound is at least 0, so integer rows that match are 1 or higher and the cast
  // back to unsigned below cannot wrap.
  q->bind_int(1, saturated(seq));
  std::vector<TombstoneRow> tombstones;
  auto read = each_row(*q, [&]() -> Status {
    auto stored_id = q->blob(0);
    std::int64_t kind_value = q->integer(1);
    std::int64_t stored_seq = q->integer(2);
    if (!q->ok()) return q->error();
    auto id = sync_id(stored_id);
    if (!id) return fail(std::move(id.error()));
    auto kind = kind_from_value(kind_value);
    if (!kind) return fail(std::move(kind.error()));
    tombstones.push_back(TombstoneRow{*id, *kind, static_cast<std::uint64_t>(stored_seq)});
    return {};
  });
  if (!read) return fail(std::move(read.error()));
  return tombstones;
}

Result<std::optional<std::int64_t>> ConnectionStore::max_tombstone_seq() {
  auto q = cached_query(*conn_, kMaxTombstoneSeqSql);
  if (!q) return fail(std::move(q.error()));
  auto row = q->step();
  if (!row) return fail(std::move(row.error()));
  if (!*row) return std::nullopt;
  // MAX over an empty table still yields one row, holding NULL. Reading it as optional is what
  // turns "no tombstones" into an empty result rather than a storage class error.
  auto max = q->opt_integer(0);
  if (!q->ok()) return q->error();
  return max;
}

Result<bool> ConnectionStore::delete_tombstone(const ItemId& item) {
  return delete_by_ids(*conn_, kDeleteTombstoneSql, item);
}

// Removes rows up to and including `seq` and answers how many. Any `seq` of 2^63 - 1 or more
// covers every integer sequence number.
Result<std::uint64_t> ConnectionStore::purge_tombstones_through(std::uint64_t seq) {
  auto q = fresh_query(*conn_, kPurgeTombstonesSql);
  if (!q) return fail(std::move(q.error()));
  q->bind_int(1, saturated(seq));
  return q->run();
}

Result<std::optional<SyncIdentityRow>> ConnectionStore::sync_identity() {
  auto q = cached_query(*conn_, kSyncIdentitySql);
  if (!q) return fail(std::move(q.error()));
  auto sealed = read_sealed_payload(*q);
  if (!sealed) return fail(std::move(sealed.error()));
  if (!*sealed) return std::nullopt;
  return SyncIdentityRow{(*sealed)->enc, std::move((*sealed)->nonce), std::move((*sealed)->payload)};
}

Status ConnectionStore::put_sync_identity(const SyncIdentityRow& row) {
  auto q = fresh_query(*conn_, kPutSyncIdentitySql);
  if (!q) return fail(std::move(q.error()));
  q->bind_flag(1, row.enc);
  q->bind_opt_bytes(2, row.nonce);
  q->bind_bytes(3, std::span<const std::uint8_t>(row.payload));
  return run_status(*q);
}

// No transaction is opened here. Unless the caller holds one, each DELETE commits on its own, and
// a failure at the third table leaves the first two already emptied.
Status ConnectionStore::clear_sync_state() {
  for (const char* table : kClearedTables) {
    // SQLite cannot bind a table name as a parameter, so it is formatted into the text; the names
    // come only from the constant list above.
    std::string sql = fmt::format("DELETE FROM {}", table);
    auto q = fresh_query(*conn_, sql.c_str());
    if (!q) return fail(std::move(q.error()));
    if (auto done = run_status(*q); !done) return done;
  }
  return {};
}
}  // namespace korvalune::vault::store
