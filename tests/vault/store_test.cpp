/*
 * Runs the SQLite store against a real file in a temporary directory: schema and opening,
 * transactions and savepoints, items, and the sync and view-state tables. Tests write through the
 * store and read back through it or through a second raw connection, which sees only committed
 * data and can also plant rows the store's own calls would not write. Reads come back in two
 * layers, a result that may hold an error and, for single rows, an optional that is empty when
 * there is no row.
 */
#include "vault/store.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <string>

namespace korvalune::vault::store {
namespace {

namespace fs = std::filesystem;

// Fills the whole id with one byte, so ids compare in the order of b and their hex text is easy to
// match in SQL: id_of(1) is 0101 and so on.
ItemId id_of(std::uint8_t b) {
  ItemId id{};
  id.fill(b);
  return id;
}

// Copies the characters without a terminator, so the stored length equals the text length.
Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Gives each test its own directory and a path for the store file. The file itself does not exist
// until a test opens the store or runs raw_exec.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so it needs a writable string, and dir_
    // may be set only after the call.
    std::string tmpl = (fs::temp_directory_path() / "kvl-store-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    path_ = (dir_ / "test.vault").string();
  }
  // Runs after the locals of the test body are destroyed, so a store declared there is closed
  // before its file is removed.
  void TearDown() override { fs::remove_all(dir_); }

  // Moves the store out of the result, so the caller owns the connection and the end of its scope
  // closes it. Tests use that to close the file before they look at it from outside.
  SqliteStore open_store() {
    auto store = SqliteStore::open(path_);
    EXPECT_TRUE(store) << store.error();
    return std::move(*store);
  }

  // Runs raw SQL on a second connection, for planting rows the store would never write.
  void raw_exec(const std::string& sql) {
    sqlite3* db = nullptr;
    // sqlite3_open creates a missing file, so a test can plant tables here before the store has
    // opened the path for the first time.
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "");
    // The message is allocated by SQLite and must go back through its own free function, which
    // accepts the null pointer left by a successful call.
    sqlite3_free(err);
    sqlite3_close(db);
  }

  // Runs a query for one number on a fresh connection. Inside an open transaction of the store it
  // therefore still counts the committed state, which the savepoint test relies on.
  std::int64_t raw_count(const std::string& sql) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    std::int64_t n = sqlite3_column_int64(stmt, 0);
    // The statement has to go first: sqlite3_close refuses to close a connection that still has
    // prepared statements.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return n;
  }

  fs::path dir_;
  std::string path_;
};

// A plain note whose meta is fixed and whose body is absent for nullopt but present for an empty
// Bytes. Tests start from it and change just the fields they are about.
ItemRecord note_record(std::uint8_t b, std::optional<Bytes> body) {
  ItemRecord r;
  r.header = ItemHeader{id_of(b), Kind::Note, false, std::nullopt, bytes_of("{\"v\":1}")};
  if (body) r.body = ItemBody{false, std::nullopt, std::move(*body)};
  return r;
}

// ---- Schema and opening ----

TEST_F(StoreTest, OpenCreatesSevenTablesAndThreeIndexes) {
  { auto store = open_store(); }
  // The block above has closed the store by now, so this counts what opening left in the file.
  EXPECT_EQ(raw_count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN ('vault', 'items', "
                      "'sync_peers', 'sync_bases', 'sync_tombstones', 'note_view_state', 'sync_identity')"),
            7);
  EXPECT_EQ(raw_count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN ('items_kind', "
                      "'sync_bases_peer', 'sync_tombstones_seq')"),
            3);
  // Opening builds the tables but adds no vault row; that takes a call to insert_vault_row.
  EXPECT_EQ(raw_count("SELECT COUNT(*) FROM vault"), 0);
  // Reopening an existing file leaves it as it is.
  auto again = SqliteStore::open(path_);
  ASSERT_TRUE(again) << again.error();
  auto row = again->read_vault_row();
  ASSERT_TRUE(row) << row.error();
  // A success that holds no row: the table is there and empty. Without the table the read itself
  // fails, as the read-only test shows.
  EXPECT_FALSE(*row);
}

TEST_F(StoreTest, OpenAddsAMissingTableAndKeepsOtherTablesOfTheFile) {
  // Creates the file ahead of the store, with a foreign table and an items table that has one
  // column more than the store needs.
  raw_exec(
      "CREATE TABLE other_app (x TEXT); CREATE TABLE items (id BLOB PRIMARY KEY, kind INTEGER NOT NULL, "
      "enc INTEGER NOT NULL, meta_nonce BLOB, meta BLOB NOT NULL, body_nonce BLOB, body BLOB, extra TEXT)");
  { auto store = open_store(); }
  EXPECT_EQ(raw_count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'note_view_state'"), 1);
  EXPECT_EQ(raw_count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'other_app'"), 1);
  // The extra column is still there, so opening did not rebuild the items table it found.
  EXPECT_EQ(raw_count("SELECT COUNT(*) FROM pragma_table_info('items') WHERE name = 'extra'"), 1);
}

TEST_F(StoreTest, OpenFailuresCarrySqliteText) {
  {
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    std::fputs("this is not a database file, just some text that is long enough to have a header", f);
    std::fclose(f);
  }
  // SQLite reads the header only when a statement first needs the file, so opening the connection
  // alone would not notice. The store reports it here because its open step already works on the
  // contents.
  auto not_db = SqliteStore::open(path_);
  ASSERT_FALSE(not_db);
  EXPECT_EQ(not_db.error(), "file is not a database");

  // SQLite creates a missing file but not a missing directory. The message for this case has the
  // path appended, the one above does not.
  std::string missing_dir = (dir_ / "no-such-dir" / "x.vault").string();
  auto no_dir = SqliteStore::open(missing_dir);
  ASSERT_FALSE(no_dir);
  EXPECT_EQ(no_dir.error(), "unable to open database file: " + missing_dir);
}

TEST_F(StoreTest, PathThatLooksLikeAUriIsAPlainFile) {
  // The name has to begin with "file:" to look like a URI, so it cannot carry a directory in
  // front. The test moves into its own directory instead and keeps the old one to return to.
  fs::path old_cwd = fs::current_path();
  fs::current_path(dir_);
  // Read as a URI this would mean the file x.vault opened read-only. Read as a path it is one odd
  // file name, question mark included.
  const std::string name = "file:x.vault?mode=ro";
  {
    auto store = SqliteStore::open(name);
    ASSERT_TRUE(store) << store.error();
    // The write tells the two readings apart, because mode=ro would refuse it.
    ASSERT_TRUE(store->put(note_record(1, bytes_of("text")))) << "the file must be writable";
  }
  EXPECT_TRUE(fs::exists(dir_ / name));
  // A file of the shorter name would mean that the prefix and the query part had been interpreted.
  EXPECT_FALSE(fs::exists(dir_ / "x.vault"));
  {
    // A second open by the same name has to reach the same file, so the item must be found.
    auto again = SqliteStore::open(name);
    ASSERT_TRUE(again) << again.error();
    auto found = again->exists(id_of(1));
    ASSERT_TRUE(found) << found.error();
    EXPECT_TRUE(*found);
  }
  // The working directory belongs to the whole process, so it is put back before TearDown removes
  // the directory it points to.
  fs::current_path(old_cwd);
}

TEST_F(StoreTest, ReadOnlyOpenChangesNothing) {
  // The file exists and is a database but has none of the store's tables, so any schema work by
  // the read-only open would show in the count below.
  raw_exec("CREATE TABLE other_app (x TEXT)");
  {
    auto ro = SqliteStore::open_readonly(path_);
    ASSERT_TRUE(ro) << ro.error();
    auto row = ro->read_vault_row();
    EXPECT_FALSE(row);  // no vault table
    EXPECT_FALSE(ro->put(note_record(1, std::nullopt)));
  }
  // Still just other_app: the read-only open created no tables and no indexes.
  EXPECT_EQ(raw_count("SELECT COUNT(*) FROM sqlite_master"), 1);

  // With read-only access a missing file is an error, where the ordinary open would create it.
  auto missing = SqliteStore::open_readonly((dir_ / "missing.vault").string());
  EXPECT_FALSE(missing);
  EXPECT_FALSE(fs::exists(dir_ / "missing.vault"));
}

TEST_F(StoreTest, SyncIdentityRefusesAnotherSlot) {
  { auto store = open_store(); }
  // Uses its own connection because raw_exec expects success and this statement has to fail.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  // The other columns are valid and the insert bypasses the store, so the refusal comes from the
  // table definition, which admits no slot 2.
  EXPECT_NE(sqlite3_exec(db, "INSERT INTO sync_identity (slot, enc, payload) VALUES (2, 0, x'00')", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  sqlite3_close(db);
}

TEST_F(StoreTest, VaultRowRoundTrip) {
  auto store = open_store();
  VaultRow row{1, Bytes(16, 7), Bytes(32, 9), 1, Bytes(16, 3), std::string("{\"m_cost_kib\":65536}")};
  // The creation time is passed beside the row, and the update further down takes none.
  ASSERT_TRUE(store.insert_vault_row(row, "2026-12-21T10:00:00Z"));
  auto read = store.read_vault_row();
  ASSERT_TRUE(read && *read) << (read ? "absent" : read.error());
  EXPECT_EQ((*read)->vault_id, row.vault_id);
  EXPECT_EQ((*read)->kdf_params, row.kdf_params);

  // Absent salt and parameters have to clear the stored ones. An update that skipped absent fields
  // would leave the old values next to cipher 0.
  VaultRow plain{2, Bytes(16, 1), Bytes(32, 2), 0, std::nullopt, std::nullopt};
  ASSERT_TRUE(store.update_vault_row(plain));
  read = store.read_vault_row();
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->format_version, 2);
  EXPECT_EQ((*read)->cipher, 0);
  EXPECT_FALSE((*read)->kdf_salt);
  EXPECT_FALSE((*read)->kdf_params);
  // The time given at the insert is still there after the update.
  EXPECT_EQ(raw_count("SELECT COUNT(*) FROM vault WHERE created_at = '2026-12-21T10:00:00Z'"), 1);

  // SQLite lets a column hold a value of another type, so the store has to check the type on
  // reading and fails here instead of returning the text as bytes.
  raw_exec("UPDATE vault SET vault_id = 'text'");
  EXPECT_FALSE(store.read_vault_row());
}

// ---- Transactions ----

TEST_F(StoreTest, FailingBodyRollsBackEveryWrite) {
  auto store = open_store();
  auto result = store.transaction([](TxHandle& tx) -> Result<int> {
    // An error inside the body is handed on as the body's own result, which is what makes the
    // transaction roll back.
    if (auto done = tx.put(note_record(1, bytes_of("a"))); !done) return fail(done.error());
    if (auto done = tx.put_sync_peer(SyncPeerRow{id_of(9), false, std::nullopt, bytes_of("{}")}); !done) {
      return fail(done.error());
    }
    auto seen = tx.exists(id_of(1));  // visible inside the transaction
    if (!seen || !*seen) return fail("write not visible");
    // Both writes have succeeded by now, so the empty tables below are due to this returned
    // failure alone.
    return fail("body failed");
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "body failed");
  EXPECT_EQ(raw_count("SELECT COUNT(*) FROM items"), 0);
  EXPECT_EQ(raw_count("SELECT COUNT(*) FROM sync_peers"), 0);
  // The store is usable afterwards and outside a transaction again.
  EXPECT_TRUE(store.put(note_record(2, std::nullopt)));
  EXPECT_EQ(raw_count("SELECT COUNT(*) FROM items"), 1);
}

TEST_F(StoreTest, ThrowingBodyRollsBack) {
  auto store = open_store();
  // The return type is spelled out because the body only throws; it would otherwise be deduced as
  // void.
  EXPECT_THROW((void)store.transaction([](TxHandle& tx) -> Status {
    (void)tx.put(note_record(1, std::nullopt));
    throw std::runtime_error("fault");
  }),
               std::runtime_error);
  EXPECT_EQ(raw_count("SELECT COUNT(*) FROM items"), 0);
  // A transaction left open by the exception would make this one fail as nested, so success shows
  // that the rollback also ended it.
  EXPECT_TRUE(store.transaction([](TxHandle&) -> Status { return {}; }));
}

TEST_F(StoreTest, SucceedingBodyCommitsAndReturnsItsValue) {
  auto store = open_store();
  // The value type of the body becomes the value type of the call, so a result can be carried out
  // without a captured variable.
  auto result = store.transaction([](TxHandle& tx) -> Result<int> {
    if (auto done = tx.put(note_record(1, bytes_of("a"))); !done) return fail(done.error());
    return 42;
  });
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, 42);
  EXPECT_EQ(raw_count("SELECT COUNT(*) FROM items"), 1);
}

TEST_F(StoreTest, NestedTransactionIsRefusedAndLeavesTheOuterOne) {
  auto store = open_store();
  // Captures the store itself so that the body can try to start a second transaction on the same
  // connection.
  auto result = store.transaction([&](TxHandle& tx) -> Status {
    if (auto done = tx.put(note_record(1, std::nullopt)); !done) return done;
    // The inner call is refused before its body runs, and its error is only a return value here.
    // The outer body goes on and returns success, so item 1 is committed.
    auto inner = store.transaction([](TxHandle&) -> Status { return {}; });
    if (inner) return fail("nested transaction began");
    if (inner.error() != "cannot start a transaction within a transaction") return fail(inner.error());
    return {};
  });
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(raw_count("SELECT COUNT(*) FROM items"), 1);
}

TEST_F(StoreTest, NestingTransactionTurnsInnerTransactionsIntoSavepoints) {
  auto store = open_store();
  // Inside this call, transaction and write_transaction no longer fail as nested; each sets a
  // savepoint that can be undone on its own.
  auto result = store.nesting_transaction([&](TxHandle&) -> Status {
    if (auto kept = store.transaction([](TxHandle& tx) -> Status { return tx.put(note_record(1, std::nullopt)); });
        !kept) {
      return kept;
    }
    // Writes item 2 and then fails. Only the work since its savepoint is undone, so item 1 from
    // the step before has to survive.
    auto undone = store.write_transaction([](TxHandle& tx) -> Status {
      if (auto done = tx.put(note_record(2, std::nullopt)); !done) return done;
      return fail("the second item fails");
    });
    if (undone || undone.error() != "the second item fails") return fail("the failing savepoint did not fail");
    // The savepoint with item 1 has succeeded, but raw_count uses another connection and sees
    // committed rows only. Anything but 0 would mean that the savepoint had been committed ahead
    // of the outer transaction.
    if (raw_count("SELECT COUNT(*) FROM items") != 0) return fail("a savepoint was committed on its own");
    return store.transaction([](TxHandle& tx) -> Status { return tx.put(note_record(3, std::nullopt)); });
  });
  ASSERT_TRUE(result) << result.error();
  // Items 1 and 3. Item 2 went with its savepoint.
  EXPECT_EQ(raw_count("SELECT COUNT(*) FROM items"), 2);
  EXPECT_FALSE(*store.exists(id_of(2)));
  // Afterwards a transaction inside a transaction is refused again.
  auto nested = store.transaction([&](TxHandle&) -> Status { return store.transaction([](TxHandle&) -> Status { return {}; }); });
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error(), "cannot start a transaction within a transaction");
}

TEST_F(StoreTest, CommitBlockedByAReaderFailsAndRollsBack) {
  auto store = open_store();
  ASSERT_TRUE(store.put(note_record(1, std::nullopt)));
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &reader), SQLITE_OK);
  // A plain BEGIN takes no lock yet; the SELECT takes a shared one and the open transaction keeps
  // it. With a rollback journal, another connection cannot complete a commit while that lock is
  // held.
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT COUNT(*) FROM items;", nullptr, nullptr, nullptr), SQLITE_OK);
  auto result = store.transaction([](TxHandle& tx) -> Status { return tx.put(note_record(2, std::nullopt)); });
  // The lock is released before the checks, so that the later put can commit.
  sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(reader);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "database is locked");
  EXPECT_EQ(raw_count("SELECT COUNT(*) FROM items"), 1);
  // Works only if the failed transaction was really ended and not left open on the connection.
  EXPECT_TRUE(store.put(note_record(3, std::nullopt)));
}

TEST_F(StoreTest, PutBatchWritesAllOrNone) {
  auto store = open_store();
  // One record with a body and one without, so both shapes go through the batch.
  std::vector<ItemRecord> records{note_record(1, bytes_of("a")), note_record(2, std::nullopt)};
  ASSERT_TRUE(store.put_batch(records));
  EXPECT_EQ(raw_count("SELECT COUNT(*) FROM items"), 2);
}

// ---- Items ----

TEST_F(StoreTest, EmptyValuesComeBackPresentAndEmpty) {
  auto store = open_store();
  // An empty vector may have a null data pointer, and sqlite3_bind_blob stores NULL for a null
  // pointer. The write has to keep present-but-empty apart from absent.
  ItemRecord r = note_record(1, Bytes{});
  r.header.meta = {};
  r.header.meta_nonce = Bytes{};
  r.body->nonce = Bytes{};
  ASSERT_TRUE(store.put(r));
  // typeof is 'blob' for an empty value and 'null' for an absent one, so this checks the stored
  // form without going through the store's reads.
  EXPECT_EQ(raw_count("SELECT COUNT(*) FROM items WHERE typeof(body) = 'blob' AND typeof(meta) = 'blob' "
                      "AND typeof(meta_nonce) = 'blob' AND typeof(body_nonce) = 'blob'"),
            1);
  auto body = store.body(id_of(1));
  ASSERT_TRUE(body && *body) << (body ? "absent" : body.error());
  EXPECT_TRUE((*body)->bytes.empty());
  // The same trap on the way back: SQLite returns a null pointer for a blob of length zero, so the
  // read has to go by the column type and not by the pointer.
  ASSERT_TRUE((*body)->nonce);
  EXPECT_TRUE((*body)->nonce->empty());
  auto header = store.header(id_of(1));
  ASSERT_TRUE(header && *header);
  EXPECT_TRUE((*header)->meta.empty());
  EXPECT_TRUE((*header)->meta_nonce.has_value());
  // The listing is checked as well as the single reads, since it also has to keep an empty body
  // present.
  auto records = store.records_of_kind(Kind::Note);
  ASSERT_TRUE(records && records->size() == 1);
  ASSERT_TRUE(records->front().second);
  EXPECT_TRUE(records->front().second->bytes.empty());

  ASSERT_TRUE(store.put_sync_identity(SyncIdentityRow{false, std::nullopt, Bytes{}}));
  auto identity = store.sync_identity();
  ASSERT_TRUE(identity && *identity);
  EXPECT_TRUE((*identity)->payload.empty());
}

TEST_F(StoreTest, ItemReadsAndWrites) {
  auto store = open_store();
  // The dereference takes the optional out of a successful result; the optional is then empty
  // because nothing is stored yet.
  EXPECT_FALSE(*store.header(id_of(1)));
  EXPECT_FALSE(*store.body(id_of(1)));

  // The two nonces get different bytes, 5 for the meta and 6 for the body, so mixing up the
  // columns would show.
  ItemRecord r = note_record(1, bytes_of("body"));
  r.header.enc = true;
  r.header.meta_nonce = Bytes(24, 5);
  r.body->enc = true;
  r.body->nonce = Bytes(24, 6);
  ASSERT_TRUE(store.put(r));
  auto header = store.header(id_of(1));
  ASSERT_TRUE(header && *header);
  EXPECT_EQ((*header)->id, id_of(1));
  EXPECT_EQ((*header)->kind, Kind::Note);
  EXPECT_TRUE((*header)->enc);
  EXPECT_EQ((*header)->meta_nonce, Bytes(24, 5));

  // put_meta keeps the body and its nonce exactly.
  ItemHeader changed = r.header;
  changed.meta = bytes_of("{\"v\":2}");
  changed.meta_nonce = Bytes(24, 8);
  ASSERT_TRUE(store.put_meta(changed));
  auto body = store.body(id_of(1));
  ASSERT_TRUE(body && *body);
  EXPECT_EQ((*body)->bytes, bytes_of("body"));
  EXPECT_EQ((*body)->nonce, Bytes(24, 6));
  EXPECT_EQ((*store.header(id_of(1)))->meta, bytes_of("{\"v\":2}"));

  // put_meta of an unknown id fails and inserts nothing.
  ItemHeader unknown = changed;
  unknown.id = id_of(2);
  auto missing = store.put_meta(unknown);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no such item to update");
  EXPECT_FALSE(*store.exists(id_of(2)));

  // A whole-row put without a body clears the stored body and nonce.
  ASSERT_TRUE(store.put(note_record(1, std::nullopt)));
  // An absent body is written as NULL. It does not mean "leave the stored body alone"; put_meta is
  // the call for that.
  EXPECT_FALSE(*store.body(id_of(1)));
  EXPECT_EQ(raw_count("SELECT COUNT(*) FROM items WHERE body IS NULL AND body_nonce IS NULL"), 1);

  // Tags and templates have no body.
  ItemRecord tag;
  tag.header = ItemHeader{id_of(3), Kind::Tag, false, std::nullopt, bytes_of("{}")};
  ASSERT_TRUE(store.put(tag));
  EXPECT_FALSE(*store.body(id_of(3)));

  // Item 1 is the only note: the update of id_of(2) inserted nothing, and id_of(3) is a tag.
  EXPECT_EQ(*store.count_of_kind(Kind::Note), 1);
  EXPECT_EQ(*store.count_of_kind(Kind::Blob), 0);
  EXPECT_TRUE(store.headers_of_kind(Kind::Blob)->empty());
  EXPECT_TRUE(store.records_of_kind(Kind::Blob)->empty());
  ASSERT_EQ(store.headers_of_kind(Kind::Tag)->size(), 1u);
  EXPECT_EQ(store.headers_of_kind(Kind::Tag)->front().kind, Kind::Tag);

  // Deletion reports whether there was a row. Deleting the same item again gives false and not an
  // error.
  EXPECT_TRUE(*store.delete_item(id_of(1)));
  EXPECT_FALSE(*store.delete_item(id_of(1)));
  EXPECT_FALSE(*store.exists(id_of(1)));
}

// Bodies and their lengths for many ids at once: more ids than one statement takes, ids of no item, a body that is
// NULL and one that is empty, a sealed body with its nonce, and an item of another kind.
TEST_F(StoreTest, BodiesOfManyItemsComeInRunsOfIds) {
  auto store = open_store();
  std::vector<ItemId> ids;
  // Of the 150 ids the 15 multiples of ten get no item, which leaves 135. The counter is one byte
  // wide, and the limit stays below the 255 at which it would wrap.
  for (std::uint8_t b = 1; b <= 150; ++b) {
    ids.push_back(id_of(b));
    if (b % 10 == 0) continue;  // no such item
    // Ids that end in 1 get no body at all; the others get b bytes of value b, so a body delivered
    // with the wrong id would be noticed.
    ItemRecord r = note_record(b, b % 10 == 1 ? std::nullopt : std::optional<Bytes>(Bytes(b, b)));
    if (b == 2) r.body->bytes.clear();
    if (b == 3) {
      r.header.enc = r.body->enc = true;
      r.body->nonce = Bytes(24, 9);
    }
    if (b == 4) r.header.kind = Kind::Snapshot;
    ASSERT_TRUE(store.put(r));
  }
  std::map<ItemId, std::optional<Bytes>> seen;
  // Collects what the walk delivers. The checks sit inside the callback and use EXPECT, because
  // ASSERT cannot be used in a function that returns a value.
  auto visited = store.each_body_of(ids, [&](const ItemRowView& row) -> Status {
    // The ids are split over several statements, so an id that fell into two runs would appear
    // twice.
    EXPECT_FALSE(seen.contains(row.id));
    // The stored meta is not empty; it is left out of this walk, so a visitor cannot rely on it.
    EXPECT_TRUE(row.meta.empty());
    EXPECT_EQ(row.kind, row.id == id_of(4) ? Kind::Snapshot : Kind::Note);
    EXPECT_EQ(row.enc, row.id == id_of(3));
    EXPECT_EQ(row.body_nonce.has_value(), row.id == id_of(3));
    // Copies the bytes into a map of its own, so the data stays available after the visit has
    // returned. NULL and empty bodies are kept apart.
    seen[row.id] = row.body ? std::optional<Bytes>(Bytes(row.body->begin(), row.body->end())) : std::nullopt;
    return {};
  });
  ASSERT_TRUE(visited) << visited.error();
  auto lengths = store.body_lengths(ids);
  ASSERT_TRUE(lengths) << lengths.error();
  const std::map<ItemId, std::uint64_t> length_of(lengths->begin(), lengths->end());
  EXPECT_EQ(seen.size(), 135u);
  EXPECT_EQ(length_of.size(), 135u);
  for (std::uint8_t b = 1; b <= 150; ++b) {
    SCOPED_TRACE(int(b));
    if (b % 10 == 0) {
      EXPECT_FALSE(seen.contains(id_of(b)));
      EXPECT_FALSE(length_of.contains(id_of(b)));
      continue;
    }
    // Rebuilds the expected body by the rules used for writing: none for b = 21, zero bytes for b
    // = 2, 37 bytes of value 37 for b = 37.
    const std::optional<Bytes> body = b % 10 == 1 ? std::nullopt : std::optional<Bytes>(Bytes(b == 2 ? 0 : b, b));
    EXPECT_EQ(seen.at(id_of(b)), body);
    // Lengths do not separate the two cases that the walk does: a NULL body and an empty one both
    // count as 0.
    EXPECT_EQ(length_of.at(id_of(b)), body ? body->size() : 0u);
  }

  // The first failure of `visit` ends the walk.
  std::size_t calls = 0;
  // Far more rows would follow, so a count of one shows that the failure stops the walk within the
  // first run and that no further run is started.
  auto stopped = store.each_body_of(ids, [&](const ItemRowView&) -> Status {
    ++calls;
    return fail("stop");
  });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "stop");
  EXPECT_EQ(calls, 1u);
}

TEST_F(StoreTest, RejectsStoredValuesOutOfRange) {
  auto store = open_store();
  ASSERT_TRUE(store.put(note_record(1, bytes_of("a"))));
  struct Case {
    const char* plant;
    const char* expected_header;
  };
  // The cases build on one another, as the row keeps what the last one planted. The fourth sets
  // kind back to 1 so that enc is the only value out of range, and the fifth relies on that kind.
  for (auto c : std::initializer_list<Case>{
           {"UPDATE items SET kind = 0", "unrecognized item kind: 0"},
           {"UPDATE items SET kind = 6", "unrecognized item kind: 6"},
           {"UPDATE items SET kind = -3", "unrecognized item kind: -3"},
           {"UPDATE items SET kind = 1, enc = 2", "unrecognized item encryption state: 2"},
           {"UPDATE items SET enc = -1", "unrecognized item encryption state: -1"},
       }) {
    SCOPED_TRACE(c.plant);
    raw_exec(c.plant);
    auto header = store.header(id_of(1));
    ASSERT_FALSE(header);
    EXPECT_EQ(header.error(), c.expected_header);
  }
  // Puts enc back in range, so the wrong type of meta is the only fault left.
  raw_exec("UPDATE items SET enc = 0, meta = 'text'");
  EXPECT_FALSE(store.header(id_of(1)));  // a TEXT where a BLOB is read

  // A short id among good rows fails the listing; with a bad enc as well, the two listings disagree on which fault
  // they report.
  raw_exec("UPDATE items SET meta = x'7b7d'");
  ASSERT_TRUE(store.put(note_record(2, bytes_of("b"))));
  // The id runs from 00 to 0e, 15 bytes, while kind and enc are valid.
  raw_exec("INSERT INTO items (id, kind, enc, meta) VALUES (x'000102030405060708090a0b0c0d0e', 1, 0, x'00')");
  auto headers = store.headers_of_kind(Kind::Note);
  ASSERT_FALSE(headers);
  EXPECT_EQ(headers.error(), "item id is 15 bytes, expected 16");
  // This row now has two faults. headers_of_kind reports the id and records_of_kind the encryption
  // state, so changing the order of checks in either would change the error seen by its callers.
  raw_exec("UPDATE items SET enc = 2 WHERE length(id) = 15");
  EXPECT_EQ(store.headers_of_kind(Kind::Note).error(), "item id is 15 bytes, expected 16");
  EXPECT_EQ(store.records_of_kind(Kind::Note).error(), "unrecognized item encryption state: 2");
}

TEST(KindText, NamesAndValues) {
  EXPECT_EQ(kind_text(Kind::Note), "Note");
  EXPECT_EQ(kind_text(Kind::Snapshot), "Snapshot");
  EXPECT_EQ(kind_text(Kind::Blob), "Blob");
  EXPECT_EQ(kind_text(Kind::Tag), "Tag");
  EXPECT_EQ(kind_text(Kind::Template), "Template");
  // Values 1 to 5 convert to a kind and back to the same number, which matters because these
  // numbers are what the items table stores.
  for (std::int64_t v = 1; v <= 5; ++v) EXPECT_EQ(static_cast<std::int64_t>(*kind_from_value(v)), v);
  EXPECT_EQ(kind_from_value(0).error(), "unrecognized item kind: 0");
  EXPECT_EQ(kind_from_value(-7).error(), "unrecognized item kind: -7");
  // Reported as 256 and not as the 0 it would be if it were cut to one byte, so the range check
  // has to come before any narrowing.
  EXPECT_EQ(kind_from_value(256).error(), "unrecognized item kind: 256");
}

// ---- Sync state and view state ----

TEST_F(StoreTest, TombstoneSequenceNumbers) {
  auto store = open_store();
  // With no tombstones there is no maximum at all, and callers can tell that from a real number.
  EXPECT_FALSE(*store.max_tombstone_seq());
  ASSERT_TRUE(store.put_tombstone(TombstoneRow{id_of(1), Kind::Note, 5}));
  EXPECT_EQ(*store.max_tombstone_seq(), 5);
  // Added out of order on purpose, with seq 3 after 5, so that the listing below has to sort by
  // seq and cannot just return insertion order.
  ASSERT_TRUE(store.put_tombstone(TombstoneRow{id_of(2), Kind::Tag, 3}));
  ASSERT_TRUE(store.put_tombstone(TombstoneRow{id_of(3), Kind::Blob, 9}));

  auto all = store.tombstones_after(0);
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].seq, 3u);
  EXPECT_EQ((*all)[0].kind, Kind::Tag);
  EXPECT_EQ((*all)[2].seq, 9u);
  ASSERT_EQ(store.tombstones_after(5)->size(), 1u);  // excludes seq 5 itself

  // A second tombstone for an item replaces its kind and seq.
  ASSERT_TRUE(store.put_tombstone(TombstoneRow{id_of(1), Kind::Snapshot, 7}));
  EXPECT_EQ(raw_count("SELECT COUNT(*) FROM sync_tombstones WHERE kind = 2 AND seq = 7"), 1);
  EXPECT_EQ(raw_count("SELECT COUNT(*) FROM sync_tombstones"), 3);

  // The seqs are now 7, 3 and 9. The limit is inclusive, so 3 and 7 go, and a second purge finds
  // nothing. Item 3 with seq 9 is left for the deletion below.
  EXPECT_EQ(*store.purge_tombstones_through(7), 2u);
  EXPECT_EQ(*store.purge_tombstones_through(7), 0u);
  EXPECT_TRUE(*store.delete_tombstone(id_of(3)));
  EXPECT_FALSE(*store.delete_tombstone(id_of(3)));
}

TEST_F(StoreTest, TombstoneSequenceSaturatesAtTheLargestSignedValue) {
  constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  auto store = open_store();
  // SQLite integers are signed 64-bit, so this value does not fit and is stored as the largest
  // signed one. A plain cast would give -1, and the row with seq 1 would then be the maximum.
  ASSERT_TRUE(store.put_tombstone(TombstoneRow{id_of(1), Kind::Note, kHuge}));
  ASSERT_TRUE(store.put_tombstone(TombstoneRow{id_of(2), Kind::Note, 1}));
  EXPECT_EQ(*store.max_tombstone_seq(), kMax);
  // The limit is clamped in the same way, and because the comparison is strict, the row at that
  // very value is left out.
  EXPECT_TRUE(store.tombstones_after(kHuge)->empty());
  auto all = store.tombstones_after(0);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ(all->back().seq, static_cast<std::uint64_t>(kMax));
  // The purge limit is clamped too, but it is inclusive and therefore takes both rows.
  EXPECT_EQ(*store.purge_tombstones_through(kHuge), 2u);
}

TEST_F(StoreTest, TombstoneKindIsCheckedOnlyWithinRange) {
  auto store = open_store();
  ASSERT_TRUE(store.put_tombstone(TombstoneRow{id_of(1), Kind::Note, 10}));
  // The id has the right length, so kind 6 is the only fault, and seq 2 puts the row below the
  // first limit used next.
  raw_exec("INSERT INTO sync_tombstones (item, kind, seq) VALUES (zeroblob(16), 6, 2)");
  // The bad row is not selected for seqs above 5, so it does no harm here; with limit 0 it is read
  // and fails the whole listing.
  EXPECT_EQ(store.tombstones_after(5)->size(), 1u);
  EXPECT_EQ(store.tombstones_after(0).error(), "unrecognized item kind: 6");
}

TEST_F(StoreTest, PeersAndBases) {
  auto store = open_store();
  EXPECT_FALSE(*store.sync_peer(id_of(1)));
  // Stored in the order 3, 1, 2 so that the sorted listings below cannot come from insertion
  // order. The bases get notes 13, 11 and 12, all for peer 1.
  for (std::uint8_t b : {3, 1, 2}) {
    ASSERT_TRUE(store.put_sync_peer(SyncPeerRow{id_of(b), true, Bytes(24, b), bytes_of("peer")}));
    ASSERT_TRUE(store.put_sync_base(
        SyncBaseRow{id_of(static_cast<std::uint8_t>(b + 10)), id_of(1), false, std::nullopt, bytes_of("base")}));
  }
  auto peers = store.sync_peers();
  ASSERT_TRUE(peers) << peers.error();
  ASSERT_EQ(peers->size(), 3u);
  EXPECT_EQ((*peers)[0].id, id_of(1));
  EXPECT_EQ((*peers)[2].id, id_of(3));
  EXPECT_EQ((*peers)[1].nonce, Bytes(24, 2));
  auto peer = store.sync_peer(id_of(2));
  ASSERT_TRUE(peer && *peer);
  EXPECT_TRUE((*peer)->enc);
  EXPECT_EQ((*peer)->id, id_of(2));

  auto notes = store.sync_base_notes_for_peer(id_of(1));
  ASSERT_TRUE(notes);
  EXPECT_EQ(*notes, (std::vector<ItemId>{id_of(11), id_of(12), id_of(13)}));
  auto base = store.sync_base(id_of(12), id_of(1));
  ASSERT_TRUE(base && *base);
  EXPECT_EQ((*base)->note, id_of(12));
  EXPECT_EQ((*base)->payload, bytes_of("base"));
  // A base is found by note and peer together. Note 12 has one for peer 1, which does not count
  // for peer 2.
  EXPECT_FALSE(*store.sync_base(id_of(12), id_of(2)));

  EXPECT_TRUE(*store.delete_sync_base(id_of(12), id_of(1)));
  EXPECT_FALSE(*store.delete_sync_base(id_of(12), id_of(1)));
  // Three bases were stored and note 12 has just been deleted, so two are left to count.
  EXPECT_EQ(*store.delete_sync_bases_for_peer(id_of(1)), 2u);
  EXPECT_EQ(*store.delete_sync_bases_for_peer(id_of(1)), 0u);
  EXPECT_TRUE(*store.delete_sync_peer(id_of(3)));
  EXPECT_FALSE(*store.delete_sync_peer(id_of(3)));

  // The hex of id_of(1) starts with 01, so this hits that peer and leaves peer 2 readable.
  raw_exec("UPDATE sync_peers SET enc = 2 WHERE id = zeroblob(16) OR hex(id) LIKE '01%'");
  EXPECT_EQ(store.sync_peer(id_of(1)).error(), "unrecognized item encryption state: 2");
  EXPECT_EQ(store.sync_peers().error(), "unrecognized item encryption state: 2");
  // Repairs the planted state, so the short id inserted next is the only fault the listing can
  // report.
  raw_exec("UPDATE sync_peers SET enc = 0");
  raw_exec("INSERT INTO sync_peers (id, enc, payload) VALUES (x'000102030405060708090a0b0c0d0e', 0, x'00')");
  EXPECT_EQ(store.sync_peers().error(), "stored id has 15 bytes, expected 16");
  // The bad row fails the listing but not a read by id, which does not touch it.
  EXPECT_TRUE(store.sync_peer(id_of(2)));
}

TEST_F(StoreTest, IdentityHasOneSlot) {
  auto store = open_store();
  EXPECT_FALSE(*store.sync_identity());
  // The second write replaces the first as a whole, including enc and the nonce, and the table
  // still has a single row.
  ASSERT_TRUE(store.put_sync_identity(SyncIdentityRow{false, std::nullopt, bytes_of("first")}));
  ASSERT_TRUE(store.put_sync_identity(SyncIdentityRow{true, Bytes(24, 1), bytes_of("second")}));
  auto identity = store.sync_identity();
  ASSERT_TRUE(identity && *identity);
  EXPECT_TRUE((*identity)->enc);
  EXPECT_EQ((*identity)->payload, bytes_of("second"));
  EXPECT_EQ(raw_count("SELECT COUNT(*) FROM sync_identity WHERE slot = 1"), 1);
  EXPECT_EQ(raw_count("SELECT COUNT(*) FROM sync_identity"), 1);
}

TEST_F(StoreTest, ClearSyncStateKeepsViewStateAndItems) {
  auto store = open_store();
  // Puts a row in the items table, in the four sync tables and in the view-state table, so that
  // both what is cleared and what is kept can be seen.
  ASSERT_TRUE(store.put(note_record(1, bytes_of("a"))));
  ASSERT_TRUE(store.put_sync_peer(SyncPeerRow{id_of(2), false, std::nullopt, bytes_of("p")}));
  ASSERT_TRUE(store.put_sync_base(SyncBaseRow{id_of(1), id_of(2), false, std::nullopt, bytes_of("b")}));
  ASSERT_TRUE(store.put_tombstone(TombstoneRow{id_of(3), Kind::Note, 4}));
  ASSERT_TRUE(store.put_sync_identity(SyncIdentityRow{false, std::nullopt, bytes_of("i")}));
  ASSERT_TRUE(store.put_view_state(ViewStateRow{id_of(1), false, std::nullopt, bytes_of("v")}));

  ASSERT_TRUE(store.clear_sync_state());
  EXPECT_TRUE(store.sync_peers()->empty());
  EXPECT_TRUE(store.sync_base_notes_for_peer(id_of(2))->empty());
  EXPECT_TRUE(store.tombstones_after(0)->empty());
  EXPECT_FALSE(*store.sync_identity());
  // Clearing also drops the highest sequence number, since it is read from the remaining
  // tombstones.
  EXPECT_FALSE(*store.max_tombstone_seq());
  auto view = store.view_state(id_of(1));
  ASSERT_TRUE(view && *view);
  EXPECT_EQ((*view)->payload, bytes_of("v"));
  EXPECT_TRUE(*store.exists(id_of(1)));
}

TEST_F(StoreTest, ClearSyncStateStopsAtTheFirstFailingTable) {
  auto store = open_store();
  ASSERT_TRUE(store.put_sync_base(SyncBaseRow{id_of(1), id_of(2), false, std::nullopt, bytes_of("b")}));
  ASSERT_TRUE(store.put_sync_peer(SyncPeerRow{id_of(2), false, std::nullopt, bytes_of("p")}));
  // Takes away a table in the middle of the clearing order, after sync_bases and before
  // sync_peers.
  raw_exec("DROP TABLE sync_tombstones");
  auto cleared = store.clear_sync_state();
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error(), "no such table: sync_tombstones");
  // Called outside a transaction, the clearing is not undone when it fails halfway. A caller that
  // needs all or nothing has to wrap it, as the next test does.
  EXPECT_EQ(raw_count("SELECT COUNT(*) FROM sync_bases"), 0);  // before the failing table: emptied
  EXPECT_EQ(raw_count("SELECT COUNT(*) FROM sync_peers"), 1);  // after it: untouched
}

TEST_F(StoreTest, RolledBackSyncWritesLeaveNoTrace) {
  auto store = open_store();
  ASSERT_TRUE(store.put_view_state(ViewStateRow{id_of(1), false, std::nullopt, bytes_of("v")}));
  auto result = store.transaction([](TxHandle& tx) -> Status {
    VaultStore& both = tx;  // handed on as the joined interface
    if (auto done = both.put_sync_peer(SyncPeerRow{id_of(2), false, std::nullopt, bytes_of("p")}); !done) {
      return done;
    }
    // The removed flag has to be true as well, or the view state found again at the end would
    // prove nothing about the rollback.
    auto removed = both.delete_view_state(id_of(1));
    if (!removed || !*removed) return fail("view state not removed");
    auto max = both.max_tombstone_seq();
    if (!max) return fail(max.error());
    if (auto done = both.put_tombstone(TombstoneRow{id_of(1), Kind::Note, 1}); !done) return done;
    // The clearing runs inside the surrounding transaction here, so its deletes are undone
    // together with the writes.
    if (auto done = both.clear_sync_state(); !done) return done;
    return fail("undo");
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "undo");
  // Deleted inside the transaction and present again, so the rollback covers deletes and not just
  // inserts.
  EXPECT_TRUE(*store.view_state(id_of(1)));
  EXPECT_TRUE(store.sync_peers()->empty());
  EXPECT_TRUE(store.tombstones_after(0)->empty());
  EXPECT_FALSE(*store.delete_view_state(id_of(9)));
}

}  // namespace
}  // namespace korvalune::vault::store
