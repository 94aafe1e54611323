/*
 * Deletes notes, brings them back with recover_deleted_note and checks what returns, what is lost
 * and what stays deleted. A deletion leaves a tombstone and a snapshot for the note; recovery
 * rebuilds it from the snapshot under its old id and removes the tombstone, but keeps the
 * snapshot. A recovery that fails must leave the note deleted, with nothing half done.
 */
#include "notes/recover.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "history/snapshot.hpp"
#include "notes/commands2.hpp"
#include "notes/create.hpp"
#include "notes/note.hpp"
#include "notes/tree_fixture.hpp"

namespace korvalune::notes {
namespace {

using testkit::value_of;

class NoteRecover : public testkit::TreeTest {
 protected:
  std::int64_t tombstones() { return count("SELECT COUNT(*) FROM sync_tombstones"); }
};

TEST_F(NoteRecover, ComesBackAtTheTopLevelWhenItsParentIsGone) {
  const std::string p = add("P");
  const std::string n = add("N", p);
  set_text(n, "see ![x](kvl-blob:" + std::string(32, 'b') + ") and kvl-blob:" + std::string(32, 'a'));
  ASSERT_TRUE(update_note_color(state_, n, std::string("#f00"), std::nullopt));
  for (std::int64_t sort : {0, 3, 7}) force(add("top"), [&](NoteMeta& m) { m.sort = sort; });
  force(p, [](NoteMeta& m) { m.sort = 1; });
  // The count includes p itself as well as its child n.
  ASSERT_TRUE(value_of(delete_note_subtree(state_, p)) == 2u);
  EXPECT_EQ(tombstones(), 2);

  EXPECT_EQ(value_of(recover_deleted_note(state_, n)), n);
  const NoteMeta back = meta(n);
  EXPECT_EQ(back.title, "N");
  EXPECT_EQ(back.parent, std::nullopt);
  // With p gone the top level holds 0, 3 and 7, so the note goes after the last of them at 8.
  EXPECT_EQ(back.sort, 8);
  EXPECT_EQ(back.created, back.updated);
  EXPECT_TRUE(back.auto_checkpoint);
  // The colour set before the deletion does not come back.
  EXPECT_EQ(back.note_color, std::nullopt);
  // Blob ids are gathered from the text, from the image form as well as the bare one. The text
  // names b first, but the list comes out sorted.
  EXPECT_EQ(back.blobs, (std::vector<std::string>{std::string(32, 'a'), std::string(32, 'b')}));
  EXPECT_EQ(tombstones(), 1);                                        // the parent's stays
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE kind = 2"), 2);  // snapshots stay

  // The snapshot is still there but the tombstone is gone, which is how a second attempt gets a
  // different answer from an id that was never deleted.
  auto again = recover_deleted_note(state_, n);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "This deleted note has already been recovered");
  auto never = recover_deleted_note(state_, std::string(32, 'c'));
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error(), "Deletion snapshot not found");
}

TEST_F(NoteRecover, AParentRecoveredFirstTakesItsChildBackWithItsViewState) {
  const std::string p = add("P");
  const std::string n = add("N", p);
  ASSERT_TRUE(update_note_fold_state(state_, n, "h1", true));
  ASSERT_EQ(value_of(delete_note_subtree(state_, p)), 2u);
  // The order matters: with p back first, n finds its old parent again. In the test above n is
  // recovered alone and ends at the top level.
  EXPECT_EQ(value_of(recover_deleted_note(state_, p)), p);
  EXPECT_EQ(value_of(recover_deleted_note(state_, n)), n);
  EXPECT_EQ(meta(n).parent, p);
  EXPECT_EQ(meta(n).sort, 0);
  EXPECT_EQ(value_of(on_vault([&](vault::Vault& v) { return read_view_state(v, id_of(n)); })),
            R"({"folds":{"h1":true}})");
}

TEST_F(NoteRecover, UsesTheNewerOfTwoDeletions) {
  const std::string p = add("P");
  const std::string n = add("first", p);
  ASSERT_TRUE(delete_note(state_, n));
  // The note has to exist again before it can be deleted a second time. After that two snapshots
  // share its id, titled "first" and "second", and the later one must win.
  ASSERT_TRUE(recover_deleted_note(state_, n));
  EXPECT_EQ(meta(n).parent, p);
  force(n, [](NoteMeta& m) { m.title = "second"; });
  ASSERT_TRUE(delete_note(state_, n));
  ASSERT_TRUE(recover_deleted_note(state_, n));
  EXPECT_EQ(meta(n).title, "second");
}

TEST_F(NoteRecover, AFailedTombstoneRemovalLeavesTheNoteDeleted) {
  const std::string n = add("N");
  ASSERT_TRUE(delete_note(state_, n));
  // The trigger makes SQLite abort the delete, so recovery fails at the step that removes the
  // tombstone.
  testkit::exec_sql(path_,
                    "CREATE TRIGGER keep_tombstones BEFORE DELETE ON sync_tombstones "
                    "BEGIN SELECT RAISE(ABORT, 'tombstones are read-only'); END");
  auto recovered = recover_deleted_note(state_, n);
  ASSERT_FALSE(recovered);
  EXPECT_NE(recovered.error().find("tombstones are read-only"), std::string::npos);
  // The note and the tombstone change together or not at all; otherwise the note would exist while
  // still marked as deleted.
  EXPECT_FALSE(exists(n));
  EXPECT_EQ(tombstones(), 1);
}

TEST_F(NoteRecover, RefusesToPlaceAfterASiblingAtTheLargestSortOrder) {
  const std::string n = add("N");
  ASSERT_TRUE(delete_note(state_, n));
  // A recovered note goes one past its last sibling, and one past the largest 64-bit value would
  // overflow, so recovery refuses.
  force(add("last"), [](NoteMeta& m) { m.sort = std::numeric_limits<std::int64_t>::max(); });
  auto recovered = recover_deleted_note(state_, n);
  ASSERT_FALSE(recovered);
  EXPECT_EQ(recovered.error(), kNoRoomAfterSiblings);
  EXPECT_FALSE(exists(n));
}

}  // namespace
}  // namespace korvalune::notes
