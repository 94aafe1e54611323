// The vault store over SQLite: the schema batch, opening, transactions, the item operations and the header row.
// The sync-state and view-state operations are in store_sync.cpp.
//
// Binding: ids as 16-byte BLOBs, kinds and flags as integers, an absent optional as NULL, an empty value as an empty
// BLOB (never NULL). Reading: every column with one fixed storage class; any other class fails the operation, then
// the row is converted (id length, kind 1..5, enc 0/1) and the first failing row ends the whole call.
#include "vault/store.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include "vault/store_query.hpp"

namespace korvalune::vault::store {

using namespace detail;

namespace {

// Reads and writes the vault's SQLite file. ConnectionStore runs the statements on a connection it
// only points to, and SqliteStore adds ownership of that connection, opening and transactions. A
// read takes its columns, asks the query once whether they had the right storage class, and only
// then converts and returns or visits the row. Item writes are first noted on the connection, and
// a rollback that undoes noted writes declares the list lost, so that whoever follows it knows to
// read again. Because of this, item changes have to go through put, put_meta and delete_item.
constexpr int kBusyTimeoutMs = 5000;

// Run in this order at every open; each statement commits by itself and the first failure ends the batch.
constexpr const char* kSchema[] = {
    "CREATE TABLE IF NOT EXISTS vault (\n"
    "    format_version INTEGER NOT NULL,\n"
    "    vault_id       BLOB    NOT NULL,\n"
    "    addressing_key BLOB    NOT NULL,\n"
    "    cipher         INTEGER NOT NULL,\n"
    "    kdf_salt       BLOB,\n"
    "    kdf_params     TEXT,\n"
    "    created_at     TEXT    NOT NULL\n"
    ")",
    "CREATE TABLE IF NOT EXISTS items (\n"
    "    id         BLOB    PRIMARY KEY,\n"
    "    kind       INTEGER NOT NULL,\n"
    "    enc        INTEGER NOT NULL,\n"
    "    meta_nonce BLOB,\n"
    "    meta       BLOB    NOT NULL,\n"
    "    body_nonce BLOB,\n"
    "    body       BLOB\n"
    ")",
    "CREATE INDEX IF NOT EXISTS items_kind ON items (kind)",
    "CREATE TABLE IF NOT EXISTS sync_peers (\n"
    "    id      BLOB    PRIMARY KEY,\n"
    "    enc     INTEGER NOT NULL,\n"
    "    nonce   BLOB,\n"
    "    payload BLOB    NOT NULL\n"
    ")",
    "CREATE TABLE IF NOT EXISTS sync_bases (\n"
    "    note    BLOB    NOT NULL,\n"
    "    peer    BLOB    NOT NULL,\n"
    "    enc     INTEGER NOT NULL,\n"
    "    nonce   BLOB,\n"
    "    payload BLOB    NOT NULL,\n"
    "    PRIMARY KEY (note, peer)\n"
    ")",
    "CREATE INDEX IF NOT EXISTS sync_bases_peer ON sync_bases (peer)",
    "CREATE TABLE IF NOT EXISTS sync_tombstones (\n"
    "    item BLOB    PRIMARY KEY,\n"
    "    kind INTEGER NOT NULL,\n"
    "    seq  INTEGER NOT NULL\n"
    ")",
    "CREATE INDEX IF NOT EXISTS sync_tombstones_seq ON sync_tombstones (seq)",
    "CREATE TABLE IF NOT EXISTS note_view_state (\n"
    "    note    BLOB    PRIMARY KEY,\n"
    "    enc     INTEGER NOT NULL,\n"
    "    nonce   BLOB,\n"
    "    payload BLOB    NOT NULL\n"
    ")",
    "CREATE TABLE IF NOT EXISTS sync_identity (\n"
    "    slot    INTEGER PRIMARY KEY CHECK (slot = 1),\n"
    "    enc     INTEGER NOT NULL,\n"
    "    nonce   BLOB,\n"
    "    payload BLOB    NOT NULL\n"
    ")",
};

// Item statements.
constexpr const char* kHeaderSql = "SELECT kind, enc, meta_nonce, meta FROM items WHERE id = ?1";
// No ORDER BY here or in the other lists, so callers may not count on an order of rows.
constexpr const char* kHeadersOfKindSql = "SELECT id, enc, meta_nonce, meta FROM items WHERE kind = ?1";
constexpr const char* kRecordsOfKindSql =
    "SELECT id, enc, meta_nonce, meta, body_nonce, body FROM items WHERE kind = ?1";
constexpr const char* kBodySql = "SELECT enc, body_nonce, body FROM items WHERE id = ?1";
// REPLACE removes the old row and inserts a new one, so columns not given would fall back to NULL;
// this is why all seven are listed.
constexpr const char* kPutSql =
    "INSERT OR REPLACE INTO items\n"
    "               (id, kind, enc, meta_nonce, meta, body_nonce, body)\n"
    "             VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
// Leaves body_nonce and body alone. The one enc column covers metadata and body together, so the
// flag written here has to match how the body left in place is stored.
constexpr const char* kPutMetaSql = "UPDATE items SET kind = ?2, enc = ?3, meta_nonce = ?4, meta = ?5 WHERE id = ?1";
constexpr const char* kDeleteSql = "DELETE FROM items WHERE id = ?1";
constexpr const char* kExistsSql = "SELECT COUNT(*) FROM items WHERE id = ?1";
constexpr const char* kCountOfKindSql = "SELECT COUNT(*) FROM items WHERE kind = ?1";

// The header row.
constexpr const char* kReadVaultRowSql =
    "SELECT format_version, vault_id, addressing_key, cipher, kdf_salt, kdf_params FROM vault LIMIT 1";
constexpr const char* kInsertVaultRowSql =
    "INSERT INTO vault (format_version, vault_id, addressing_key, cipher, kdf_salt, kdf_params, created_at)\n"
    "     VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
// Has no WHERE because the table is meant for a single header row. created_at is left out and so
// keeps the value from the insert.
constexpr const char* kUpdateVaultRowSql =
    "UPDATE vault SET format_version = ?1, vault_id = ?2, addressing_key = ?3, cipher = ?4, kdf_salt = ?5,\n"
    "                 kdf_params = ?6";

// The length is checked before copying, since the column accepts a BLOB of any length: a stored id
// of 5 bytes gives an error instead of a read past its end.
Result<ItemId> item_id(std::span<const std::uint8_t> stored) {
  if (stored.size() != kIdLen) return fail(fmt::format("item id is {} bytes, expected 16", stored.size()));
  ItemId id;
  std::memcpy(id.data(), stored.data(), kIdLen);
  return id;
}

// The header row's columns as parameters 1 to 6: format_version, vault_id, addressing_key, cipher, kdf_salt,
// kdf_params.
void bind_vault_row(Query& q, const VaultRow& row) {
  q.bind_int(1, row.format_version);
  q.bind_bytes(2, std::span<const std::uint8_t>(row.vault_id));
  q.bind_bytes(3, std::span<const std::uint8_t>(row.addressing_key));
  q.bind_int(4, row.cipher);
  q.bind_opt_bytes(5, row.kdf_salt);
  q.bind_opt_text(6, row.kdf_params);
}

}  // namespace

// ---- Kind ------------------------------------------------------------------------------------------------------

std::string_view kind_text(Kind kind) {
  // There is no default case, so a compiler that warns about unhandled enumerators points here
  // when a kind is added.
  switch (kind) {
    case Kind::Note:
      return "Note";
    case Kind::Snapshot:
      return "Snapshot";
    case Kind::Blob:
      return "Blob";
    case Kind::Tag:
      return "Tag";
    case Kind::Template:
      return "Template";
  }
  return "Unknown";  // unreachable: a Kind is only ever built from 1..5
}

Result<Kind> kind_from_value(std::int64_t value) {
  // Guards the cast below: 0 and 6 are errors, 1 and 5 pass. A new kind has to widen this range as
  // well, or its rows will fail to read.
  if (value < 1 || value > 5) return fail(fmt::format("unrecognized item kind: {}", value));
  return static_cast<Kind>(value);
}

// ---- Items -----------------------------------------------------------------------------------------------------

Result<std::optional<ItemHeader>> ConnectionStore::header(const ItemId& id) {
  auto q = cached_query(*conn_, kHeaderSql);
  if (!q) return fail(std::move(q.error()));
  q->bind_id(1, id);
  auto row = q->step();
  if (!row) return fail(std::move(row.error()));
  // No row is an ordinary answer, not an error, and is returned as an empty optional.
  if (!*row) return std::nullopt;
  std::int64_t kind_value = q->integer(0);
  std::int64_t enc_value = q->integer(1);
  auto meta_nonce = q->opt_blob(2);
  auto meta = q->blob(3);
  // The column readers return plain values even when a column has the wrong storage class; that
  // shows only here, so nothing read above may be used before this check.
  if (!q->ok()) return q->error();
  auto kind = kind_from_value(kind_value);
  if (!kind) return fail(std::move(kind.error()));
  auto enc = enc_from_value(enc_value);
  if (!enc) return fail(std::move(enc.error()));
  return ItemHeader{id, *kind, *enc, std::move(meta_nonce), std::move(meta)};
}

// Copies nonce and metadata out of each row, so the list outlives the statement. `kind` is taken
// from the argument, as the WHERE clause has already fixed it.
Result<std::vector<ItemHeader>> ConnectionStore::headers_of_kind(Kind kind) {
  auto q = cached_query(*conn_, kHeadersOfKindSql);
  if (!q) return fail(std::move(q.error()));
  q->bind_kind(1, kind);
  std::vector<ItemHeader> headers;
  auto read = each_row(*q, [&]() -> Status {
    auto stored_id = q->blob(0);
    std::int64_t enc_value = q->integer(1);
    auto meta_nonce = q->opt_blob(2);
    auto meta = q->blob(3);
    if (!q->ok()) return q->error();
    auto id = item_id(stored_id);
    if (!id) return fail(std::move(id.error()));
    auto enc = enc_from_value(enc_value);
    if (!enc) return fail(std::move(enc.error()));
    headers.push_back(ItemHeader{*id, kind, *enc, std::move(meta_nonce), std::move(meta)});
    return {};
  });
  if (!read) return fail(std::move(read.error()));
  return headers;
}

// Lends each row to `visit` without copying. The views are good only during that call, because the
// statement then moves on to the next row.
Status ConnectionStore::each_record_of_kind(Kind kind, const std::function<Status(const ItemRowView&)>& visit) {
  auto q = cached_query(*conn_, kRecordsOfKindSql);
  if (!q) return fail(std::move(q.error()));
  q->bind_kind(1, kind);
  return each_row(*q, [&]() -> Status {
    auto stored_id = q->blob_view(0);
    std::int64_t enc_value = q->integer(1);
    auto meta_nonce = q->opt_blob_view(2);
    auto meta = q->blob_view(3);
    auto body_nonce = q->opt_blob_view(4);
    auto body = q->opt_blob_view(5);
    if (!q->ok()) return q->error();
    // Here the flag is checked before the id.
    auto enc = enc_from_value(enc_value);
    if (!enc) return fail(std::move(enc.error()));
    auto id = item_id(stored_id);
    if (!id) return fail(std::move(id.error()));
    // The visitor's Status becomes the row's, so a visitor can end the walk by returning an error.
    return visit(ItemRowView{*id, kind, *enc, meta_nonce, meta, body_nonce, body});
  });
}

namespace {

// "{head} IN (?1, ..., ?64)": unused places are bound to NULL, which matches no id.
std::string in_list_sql(std::string head) {
  head += " IN (";
  for (std::size_t i = 1; i <= ConnectionStore::kBodiesPerStatement; ++i) {
    head += fmt::format("{}?{}", i == 1 ? "" : ", ", i);
  }
  return head + ")";
}

// Built once, with the same text for any number of ids, so cached_query can keep using one
// prepared statement for each of these.
const std::string kBodiesOfSql = in_list_sql("SELECT id, kind, enc, body_nonce, body FROM items WHERE id");
const std::string kBodyLengthsSql = in_list_sql("SELECT id, length(body) FROM items WHERE id");
const std::string kExistingSql = in_list_sql("SELECT id FROM items WHERE id");
const std::string kTombstonedSql = in_list_sql("SELECT item FROM sync_tombstones WHERE item");
// The peer takes place 65, right after the 64 ids. each_run_of_ids computes that place from
// kBodiesPerStatement, so the number written here has to change with the constant.
const std::string kBasedSql = in_list_sql("SELECT note FROM sync_bases WHERE peer = ?65 AND note");

// Runs `sql` for each run of up to kBodiesPerStatement ids; `read_row` reads each row of a run. `also`, when given,
// is bound to the place after the ids.
Status each_run_of_ids(Connection& conn, const char* sql, std::span<const ItemId> ids,
                       const std::function<Status(Query&)>& read_row, const ItemId* also = nullptr) {
  // With 150 ids the runs hold 64, 64 and 22, and the last binds places 23 to 64 to NULL. No ids
  // means no statement and success. An id given twice yields its row once within a run, but once
  // more for each further run that contains it.
  for (std::size_t from = 0; from < ids.size(); from += ConnectionStore::kBodiesPerStatement) {
    const auto run = ids.subspan(from, std::min(ConnectionStore::kBodiesPerStatement, ids.size() - from));
    auto q = cached_query(conn, sql);
    if (!q) return fail(std::move(q.error()));
    // Every place is bound in every run, so no id from an earlier run can linger in a cached
    // statement.
    for (std::size_t i = 0; i < ConnectionStore::kBodiesPerStatement; ++i) {
      if (i < run.size()) {
        q->bind_id(static_cast<int>(i + 1), run[i]);
      } else {
        q->bind_null(static_cast<int>(i + 1));
      }
    }
    if (also != nullptr) q->bind_id(static_cast<int>(ConnectionStore::kBodiesPerStatement + 1), *also);
    // The first failure ends everything: later runs are not started, though rows already handed to
    // `read_row` stay processed.
    if (auto read = each_row(*q, [&] { return read_row(*q); }); !read) return read;
  }
  return {};
}

}  // namespace

Status ConnectionStore::each_body_of(std::span<const ItemId> ids,
                                     const std::function<Status(const ItemRowView&)>& visit) {
  return each_run_of_ids(*conn_, kBodiesOfSql.c_str(), ids, [&](Query& q) -> Status {
    auto stored_id = q.blob_view(0);
    std::int64_t kind_value = q.integer(1);
    std::int64_t enc_value = q.integer(2);
    auto body_nonce = q.opt_blob_view(3);
    auto body = q.opt_blob_view(4);
    // One check covers all the columns read above. After it the flag, the id and the kind are
    // converted in turn, which settles the error reported for a row with several bad values.
    if (!q.ok()) return q.error();
    auto enc = enc_from_value(enc_value);
    if (!enc) return fail(std::move(enc.error()));
    auto id = item_id(stored_id);
    if (!id) return fail(std::move(id.error()));
    auto kind = kind_from_value(kind_value);
    if (!kind) return fail(std::move(kind.error()));
    // The statement does not select metadata, so the view carries an absent nonce and empty
    // metadata; a visitor must not take these for the item's own.
    return visit(ItemRowView{*id, *kind, *enc, std::nullopt, {}, body_nonce, body});
  });
}

// Lets SQLite measure the bodies, so none is copied out. The length is that of the stored bytes,
// which for a sealed body is the sealed form. Ids without a row do not appear in the result.
Result<std::vector<std::pair<ItemId, std::uint64_t>>> ConnectionStore::body_lengths(std::span<const ItemId> ids) {
  std::vector<std::pair<ItemId, std::uint64_t>> out;
  auto read = each_run_of_ids(*conn_, kBodyLengthsSql.c_str(), ids, [&](Query& q) -> Status {
    auto stored_id = q.blob_view(0);
    const auto length = q.opt_integer(1);
    if (!q.ok()) return q.error();
    auto id = item_id(stored_id);
    if (!id) return fail(std::move(id.error()));
    // length() of a NULL body is NULL, so an item without a body is listed with 0.
    out.emplace_back(*id, static_cast<std::uint64_t>(length.value_or(0)));
    return {};
  });
  if (!read) return fail(std::move(read.error()));
  return out;
}

namespace {

// The first column of every row of `sql` over `ids` (see each_run_of_ids), read as an id.
Result<std::vector<ItemId>> ids_among(Connection& conn, const std::string& sql, std::span<const ItemId> ids,
                                      const ItemId* also = nullptr) {
  // The result is a subset of `ids` in whatever order SQLite finds the rows, so callers should
  // look ids up in it instead of matching by position.
  std::vector<ItemId> out;
  auto read = each_run_of_ids(conn, sql.c_str(), ids, [&](Query& q) -> Status {
    auto stored_id = q.blob_view(0);
    if (!q.ok()) return q.error();
    auto id = item_id(stored_id);
    if (!id) return fail(std::move(id.error()));
    out.push_back(*id);
    return {};
  }, also);
  if (!read) return fail(std::move(read.error()));
  return out;
}

}  // namespace

Result<std::vector<ItemId>> ConnectionStore::existing(std::span<const ItemId> ids) {
  return ids_among(*conn_, kExistingSql, ids);
}

Result<std::vector<ItemId>> ConnectionStore::tombstoned(std::span<const ItemId> ids) {
  return ids_among(*conn_, kTombstonedSql, ids);
}

Result<std::vector<ItemId>> ConnectionStore::with_sync_base(const ItemId& peer, std::span<const ItemId> notes) {
  // The peer goes in as the extra id, which lands in the place after the list.
  return ids_among(*conn_, kBasedSql, notes, &peer);
}

// Collects what each_record_of_kind lends. Everything is copied, because the views end with each
// visit.
Result<std::vector<std::pair<ItemHeader, std::optional<ItemBody>>>> ConnectionStore::records_of_kind(Kind kind) {
  auto copy = [](std::span<const std::uint8_t> bytes) { return Bytes(bytes.begin(), bytes.end()); };
  auto copy_opt = [&](const std::optional<std::span<const std::uint8_t>>& bytes) -> std::optional<Bytes> {
    // An absent nonce stays absent and does not turn into an empty one, so the reader can still
    // report that it is missing.
    if (!bytes) return std::nullopt;
    return copy(*bytes);
  };
  std::vector<std::pair<ItemHeader, std::optional<ItemBody>>> records;
  auto read = each_record_of_kind(kind, [&](const ItemRowView& row) -> Status {
    std::optional<ItemBody> item_body;
    // The table has one flag per row, so header and body get the same value.
    if (row.body) item_body = ItemBody{row.enc, copy_opt(row.body_nonce), copy(*row.body)};
    records.emplace_back(ItemHeader{row.id, kind, row.enc, copy_opt(row.meta_nonce), copy(row.meta)},
                         std::move(item_body));
    return {};
  });
  if (!read) return fail(std::move(read.error()));
  return records;
}

Result<std::optional<ItemBody>> ConnectionStore::body(const ItemId& id) {
  auto q = cached_query(*conn_, kBodySql);
  if (!q) return fail(std::move(q.error()));
  q->bind_id(1, id);
  auto row = q->step();
  if (!row) return fail(std::move(row.error()));
  if (!*row) return std::nullopt;
  std::int64_t enc_value = q->integer(0);
  auto nonce = q->opt_blob(1);
  auto bytes = q->opt_blob(2);
  if (!q->ok()) return q->error();
  if (!bytes) return std::nullopt;  // an item without a body reads like a missing one
  // Converted only once a body is known to exist, so a bad flag on a row without a body is not
  // reported by this call.
  auto enc = enc_from_value(enc_value);
  if (!enc) return fail(std::move(enc.error()));
  return ItemBody{*enc, std::move(nonce), std::move(*bytes)};
}

Status ConnectionStore::put(const ItemRecord& record) {
  // Noted before the statement is even prepared, so a write that fails is listed too. That costs a
  // follower one needless read; a write left unlisted would leave it with old data.
  conn_->note_item_write(record.header.id);
  auto q = cached_query(*conn_, kPutSql);
  if (!q) return fail(std::move(q.error()));
  const ItemHeader& h = record.header;
  q->bind_id(1, h.id);
  q->bind_kind(2, h.kind);
  q->bind_flag(3, h.enc);
  q->bind_opt_bytes(4, h.meta_nonce);
  q->bind_bytes(5, std::span<const std::uint8_t>(h.meta));
  if (record.body) {
    q->bind_opt_bytes(6, record.body->nonce);
    q->bind_bytes(7, std::span<const std::uint8_t>(record.body->bytes));
  } else {
    // Binding NULL to both columns is what clears the body of an item that is being replaced.
    q->bind_null(6);
    q->bind_null(7);
  }
  return run_status(*q);
}

Status ConnectionStore::put_meta(const ItemHeader& h) {
  conn_->note_item_write(h.id);
  auto q = cached_query(*conn_, kPutMetaSql);
  if (!q) return fail(std::move(q.error()));
  q->bind_id(1, h.id);
  q->bind_kind(2, h.kind);
  q->bind_flag(3, h.enc);
  q->bind_opt_bytes(4, h.meta_nonce);
  q->bind_bytes(5, std::span<const std::uint8_t>(h.meta));
  auto changed = q->run();
  if (!changed) return fail(std::move(changed.error()));
  // SQLite counts matched rows, even when the new values equal the old ones, so 0 means that no
  // row has this id. Without this check an update of a missing item would look like a success.
  if (*changed == 0) return fail("no such item to update");
  return {};
}

Result<bool> ConnectionStore::delete_item(const ItemId& id) {
  // Noted first, as in put. The statement removes the row from items only; a sync tombstone is not
  // written here.
  conn_->note_item_write(id);
  return delete_by_ids(*conn_, kDeleteSql, id);
}

Result<bool> ConnectionStore::exists(const ItemId& id) {
  auto q = cached_query(*conn_, kExistsSql);
  if (!q) return fail(std::move(q.error()));
  q->bind_id(1, id);
  auto count = first_integer(*q);
  if (!count) return fail(std::move(count.error()));
  // id is the primary key, so the count is 0 or 1.
  return *count > 0;
}

Result<std::int64_t> ConnectionStore::count_of_kind(Kind kind) {
  auto q = fresh_query(*conn_, kCountOfKindSql);
  if (!q) return fail(std::move(q.error()));
  q->bind_kind(1, kind);
  return first_integer(*q);
}

void ConnectionStore::follow_item_writes() { conn_->follow_item_writes(); }

// The list lives on the connection, not in this object, so it covers every item write made through
// that connection.
WrittenItems ConnectionStore::take_item_writes() { return conn_->take_item_writes(); }

std::uint64_t ConnectionStore::item_writes() const { return conn_->item_writes(); }

Result<std::int64_t> ConnectionStore::data_version() {
  // SQLite changes this number when another connection commits, not for commits made here, which
  // is why own writes need their list. Only two values read on the same connection can be
  // compared.
  auto q = cached_query(*conn_, "PRAGMA data_version");
  if (!q) return fail(std::move(q.error()));
  return first_integer(*q);
}

Result<std::uint64_t> ConnectionStore::database_bytes() {
  // Pages times page size, free pages included: 250 pages of 4096 bytes give 1024000. Inside a
  // transaction it counts pages already added but not yet committed.
  auto q = cached_query(*conn_, "SELECT page_count * page_size FROM pragma_page_count(), pragma_page_size()");
  if (!q) return fail(std::move(q.error()));
  auto bytes = first_integer(*q);
  if (!bytes) return fail(std::move(bytes.error()));
  // Clamped before the cast, since a negative number would turn into a huge unsigned one.
  return static_cast<std::uint64_t>(std::max<std::int64_t>(*bytes, 0));
}

namespace {

// `name` is one of the fixed pragma names below, never outside text.
Result<std::int64_t> read_pragma(Connection& conn, const char* name) {
  const std::string sql = fmt::format("PRAGMA {}", name);
  auto q = fresh_query(conn, sql.c_str());
  if (!q) return fail(std::move(q.error()));
  return first_integer(*q);
}

Status write_pragma(Connection& conn, const char* name, std::int64_t value) {
  // The value is an integer, so formatting it into the text can only add digits and perhaps a
  // minus sign.
  const std::string sql = fmt::format("PRAGMA {} = {}", name, value);
  auto q = fresh_query(conn, sql.c_str());
  if (!q) return fail(std::move(q.error()));
  auto ran = q->run();
  return ran ? Status{} : fail(std::move(ran.error()));
}

}  // namespace

Result<std::int64_t> ConnectionStore::cache_size() { return read_pragma(*conn_, "cache_size"); }

// SQLite reads a positive size as pages and a negative one as KiB, so -2000 allows about 2000 KiB
// whatever the page size. The setting lasts as long as the connection.
Status ConnectionStore::set_cache_size(std::int64_t size) { return write_pragma(*conn_, "cache_size", size); }

Result<std::int64_t> ConnectionStore::temp_store() { return read_pragma(*conn_, "temp_store"); }

Status ConnectionStore::set_temp_store(std::int64_t where) { return write_pragma(*conn_, "temp_store", where); }

// ---- The header row --------------------------------------------------------------------------------------------

Result<std::optional<VaultRow>> ConnectionStore::read_vault_row() {
  auto q = fresh_query(*conn_, kReadVaultRowSql);
  if (!q) return fail(std::move(q.error()));
  auto row = q->step();
  if (!row) return fail(std::move(row.error()));
  // An empty table is not an error: open creates it without a row, and the empty optional tells
  // the caller that the header has yet to be inserted.
  if (!*row) return std::nullopt;
  VaultRow vault;
  vault.format_version = q->integer(0);
  vault.vault_id = q->blob(1);
  vault.addressing_key = q->blob(2);
  vault.cipher = q->integer(3);
  vault.kdf_salt = q->opt_blob(4);
  vault.kdf_params = q->opt_text(5);
  // Checked after all fields are filled; on a wrong storage class the half-valid row is dropped
  // and only the error leaves.
  if (!q->ok()) return q->error();
  return vault;
}

Status ConnectionStore::insert_vault_row(const VaultRow& row, std::string_view created_at) {
  auto q = fresh_query(*conn_, kInsertVaultRowSql);
  if (!q) return fail(std::move(q.error()));
  bind_vault_row(*q, row);
  // Places 1 to 6 are taken by bind_vault_row, which the update shares; the creation time is the
  // insert's alone.
  q->bind_text(7, created_at);
  return run_status(*q);
}

Status ConnectionStore::update_vault_row(const VaultRow& row) {
  auto q = fresh_query(*conn_, kUpdateVaultRowSql);
  if (!q) return fail(std::move(q.error()));
  bind_vault_row(*q, row);
  return run_status(*q);
}

// ---- Opening and transactions ----------------------------------------------------------------------------------

namespace {

// The file name handed to SQLite. This SQLite may be built to read any name beginning with "file:" as a URI
// whose query can change how the file is opened; a relative name is given a "./" so it stays a plain file path.
std::string plain_file_name(const std::string& path) {
  // A path of "file:notes" becomes "./file:notes", which names the same file. An absolute path
  // cannot start this way and passes unchanged.
  if (path.starts_with("file:")) return "./" + path;
  return path;
}

Result<std::unique_ptr<Connection>> connect(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(plain_file_name(path).c_str(), &db, flags, nullptr);
  // SQLite usually hands back a handle even when opening fails, and that handle holds the better
  // message. Without one there is nothing to close or ask, so the text comes from the result code.
  if (db == nullptr) return fail(fmt::format("{}: {}", sqlite3_errstr(rc), path));
  auto conn = std::make_unique<Connection>(db);  // closes the connection on every way out
  if (rc != SQLITE_OK) return fail(fmt::format("{}: {}", conn->error(), path));
  // When another connection holds a lock, SQLite now keeps trying for up to 5000 ms before a
  // statement fails as busy.
  if (sqlite3_busy_timeout(db, kBusyTimeoutMs) != SQLITE_OK) return fail(conn->error());
  return conn;
}

}  // namespace

// The base is initialized before owned_, so the raw pointer is read while `owned` still holds the
// connection. The base only borrows it; owned_ closes it.
SqliteStore::SqliteStore(std::unique_ptr<Connection> owned) : ConnectionStore(owned.get()), owned_(std::move(owned)) {}

// The connection stays at its address when its owner moves, so the copied pointer remains right.
// The source is left with a null pointer and can only be assigned to or destroyed.
SqliteStore::SqliteStore(SqliteStore&& other) noexcept
    : ConnectionStore(other.conn_), owned_(std::move(other.owned_)), item_writes_at_begin_(other.item_writes_at_begin_) {
  other.conn_ = nullptr;
}

SqliteStore& SqliteStore::operator=(SqliteStore&& other) noexcept {
  if (this != &other) {
    // Taking the new owner closes the connection held until now, so conn_ dangles until the next
    // line replaces it.
    owned_ = std::move(other.owned_);
    conn_ = other.conn_;
    item_writes_at_begin_ = other.item_writes_at_begin_;
    other.conn_ = nullptr;
  }
  return *this;
}

SqliteStore::~SqliteStore() = default;

Result<SqliteStore> SqliteStore::open(const std::string& path) {
  // Read-write, create when missing, no per-connection mutex; never SQLITE_OPEN_URI (see plain_file_name).
  auto conn = connect(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  if (!conn) return fail(std::move(conn.error()));
  // Each statement says IF NOT EXISTS, so a complete file is left as it is. If the batch stops
  // halfway, the tables made so far remain and the next open adds the rest.
  for (const char* statement : kSchema) {
    if (auto done = (*conn)->exec(statement); !done) return fail(std::move(done.error()));
  }
  return SqliteStore(std::move(*conn));
}

// Skips the schema batch, which a read-only connection could not run. A missing file is an error,
// and a missing table shows only when a statement needs it.
Result<SqliteStore> SqliteStore::open_readonly(const std::string& path) {
  auto conn = connect(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!conn) return fail(std::move(conn.error()));
  return SqliteStore(std::move(*conn));
}

// Lacks the create flag, so a wrong path fails instead of leaving a new empty database behind. The
// schema batch is not run either.
Result<SqliteStore> SqliteStore::open_existing(const std::string& path) {
  auto conn = connect(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
  if (!conn) return fail(std::move(conn.error()));
  return SqliteStore(std::move(*conn));
}

Status SqliteStore::begin(const char* sql) {
  // Taken before the transaction starts, so abandon can tell whether any item write was noted
  // inside it.
  item_writes_at_begin_ = conn_->item_writes();
  return conn_->exec(sql);
}

Status SqliteStore::commit() {
  auto committed = conn_->exec("COMMIT");
  // The caller still gets the error of the COMMIT, not that of the rollback.
  if (!committed) abandon();  // a commit that failed on a lock leaves the transaction open
  return committed;
}

void SqliteStore::abandon() noexcept {
  // A follower may already have taken writes from the list and read values that the rollback now
  // undoes, so the list cannot help it and is declared lost. With a count of 12 at begin and 15
  // now it is lost; with 12 and 12 it stays usable.
  if (conn_->item_writes() != item_writes_at_begin_) conn_->lose_item_writes();
  // Some errors make SQLite roll back by itself, and a ROLLBACK would then fail for lack of a
  // transaction. There is no one to report to here, so its result is dropped.
  if (conn_->in_transaction()) (void)conn_->exec("ROLLBACK");
}

bool SqliteStore::in_transaction() const { return conn_->in_transaction(); }

Status SqliteStore::begin_nesting() {
  // Asked before begin, which would overwrite the write count saved for the transaction already
  // open.
  if (conn_->in_transaction()) return fail("cannot start a transaction within a transaction");
  // DEFERRED takes no lock until the first read or write, so a busy file is reported there and not
  // here.
  if (auto begun = begin("BEGIN DEFERRED"); !begun) return begun;
  nesting_ = true;
  return {};
}

Status SqliteStore::end_nesting() {
  // Cleared before the commit, so it is off even when the commit fails and abandon rolls back.
  nesting_ = false;
  return commit();
}

// Returns the write count instead of storing it, because item_writes_at_begin_ belongs to the
// enclosing transaction. The caller gives it back to abandon_savepoint.
Result<std::uint64_t> SqliteStore::begin_savepoint() {
  const std::uint64_t writes = conn_->item_writes();
  if (auto begun = conn_->run_cached("SAVEPOINT kvl_nested"); !begun) return fail(std::move(begun.error()));
  return writes;
}

// RELEASE picks the innermost savepoint of this name, so nested ones can share it. Inside a
// transaction nothing is committed yet, and an outer rollback still undoes the work.
Status SqliteStore::release_savepoint() { return conn_->run_cached("RELEASE kvl_nested"); }

void SqliteStore::abandon_savepoint(std::uint64_t item_writes_at_begin) noexcept {
  // Same rule as in abandon, measured from the start of the savepoint, so earlier writes of the
  // outer transaction do not cost the list. ROLLBACK TO undoes the changes but keeps the
  // savepoint, hence the RELEASE after it.
  if (conn_->item_writes() != item_writes_at_begin) conn_->lose_item_writes();
  // When SQLite has already rolled the whole transaction back there is no savepoint left to return to.
  if (conn_->in_transaction()) {
    (void)conn_->run_cached("ROLLBACK TO kvl_nested");
    (void)conn_->run_cached("RELEASE kvl_nested");
  }
}

// Puts all records within one transaction, which also spares a commit per record. The first put
// that fails ends the loop, and its error is handed to `transaction`.
Status SqliteStore::put_batch(std::span<const ItemRecord> records) {
  return transaction([&](TxHandle& tx) -> Status {
    for (const ItemRecord& record : records) {
      if (auto done = tx.put(record); !done) return done;
    }
    return {};
  });
}

}  // namespace korvalune::vault::store
