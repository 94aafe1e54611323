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
#include <functional>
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

// One row as ConnectionStore::each_record_of_kind hands it over: the values point into SQLite's memory and are valid
// only during the call.
struct ItemRowView {
  ItemId id{};
  Kind kind = Kind::Note;
  bool enc = false;
  std::optional<std::span<const std::uint8_t>> meta_nonce;
  std::span<const std::uint8_t> meta;
  std::optional<std::span<const std::uint8_t>> body_nonce;
  std::optional<std::span<const std::uint8_t>> body;  // absent: NULL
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
  // Every row whose note is a 16-byte id (the rows view_state can find), in note id order; one row whose other
  // columns cannot be read fails the whole call.
  [[nodiscard]] virtual Result<std::vector<ViewStateRow>> view_states() = 0;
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

// The items a connection wrote or deleted (put, put_meta, delete_item, in or out of a transaction) since they were
// last taken, in write order and possibly repeated. `lost` means the list is incomplete: a transaction was rolled
// back (its writes are undone, so what was read meanwhile is stale), or more than kWrittenItemsLimit ids came.
// The writes are numbered by the connection's count of item writes (ConnectionStore::item_writes): ids[i] is write
// number first + i + 1.
struct WrittenItems {
  bool lost = false;
  std::vector<ItemId> ids;
  std::uint64_t first = 0;
};
inline constexpr std::size_t kWrittenItemsLimit = 65536;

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
  Result<std::vector<ViewStateRow>> view_states() override;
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

  // The stored key check. It is kept in `note_view_state` under the key "key check" (9 bytes, so no note id, always
  // 16 bytes, can meet it); absent when there is none.
  [[nodiscard]] Result<std::optional<KeyCheckRow>> stored_key_check();
  [[nodiscard]] Status put_stored_key_check(const KeyCheckRow& row);
  [[nodiscard]] Result<bool> delete_stored_key_check();
  // The first sealed value of the vault, in one statement that stops at the first match: an item's metadata, then
  // the sync identity, sync peers, sync bases and view states. Absent when nothing is sealed.
  [[nodiscard]] Result<std::optional<SealedValueRow>> first_sealed_value();

  // records_of_kind without copying: every row of the kind, checked as records_of_kind checks it, is handed to
  // `visit`; the first failure of a row or of `visit` ends the walk and is returned.
  [[nodiscard]] Status each_record_of_kind(Kind kind, const std::function<Status(const ItemRowView&)>& visit);
  // The bodies of many items, kBodiesPerStatement ids to a statement: every stored item among `ids` is handed to
  // `visit`, in no particular order (an id listed twice may come twice), its meta and meta nonce left empty (body
  // absent for a NULL body); ids of no item are passed over. Checked and ended like each_record_of_kind.
  static constexpr std::size_t kBodiesPerStatement = 64;
  [[nodiscard]] Status each_body_of(std::span<const ItemId> ids, const std::function<Status(const ItemRowView&)>& visit);
  // The stored length in bytes of each listed item's body (0 for a NULL body), read without the body itself, in no
  // particular order; items that do not exist are left out.
  [[nodiscard]] Result<std::vector<std::pair<ItemId, std::uint64_t>>> body_lengths(std::span<const ItemId> ids);
  // The listed ids that some item has (of any kind), in no particular order, kBodiesPerStatement to a statement.
  [[nodiscard]] Result<std::vector<ItemId>> existing(std::span<const ItemId> ids);
  // The same for the listed items that have a tombstone, and for the listed notes that have a base for `peer`.
  [[nodiscard]] Result<std::vector<ItemId>> tombstoned(std::span<const ItemId> ids);
  [[nodiscard]] Result<std::vector<ItemId>> with_sync_base(const ItemId& peer, std::span<const ItemId> notes);

  // For a cache of item contents kept above the store: from follow_item_writes() on, the connection lists the items
  // it writes (WrittenItems); take_item_writes() hands the list over and starts a new one. data_version() changes
  // whenever another connection commits a change to the file (SQLite's PRAGMA data_version), never for this one's.
  void follow_item_writes();
  [[nodiscard]] WrittenItems take_item_writes();
  // The number of item writes (put, put_meta, delete_item) this connection has made: after a write, its number.
  [[nodiscard]] std::uint64_t item_writes() const;
  [[nodiscard]] Result<std::int64_t> data_version();
  // The size of the database in bytes (page count times page size): a bound on everything it stores.
  [[nodiscard]] Result<std::uint64_t> database_bytes();
  // SQLite's page cache limit of the connection (cache_size: pages when positive, KiB when negative), and setting it;
  // a lower limit frees the cached pages above it.
  [[nodiscard]] Result<std::int64_t> cache_size();
  [[nodiscard]] Status set_cache_size(std::int64_t size);
  // Where SQLite keeps its temporary files (temp_store: 0 as built, 1 files, 2 memory), among them the journals that
  // undo a savepoint; read and set.
  [[nodiscard]] Result<std::int64_t> temp_store();
  [[nodiscard]] Status set_temp_store(std::int64_t where);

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
  [[nodiscard]] auto transaction(Body&& body) -> std::invoke_result_t<Body&, TxHandle&> {
    return run_transaction("BEGIN DEFERRED", body);
  }
  // The same inside "BEGIN IMMEDIATE": the write lock is taken first (waiting out the busy timeout while another
  // connection writes), so that what the body reads cannot change before it writes.
  template <class Body>
  [[nodiscard]] auto write_transaction(Body&& body) -> std::invoke_result_t<Body&, TxHandle&> {
    return run_transaction("BEGIN IMMEDIATE", body);
  }

  // Writes every record with put inside one transaction: all or none.
  [[nodiscard]] Status put_batch(std::span<const ItemRecord> records);

  // Runs body(TxHandle&) inside "BEGIN DEFERRED" ... "COMMIT" like transaction(), but while it runs every
  // transaction() and write_transaction() on this store (also those of the operations the body calls) is a savepoint
  // inside it: a failing one undoes only its own writes, a succeeding one keeps them until the outer commit. Many
  // small writes then share one commit. Outside such a transaction a nested transaction is still refused.
  template <class Body>
  [[nodiscard]] auto nesting_transaction(Body&& body) -> std::invoke_result_t<Body&, TxHandle&> {
    struct Nesting {
      bool& flag;
      bool was;
      ~Nesting() { flag = was; }
    } nesting{nesting_, nesting_};
    nesting_ = true;
    return run_transaction("BEGIN DEFERRED", body);
  }

  // The same, opened and committed by hand, for work that waits in between (the items of several received batches):
  // begin_nesting fails when a transaction is open already; end_nesting commits (a failing commit rolls back).
  [[nodiscard]] Status begin_nesting();
  [[nodiscard]] Status end_nesting();

 private:
  explicit SqliteStore(std::unique_ptr<Connection> owned);
  template <class Body>
  [[nodiscard]] auto run_transaction(const char* begin_sql, Body& body) -> std::invoke_result_t<Body&, TxHandle&>;
  template <class Body>
  [[nodiscard]] auto run_savepoint(Body& body) -> std::invoke_result_t<Body&, TxHandle&>;
  [[nodiscard]] bool in_transaction() const;
  [[nodiscard]] Status begin(const char* sql);
  [[nodiscard]] Status commit();  // rolls back when the commit left the transaction open
  // Rolls back when SQLite has not already done so (ignoring the rollback's own error); either way the transaction's
  // writes are undone, so when it wrote items the written-items list is marked lost.
  void abandon() noexcept;
  // A savepoint inside the open transaction: begin answers the connection's item-write count at that moment, which
  // abandon_savepoint needs to tell whether the undone writes touched items.
  [[nodiscard]] Result<std::uint64_t> begin_savepoint();
  [[nodiscard]] Status release_savepoint();
  void abandon_savepoint(std::uint64_t item_writes_at_begin) noexcept;

  std::unique_ptr<Connection> owned_;
  std::uint64_t item_writes_at_begin_ = 0;
  bool nesting_ = false;
};

template <class Body>
auto SqliteStore::run_transaction(const char* begin_sql, Body& body) -> std::invoke_result_t<Body&, TxHandle&> {
  using R = std::invoke_result_t<Body&, TxHandle&>;
  if (nesting_ && in_transaction()) return run_savepoint(body);
  if (auto begun = begin(begin_sql); !begun) return R(std::unexpect, std::move(begun.error()));
  TxHandle tx(*conn_);
  std::optional<R> result;
  try {
    result.emplace(body(tx));
  } catch (...) {
    abandon();
    throw;
  }
  if (!result->has_value()) {
    abandon();
    return std::move(*result);
  }
  if (auto committed = commit(); !committed) return R(std::unexpect, std::move(committed.error()));
  return std::move(*result);
}

template <class Body>
auto SqliteStore::run_savepoint(Body& body) -> std::invoke_result_t<Body&, TxHandle&> {
  using R = std::invoke_result_t<Body&, TxHandle&>;
  auto begun = begin_savepoint();
  if (!begun) return R(std::unexpect, std::move(begun.error()));
  TxHandle tx(*conn_);
  std::optional<R> result;
  try {
    result.emplace(body(tx));
  } catch (...) {
    abandon_savepoint(*begun);
    throw;
  }
  if (!result->has_value()) {
    abandon_savepoint(*begun);
    return std::move(*result);
  }
  if (auto released = release_savepoint(); !released) {
    abandon_savepoint(*begun);
    return R(std::unexpect, std::move(released.error()));
  }
  return std::move(*result);
}

}  // namespace korvalune::vault::store
