/*
 * Takes vault files through opening, creation, header adoption and copying, and checks both the
 * returned results and what is left on disk. put_raw writes items through the vault's own record
 * builder, while exec_sql edits the file directly and query_int and query_text read it back.
 * Vaults from make_encrypted_vault hold no stored key check, unlike encrypted ones from
 * Vault::create, so the choice between the two decides what a passphrase is tested against. Inner
 * blocks close a vault before its file is edited or opened again.
 */
#include "vault/mod.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "file_ops.hpp"
#include "support/fifo.hpp"
#include "support/temp_dir.hpp"
#include "support/vault_maker.hpp"
#include "sync/records/state_records.hpp"

namespace korvalune::vault {
namespace {

using testkit::id_of;
using testkit::TempDir;

// Writes one item through the record layer's raw builder (metadata JSON as given).
void put_raw(Vault& v, const ItemId& id, Kind kind, std::string_view meta, std::optional<std::string_view> body) {
  // No body and an empty body are different: std::nullopt leaves this unset, while "" gives a span
  // of zero bytes.
  std::optional<std::span<const std::uint8_t>> body_bytes;
  if (body) body_bytes = text_bytes(*body);
  auto row = v.record_raw(id, kind, text_bytes(meta), body_bytes);
  // A failed ASSERT returns from this helper only; the calling test is marked as failed but goes
  // on.
  ASSERT_TRUE(row) << row.error();
  auto put = v.store().put(*row);
  ASSERT_TRUE(put) << put.error();
}

// Dereferences the result without a check, so callers must assert first that it holds a value.
std::string opened_text(const Result<SecretBuffer>& opened) {
  return std::string(reinterpret_cast<const char*>(opened->data()), opened->size());
}

SecretString pass(std::string_view text) { return SecretString(text); }

// ----- open -----

TEST(VaultOpen, MissingFileIsNotAVaultAndIsNotCreated) {
  TempDir dir;
  auto path = dir.file("missing.vault");
  // SQLite by default creates a file that does not exist, so opening has to rule that out; the
  // last check would catch an empty file left behind.
  auto opened = Vault::open(path);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "missing.vault is not a Korvalune vault.");
  EXPECT_FALSE(std::filesystem::exists(path));
}

// One file is a real SQLite database with an unrelated table, the other is no database at all, and
// both get the same message. Comparing the bytes shows that no vault tables were added before the
// refusal.
TEST(VaultOpen, OtherFilesAreNotVaultsAndStayUnchanged) {
  TempDir dir;
  auto sqlite_file = dir.file("other.db");
  testkit::exec_sql(sqlite_file, "CREATE TABLE contacts (name TEXT); INSERT INTO contacts VALUES ('Ada');");
  auto text_file = dir.file("notes.txt");
  testkit::write_file_bytes(text_file, "just some text, not a database at all");
  for (const auto& path : {sqlite_file, text_file}) {
    SCOPED_TRACE(path.string());
    std::string before = testkit::read_file_bytes(path);
    auto opened = Vault::open(path);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), path.filename().string() + " is not a Korvalune vault.");
    EXPECT_EQ(testkit::read_file_bytes(path), before);
  }
}

// A file name is raw bytes and need not be UTF-8: 0xFF becomes U+FFFD, so the message stays valid
// text. The directory is left out.
TEST(VaultOpen, NotAVaultNamesTheFileWithInvalidBytesReplaced) {
  EXPECT_EQ(not_a_vault("/some/dir/x\xff.vault"), "x\xEF\xBF\xBD.vault is not a Korvalune vault.");
  EXPECT_EQ(not_a_vault("plain.vault"), "plain.vault is not a Korvalune vault.");
}

TEST(VaultOpen, NewerFormatIsRefusedAndTheFileStaysByteIdentical) {
  TempDir dir;
  auto path = dir.file("future.vault");
  { auto v = testkit::make_plain_vault(path); }
  // A table missing as well: opening must not add it back.
  testkit::exec_sql(path, "UPDATE vault SET format_version = 2; DROP TABLE note_view_state;");
  // Read after the SQL edit, so that the comparison covers the open alone.
  std::string before = testkit::read_file_bytes(path);
  auto opened = Vault::open(path);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(),
            "This vault was written by a newer version of Korvalune (its format is 2, this version reads up to 1). "
            "Update Korvalune to open it. Nothing in the vault has been changed.");
  EXPECT_EQ(testkit::read_file_bytes(path), before);
}

TEST(VaultOpen, TransactionCutOffByACrashIsRolledBackAndTheVaultOpens) {
  TempDir dir;
  auto live = dir.file("live.vault");
  auto crashed = dir.file("crashed.vault");
  {
    auto v = testkit::make_plain_vault(live);
    put_raw(v, id_of(1), Kind::Note, R"({"title":"kept"})", "committed text");
  }
  // A writer in the middle of a transaction big enough to spill into the file; a copy of the file and its journal
  // taken at that moment is what a crash leaves behind (a hot journal).
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(live.c_str(), &db), SQLITE_OK);
  // A cache of one page cannot hold about 2 MB of new rows, so SQLite writes uncommitted pages
  // into the database file and keeps the old ones in the journal. Without that spill the copied
  // file would hold no half-done change to roll back.
  ASSERT_EQ(sqlite3_exec(db,
                         "PRAGMA cache_size = 1; BEGIN; DELETE FROM items; CREATE TABLE filler (x);"
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
                         " INSERT INTO filler SELECT randomblob(1000) FROM n;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // Both copies must be made while the transaction is open, because closing the connection rolls
  // it back and deletes the journal. The journal is renamed with its database, since SQLite looks
  // for the database's name with -journal added.
  std::filesystem::copy_file(live, crashed);
  std::filesystem::copy_file(dir.file("live.vault-journal"), dir.file("crashed.vault-journal"));
  sqlite3_close(db);

  auto opened = Vault::open(crashed);
  ASSERT_TRUE(opened) << opened.error();
  // The cut-off transaction had deleted every item, so finding the note shows that the old pages
  // were restored.
  auto body = opened->body_text(id_of(1));
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(body->value(), "committed text");
  EXPECT_FALSE(std::filesystem::exists(dir.file("crashed.vault-journal")));
}

// A format below the current one opens, and the stored number is reported as it is, not raised to
// 1.
TEST(VaultOpen, FormatZeroOpens) {
  TempDir dir;
  auto path = dir.file("old.vault");
  { auto v = testkit::make_plain_vault(path); }
  testkit::exec_sql(path, "UPDATE vault SET format_version = 0");
  auto opened = Vault::open(path);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->format_version(), 0);
}

// with_passphrase tells whether the open is given a passphrase; some faults come to light only
// when it is.
struct HeaderFault {
  const char* sql;
  bool with_passphrase;
  const char* error;
};

// The rows fix which check speaks first. Id and salt lengths are checked even in a plaintext
// vault. Ciphers 1 and 2 both count as encrypted, and a missing passphrase is reported before a
// missing salt: cipher = 1 alone gives ENCRYPTED without a passphrase and the salt message with
// one. The costs come last, first their presence, then their JSON, whose closing brace at column
// 27 is where p_cost is found missing.
TEST(VaultOpen, HeaderChecksInOrder) {
  for (const auto& c : std::initializer_list<HeaderFault>{
           {"UPDATE vault SET vault_id = zeroblob(15)", false, "vault id is not 16 bytes"},
           {"UPDATE vault SET kdf_salt = zeroblob(15)", false, "vault salt is not 16 bytes"},
           {"UPDATE vault SET cipher = 1", false, "ENCRYPTED"},
           {"UPDATE vault SET cipher = 2", false, "ENCRYPTED"},
           {"UPDATE vault SET cipher = 1", true, "vault is encrypted but has no salt"},
           {"UPDATE vault SET cipher = 1, kdf_salt = zeroblob(16)", true,
            "vault is encrypted but has no KDF parameters"},
           {"UPDATE vault SET cipher = 1, kdf_salt = zeroblob(16), kdf_params = '{\"m_cost_kib\":8,\"t_cost\":1}'",
            true, "missing field `p_cost` at line 1 column 27"},
       }) {
    SCOPED_TRACE(c.sql);
    TempDir dir;
    auto path = dir.file("v.vault");
    { auto v = testkit::make_plain_vault(path); }
    testkit::exec_sql(path, c.sql);
    auto secret = pass("anything");
    auto opened = Vault::open(path, c.with_passphrase ? &secret : nullptr);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), c.error);
  }
}

// This vault has no stored key check, so the sealed note is what proves the key. A wrong
// passphrase gives the same ENCRYPTED as giving none.
TEST(VaultOpen, PassphraseIsCheckedAgainstTheFirstSealedNote) {
  TempDir dir;
  auto path = dir.file("e.vault");
  {
    auto v = testkit::make_encrypted_vault(path, "right");
    put_raw(v, id_of(1), Kind::Note, R"({"title":"a"})", "text");
  }
  auto wrong = pass("wrong");
  auto refused = Vault::open(path, &wrong);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "ENCRYPTED");
  auto right = pass("right");
  auto opened = Vault::open(path, &right);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_TRUE(opened->encrypted());
  EXPECT_TRUE(opened->has_key());
  auto body = opened->body_text(id_of(1));
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(body->value(), "text");
}

// A passphrase for a plaintext vault is no error, but no key may come of it: the item written
// afterwards must still be stored with enc = 0.
TEST(VaultOpen, PlaintextVaultIgnoresAPassphrase) {
  TempDir dir;
  auto path = dir.file("p.vault");
  { auto v = testkit::make_plain_vault(path); }
  auto secret = pass("unused");
  auto opened = Vault::open(path, &secret);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_FALSE(opened->has_key());
  put_raw(*opened, id_of(3), Kind::Tag, R"({"name":"t"})", std::nullopt);
  EXPECT_EQ(testkit::query_int(path, "SELECT COUNT(*) FROM items WHERE enc = 0"), 1);
}

// Without sealed items, the key is tested against the sealed sync and view-state rows.
TEST(VaultOpen, WrongPassphraseIsRefusedByASealedSyncOrViewStateRow) {
  struct Case {
    const char* name;
    // Lambdas without captures convert to this plain function pointer. An ASSERT that fails inside
    // one leaves only the lambda, not the test.
    void (*plant)(Vault&);
  };
  for (const auto& c : std::initializer_list<Case>{
           {"identity",
            [](Vault& v) {
              sync::state::IdentityRecord r{1, Bytes(32, 7), std::nullopt, "2024-03-05T14:07:09Z"};
              auto row = v.sync_identity_record(r);
              ASSERT_TRUE(row) << row.error();
              ASSERT_TRUE(v.store().put_sync_identity(*row));
            }},
           {"peer",
            [](Vault& v) {
              sync::state::PeerRecord r;
              r.name = "laptop";
              r.static_key = std::string(64, 'a');
              r.paired_at = "2024-03-05T14:07:09Z";
              auto row = v.sync_peer_record(id_of(9), r);
              ASSERT_TRUE(row) << row.error();
              ASSERT_TRUE(v.store().put_sync_peer(*row));
            }},
           {"base",
            [](Vault& v) {
              // The base is found through its peer; the peer row itself is plain here.
              ASSERT_TRUE(v.store().put_sync_peer(store::SyncPeerRow{id_of(9), false, std::nullopt, Bytes{'{', '}'}}));
              // With the peer row plain and no items, this base is the one sealed row and has to
              // expose the wrong key alone.
              auto row = v.sync_base_record(id_of(1), id_of(9), sync::state::BaseRecord{1, "t", "c"});
              ASSERT_TRUE(row) << row.error();
              ASSERT_TRUE(v.store().put_sync_base(*row));
            }},
           {"view state",
            [](Vault& v) {
              // A plain note with a sealed view state.
              ASSERT_TRUE(v.store().put(store::ItemRecord{
                  store::ItemHeader{id_of(1), Kind::Note, false, std::nullopt, Bytes{'{', '}'}}, std::nullopt}));
              auto row = v.view_state_record(id_of(1), text_bytes(R"({"folds":[]})"));
              ASSERT_TRUE(row) << row.error();
              ASSERT_TRUE(v.store().put_view_state(*row));
            }},
       }) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto path = dir.file("joined.vault");
    {
      auto v = testkit::make_encrypted_vault(path, "right");
      c.plant(v);
    }
    auto wrong = pass("wrong");
    auto refused = Vault::open(path, &wrong);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "ENCRYPTED");
    auto right = pass("right");
    auto opened = Vault::open(path, &right);
    // The right passphrase opens the same file, so the refusal came from the key and not from the
    // planted row.
    EXPECT_TRUE(opened) << opened.error();
  }
}

// With nothing sealed there is nothing to test a key against, so the vault opens with whatever key
// the given passphrase yields. An encrypted vault from Vault::create behaves differently, because
// it stores a key check.
TEST(VaultOpen, VaultWithoutSealedRowsTakesAnyPassphrase) {
  TempDir dir;
  auto path = dir.file("fresh.vault");
  { auto v = testkit::make_encrypted_vault(path, "first"); }
  auto other = pass("other");
  auto opened = Vault::open(path, &other);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_TRUE(opened->has_key());
}

// ----- create -----

TEST(VaultOpen, ACreatedEncryptedVaultTestsTheKeyEvenWhenItHoldsNoSealedItem) {
  TempDir dir;
  auto path = dir.file("empty.vault");
  {
    auto secret = pass("right");
    auto made = Vault::create(path, &secret);
    ASSERT_TRUE(made) << made.error();
  }
  // Nothing sealed but the stored key check, which is no item and no note's view state.
  EXPECT_EQ(testkit::query_int(path, "SELECT COUNT(*) FROM items"), 0);
  // The key check is a row of note_view_state whose note value is not 16 bytes long, so it cannot
  // be taken for a note's id. This count leaves it out.
  EXPECT_EQ(testkit::query_int(path, "SELECT COUNT(*) FROM note_view_state WHERE length(note) = 16"), 0);
  auto wrong = pass("wrong");
  auto refused = Vault::open(path, &wrong);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "ENCRYPTED");
  auto right = pass("right");
  auto opened = Vault::open(path, &right);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_TRUE(opened->has_key());
}

// If the sealed note were tried first, the right passphrase would be accepted. The stored check
// has the first word, and its failure is final.
TEST(VaultOpen, TheStoredKeyCheckDecidesBeforeAnySealedItem) {
  // A note sealed under the right key is in the vault, but the stored check does not open with it: refused.
  TempDir dir;
  auto path = dir.file("checked.vault");
  {
    auto secret = pass("right");
    auto v = Vault::create(path, &secret);
    ASSERT_TRUE(v) << v.error();
    put_raw(*v, id_of(5), Kind::Note, R"({"title":"x"})", "body");
  }
  // The payload keeps its length and only its content is zeroed, so the check has its full size
  // but no longer decrypts. The WHERE clause picks the row by its nine-byte note value; the note
  // itself is left intact.
  testkit::exec_sql(path, "UPDATE note_view_state SET payload = zeroblob(length(payload)) WHERE note = X'6b657920636865636b'");
  auto right = pass("right");
  auto refused = Vault::open(path, &right);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "ENCRYPTED");
}

TEST(VaultCreate, TheFileIsReadableByItsOwnerOnly) {
  TempDir dir;
  auto path = dir.file("private.vault");
  testkit::make_plain_vault(path);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Read and write for the owner, nothing for anyone else. The mask removes the file-type bits
  // that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Only the private create makes a vault file: where it cannot make one, nothing else does (SQLite would take
// "a.vault/" for "a.vault", made as the file-creation mask allows, and would wait on a FIFO).
TEST(VaultCreate, NothingButAPrivateFileIsEverMadeOrUsed) {
  TempDir dir;
  testkit::make_fifo(dir.file("pipe.vault"));
  // Opening a FIFO can block until its other end is opened. The guard returns an empty result in
  // that case, so the test fails with a message instead of hanging.
  auto on_fifo = testkit::unless_blocked(dir.file("pipe.vault"), [&] { return Vault::create(dir.file("pipe.vault")); });
  ASSERT_TRUE(on_fifo) << "the create waited on the FIFO";
  ASSERT_FALSE(*on_fifo);
  EXPECT_EQ(on_fifo->error(), files::kNotRegularFile);

  // The trailing slash must make the create fail and not be dropped, hence the check for a file
  // under the name without it.
  auto slashed = Vault::create(dir.path() / "a.vault/");
  ASSERT_FALSE(slashed);
  EXPECT_FALSE(std::filesystem::exists(dir.file("a.vault")));
}

// A plaintext vault has no salt or costs, since no key is derived, but it still has a 32-byte
// addressing key for blob ids. That key and the vault id are random, so two vaults made in the
// same way share neither.
TEST(VaultCreate, PlaintextHasNoSaltNoCostsAndRandomIds) {
  TempDir dir;
  auto a = Vault::create(dir.file("a.vault"));
  auto b = Vault::create(dir.file("b.vault"));
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_FALSE(a->encrypted());
  EXPECT_FALSE(a->has_key());
  EXPECT_EQ(a->addressing_key().size(), 32u);
  EXPECT_NE(a->vault_id(), b->vault_id());
  EXPECT_NE(a->addressing_key(), b->addressing_key());
  auto path = dir.file("a.vault");
  EXPECT_EQ(testkit::query_int(path, "SELECT cipher FROM vault"), 0);
  EXPECT_EQ(testkit::query_int(path, "SELECT format_version FROM vault"), 1);
  EXPECT_FALSE(testkit::query_text(path, "SELECT kdf_salt FROM vault"));
  EXPECT_FALSE(testkit::query_text(path, "SELECT kdf_params FROM vault"));
  EXPECT_EQ(testkit::query_int(path, "SELECT COUNT(*) FROM items"), 0);
  auto created = testkit::query_text(path, "SELECT created_at FROM vault");
  ASSERT_TRUE(created);
  EXPECT_EQ(created->size(), 20u);
}

// The tier is matched exactly, and anything else takes the standard costs. They are stored in the
// header because opening must derive the key with the same ones. The first row really derives a
// key at 524288 KiB, so the test needs 512 MiB of memory for a moment.
TEST(VaultCreate, CostTierIsMaximumOnlyWhenExact) {
  struct Case {
    std::optional<std::string_view> tier;
    const char* stored;
  };
  for (const auto& c : std::initializer_list<Case>{
           {"maximum", R"({"m_cost_kib":524288,"t_cost":4,"p_cost":1})"},
           {"Maximum", R"({"m_cost_kib":65536,"t_cost":3,"p_cost":1})"},
           {" maximum", R"({"m_cost_kib":65536,"t_cost":3,"p_cost":1})"},
           {std::nullopt, R"({"m_cost_kib":65536,"t_cost":3,"p_cost":1})"},
       }) {
    SCOPED_TRACE(c.tier.value_or("(none)"));
    TempDir dir;
    auto path = dir.file("t.vault");
    auto secret = pass("tiered");
    auto made = Vault::create(path, &secret, c.tier);
    ASSERT_TRUE(made) << made.error();
    EXPECT_TRUE(made->has_key());
    EXPECT_EQ(testkit::query_text(path, "SELECT kdf_params FROM vault"), c.stored);
    EXPECT_EQ(testkit::query_int(path, "SELECT cipher FROM vault"), 1);
    EXPECT_EQ(testkit::query_int(path, "SELECT length(kdf_salt) FROM vault"), 16);
  }
}

TEST(VaultCreate, RefusesAPathThatHoldsAVault) {
  TempDir dir;
  auto path = dir.file("taken.vault");
  { auto v = testkit::make_plain_vault(path); }
  std::string before = testkit::read_file_bytes(path);
  auto made = Vault::create(path);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "there is already a vault at " + path.string());
  EXPECT_EQ(testkit::read_file_bytes(path), before);
}

// A path counts as taken because of the row in the vault table, not because of the file or its
// tables. A file that has the tables but not that row can therefore still become a vault.
TEST(VaultCreate, FileWithTablesButNoVaultRowIsTaken) {
  TempDir dir;
  auto path = dir.file("half.vault");
  { auto v = testkit::make_plain_vault(path); }
  testkit::exec_sql(path, "DELETE FROM vault");
  auto made = Vault::create(path);
  ASSERT_TRUE(made) << made.error();
}

// ----- key check -----

TEST(VaultKeyCheck, AbsentWithoutKeyFreshEachTimeAndMatchesOnlyTheRightPassphrase) {
  TempDir dir;
  auto plain = testkit::make_plain_vault(dir.file("p.vault"));
  // Without a key the call succeeds and returns an empty optional, so having no check is not an
  // error.
  auto none = plain.key_check();
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);

  auto v = testkit::make_encrypted_vault(dir.file("e.vault"), "right");
  auto first = v.key_check();
  auto second = v.key_check();
  ASSERT_TRUE(first && *first);
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*first)->nonce.size(), 24u);
  // Each check is sealed under a fresh nonce, so two of them differ, yet either one is enough to
  // recognise the right passphrase.
  EXPECT_NE((*first)->nonce, (*second)->nonce);
  EXPECT_NE((*first)->bytes, (*second)->bytes);
  for (const auto& check : {**first, **second}) {
    auto right = passphrase_matches(v.header(), pass("right"), check);
    ASSERT_TRUE(right) << right.error();
    EXPECT_TRUE(*right);
    // Case and trailing spaces count, and an empty passphrase is tried like any other. A mismatch
    // is a plain false and not an error.
    for (std::string_view other : {"wrong", "Right", "right ", ""}) {
      auto wrong = passphrase_matches(v.header(), pass(other), check);
      ASSERT_TRUE(wrong) << wrong.error();
      EXPECT_FALSE(*wrong) << other;
    }
  }
  // Works on a copy, so v keeps its own header. Without costs no key can be derived, so the answer
  // is an error: false would wrongly say that the passphrase had been tried.
  VaultHeader no_costs = v.header();
  no_costs.kdf_params.reset();
  auto refused = passphrase_matches(no_costs, pass("right"), **first);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "that vault's header carries no key derivation parameters");
}

// ----- adopt -----

TEST(VaultAdopt, RefusedWhenTheVaultHoldsItems) {
  TempDir dir;
  auto path = dir.file("busy.vault");
  auto v = testkit::make_plain_vault(path);
  put_raw(v, id_of(4), Kind::Tag, R"({"name":"t"})", std::nullopt);
  auto other = testkit::make_encrypted_vault(dir.file("holder.vault"));
  std::string before = testkit::read_file_bytes(path);
  // Sealed items are bound to their vault's id and key, so under another header they could no
  // longer be opened. Plaintext items, as here, block the adoption too.
  auto adopted = v.adopt_header(other.header());
  ASSERT_FALSE(adopted);
  EXPECT_EQ(adopted.error(),
            "This device already has notes. Pairing adopts the other device's vault, so export or move these first.");
  EXPECT_NE(v.vault_id(), other.vault_id());
  EXPECT_EQ(testkit::read_file_bytes(path), before);
}

TEST(VaultAdopt, TakesTheHeaderClearsSyncStateAndDropsTheKey) {
  TempDir dir;
  auto holder = testkit::make_encrypted_vault(dir.file("holder.vault"), "shared");
  auto path = dir.file("joiner.vault");
  auto v = testkit::make_encrypted_vault(path, "mine");
  // Sync rows are not items, so they do not block the adoption, but they belong to the old vault
  // and must be gone afterwards.
  ASSERT_TRUE(v.store().put_tombstone(store::TombstoneRow{id_of(5), Kind::Note, 3}));
  auto peer = v.sync_peer_record(id_of(9), sync::state::PeerRecord{});
  ASSERT_TRUE(peer) << peer.error();
  ASSERT_TRUE(v.store().put_sync_peer(*peer));
  auto created_before = testkit::query_text(path, "SELECT created_at FROM vault");

  auto adopted = v.adopt_header(holder.header());
  ASSERT_TRUE(adopted) << adopted.error();
  // The old key was derived from the old salt and is of no use under the adopted header. The vault
  // stays without a key until it is opened again with the shared passphrase.
  EXPECT_FALSE(v.has_key());
  EXPECT_TRUE(v.encrypted());
  EXPECT_EQ(v.vault_id(), holder.vault_id());
  EXPECT_EQ(v.addressing_key(), holder.addressing_key());
  for (const char* table : {"sync_peers", "sync_bases", "sync_tombstones", "sync_identity"}) {
    EXPECT_EQ(testkit::query_int(path, std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  }
  EXPECT_EQ(testkit::query_text(path, "SELECT created_at FROM vault"), created_before);
  // Reads the header back from the store, since the accessors above could be right in memory while
  // the file still held the old values.
  auto reread = read_header(v.store());
  ASSERT_TRUE(reread && *reread);
  EXPECT_EQ((*reread)->vault_id, holder.vault_id());
  EXPECT_EQ((*reread)->kdf_salt, holder.header().kdf_salt);
  EXPECT_EQ((*reread)->kdf_params, holder.header().kdf_params);

  // Opened again with the shared passphrase it holds the holder's key.
  auto reopened = testkit::reopen_vault(path, "shared");
  EXPECT_TRUE(reopened.has_key());
}

// After the adoption the header says encrypted, but no key is held. Choosing between sealed and
// plain by the key alone would store plaintext in this state, so the builders for items, identity,
// bases and view states must each refuse.
TEST(VaultAdopt, EncryptedVaultWithoutKeyRefusesWritesInsteadOfStoringPlaintext) {
  TempDir dir;
  auto holder = testkit::make_encrypted_vault(dir.file("holder.vault"));
  auto path = dir.file("joiner.vault");
  auto v = testkit::make_plain_vault(path);
  ASSERT_TRUE(v.adopt_header(holder.header()));
  ASSERT_TRUE(v.encrypted());
  ASSERT_FALSE(v.has_key());

  auto row = v.record_raw(id_of(1), Kind::Note, text_bytes(R"({"title":"secret"})"), text_bytes("secret text"));
  ASSERT_FALSE(row);
  EXPECT_EQ(row.error(), kNoKeyForWrite);
  auto identity = v.sync_identity_record(sync::state::IdentityRecord{});
  ASSERT_FALSE(identity);
  EXPECT_EQ(identity.error(), kNoKeyForWrite);
  auto base = v.sync_base_record(id_of(1), id_of(2), sync::state::BaseRecord{1, "secret", "secret"});
  ASSERT_FALSE(base);
  EXPECT_EQ(base.error(), kNoKeyForWrite);
  auto view = v.view_state_record(id_of(1), text_bytes("{}"));
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error(), kNoKeyForWrite);
  EXPECT_EQ(testkit::query_int(path, "SELECT COUNT(*) FROM items"), 0);
}

// The opposite case: key and encryption go together, so having no key is now normal and writing
// works, with enc = 0.
TEST(VaultAdopt, PlaintextHeaderLeavesAnUnlockedVaultWithoutKey) {
  TempDir dir;
  auto holder = testkit::make_plain_vault(dir.file("holder.vault"));
  auto path = dir.file("joiner.vault");
  auto v = testkit::make_encrypted_vault(path);
  ASSERT_TRUE(v.adopt_header(holder.header()));
  EXPECT_FALSE(v.encrypted());
  EXPECT_FALSE(v.has_key());
  put_raw(v, id_of(1), Kind::Note, R"({"title":"x"})", "body");
  EXPECT_EQ(testkit::query_int(path, "SELECT COUNT(*) FROM items WHERE enc = 0"), 1);
}

TEST(VaultAdopt, DropsTheStoredKeyCheckOfTheOldKey) {
  TempDir dir;
  auto holder = testkit::make_encrypted_vault(dir.file("holder.vault"));
  auto path = dir.file("joiner.vault");
  auto secret = pass("own");
  // Made with Vault::create because make_encrypted_vault stores no key check, and the test needs
  // one to be dropped.
  auto v = Vault::create(path, &secret);
  ASSERT_TRUE(v) << v.error();
  ASSERT_TRUE(v->store().stored_key_check().value().has_value());
  ASSERT_TRUE(v->adopt_header(holder.header()));
  // A check left from the old key would be consulted first on opening and would refuse the
  // holder's correct passphrase.
  EXPECT_FALSE(v->store().stored_key_check().value().has_value());
}

// ----- copy -----

struct Item {
  ItemId id;
  Kind kind;
  std::string meta;
  std::optional<std::string> body;
};

std::vector<Item> sample_items(const Vault& v) {
  std::string blob = "\x89PNG\r\n\x1a\n pretend image bytes";
  // A blob's id depends on the vault's addressing key, so the list has to be built for the vault
  // that will hold it.
  ItemId blob_id = crypto::blob_id(v.addressing_key(), text_bytes(blob));
  // The second note has an empty body, while the tag and the template have none, a difference that
  // copying must keep.
  return {
      {id_of(1), Kind::Note, R"({"title":"Quarterly secrets"})", "the body of the note"},
      {id_of(2), Kind::Note, R"({"title":"Empty"})", ""},
      {id_of(3), Kind::Snapshot, R"({"note":"01"})", "old text"},
      {blob_id, Kind::Blob, R"({"mime":"image/png"})", blob},
      {id_of(4), Kind::Tag, R"({"name":"worktag-zq"})", std::nullopt},
      {id_of(5), Kind::Template, R"({"name":"Login"})", std::nullopt},
  };
}

void expect_items(Vault& v, const std::vector<Item>& items) {
  for (const auto& item : items) {
    auto header = v.store().header(item.id);
    ASSERT_TRUE(header && *header);
    EXPECT_EQ((*header)->kind, item.kind);
    // Items follow the vault they are in: sealed where it holds a key, plain otherwise, whatever
    // the source was.
    EXPECT_EQ((*header)->enc, v.has_key());
    // A sealed part opens only under the id of its vault, its own id and its part, so this also
    // shows that a copy was sealed for the target.
    auto meta = v.open_part((*header)->meta, (*header)->meta_nonce, (*header)->enc, item.id, crypto::kPartMeta);
    ASSERT_TRUE(meta) << meta.error();
    EXPECT_EQ(opened_text(meta), item.meta);
    auto body = v.body(item.id);
    ASSERT_TRUE(body) << body.error();
    ASSERT_EQ(body->has_value(), item.body.has_value());
    if (item.body) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>((*body)->data()), (*body)->size()), *item.body);
    }
  }
}

// Sealing binds an item to its vault's id and key, so a copy cannot just move stored bytes: each
// item has to be opened in the source and written anew for the target. Both directions are run,
// since each uses only one half of that.
TEST(VaultCopy, KeepsEveryItemItsIdAndItsBytesInBothDirections) {
  for (bool from_encrypted : {true, false}) {
    SCOPED_TRACE(from_encrypted ? "encrypted to plaintext" : "plaintext to encrypted");
    TempDir dir;
    auto source = from_encrypted ? testkit::make_encrypted_vault(dir.file("s.vault"))
                                 : testkit::make_plain_vault(dir.file("s.vault"));
    auto items = sample_items(source);
    for (const auto& item : items) put_raw(source, item.id, item.kind, item.meta, item.body);
    // A tombstone and a view state are planted so that the zero counts at the end show they were
    // left behind, not that there were none.
    ASSERT_TRUE(source.store().put_tombstone(store::TombstoneRow{id_of(7), Kind::Note, 1}));
    auto view = source.view_state_record(id_of(1), text_bytes("{}"));
    ASSERT_TRUE(view && source.store().put_view_state(*view));

    auto target_path = dir.file("t.vault");
    auto target = from_encrypted ? testkit::make_plain_vault(target_path) : testkit::make_encrypted_vault(target_path);
    auto copied = source.copy_into(target);
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_EQ(*copied, items.size());
    expect_items(target, items);
    EXPECT_EQ(testkit::query_int(target_path, "SELECT COUNT(*) FROM items WHERE enc = 1"),
              from_encrypted ? 0 : static_cast<std::int64_t>(items.size()));
    EXPECT_EQ(testkit::query_int(target_path, "SELECT COUNT(*) FROM sync_tombstones"), 0);
    EXPECT_EQ(testkit::query_int(target_path, "SELECT COUNT(*) FROM note_view_state"), 0);
  }
}

// Blob ids are copied as they are, yet they are computed with an addressing key. A target with its
// own key would hold blobs whose ids no longer match their content. Handing over the source's key
// avoids that, while the vault id is still new.
TEST(VaultCopy, ReencryptedCopyWithTheSourceAddressingKeyKeepsBlobIdsTrue) {
  TempDir dir;
  auto source = testkit::make_plain_vault(dir.file("s.vault"));
  auto items = sample_items(source);
  for (const auto& item : items) put_raw(source, item.id, item.kind, item.meta, item.body);
  auto secret = pass("new passphrase");
  auto target = Vault::create_with_addressing_key(dir.file("t.vault"), &secret, std::nullopt, source.addressing_key());
  ASSERT_TRUE(target) << target.error();
  EXPECT_EQ(target->addressing_key(), source.addressing_key());
  EXPECT_NE(target->vault_id(), source.vault_id());
  ASSERT_TRUE(source.copy_into(*target));
  auto blobs = target->store().records_of_kind(Kind::Blob);
  ASSERT_TRUE(blobs && blobs->size() == 1);
  auto bytes = target->body((*blobs)[0].first.id);
  ASSERT_TRUE(bytes && *bytes);
  // Computes the id again from the opened bytes; a match means that the same image added to the
  // target would get the id it already has.
  EXPECT_EQ(crypto::blob_id(target->addressing_key(), (*bytes)->span()), (*blobs)[0].first.id);
}

TEST(VaultCopy, FailingSourceLeavesTheTargetUntouched) {
  TempDir dir;
  auto source_path = dir.file("s.vault");
  auto source = testkit::make_encrypted_vault(source_path);
  put_raw(source, id_of(1), Kind::Note, R"({"title":"a"})", "a");
  put_raw(source, id_of(2), Kind::Note, R"({"title":"b"})", "b");
  // Only the second item is broken, and its enc flag still says sealed. The first could be copied,
  // so a target without items shows that the copy is all or nothing.
  testkit::exec_sql(source_path, "UPDATE items SET meta_nonce = NULL WHERE id = x'02020202020202020202020202020202'");
  auto target_path = dir.file("t.vault");
  auto target = testkit::make_plain_vault(target_path);
  auto copied = source.copy_into(target);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), "encrypted item has no nonce");
  EXPECT_EQ(testkit::query_int(target_path, "SELECT COUNT(*) FROM items"), 0);
}

// ----- emptiness and plaintext -----

TEST(VaultEmpty, CountsItemsOnly) {
  TempDir dir;
  auto v = testkit::make_plain_vault(dir.file("v.vault"));
  // A tombstone records a deletion and is not an item, so the vault still counts as empty with one
  // in it.
  ASSERT_TRUE(v.store().put_tombstone(store::TombstoneRow{id_of(7), Kind::Note, 1}));
  auto empty = v.is_empty();
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(*empty);
  put_raw(v, id_of(5), Kind::Template, R"({"name":"x"})", std::nullopt);
  EXPECT_FALSE(*v.is_empty());
}

TEST(VaultEncrypted, KeepsNoPlaintextInTheFile) {
  TempDir dir;
  auto path = dir.file("e.vault");
  {
    auto v = testkit::make_encrypted_vault(path);
    for (const auto& item : sample_items(v)) put_raw(v, item.id, item.kind, item.meta, item.body);
    auto base = v.sync_base_record(id_of(1), id_of(9), sync::state::BaseRecord{1, "Quarterly secrets", "agreed"});
    ASSERT_TRUE(base && v.store().put_sync_base(*base));
  }
  EXPECT_EQ(testkit::query_int(path, "SELECT COUNT(*) FROM items WHERE enc = 0"), 0);
  EXPECT_EQ(testkit::query_int(path, "SELECT COUNT(*) FROM sync_bases WHERE enc = 0"), 0);
  // Searches the raw file and not its tables, so plaintext left in unused pages would be found
  // too. The vault is closed by now, so its writes are in the file.
  std::string file = testkit::read_file_bytes(path);
  // These come from a title, a body, a blob and a tag name; the title is also used in the sync
  // base. All are too long to turn up in encrypted bytes by chance.
  for (std::string_view secret : {"Quarterly secrets", "the body of the note", "pretend image bytes", "worktag-zq"}) {
    EXPECT_EQ(file.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace korvalune::vault
