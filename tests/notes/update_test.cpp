/*
 * Saves a note's title and text through update_note and checks when such a save first takes an
 * automatic snapshot of the old text. The bool inside the result tells whether a checkpoint was
 * taken, not whether anything was written. The fixture makes a note that has text but no snapshot
 * and is not yet in state_.auto_checkpointed, so the first real change in a test is the one that
 * checkpoints. The helpers work on the vault directly through on_vault, while the saves under test
 * go through the state.
 */
#include <gtest/gtest.h>

#include "history/snapshot.hpp"
#include "notes/commands.hpp"
#include "notes/create.hpp"
#include "notes/notes_fixture.hpp"
#include "notes/update.hpp"

namespace korvalune::notes {
namespace {

using testkit::value_of;
using vault::model::from_hex;
using vault::model::SnapshotKind;
using vault::model::to_hex;
using vault::store::Kind;

class NoteUpdate : public testkit::NotesTest {
 protected:
  void SetUp() override { install(); }

  // Takes two steps, as create_note is given no text here. The second step works on the vault
  // alone, without state_, so the note's id does not enter the checkpointed set and the next
  // update_note can still take its snapshot.
  std::string make(std::string title = "Title", std::string text = "old text") {
    auto id = value_of(create_note(state_, title, std::nullopt, std::nullopt));
    // The first text goes in with checkpoints off, so that the tests start from a note with text and no snapshot.
    on_vault([&](vault::Vault& v) {
      value_of(update_note_on_vault(v, value_of(from_hex(id)), title, text, never_checkpoint));
    });
    return id;
  }

  // Each entry pairs the snapshot's own item id, which text_of accepts, with its meta holding the
  // kind, label and note title.
  std::vector<history::SnapshotEntry> snapshots(const std::string& id) {
    return on_vault([&](vault::Vault& v) { return value_of(history::snapshots_of_note(v, id)); });
  }

  // Changes just the stored meta and leaves state_.auto_checkpointed as it is. A test that expects
  // a new checkpoint after switching the flag on again has to erase the id from the set itself.
  void set_flag(const std::string& id, bool on) {
    on_vault([&](vault::Vault& v) {
      ItemId note = value_of(from_hex(id));
      NoteMeta meta = *value_of(v.meta<NoteMeta>(note));
      meta.auto_checkpoint = on;
      value_of(v.put_meta(note, Kind::Note, meta));
    });
  }

  // An item without body text reads as "", the same as one with an empty body.
  std::string text_of(const ItemId& id) {
    return on_vault([&](vault::Vault& v) { return value_of(v.body_text(id)).value_or(""); });
  }
};

TEST_F(NoteUpdate, AnUnchangedSaveWritesNothing) {
  auto id = make();
  // With a paired device there is a peer to keep a sync base for, so the count of 0 below shows
  // that the save skipped it.
  pair_device();
  const std::string before = file_bytes();
  const Note stored = *value_of(get_note(state_, id));
  EXPECT_FALSE(value_of(update_note(state_, id, "Title", "old text")));
  EXPECT_EQ(file_bytes(), before);
  EXPECT_EQ(value_of(get_note(state_, id))->updated_at, stored.updated_at);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_bases"), 0);
  // An unchanged save must not use up the note's checkpoint: with the id in the set, the next real
  // change would replace "old text" without a snapshot.
  EXPECT_TRUE(value_of(db::lock(state_.auto_checkpointed, "automatic-checkpoint"))->empty());
}

TEST_F(NoteUpdate, TheFirstChangeTakesOneCheckpointOfTheOldText) {
  auto id = make();
  EXPECT_TRUE(value_of(update_note(state_, id, "New title", "new text")));
  auto snaps = snapshots(id);
  ASSERT_EQ(snaps.size(), 1u);
  EXPECT_EQ(snaps[0].second.kind, SnapshotKind::Automatic);
  // Title and text are those from before the save, so the snapshot has to be built from the stored
  // note and not from the new arguments.
  EXPECT_EQ(snaps[0].second.note_title, "Title");
  EXPECT_EQ(text_of(snaps[0].first), "old text");
  EXPECT_FALSE(snaps[0].second.label);

  // False here means no second checkpoint, as the first save put the id in the set. The text is
  // still written, as "newer text" below shows.
  EXPECT_FALSE(value_of(update_note(state_, id, "New title", "newer text")));
  EXPECT_EQ(snapshots(id).size(), 1u);
  Note now = *value_of(get_note(state_, id));
  EXPECT_EQ(now.title, "New title");
  EXPECT_EQ(now.content, "newer text");
}

TEST_F(NoteUpdate, ATitleAloneIsAChange) {
  auto id = make();
  auto peer = pair_device();
  EXPECT_TRUE(value_of(update_note(state_, id, "Renamed", "old text")));
  EXPECT_EQ(value_of(get_note(state_, id))->title, "Renamed");
  // The first change after pairing keeps the note as it was as the peer's base. Both fields are
  // kept, though just the title differed.
  auto base = on_vault([&](vault::Vault& v) { return value_of(sync::state::base(v, value_of(from_hex(id)), peer)); });
  ASSERT_TRUE(base);
  EXPECT_EQ(base->title, "Title");
  EXPECT_EQ(base->content, "old text");
}

TEST_F(NoteUpdate, CheckpointsAgainAfterSwitchingOnOrReinstalling) {
  auto id = make();
  EXPECT_TRUE(value_of(update_note(state_, id, "Title", "v1")));
  EXPECT_FALSE(value_of(update_note(state_, id, "Title", "v2")));

  // Switching the note's checkpoints off and on again drops it from the set.
  set_flag(id, false);
  EXPECT_FALSE(value_of(update_note(state_, id, "Title", "v3")));
  set_flag(id, true);
  // The id is still in the set from the save of v1, and set_flag does not touch the set. Without
  // this erase the save of v4 would return false.
  value_of(db::lock(state_.auto_checkpointed, "automatic-checkpoint"))->erase(id);
  EXPECT_TRUE(value_of(update_note(state_, id, "Title", "v4")));
  EXPECT_FALSE(value_of(update_note(state_, id, "Title", "v5")));

  // Installing the vault again empties the set.
  auto reopened = testkit::reopen_vault(path_);
  value_of(db::install_vault(state_, std::move(reopened), path_, std::nullopt));
  EXPECT_TRUE(value_of(update_note(state_, id, "Title", "v6")));
  // Three of the six saves took a checkpoint: v1, v4 and v6, which replaced "old text", "v3" and
  // "v5".
  EXPECT_EQ(snapshots(id).size(), 3u);
}

TEST_F(NoteUpdate, NoCheckpointWhileTheFlagIsOff) {
  // The last argument creates the note with its checkpoints off from the start.
  auto id = value_of(create_note(state_, "t", std::nullopt, false));
  EXPECT_FALSE(value_of(update_note(state_, id, "t", "a")));
  EXPECT_FALSE(value_of(update_note(state_, id, "t", "b")));
  EXPECT_TRUE(snapshots(id).empty());
  EXPECT_TRUE(value_of(db::lock(state_.auto_checkpointed, "automatic-checkpoint"))->empty());
}

TEST_F(NoteUpdate, ListsTheBlobsOfTheNewText) {
  const std::string a(32, 'a');
  const std::string b(32, 'b');
  auto id = make("t", "kvl-blob:" + a);
  value_of(update_note(state_, id, "t", "kvl-blob:" + b + " kvl-blob:" + b + " kvl-blob:" + std::string(32, '1')));
  auto meta = on_vault([&](vault::Vault& v) { return *value_of(v.meta<NoteMeta>(value_of(from_hex(id)))); });
  // The new text names b twice and the blob of ones once. The list holds each id once, in sorted
  // order with '1' before 'b', and the old text's a is gone.
  EXPECT_EQ(meta.blobs, (std::vector<std::string>{std::string(32, '1'), b}));
}

TEST_F(NoteUpdate, ACircularParentChainBlocksTheCheckpointedSave) {
  // Fixed ids let each note name the other as its parent before either is stored, and put writes
  // them without going through create_note.
  ItemId a{};
  a.fill(0xaa);
  ItemId b{};
  b.fill(0xbb);
  on_vault([&](vault::Vault& v) {
    value_of(v.put(a, Kind::Note, new_note_meta("A", to_hex(b), 0, true), vault::text_bytes("a")));
    value_of(v.put(b, Kind::Note, new_note_meta("B", to_hex(a), 0, true), vault::text_bytes("b")));
  });
  const std::string before = file_bytes();
  // Tried twice because a failed checkpoint must not enter the note in the set. If it did, the
  // second attempt would skip the checkpoint and save the text.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto saved = update_note(state_, to_hex(a), "A", "changed");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Cannot checkpoint a note with a circular parent chain");
  }
  EXPECT_EQ(file_bytes(), before);
  EXPECT_EQ(text_of(a), "a");

  // With the flag off no checkpoint is attempted, so the same save goes through in spite of the
  // circle.
  set_flag(to_hex(a), false);
  EXPECT_FALSE(value_of(update_note(state_, to_hex(a), "A", "changed")));
  EXPECT_EQ(text_of(a), "changed");
}

TEST_F(NoteUpdate, ReportsMissingNotesAndBadIds) {
  // Thirty-two times 'c' is a well-formed id, so it fails in the lookup. The second id has the
  // right length too, but its 'z' is no hex digit and it fails in from_hex.
  auto missing = update_note(state_, std::string(32, 'c'), "t", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Note not found");
  auto bad = update_note(state_, std::string(31, 'c') + "z", "t", "x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "item id is not valid hex: " + std::string(31, 'c') + "z");

  // An item of another kind fails in the note decoding and is left as it was.
  ItemId tag{};
  tag.fill(0x7a);
  on_vault([&](vault::Vault& v) {
    value_of(v.put(tag, Kind::Tag, vault::model::TagMeta{1, "work", "#fff", "2024-01-01T00:00:00Z", 1}));
  });
  const std::string before = file_bytes();
  auto other_kind = update_note(state_, to_hex(tag), "t", "x");
  ASSERT_FALSE(other_kind);
  EXPECT_TRUE(other_kind.error().starts_with("failed to decode item payload: ")) << other_kind.error();
  EXPECT_EQ(file_bytes(), before);
}

}  // namespace
}  // namespace korvalune::notes
