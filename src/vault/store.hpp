// The vault store: one SQLite file holding the items of a vault, its sync bookkeeping and per-note view state.
//
// Schema (created table by table at every open, each statement "IF NOT EXISTS", nothing ever altered):
//   vault            (format_version INTEGER NOT NULL, vault_id BLOB NOT NULL, addressing_key BLOB NOT NULL,
//                     cipher INTEGER NOT NULL, kdf_salt BLOB, kdf_params TEXT, created_at TEXT NOT NULL)  one row
//   items            (id BLOB PRIMARY KEY, kind, enc, meta_nonce, meta NOT NULL, body_nonce, body)  index items_kind
//   sync_peers       (id BLOB PRIMARY KEY, enc, nonce, payload NOT NULL)
//   sync_bases       (note, peer, enc, nonce, payload, PRIMARY KEY (note, peer))  index sync_bases_peer
//   sync_tombstones  (item BLOB PRIMARY KEY, kind, seq)  index sync_tombstones_seq, never sealed
//   note_view_state  (note BLOB PRIMARY KEY, enc, nonce, payload NOT NULL)
//   sync_identity    (slot INTEGER PRIMARY KEY CHECK (slot = 1), enc, nonce, payload NOT NULL)
// Ids are 16-byte BLOBs. `enc` is 0 (plain) or 1 (sealed); a nonce column is NULL in a plain row. The store moves
// bytes only: it never seals, opens or parses a value.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "result.hpp"
#include "vault/model.hpp"

namespace korvalune::vault::store {

using model::ItemId;

// The kind of an item, stored as its number in the `kind` columns.
enum class Kind : std::uint8_t { Note = 1, Snapshot = 2, Blob = 3, Tag = 4, Template = 5 };

// "Note", "Snapshot", "Blob", "Tag", "Template".
[[nodiscard]] std::string_view kind_text(Kind kind);
// 1..5 become a Kind; anything else fails with "unrecognized item kind: {}".
[[nodiscard]] Result<Kind> kind_from_value(std::int64_t value);

// Rows exactly as stored (sealed values stay sealed).
struct ItemHeader {
  ItemId id{};
  Kind kind = Kind::Note;
  bool enc = false;
  std::optional<Bytes> meta_nonce;
  Bytes meta;
};

struct ItemBody {
  bool enc = false;  // always the row's flag
  std::optional<Bytes> nonce;
  Bytes bytes;
};

struct ItemRecord {
  ItemHeader header;
  std::optional<ItemBody> body;  // absent: the row's body and body nonce are NULL
};

struct SyncPeerRow {
  ItemId id{};
  bool enc = false;
  std::optional<Bytes> nonce;
  Bytes payload;
};

struct SyncBaseRow {
  ItemId note{};
  ItemId peer{};
  bool enc = false;
  std::optional<Bytes> nonce;
  Bytes payload;
};

struct SyncIdentityRow {
  bool enc = false;
  std::optional<Bytes> nonce;
  Bytes payload;
};

struct ViewStateRow {
  ItemId note{};
  bool enc = false;
  std::optional<Bytes> nonce;
  Bytes payload;
};

struct TombstoneRow {
  ItemId item{};
  Kind kind = Kind::Note;
  std::uint64_t seq = 0;  // bound as min(seq, INT64_MAX); read back as stored
};

// The vault's stored key check: the key-check label sealed under the vault key.
struct KeyCheckRow {
  std::optional<Bytes> nonce;
  Bytes sealed;
};

// One sealed value found by ConnectionStore::first_sealed_value, with what names it: the table it came from, its
// record id (absent for the sync identity) and, for a sync base, the peer.
struct SealedValueRow {
  enum class Source { item_meta, sync_identity, sync_peer, sync_base, view_state };
  Source source = Source::item_meta;
  std::optional<ItemId> record;
  std::optional<ItemId> peer;
  std::optional<Bytes> nonce;
  Bytes sealed;
};

// The single row of the `vault` table, columns unchecked (the vault layer gives them meaning).
struct VaultRow {
  std::int64_t format_version = 0;
  Bytes vault_id;
  Bytes addressing_key;
  std::int64_t cipher = 0;
  std::optional<Bytes> kdf_salt;
  std::optional<std::string> kdf_params;
};

// Reads and writes of the `items` table.
class ItemStore {
 public:
  virtual ~ItemStore() = default;
  [[nodiscard]] virtual Result<std::optional<ItemHeader>> header(const ItemId& id) = 0;
  // In no particular order.
  [[nodiscard]] virtual Result<std::vector<ItemHeader>> headers_of_kind(Kind kind) = 0;
  [[nodiscard]] virtual Result<std::vector<std::pair<ItemHeader, std::optional<ItemBody>>>> records_of_kind(
      Kind kind) = 0;
  // Absent for a missing item and for an item without a body.
  [[nodiscard]] virtual Result<std::optional<ItemBody>> body(const ItemId& id) = 0;
  // Inserts or replaces the whole row.
  [[nodiscard]] virtual Status put(const ItemRecord& record) = 0;
  // Replaces kind, enc, meta nonce and meta of a stored item; "no such item to update" when there is none.
  [[nodiscard]] virtual Status put_meta(const ItemHeader& header) = 0;
  // True when a row was removed.
  [[nodiscard]] virtual Result<bool> delete_item(const ItemId& id) = 0;
  [[nodiscard]] virtual Result<bool> exists(const ItemId& id) = 0;
  [[nodiscard]] virtual Result<std::int64_t> count_of_kind(Kind kind) = 0;
};

// Reads and writes of the sync-state and view-state tables.
class SyncStore {
 public:
  virtual ~SyncStore() = default;
  [[nodiscard]] virtual Result<std::optional<SyncPeerRow>> sync_peer(const ItemId& peer) = 0;
  // Ascending by id.
  [[nodiscard]] virtual Result<std::vector<SyncPeerRow>> sync_peers() = 0;
  [[nodiscard]] virtual Status put_sync_peer(const SyncPeerRow& row) = 0;
  [[nodiscard]] virtual Result<bool> delete_sync_peer(const ItemId& peer) = 0;
  [[nodiscard]] virtual Result<std::optional<SyncBaseRow>> sync_base(const ItemId& note, const ItemId& peer) = 0;
  [[nodiscard]] virtual Status put_sync_base(const SyncBaseRow& row) = 0;
  [[nodiscard]] virtual Result<bool> delete_sync_base(const ItemId& note, const ItemId& peer) = 0;
  [[nodiscard]] virtual Result<std::uint64_t> delete_sync_bases_for_peer(const ItemId& peer) = 0;
  // Ascending.
  [[nodiscard]] virtual Result<std::vector<ItemId>> sync_base_notes_for_peer(const ItemId& peer) = 0;
  [[nodiscard]] virtual Result<std::optional<ViewStateRow>> view_state(const ItemId& note) = 0;
  [[nodiscard]] virtual Status put_view_state(const ViewStateRow& row) = 0;
  [[nodiscard]] virtual Result<bool> delete_view_state(const ItemId& note) = 0;
  [[nodiscard]] virtual Status put_tombstone(const TombstoneRow& row) = 0;
  // Tombstones with a greater seq, ascending by seq.
  [[nodiscard]] virtual Result<std::vector<TombstoneRow>> tombstones_after(std::uint64_t seq) = 0;
  [[nodiscard]] virtual Result<std::optional<std::int64_t>> max_tombstone_seq() = 0;
  [[nodiscard]] virtual Result<bool> delete_tombstone(const ItemId& item) = 0;
  // Removes the tombstones with seq <= the given one; answers how many.
  [[nodiscard]] virtual Result<std::uint64_t> purge_tombstones_through(std::uint64_t seq) = 0;
  [[nodiscard]] virtual Result<std::optional<SyncIdentityRow>> sync_identity() = 0;
  [[nodiscard]] virtual Status put_sync_identity(const SyncIdentityRow& row) = 0;
  // Empties sync_bases, sync_tombstones, sync_peers, sync_identity (in this order); view state stays.
  [[nodiscard]] virtual Status clear_sync_state() = 0;
};

// Both sets of operations through one handle.
class VaultStore : public ItemStore, public SyncStore {};

class Connection;  // the SQLite connection and its statement cache; defined in store.cpp

// Every operation over one connection; shared by the store and its transaction handle.
class ConnectionStore : public VaultStore {
 public:
  Result<std::optional<ItemHeader>> header(const ItemId& id) override;
  Result<std::vector<ItemHeader>> headers_of_kind(Kind kind) override;
  Result<std::vector<std::pair<ItemHeader, std::optional<ItemBody>>>> records_of_kind(Kind kind) override;
  Result<std::optional<ItemBody>> body(const ItemId& id) override;
  Status put(const ItemRecord& record) override;
  Status put_meta(const ItemHeader& header) override;
  Result<bool> delete_item(const ItemId& id) override;
  Result<bool> exists(const ItemId& id) override;
  Result<std::int64_t> count_of_kind(Kind kind) override;

  Result<std::optional<SyncPeerRow>> sync_peer(const ItemId& peer) override;
  Result<std::vector<SyncPeerRow>> sync_peers() override;
  Status put_sync_peer(const SyncPeerRow& row) override;
  Result<bool> delete_sync_peer(const ItemId& peer) override;
  Result<std::optional<SyncBaseRow>> sync_base(const ItemId& note, const ItemId& peer) override;
  Status put_sync_base(const SyncBaseRow& row) override;
  Result<bool> delete_sync_base(const ItemId& note, const ItemId& peer) override;
  Result<std::uint64_t> delete_sync_bases_for_peer(const ItemId& peer) override;
  Result<std::vector<ItemId>> sync_base_notes_for_peer(const ItemId& peer) override;
  Result<std::optional<ViewStateRow>> view_state(const ItemId& note) override;
  Status put_view_state(const ViewStateRow& row) override;
  Result<bool> delete_view_state(const ItemId& note) override;
  Status put_tombstone(const TombstoneRow& row) override;
  Result<std::vector<TombstoneRow>> tombstones_after(std::uint64_t seq) override;
  Result<std::optional<std::int64_t>> max_tombstone_seq() override;
  Result<bool> delete_tombstone(const ItemId& item) override;
  Result<std::uint64_t> purge_tombstones_through(std::uint64_t seq) override;
  Result<std::optional<SyncIdentityRow>> sync_identity() override;
  Status put_sync_identity(const SyncIdentityRow& row) override;
  Status clear_sync_state() override;

  // Every view-state row of a note, in note id order.
  [[nodiscard]] Result<std::vector<ViewStateRow>> view_states();
  // The stored key check. It is kept in `note_view_state` under the key "key check" (9 bytes, so no note id, always
  // 16 bytes, can meet it); absent when there is none.
  [[nodiscard]] Result<std::optional<KeyCheckRow>> stored_key_check();
  [[nodiscard]] Status put_stored_key_check(const KeyCheckRow& row);
  [[nodiscard]] Result<bool> delete_stored_key_check();
  // The first sealed value of the vault, in one statement that stops at the first match: an item's metadata, then
  // the sync identity, sync peers, sync bases and view states. Absent when nothing is sealed.
  [[nodiscard]] Result<std::optional<SealedValueRow>> first_sealed_value();

  // The `vault` header row. Absent when the table has no row; a column of another storage class is an error.
  [[nodiscard]] Result<std::optional<VaultRow>> read_vault_row();
  [[nodiscard]] Status insert_vault_row(const VaultRow& row, std::string_view created_at);
  // Replaces every column but created_at in every row of `vault`.
  [[nodiscard]] Status update_vault_row(const VaultRow& row);

 protected:
  explicit ConnectionStore(Connection* conn) : conn_(conn) {}
  ConnectionStore(const ConnectionStore&) = delete;
  ConnectionStore& operator=(const ConnectionStore&) = delete;
  ~ConnectionStore() override = default;

  Connection* conn_;
};

// The store inside an open transaction; lent by reference to the body of SqliteStore::transaction only.
class TxHandle final : public ConnectionStore {
 public:
  explicit TxHandle(Connection& conn) : ConnectionStore(&conn) {}
};

// The open vault file: owns its one connection (SQLite's own mutex off, so one thread at a time).
class SqliteStore final : public ConnectionStore {
 public:
  // Opens read-write, creating the file when missing, and runs the schema batch. The path is always a file path,
  // never read as an SQLite URI.
  [[nodiscard]] static Result<SqliteStore> open(const std::string& path);
  // Opens an existing file read-only and runs nothing.
  [[nodiscard]] static Result<SqliteStore> open_readonly(const std::string& path);
  // Opens an existing file for reading and writing, never creating it, and runs nothing: for looking at a file that
  // may not be a vault. Unlike a read-only connection it can roll back a transaction that a crash cut off (a hot
  // journal beside the file), which SQLite does on the first read; a read-only connection cannot read such a file.
  [[nodiscard]] static Result<SqliteStore> open_existing(const std::string& path);

  SqliteStore(SqliteStore&& other) noexcept;
  SqliteStore& operator=(SqliteStore&& other) noexcept;
  ~SqliteStore() override;

  // Runs body(TxHandle&) -> Result<T> inside "BEGIN DEFERRED" ... "COMMIT". A failing (or throwing) body rolls the
  // transaction back and its error comes back unchanged; a failing commit rolls back and returns its error.
  template <class Body>
  [[nodiscard]] auto transaction(Body&& body) -> std::invoke_result_t<Body&, TxHandle&>;

  // Writes every record with put inside one transaction: all or none.
  [[nodiscard]] Status put_batch(std::span<const ItemRecord> records);

 private:
  explicit SqliteStore(std::unique_ptr<Connection> owned);
  [[nodiscard]] Status begin();
  [[nodiscard]] Status commit();     // rolls back when the commit left the transaction open
  void rollback_if_open() noexcept;  // ignores the rollback's own error

  std::unique_ptr<Connection> owned_;
};

template <class Body>
auto SqliteStore::transaction(Body&& body) -> std::invoke_result_t<Body&, TxHandle&> {
  using R = std::invoke_result_t<Body&, TxHandle&>;
  if (auto begun = begin(); !begun) return R(std::unexpect, std::move(begun.error()));
  TxHandle tx(*conn_);
  std::optional<R> result;
  try {
    result.emplace(body(tx));
  } catch (...) {
    rollback_if_open();
    throw;
  }
  if (!result->has_value()) {
    rollback_if_open();
    return std::move(*result);
  }
  if (auto committed = commit(); !committed) return R(std::unexpect, std::move(committed.error()));
  return std::move(*result);
}

}  // namespace korvalune::vault::store
