/*
 * Builds item, sync and view-state records through a vault and reads them back, with a vault that
 * holds a key and with one that does not, pinning sizes, flags, nonces and error texts. A test
 * hands a built row straight to its decoder, or puts it in the store first and reads it by id or
 * kind. The fixture supplies both vaults, and several tests loop over the pair so that one set of
 * expectations covers both. Rows altered between building and decoding show what a sealed value is
 * tied to, and SQL on the vault files shows what was really stored.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.hpp"
#include "support/vault_maker.hpp"
#include "sync/records/state_records.hpp"
#include "vault/mod.hpp"
#include "vault/model.hpp"

namespace korvalune::vault {
namespace {

using testkit::id_of;
using testkit::TempDir;

// Copies by size, not up to a terminator, so a zero byte in the opened value would stay in the
// string and show in the comparison.
std::string text_of(const SecretBuffer& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.size()); }

// GoogleTest builds a new fixture for each test, so ids such as id_of(1) can be reused from test
// to test without rows meeting.
class RecordsTest : public ::testing::Test {
 protected:
  // Must stay the first member: the vault initializers below ask it for their file paths, and
  // members are destroyed in reverse, so both vaults are gone before the directory object is.
  TempDir dir;
  Vault plain = testkit::make_plain_vault(dir.file("plain.vault"));
  Vault sealed = testkit::make_encrypted_vault(dir.file("sealed.vault"));
};

// One row of the size table: the lengths given to record_raw and the stored lengths expected for a
// sealed vault.
struct FrameCase {
  std::size_t meta_len;
  std::size_t body_len;
  std::size_t sealed_meta;
  std::size_t sealed_body;
};

TEST_F(RecordsTest, SealsToWholeBlocksWhenTheVaultHoldsAKey) {
  // Sealed sizes follow from four extra bytes, rounding up to a block of 256 for meta or 4096 for
  // the body, and 16 bytes on top. Meta of 252 gives 256 + 16 = 272, while 253 needs a second
  // block: 512 + 16 = 528. For the body, 4092 gives 4096 + 16 = 4112 and 4093 gives 8192 + 16 =
  // 8208. An empty value still takes one whole block, so its length does not show.
  for (auto c : std::initializer_list<FrameCase>{{0, 0, 272, 4112}, {252, 4092, 272, 4112}, {253, 4093, 528, 8208}}) {
    SCOPED_TRACE(c.meta_len);
    Bytes meta(c.meta_len, 'm');
    Bytes body(c.body_len, 'b');
    auto row = sealed.record_raw(id_of(1), Kind::Note, meta, std::span<const std::uint8_t>(body));
    ASSERT_TRUE(row) << row.error();
    EXPECT_TRUE(row->header.enc);
    ASSERT_TRUE(row->header.meta_nonce);
    EXPECT_EQ(row->header.meta_nonce->size(), 24u);
    EXPECT_EQ(row->header.meta.size(), c.sealed_meta);
    ASSERT_TRUE(row->body);
    EXPECT_TRUE(row->body->enc);
    EXPECT_EQ(row->body->nonce->size(), 24u);
    EXPECT_EQ(row->body->bytes.size(), c.sealed_body);
  }
}

// Without a key the bytes go in unpadded and both nonces stay absent, so a reader can tell from
// the row alone that nothing has to be opened.
TEST_F(RecordsTest, StoresValuesAsGivenWithoutAKey) {
  auto row = plain.record_raw(id_of(1), Kind::Note, text_bytes(R"({"a":1})"), text_bytes("text"));
  ASSERT_TRUE(row) << row.error();
  EXPECT_FALSE(row->header.enc);
  EXPECT_FALSE(row->header.meta_nonce);
  EXPECT_EQ(row->header.meta, Bytes(text_bytes(R"({"a":1})").begin(), text_bytes(R"({"a":1})").end()));
  EXPECT_FALSE(row->body->enc);
  EXPECT_FALSE(row->body->nonce);
  // An absent body stays absent in the row; it does not turn into an empty one.
  auto no_body = plain.record_raw(id_of(2), Kind::Tag, text_bytes("{}"), std::nullopt);
  ASSERT_TRUE(no_body);
  EXPECT_FALSE(no_body->body);
}

TEST_F(RecordsTest, OpenPartRules) {
  // The header of this one row serves all the sealed cases below, so in each of them just the
  // argument under test differs from the call that succeeds.
  auto row = sealed.record_raw(id_of(1), Kind::Note, text_bytes("meta"), std::nullopt);
  ASSERT_TRUE(row);
  const auto& h = row->header;
  // Sealed: opens with the key, for its own record id and part only.
  auto opened = sealed.open_part(h.meta, h.meta_nonce, true, id_of(1), crypto::kPartMeta);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(text_of(*opened), "meta");
  // Same bytes, nonce and key, but another record id. The failure shows that the id takes part in
  // opening, so a sealed value copied to another row does not open there.
  auto moved = sealed.open_part(h.meta, h.meta_nonce, true, id_of(2), crypto::kPartMeta);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), "failed to decrypt item");
  // The vault without a key refuses before any decryption, with a text of its own that callers can
  // tell from a failed decryption.
  auto locked = plain.open_part(h.meta, h.meta_nonce, true, id_of(1), crypto::kPartMeta);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), "this item is encrypted and the vault is locked");
  // A missing nonce is reported as such and not as a decryption failure, although the key is
  // present.
  auto no_nonce = sealed.open_part(h.meta, std::nullopt, true, id_of(1), crypto::kPartMeta);
  ASSERT_FALSE(no_nonce);
  EXPECT_EQ(no_nonce.error(), "encrypted item has no nonce");
  // Plain rows open to their stored bytes in any vault; a stray nonce is ignored.
  auto raw = sealed.open_part(text_bytes("as stored"), Bytes(3, 0), false, id_of(1), crypto::kPartMeta);
  // The enc flag alone decides the path: with it false, neither the key of the sealed vault nor
  // the three-byte nonce has any influence on the result.
  ASSERT_TRUE(raw);
  EXPECT_EQ(text_of(*raw), "as stored");
}

TEST_F(RecordsTest, BodyReads) {
  for (Vault* v : {&plain, &sealed}) {
    SCOPED_TRACE(v->has_key() ? "sealed" : "plain");
    auto note = v->record_raw(id_of(1), Kind::Note, text_bytes("{}"), text_bytes("caf\xC3\xA9"));
    // A lone E9 byte opens a three-byte UTF-8 sequence that never continues. record_raw takes it
    // all the same, since it stores bytes; the check comes when the body is read as text.
    auto bad = v->record_raw(id_of(2), Kind::Note, text_bytes("{}"), text_bytes("caf\xE9"));
    auto tag = v->record_raw(id_of(3), Kind::Tag, text_bytes("{}"), std::nullopt);
    ASSERT_TRUE(note && bad && tag);
    // body and body_text look records up by id, so the rows have to be in the store before the
    // reads below.
    ASSERT_TRUE(v->store().put(*note) && v->store().put(*bad) && v->store().put(*tag));
    auto text = v->body_text(id_of(1));
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(text->value(), "caf\xC3\xA9");
    auto invalid = v->body_text(id_of(2));
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error(), "note body is not valid UTF-8");
    // The outer result says whether the read worked and the inner optional whether there is a
    // body. A tag gives success with nothing inside.
    auto none = v->body(id_of(3));
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    // Nothing was stored under this id. An unknown id is not an error either, so body_text alone
    // cannot tell a missing item from one without a body.
    auto missing = v->body_text(id_of(9));
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
  }
}

// Returns the same values on each call, so a decoded record can be compared with a second call
// instead of a kept copy.
sync::state::PeerRecord sample_peer() {
  sync::state::PeerRecord r;
  r.name = "laptop";
  r.static_key = std::string(64, 'a');
  r.paired_at = "2024-03-05T14:07:09Z";
  r.ack_watermark = 7;
  r.last_address = "192.168.1.20";
  r.last_port = 48123;
  return r;
}

TEST_F(RecordsTest, SyncRecordsRoundTripPlainAndSealed) {
  sync::state::BaseRecord base{1, "Title", "agreed text"};
  sync::state::IdentityRecord identity{1, Bytes(32, 5), id_of(8), "2024-03-05T14:07:09Z"};
  for (Vault* v : {&plain, &sealed}) {
    SCOPED_TRACE(v->has_key() ? "sealed" : "plain");
    // The peer id is passed beside the record, not in it, and comes back as the id of the row.
    auto peer_row = v->sync_peer_record(id_of(9), sample_peer());
    ASSERT_TRUE(peer_row) << peer_row.error();
    EXPECT_EQ(peer_row->id, id_of(9));
    EXPECT_EQ(peer_row->enc, v->has_key());
    auto peer = v->decode_sync_peer(*peer_row);
    ASSERT_TRUE(peer) << peer.error();
    EXPECT_EQ(*peer, sample_peer());

    auto base_row = v->sync_base_record(id_of(1), id_of(9), base);
    ASSERT_TRUE(base_row) << base_row.error();
    EXPECT_EQ(base_row->note, id_of(1));
    EXPECT_EQ(base_row->peer, id_of(9));
    EXPECT_EQ(base_row->enc, v->has_key());
    if (v->has_key()) {
      // The JSON is far shorter than a block, yet the payload is 4096 + 16 bytes: sync records are
      // padded to the block size of bodies, not to the 256 bytes used for meta.
      EXPECT_EQ(base_row->payload.size(), 4096u + 16u);
    } else {
      // Pins the exact bytes, including the key order and the lack of spaces, not just a payload
      // that parses to the same values.
      EXPECT_EQ(std::string(base_row->payload.begin(), base_row->payload.end()),
                R"({"v":1,"title":"Title","content":"agreed text"})");
    }
    auto base_back = v->decode_sync_base(*base_row);
    ASSERT_TRUE(base_back) << base_back.error();
    EXPECT_EQ(*base_back, base);

    // The identity row has no id of its own, so unlike the peer and base rows there is none to
    // check here.
    auto identity_row = v->sync_identity_record(identity);
    ASSERT_TRUE(identity_row) << identity_row.error();
    auto identity_back = v->decode_sync_identity(*identity_row);
    ASSERT_TRUE(identity_back) << identity_back.error();
    EXPECT_EQ(*identity_back, identity);

    // View state goes in as ready-made JSON bytes and comes back as a buffer of the same bytes,
    // not as a decoded record type.
    auto view_row = v->view_state_record(id_of(1), text_bytes(R"({"folds":["a"]})"));
    ASSERT_TRUE(view_row) << view_row.error();
    EXPECT_EQ(view_row->note, id_of(1));
    auto view = v->decode_view_state(*view_row);
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ(text_of(*view), R"({"folds":["a"]})");
  }
}

TEST_F(RecordsTest, SealedSyncRecordsAreBoundToTheirIds) {
  auto base_row = sealed.sync_base_record(id_of(1), id_of(9), sync::state::BaseRecord{1, "t", "c"});
  ASSERT_TRUE(base_row);
  // Only the peer id is changed in the copy while the note id, nonce and payload stay, so the
  // refusal can come from nothing but the peer half of the pair.
  auto other_peer = *base_row;
  other_peer.peer = id_of(8);
  auto refused = sealed.decode_sync_base(other_peer);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "failed to decrypt item");

  // The identity row names no id, yet its payload is sealed under one: opening it as a sync record
  // of id_of(1) fails. The time "x" shows that building the record does not check the format.
  auto identity_row = sealed.sync_identity_record(sync::state::IdentityRecord{1, Bytes(32, 1), std::nullopt, "x"});
  ASSERT_TRUE(identity_row);
  auto elsewhere =
      sealed.open_part(identity_row->payload, identity_row->nonce, true, id_of(1), crypto::kPartSyncRecord);
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error(), "failed to decrypt item");

  auto peer_row = sealed.sync_peer_record(id_of(9), sample_peer());
  ASSERT_TRUE(peer_row);
  // The row's own id is what the decoder opens with, so changing that field is enough to make an
  // otherwise intact row fail.
  auto moved = *peer_row;
  moved.id = id_of(7);
  EXPECT_FALSE(sealed.decode_sync_peer(moved));
}

TEST_F(RecordsTest, SealedSyncRecordsWithoutKeyOrNonce) {
  auto peer_row = sealed.sync_peer_record(id_of(9), sample_peer());
  auto base_row = sealed.sync_base_record(id_of(1), id_of(9), sync::state::BaseRecord{1, "t", "c"});
  auto identity_row = sealed.sync_identity_record(sync::state::IdentityRecord{1, Bytes(32, 1), std::nullopt, "x"});
  // All three are asserted at once because the lines below dereference them without further
  // checks.
  ASSERT_TRUE(peer_row && base_row && identity_row);

  // Peer and identity rows report an "item", as open_part does, while base rows say "record". The
  // texts differ by row type and are pinned separately, so a shared wording would break this test.
  EXPECT_EQ(plain.decode_sync_peer(*peer_row).error(), "this item is encrypted and the vault is locked");
  EXPECT_EQ(plain.decode_sync_identity(*identity_row).error(), "this item is encrypted and the vault is locked");
  EXPECT_EQ(plain.decode_sync_base(*base_row).error(), "this record is encrypted and the vault is locked");

  // Removed only after the locked checks above, so those saw complete rows. The sealed vault has
  // its key, which leaves the missing nonce as the single fault.
  peer_row->nonce.reset();
  base_row->nonce.reset();
  identity_row->nonce.reset();
  EXPECT_EQ(sealed.decode_sync_peer(*peer_row).error(), "encrypted item has no nonce");
  EXPECT_EQ(sealed.decode_sync_identity(*identity_row).error(), "encrypted item has no nonce");
  EXPECT_EQ(sealed.decode_sync_base(*base_row).error(), "encrypted record has no nonce");
}

TEST_F(RecordsTest, UnreadableSyncPayloadsNameTheirRecord) {
  // Plain bytes that are no JSON. The lower-case words can be searched for at the end, because the
  // error prefix says "not valid JSON", which does not contain "not json".
  Bytes junk{'n', 'o', 't', ' ', 'j', 's', 'o', 'n'};
  // The rows are built by hand with enc false and no nonce, so the decoders skip decryption and go
  // straight to parsing.
  auto peer = plain.decode_sync_peer(store::SyncPeerRow{id_of(9), false, std::nullopt, junk});
  ASSERT_FALSE(peer);
  EXPECT_TRUE(peer.error().starts_with("sync peer payload is not valid JSON: ")) << peer.error();
  auto base = plain.decode_sync_base(store::SyncBaseRow{id_of(1), id_of(9), false, std::nullopt, junk});
  ASSERT_FALSE(base);
  EXPECT_TRUE(base.error().starts_with("sync base payload is not valid JSON: ")) << base.error();
  auto identity = plain.decode_sync_identity(store::SyncIdentityRow{false, std::nullopt, junk});
  ASSERT_FALSE(identity);
  EXPECT_TRUE(identity.error().starts_with("sync identity payload is not valid JSON: ")) << identity.error();
  // The description never quotes the payload.
  EXPECT_EQ(peer.error().find("not json"), std::string::npos);
}

// Fixed times keep two notes of the same title equal; the fields not set here keep the defaults of
// NoteMeta.
model::NoteMeta sample_note(std::string title) {
  model::NoteMeta m;
  m.title = std::move(title);
  m.created = "2024-03-05T14:07:09Z";
  m.updated = "2024-03-05T14:07:09Z";
  return m;
}

TEST_F(RecordsTest, PlainNoteIsStoredAsItsJsonAndText) {
  // The same file name the fixture used, so the queries look into the file that the open vault
  // writes.
  auto path = dir.file("plain.vault");
  auto note = sample_note("Groceries");
  ASSERT_TRUE(plain.put(id_of(1), Kind::Note, note, text_bytes("milk\neggs")));
  // The expected text comes from the model's own serializer, so this compares the stored bytes
  // with it and does not pin the JSON layout.
  auto json = model::to_json(note);
  ASSERT_TRUE(json);
  EXPECT_EQ(testkit::query_text(path, "SELECT meta FROM items"), *json);
  EXPECT_EQ(testkit::query_text(path, "SELECT body FROM items"), "milk\neggs");
  EXPECT_EQ(testkit::query_int(path, "SELECT enc FROM items"), 0);
  // IS NULL matters here: an empty nonce would be a value and would not be counted.
  EXPECT_EQ(testkit::query_int(path, "SELECT COUNT(*) FROM items WHERE meta_nonce IS NULL AND body_nonce IS NULL"), 1);
  auto back = plain.meta<model::NoteMeta>(id_of(1));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->value(), note);
  EXPECT_EQ(plain.body_text(id_of(1))->value(), "milk\neggs");
}

TEST_F(RecordsTest, SealedNoteHasNoncesAndBlockSizes) {
  auto path = dir.file("sealed.vault");
  ASSERT_TRUE(sealed.put(id_of(1), Kind::Note, sample_note("Groceries"), text_bytes("milk")));
  EXPECT_EQ(testkit::query_int(path, "SELECT enc FROM items"), 1);
  // Two nonces of 24 bytes each. A NULL one would make the sum NULL instead of 48.
  EXPECT_EQ(testkit::query_int(path, "SELECT length(meta_nonce) + length(body_nonce) FROM items"), 48);
  // Takes off the 16 extra bytes and expects whole blocks. The body "milk" is stored as 4112
  // bytes, and 4112 - 16 = 4096 leaves no remainder. With lengths of 16 or more neither remainder
  // is negative, so a sum of 0 means both are 0.
  EXPECT_EQ(testkit::query_int(path, "SELECT (length(meta) - 16) % 256 + (length(body) - 16) % 4096 FROM items"), 0);
  auto back = sealed.meta<model::NoteMeta>(id_of(1));
  ASSERT_TRUE(back && *back);
  EXPECT_EQ((*back)->title, "Groceries");
  EXPECT_EQ(sealed.body_text(id_of(1))->value(), "milk");
}

TEST_F(RecordsTest, MetaReads) {
  for (Vault* v : {&plain, &sealed}) {
    SCOPED_TRACE(v->has_key() ? "sealed" : "plain");
    auto missing = v->meta<model::NoteMeta>(id_of(9));
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_FALSE(*missing);

    model::TagMeta tag{1, "work", "#ff0000", "2024-03-05T14:07:09Z", 5};
    ASSERT_TRUE(v->put(id_of(4), Kind::Tag, tag));
    // Asking for the wrong type is an error and not an absent value: the record exists, but its
    // JSON does not decode as a note.
    auto as_note = v->meta<model::NoteMeta>(id_of(4));
    ASSERT_FALSE(as_note);
    EXPECT_TRUE(as_note.error().starts_with("failed to decode item payload: ")) << as_note.error();
    auto as_tag = v->meta<model::TagMeta>(id_of(4));
    ASSERT_TRUE(as_tag && *as_tag);
    EXPECT_EQ(**as_tag, tag);

    // JsonValue takes the meta in whatever shape it has, so a listing can be read without knowing
    // the type that belongs to the kind.
    auto any = v->records_of_kind<model::JsonValue>(Kind::Tag);
    ASSERT_TRUE(any) << any.error();
    ASSERT_EQ(any->size(), 1u);
    EXPECT_EQ((*any)[0].meta["name"], "work");
    EXPECT_FALSE((*any)[0].body);

    auto tags = v->metas_of_kind<model::TagMeta>(Kind::Tag);
    ASSERT_TRUE(tags) << tags.error();
    EXPECT_EQ(tags->size(), 1u);
    // One undecodable record fails the whole list.
    auto odd = v->record_raw(id_of(5), Kind::Tag, text_bytes(R"({"v":1})"), std::nullopt);
    // The meta lacks a name, but record_raw takes any bytes, so the record reaches the store. It
    // has to come after the listings above, since from here on typed listings of tags fail.
    ASSERT_TRUE(odd && v->store().put(*odd));
    auto broken = v->metas_of_kind<model::TagMeta>(Kind::Tag);
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with("failed to decode item payload: ")) << broken.error();
  }
}

TEST_F(RecordsTest, PutMetaKeepsTheBody) {
  for (Vault* v : {&plain, &sealed}) {
    SCOPED_TRACE(v->has_key() ? "sealed" : "plain");
    ASSERT_TRUE(v->put(id_of(1), Kind::Note, sample_note("Before"), text_bytes("the text")));
    // Read from the store, below the opening step, to get the stored bytes. Equal bytes and nonce
    // show that put_meta does not seal the body again, which equal text alone could not show.
    auto stored_before = v->store().body(id_of(1));
    ASSERT_TRUE(v->put_meta(id_of(1), Kind::Note, sample_note("After")));
    auto stored_after = v->store().body(id_of(1));
    ASSERT_TRUE(stored_before && *stored_before && stored_after && *stored_after);
    EXPECT_EQ((*stored_after)->bytes, (*stored_before)->bytes);
    EXPECT_EQ((*stored_after)->nonce, (*stored_before)->nonce);
    EXPECT_EQ(v->meta<model::NoteMeta>(id_of(1))->value().title, "After");
    EXPECT_EQ(v->body_text(id_of(1))->value(), "the text");
    // put_meta only updates. For an id without an item it fails instead of inserting a record that
    // has no body.
    auto nothing = v->put_meta(id_of(2), Kind::Note, sample_note("x"));
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error(), "no such item to update");
  }
}

TEST_F(RecordsTest, RecordsOfKindOpensBodies) {
  ASSERT_TRUE(sealed.put(id_of(1), Kind::Note, sample_note("a"), text_bytes("first")));
  ASSERT_TRUE(sealed.put(id_of(2), Kind::Note, sample_note("b"), text_bytes("second")));
  auto all = sealed.records_of_kind<model::JsonValue>(Kind::Note);
  ASSERT_TRUE(all) << all.error();
  ASSERT_EQ(all->size(), 2u);
  // Matched by id because the test does not rely on the order of the listing.
  for (const auto& item : *all) {
    ASSERT_TRUE(item.body);
    EXPECT_EQ(text_of(*item.body), item.id == id_of(1) ? "first" : "second");
  }
}

}  // namespace
}  // namespace korvalune::vault
