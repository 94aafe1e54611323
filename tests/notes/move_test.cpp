/*
 * Moves notes about a small tree and checks the parent, sort order and updated time of the moved
 * note and its neighbours. A position is a raw sort value, not an index: siblings at or after it
 * go up by one, and the moved note takes exactly that number. The expected numbers rest on the
 * fixture's add placing new notes at 0, 1, 2 and so on under their parent. Refusals and moves
 * without effect are checked by error text or by comparing whole metadata records.
 */
#include "notes/move.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "notes/commands2.hpp"
#include "notes/tree_fixture.hpp"

namespace korvalune::notes {
namespace {

using testkit::value_of;

class NoteMove : public testkit::TreeTest {};

TEST_F(NoteMove, AmongSiblingsShiftsOnlyThoseAtOrAfterThePosition) {
  const std::string p = add("P");
  const std::string a = add("A", p), b = add("B", p), c = add("C", p);
  const std::string other = add("elsewhere");
  for (const auto& id : {a, b, c, other}) force(id, [](NoteMeta& m) { m.updated = kOld; });

  // a, b and c hold 0, 1 and 2. Position 1 raises b to 2 and gives c the 1, while a lies before it
  // and stays at 0.
  ASSERT_TRUE(move_note(state_, c, p, 1));
  EXPECT_EQ(meta(a).sort, 0);
  EXPECT_EQ(meta(b).sort, 2);
  EXPECT_EQ(meta(c).sort, 1);
  EXPECT_EQ(meta(a).updated, kOld);
  // b was stored again with a new sort order but keeps its updated time: being shifted does not
  // count as an edit.
  EXPECT_EQ(meta(b).updated, kOld);
  EXPECT_NE(meta(c).updated, kOld);
  EXPECT_EQ(meta(other).sort, 1);  // a top-level note is no sibling
  EXPECT_EQ(meta(other).updated, kOld);

  // Its own place again: every later sibling moves up, the gap stays.
  ASSERT_TRUE(move_note(state_, a, p, 0));
  // From a 0, c 1, b 2 the later two go up to 2 and 3 although a already held 0, which leaves
  // nobody at 1.
  EXPECT_EQ(meta(a).sort, 0);
  EXPECT_EQ(meta(c).sort, 2);
  EXPECT_EQ(meta(b).sort, 3);
}

TEST_F(NoteMove, PositionsPastOrBelowEverySibling) {
  const std::string p = add("P");
  const std::string a = add("A", p), b = add("B", p);  // 0 and 1 under P
  const std::string x = add("X"), y = add("Y");
  ASSERT_TRUE(move_note(state_, x, p, 10));  // past every sibling: nobody shifts
  EXPECT_EQ(meta(a).sort, 0);
  EXPECT_EQ(meta(b).sort, 1);
  EXPECT_EQ(meta(x).sort, 10);
  ASSERT_TRUE(move_note(state_, y, p, -5));  // below every sibling: all shift
  // a, b and x go from 0, 1 and 10 to 1, 2 and 11. The negative position is stored as given.
  EXPECT_EQ(meta(a).sort, 1);
  EXPECT_EQ(meta(b).sort, 2);
  EXPECT_EQ(meta(x).sort, 11);
  EXPECT_EQ(meta(y).sort, -5);
  EXPECT_EQ(meta(y).parent, p);
}

TEST_F(NoteMove, ToTheTopLevelAndUnderAnotherParent) {
  const std::string p = add("P"), q = add("Q");
  const std::string a = add("A", p);
  // An absent parent stands for the top level. p and q hold 0 and 1 there, so position 0 raises
  // both.
  ASSERT_TRUE(move_note(state_, a, std::nullopt, 0));
  EXPECT_EQ(meta(a).parent, std::nullopt);
  EXPECT_EQ(meta(p).sort, 1);
  EXPECT_EQ(meta(q).sort, 2);
  ASSERT_TRUE(move_note(state_, p, q, 5));
  EXPECT_EQ(meta(p).parent, q);
  EXPECT_EQ(meta(p).sort, 5);
}

TEST_F(NoteMove, IntoItsOwnSubtreeChangesNothing) {
  const std::string p = add("P");
  const std::string a = add("A", p);
  const std::string a1 = add("A1", a);
  const auto before_p = meta(p), before_a = meta(a), before_a1 = meta(a1);
  // Placing p below its own descendant would make a cycle cut off from the top level. The command
  // reports success but writes nothing, not even a new updated time.
  ASSERT_TRUE(move_note(state_, p, a1, 0));
  ASSERT_TRUE(move_note(state_, p, p, 0));
  EXPECT_EQ(meta(p), before_p);
  EXPECT_EQ(meta(a), before_a);
  EXPECT_EQ(meta(a1), before_a1);
}

TEST_F(NoteMove, AsLeafIntoAFormerChild) {
  const std::string p = add("P");
  const std::string n = add("N", p);
  const std::string c1 = add("C1", n), c2 = add("C2", n);
  // n's children are lifted to its parent p before n itself moves, so c1 is no longer below n when
  // it becomes the destination and no cycle arises.
  ASSERT_TRUE(move_note_as_leaf(state_, n, c1, 0));
  EXPECT_EQ(meta(c1).parent, p);
  EXPECT_EQ(meta(c2).parent, p);
  EXPECT_EQ(meta(c1).sort, 0);
  EXPECT_EQ(meta(c2).sort, 1);
  EXPECT_EQ(meta(n).parent, c1);
  EXPECT_EQ(meta(n).sort, 0);
  // Onto itself: nothing.
  const auto before = meta(n);
  ASSERT_TRUE(move_note_as_leaf(state_, n, n, 3));
  EXPECT_EQ(meta(n), before);
}

TEST_F(NoteMove, AsLeafToTheOldParentShiftsLiftedChildrenToo) {
  const std::string p = add("P");
  const std::string n = add("N", p);                       // sort 0 under P
  const std::string c1 = add("C1", n), c2 = add("C2", n);  // 0 and 1 under N
  // c1 and c2 are lifted to p with 0 and 1 first. Then room is made at position 1 among all of p's
  // children: c2 goes to 2, n takes 1 and c1 stays at 0.
  ASSERT_TRUE(move_note_as_leaf(state_, n, p, 1));
  EXPECT_EQ(meta(c1).parent, p);
  EXPECT_EQ(meta(c1).sort, 0);
  EXPECT_EQ(meta(c2).parent, p);
  EXPECT_EQ(meta(c2).sort, 2);
  EXPECT_EQ(meta(n).sort, 1);
}

TEST_F(NoteMove, RefusesUnknownNotesAndUpperCaseDestinations) {
  const std::string a = add("A"), b = add("B");
  std::string upper = b;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // The upper-case text still has 32 hex digits, so it passes the format check and fails at the
  // lookup, which compares ids as written.
  auto moved = move_note(state_, a, upper, 0);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), "Destination note not found");
  auto missing = move_note_as_leaf(state_, std::string(32, 'e'), std::nullopt, 0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Note not found");
  auto bad = move_note(state_, a, std::string("zz"), 0);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "item id must be 32 hex characters, got 2");
}

TEST_F(NoteMove, RefusesToRaiseASiblingPastTheLargestSortOrder) {
  const std::string a = add("A"), b = add("B");
  force(b, [](NoteMeta& m) { m.sort = std::numeric_limits<std::int64_t>::max(); });
  const auto before_a = meta(a), before_b = meta(b);
  // b lies after position 5 and would have to go up by one, which overflows at the largest value.
  // The move is refused as a whole, so a keeps its place too.
  auto moved = move_note(state_, a, std::nullopt, 5);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), kNoRoomToShift);
  EXPECT_EQ(meta(a), before_a);
  EXPECT_EQ(meta(b), before_b);
}

TEST_F(NoteMove, TellsPairedDevicesTheTextBeforeTheMove) {
  const std::string a = add("A"), b = add("B"), c = add("C");
  set_text(b, "body of b");
  const auto peer = pair_device();
  ASSERT_TRUE(move_note(state_, b, std::nullopt, 0));  // a shifts, b moves, c (sort 2) shifts too
  // Shifted notes get a base as well as the moved one: a goes from 0 to 1, b from 1 to 0 and c
  // from 2 to 3.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_bases"), 3);
  auto base = on_vault([&](vault::Vault& v) { return sync::state::base(v, id_of(b), peer); });
  ASSERT_TRUE(base && *base);
  EXPECT_EQ((*base)->title, "B");
  EXPECT_EQ((*base)->content, "body of b");
  (void)a;
  (void)c;
}

}  // namespace
}  // namespace korvalune::notes
