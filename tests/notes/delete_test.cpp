/*
 * Checks the two ways of deleting a note: alone, with its children lifted to its parent, or
 * together with everything below it. Both leave a deletion snapshot and a numbered tombstone for
 * each deleted note, and both must undo all of their writes if one of them fails. The tests build
 * a tree through the fixture, delete, and then look at the notes, the snapshots and the raw
 * tables.
 */
#include "notes/delete.hpp"

#include <gtest/gtest.h>

#include "history/snapshot.hpp"
#include "notes/commands2.hpp"
#include "notes/tree_fixture.hpp"

namespace korvalune::notes {
namespace {

using testkit::value_of;
using vault::model::from_hex;

class NoteDelete : public testkit::TreeTest {
 protected:
  std::int64_t deletion_snapshots(const std::string& note) {
    auto list = value_of(on_vault([&](vault::Vault& v) { return history::snapshots_of_note(v, note); }));
    std::int64_t n = 0;
    // The comparison adds 1 for a deletion snapshot and 0 for other kinds.
    for (const auto& [id, meta] : list) n += meta.kind == vault::model::SnapshotKind::Deletion;
    return n;
  }
  std::optional<std::int64_t> tombstone_seq(const std::string& hex) {
    // Asks for the number of rows first, so that a note without a tombstone gives an empty
    // optional and cannot be confused with a sequence number.
    if (count("SELECT COUNT(*) FROM sync_tombstones WHERE hex(item) = upper('" + hex + "')") == 0) return {};
    return count("SELECT seq FROM sync_tombstones WHERE hex(item) = upper('" + hex + "')");
  }
};

TEST_F(NoteDelete, SingleDeletionLiftsChildrenAndRemovesTheViewState) {
  const std::string p = add("P");
  const std::string n = add("N", p);
  const std::string c1 = add("C1", n), c2 = add("C2", n);
  set_text(n, "text of N");
  ASSERT_TRUE(update_note_fold_state(state_, n, "h", true));
  // Puts the change time back to a known old value. Otherwise a deletion within the same clock
  // reading could leave an equal time, and the check below could not tell whether it was renewed.
  force(c1, [](NoteMeta& m) { m.updated = kOld; });

  ASSERT_TRUE(delete_note(state_, n));
  EXPECT_FALSE(exists(n));
  // N lay under P, so its children move up one level to P and not to the top.
  EXPECT_EQ(meta(c1).parent, p);
  EXPECT_EQ(meta(c2).parent, p);
  EXPECT_EQ(meta(c1).sort, 0);  // shares its sort order with N's old place
  EXPECT_NE(meta(c1).updated, kOld);
  EXPECT_EQ(count("SELECT COUNT(*) FROM note_view_state"), 0);
  EXPECT_EQ(deletion_snapshots(n), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_tombstones WHERE kind = 1"), 1);
  EXPECT_TRUE(tombstone_seq(n));

  // The tombstone and the snapshot remain, but a second deletion still reports the note as
  // missing.
  auto again = delete_note(state_, n);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Note not found");
}

TEST_F(NoteDelete, LiftedChildrenAreHandedToTheSyncState) {
  const std::string n = add("N");
  const std::string c = add("C", n);
  set_text(c, "text of C");
  const std::string other = add("O");
  // Paired only after the notes exist, so their creation wrote no base for this device. A base
  // found later must come from the deletion.
  auto peer = pair_device();
  ASSERT_TRUE(delete_note(state_, n));
  auto base_of = [&](const std::string& id) {
    return on_vault([&](vault::Vault& v) { return value_of(sync::state::base(v, value_of(from_hex(id)), peer)); });
  };
  // The child's new place is a change the paired device learns of; a note the deletion did not touch has no base.
  auto base = base_of(c);
  ASSERT_TRUE(base);
  EXPECT_EQ(base->title, "C");
  EXPECT_EQ(base->content, "text of C");
  EXPECT_FALSE(base_of(other));
}

TEST_F(NoteDelete, SubtreeGoesBreadthFirstWithConsecutiveTombstones) {
  const std::string r = add("R");
  const std::string a = add("A", r), b = add("B", r);
  const std::string a1 = add("A1", a);
  const std::string keep = add("keep");
  ASSERT_TRUE(update_note_fold_state(state_, a1, "h", true));
  // The clock went back: the stored numbers are far ahead.
  testkit::exec_sql(path_,
                    "INSERT INTO sync_tombstones (item, kind, seq) VALUES (x'000000000000000000000000000000ff', 2, "
                    "8000000000000000000)");

  EXPECT_EQ(value_of(delete_note_subtree(state_, r)), 4u);
  // Numbering continues from the largest stored number, 8000000000000000000, and not from the
  // clock. The tree is R with A and B, and A1 under A, so level order gives R, A, B, A1, where
  // going down each branch first would put A1 before B.
  const std::int64_t s = 8000000000000000001;
  EXPECT_EQ(tombstone_seq(r), s);
  EXPECT_EQ(tombstone_seq(a), s + 1);
  EXPECT_EQ(tombstone_seq(b), s + 2);
  EXPECT_EQ(tombstone_seq(a1), s + 3);
  for (const auto& id : {r, a, b, a1}) {
    EXPECT_FALSE(exists(id));
    EXPECT_EQ(deletion_snapshots(id), 1);
  }
  EXPECT_TRUE(exists(keep));
  EXPECT_EQ(count("SELECT COUNT(*) FROM note_view_state"), 1);  // kept for a later recovery

  const std::string leaf = add("leaf");
  // A note without children is a subtree of one.
  EXPECT_EQ(value_of(delete_note_subtree(state_, leaf)), 1u);
  auto missing = delete_note_subtree(state_, leaf);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Note not found");
}

TEST_F(NoteDelete, AFailingTombstoneUndoesTheWholeDeletion) {
  const std::string p = add("P");
  const std::string c = add("C", p);
  ASSERT_TRUE(update_note_fold_state(state_, p, "h", true));
  // The whole record is kept for comparison, so a changed parent, sort order or change time would
  // show.
  const auto child_before = meta(c);
  // The trigger makes each tombstone insert fail, so whatever else a deletion wrote in the same
  // transaction has to be rolled back.
  testkit::exec_sql(path_,
                    "CREATE TRIGGER no_tombstones BEFORE INSERT ON sync_tombstones "
                    "BEGIN SELECT RAISE(ABORT, 'no tombstones today'); END");
  auto single = delete_note(state_, p);
  ASSERT_FALSE(single);
  EXPECT_NE(single.error().find("no tombstones today"), std::string::npos);
  auto subtree = delete_note_subtree(state_, p);
  ASSERT_FALSE(subtree);
  EXPECT_NE(subtree.error().find("no tombstones today"), std::string::npos);
  EXPECT_TRUE(exists(p));
  EXPECT_TRUE(exists(c));
  EXPECT_EQ(meta(c), child_before);
  // Neither attempt may leave an item of kind 2 behind, and the fold state that a single deletion
  // removes must still be there.
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE kind = 2"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM note_view_state"), 1);
}

TEST(SubtreeIds, EndsOnACircularParentChain) {
  // Sets the first byte and leaves the others zero, which is enough to tell x and y apart.
  auto id = [](char c) { return vault::model::ItemId{static_cast<std::uint8_t>(c)}; };
  auto hex = [&](char c) { return vault::model::to_hex(id(c)); };
  std::vector<NoteEntry> notes;
  NoteMeta x, y;
  x.parent = hex('y');
  y.parent = hex('x');
  notes.emplace_back(id('x'), x);
  notes.emplace_back(id('y'), y);
  auto ids = subtree_note_ids(notes, hex('x'));
  ASSERT_TRUE(ids);
  // Starting at x the walk finds y, whose child is x again. An id already taken is not added
  // twice, so the walk ends with two.
  EXPECT_EQ(*ids, (std::vector<std::string>{hex('x'), hex('y')}));
}

}  // namespace
}  // namespace korvalune::notes
