/*
 * Tests which image blobs the sweep deletes and which it keeps. A blob survives if the list or the
 * text of a note or snapshot refers to it, or if it was saved or saved again within the last ten
 * minutes. The fixture writes blobs, notes and snapshots straight into the vault, which lets a
 * test choose creation times and let a list disagree with the text beside it. Each test then runs
 * a sweep and compares its count with the blobs that remain.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "blobs/commands.hpp"
#include "blobs/sweep.hpp"
#include "maintenance/blobs.hpp"
#include "notes/notes_fixture.hpp"

namespace korvalune::blobs {
namespace {

using testkit::id_of;
using testkit::value_of;
using vault::model::NoteMeta;
using vault::model::SnapshotMeta;
using vault::model::to_hex;
using vault::store::Kind;

// Builds the reference as it appears in text; the lists in the metadata hold the bare hex id
// without the prefix.
std::string ref(std::uint8_t n) { return "kvl-blob:" + to_hex(id_of(n)); }

// Times are relative to the current clock because the sweep measures a blob's age against the
// present.
std::string minutes_ago(std::int64_t minutes) {
  return vault::model::format_iso8601(static_cast<std::int64_t>(vault::model::unix_now().seconds) - minutes * 60);
}

class BlobSweep : public testkit::NotesTest {
 protected:
  void SetUp() override { install(); }

  // Bypasses save_image_blob, which would stamp the current time and derive the id from the bytes.
  // Here both are chosen, and all these blobs can share the body "x".
  void blob(std::uint8_t n, std::string created) {
    on_vault([&](vault::Vault& v) {
      value_of(v.put(id_of(n), Kind::Blob, BlobMeta{1, "image/png", 1, std::move(created)}, vault::text_bytes("x")));
    });
  }
  // The list and the body are stored as given, with no attempt to make them agree, so each source
  // of references can be tested alone.
  void note(std::uint8_t n, std::vector<std::string> listed, std::string_view body) {
    NoteMeta meta;
    meta.blobs = std::move(listed);
    on_vault([&](vault::Vault& v) { value_of(v.put(id_of(n), Kind::Note, meta, vault::text_bytes(body))); });
  }
  void snapshot(std::uint8_t n, std::vector<std::string> listed, std::string_view body) {
    SnapshotMeta meta;
    meta.note = std::string(32, '0');
    meta.blobs = std::move(listed);
    on_vault([&](vault::Vault& v) { value_of(v.put(id_of(n), Kind::Snapshot, meta, vault::text_bytes(body))); });
  }
  // Sorted so that tests can compare against a plain list of ids, whatever order the vault
  // returns.
  std::vector<ItemId> remaining() {
    auto blobs = on_vault([](vault::Vault& v) { return value_of(v.metas_of_kind<BlobMeta>(Kind::Blob)); });
    std::vector<ItemId> ids;
    for (const auto& b : blobs) ids.push_back(b.first);
    std::sort(ids.begin(), ids.end());
    return ids;
  }
};

TEST_F(BlobSweep, KeepsWhatAnyListOrTextReferences) {
  const std::string old = minutes_ago(60);
  // All six are an hour old, so age protects none of them and references alone decide.
  for (std::uint8_t n : {0x11, 0x12, 0x13, 0x14, 0x15, 0x16}) blob(n, old);
  note(0xa1, {to_hex(id_of(0x11))}, "listed only");
  note(0xa2, {}, "text only: ![1.00,center](" + ref(0x12) + ")");
  snapshot(0xb1, {}, "in a snapshot's text: " + ref(0x13));
  snapshot(0xb2, {to_hex(id_of(0x14))}, "");
  // The byte 0xff makes this body invalid UTF-8. It is then not searched as text, and the
  // reference to 0x15 inside it does not count.
  note(0xa3, {}, std::string("not text \xff ") + ref(0x15));

  auto unreferenced = on_vault([](vault::Vault& v) { return value_of(unreferenced_blobs(v)); });
  // The two are 0x15, named just in the unreadable body, and 0x16, named nowhere.
  ASSERT_EQ(unreferenced.size(), 2u);
  // The second argument is not a real history id, yet the sweep covers the whole vault and deletes
  // both blobs.
  EXPECT_EQ(value_of(gc_note_blobs(state_, "no such history")), 2);
  EXPECT_EQ(remaining(), (std::vector<ItemId>{id_of(0x11), id_of(0x12), id_of(0x13), id_of(0x14)}));
  EXPECT_EQ(value_of(gc_note_blobs(state_, "")), 0);
}

TEST_F(BlobSweep, SparesBlobsSavedInTheLastTenMinutes) {
  // The pair at 11 and 9 minutes brackets the ten-minute limit with a minute to spare on each
  // side, so a slow run does not change the outcome.
  blob(0x21, minutes_ago(11));
  blob(0x22, minutes_ago(9));
  note(0xa1, {}, "no images yet");
  auto fresh = value_of(save_image_blob(state_, to_hex(id_of(0xa1)), "QQ==", "image/png"));

  // All three are unreferenced, and the preview lists them all; the sweep deletes only the old one.
  EXPECT_EQ(on_vault([](vault::Vault& v) { return value_of(unreferenced_blobs(v)); }).size(), 3u);
  EXPECT_EQ(on_vault([](vault::Vault& v) { return value_of(gc_all_blobs(v)); }), 1u);
  auto left = remaining();
  EXPECT_EQ(left.size(), 2u);
  EXPECT_TRUE(std::find(left.begin(), left.end(), id_of(0x21)) == left.end());
  EXPECT_TRUE(std::find(left.begin(), left.end(), value_of(vault::model::from_hex(fresh))) != left.end());
}

TEST_F(BlobSweep, SavingTheBytesOfAnOldBlobAgainSparesItForTheGracePeriod) {
  note(0xa1, {}, "no images yet");
  const ItemId id = value_of(vault::model::from_hex(value_of(save_image_blob(state_, to_hex(id_of(0xa1)), "QUJD",
                                                                                   "image/png"))));
  // As if first saved an hour ago and referenced by nothing since.
  on_vault([&](vault::Vault& v) {
    // Rewrites the metadata alone; the body stays, so the next save of the same bytes finds the
    // blob already present.
    auto meta = value_of(v.meta<BlobMeta>(id)).value();
    meta.created = minutes_ago(60);
    value_of(v.put_meta(id, Kind::Blob, meta));
  });
  // The first save created the blob and does not count as saving it again, so nothing but the
  // creation time protects it at this point.
  EXPECT_FALSE(saved_again_recently(id));

  // The page saves the same image again; its note text is still to come.
  EXPECT_EQ(value_of(save_image_blob(state_, to_hex(id_of(0xa1)), "QUJD", "image/png")), to_hex(id));
  EXPECT_TRUE(saved_again_recently(id));
  EXPECT_EQ(on_vault([](vault::Vault& v) { return value_of(gc_all_blobs(v)); }), 0u);
  // Deleting by explicit id honours the same protection and reports 0 deleted instead of failing.
  EXPECT_EQ(value_of(maintenance::delete_content_blobs(state_, {to_hex(id)})), 0);
  EXPECT_EQ(remaining(), std::vector<ItemId>{id});
}

TEST_F(BlobSweep, AVaultWithoutBlobsSweepsNothing) {
  note(0xa1, {}, "text");
  EXPECT_EQ(value_of(gc_note_blobs(state_, std::string(32, 'f'))), 0);
}

}  // namespace
}  // namespace korvalune::blobs
