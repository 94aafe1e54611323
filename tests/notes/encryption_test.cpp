/*
 * Works on a vault installed with encryption and checks what its file gives away and what happens
 * when a sealed body cannot be opened. The first test writes through the ordinary commands, reads
 * the values back, then searches the raw file bytes for them. The second damages a row with SQL
 * and checks which error the note list reports.
 */
#include <gtest/gtest.h>

#include "base64.hpp"
#include "blobs/commands.hpp"
#include "history/commands.hpp"
#include "notes/commands.hpp"
#include "notes/notes_fixture.hpp"

namespace korvalune::notes {
namespace {

using testkit::value_of;

class EncryptedVault : public testkit::NotesTest {
 protected:
  void SetUp() override { install(true); }
};

TEST_F(EncryptedVault, KeepsNoteTextSnapshotsAndImagesOutOfTheFile) {
  const std::string title = "Quarterly-plans-title-4711";
  const std::string first = "first-version-body-8815";
  const std::string second = "second-version-body-9926";
  const std::string image = "image-bytes-in-the-clear-3307";
  const std::string label = "snapshot-label-5521";
  // With a paired device, creating a note also writes a sync base with title and text, so the
  // search below covers that copy as well.
  pair_device();

  auto parent = value_of(create_note(state_, "Parent-title-6642", std::nullopt, std::nullopt));
  auto id = value_of(create_note(state_, title, parent, std::nullopt));
  value_of(update_note(state_, id, title, first));             // checkpoint of the empty text
  auto blob = value_of(blobs::save_image_blob(state_, id, base64::encode(vault::text_bytes(image)), "image/x-test"));
  // The reference puts the blob's hex id into the note text, so the search can also show that
  // references are not readable.
  value_of(update_note(state_, id, title, second + " kvl-blob:" + blob));
  auto snap = value_of(history::create_note_snapshot(state_, id));
  value_of(history::set_note_snapshot_label(state_, snap, label));

  // Everything reads back through the key...
  EXPECT_EQ(value_of(get_note(state_, id))->content, second + " kvl-blob:" + blob);
  // One snapshot comes from the first update and one from create_note_snapshot; the second update
  // added none.
  EXPECT_EQ(value_of(history::get_note_snapshots(state_, id)).size(), 2u);
  EXPECT_EQ(value_of(blobs::get_image_blob(state_, blob)).mime, "image/x-test");

  // ...and none of it stands in the file.
  const std::string file = file_bytes();
  // In an empty file every search below would succeed without showing anything.
  ASSERT_FALSE(file.empty());
  for (const std::string& secret :
       {title, first, second, image, label, std::string("Parent-title-6642"), std::string("image/x-test"), blob}) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(file.find(secret), std::string::npos);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE enc = 0"), 0);
}

// A body that does not open fails the list, even when a note before it holds a body that is not UTF-8.
TEST_F(EncryptedVault, ListsReportABodyThatDoesNotOpenBeforeOneThatIsNotUtf8) {
  auto first = value_of(create_note(state_, "first", std::nullopt, std::nullopt));
  auto second = value_of(create_note(state_, "second", std::nullopt, std::nullopt));
  on_vault([&](vault::Vault& v) {
    const auto id = value_of(vault::model::from_hex(first));
    auto meta = value_of(v.meta<vault::model::NoteMeta>(id));
    const std::string not_utf8("\xff", 1);
    // Written through the vault, this body is sealed properly and opens. It fails only afterwards,
    // because the byte 0xff cannot occur in UTF-8.
    value_of(v.put(id, vault::store::Kind::Note, *meta, vault::text_bytes(not_utf8)));
  });
  value_of(update_note(state_, second, "second", "sealed text"));
  // Zeros of the same length make the second body impossible to decrypt, while its record stays
  // readable.
  testkit::exec_sql(path_, "UPDATE items SET body = zeroblob(length(body)) WHERE id = x'" + second + "'");
  auto all = get_all_notes(state_);
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error(), "failed to decrypt item");
}

}  // namespace
}  // namespace korvalune::notes
