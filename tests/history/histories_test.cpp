/*
 * Tests the three lists drawn from snapshots: histories whose note is gone, live notes that have
 * conflicts, and the count and size per history. Most snapshots are planted directly, so a history
 * can exist without its note. The last test deletes and recovers a note through the note commands
 * instead, to check that a real deletion feeds the same list.
 */
#include "history/histories.hpp"

#include <gtest/gtest.h>

#include "history/commands2.hpp"
#include "history/history_fixture.hpp"
#include "notes/commands2.hpp"

namespace korvalune::history {
namespace {

using testkit::value_of;
using vault::model::SnapshotKind;

class HistoryViews : public testkit::HistoryTest {};

TEST_F(HistoryViews, EmptyVaultGivesEmptyLists) {
  EXPECT_TRUE(value_of(get_deleted_note_histories(state_)).empty());
  EXPECT_TRUE(value_of(notes_with_conflicts(state_)).empty());
  EXPECT_TRUE(value_of(history_snapshot_counts(state_)).empty());
}

TEST_F(HistoryViews, DeletedNotesAreListedByTheirNewestDeletion) {
  const std::string gone_a(32, 'a'), gone_b(32, 'b'), gone_c(32, 'c');
  plant(gone_a, "2024-01-01T00:00:00Z", SnapshotKind::Deletion, 0, std::nullopt, "old title");
  plant(gone_a, "2024-03-01T00:00:00Z", SnapshotKind::Deletion, 0, std::nullopt, "new title", "P › Q");
  // Later than both deletions, yet neither the title nor deleted_at comes from it; it just raises
  // the count to 3.
  plant(gone_a, "2024-05-01T00:00:00Z", SnapshotKind::Manual);
  plant(gone_b, "2024-03-01T00:00:00Z", SnapshotKind::Deletion);
  plant(gone_c, "2024-06-01T00:00:00Z", SnapshotKind::Manual);  // no deletion snapshot: not restorable
  const std::string live = add("live");
  plant(live, "2024-07-01T00:00:00Z", SnapshotKind::Deletion);  // restored since

  auto histories = value_of(get_deleted_note_histories(state_));
  ASSERT_EQ(histories.size(), 2u);
  EXPECT_EQ(histories[0], (DeletedNoteHistory{gone_a, "new title", "P › Q", "2024-03-01T00:00:00Z", 3}));
  EXPECT_EQ(histories[1].history_id, gone_b);  // same second: the smaller id first
  // An ordered_json keeps keys in the order they were added, so the dump checks the field order as
  // well as the values.
  nlohmann::ordered_json json = histories[1];
  EXPECT_EQ(json.dump(),
            R"({"history_id":")" + gone_b +
                R"(","title":"t","parent_breadcrumb":"","deleted_at":"2024-03-01T00:00:00Z","snapshot_count":1})");
}

TEST_F(HistoryViews, ConflictsOfLiveNotesOnlyEachOnce) {
  const std::string b = add("b"), a = add("a");
  for (int i = 0; i < 3; ++i) plant(b, "2024-01-01T00:00:00Z", SnapshotKind::Conflict);
  plant(a, "2024-01-01T00:00:00Z", SnapshotKind::Conflict);
  // No note has this id, so its conflict is left out.
  plant(std::string(32, 'e'), "2024-01-01T00:00:00Z", SnapshotKind::Conflict);
  // The result is in ascending id order; the test has to sort because the titles do not tell which
  // id is smaller.
  std::vector<std::string> expected{a, b};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(value_of(notes_with_conflicts(state_)), expected);
}

TEST_F(HistoryViews, CountsMeasureLogicalSizeInBytes) {
  const std::string x(32, '1'), y(32, '2');
  // The 10 is the size recorded in the metadata, as the stored body is empty. Label, title and
  // breadcrumb are added in bytes, and é takes two in UTF-8.
  plant(y, "2024-01-01T00:00:00Z", SnapshotKind::Manual, 10, std::string("é"), "ab", "cd");  // 10 + 2 + 2 + 2
  plant(y, "2024-01-02T00:00:00Z", SnapshotKind::Manual, 1, std::nullopt, "", "");
  plant(x, "2024-01-02T00:00:00Z", SnapshotKind::Deletion, 0, std::nullopt, "", "");
  auto counts = value_of(history_snapshot_counts(state_));
  ASSERT_EQ(counts.size(), 2u);
  // Ordered by id: x comes first although y was planted first.
  EXPECT_EQ(counts[0], (HistorySnapshotCount{x, 1, 0}));
  // 16 from the first snapshot plus 1 from the second.
  EXPECT_EQ(counts[1], (HistorySnapshotCount{y, 2, 17}));
}

TEST_F(HistoryViews, ANoteDeletedThroughTheTreeShowsUpAndLeavesWhenRecovered) {
  const std::string p = add("Parent");
  const std::string n = add("Child", p);
  // Nothing is planted here: delete_note itself has to leave the deletion snapshot, with the title
  // and the parent's name.
  ASSERT_TRUE(notes::delete_note(state_, n));
  auto histories = value_of(get_deleted_note_histories(state_));
  ASSERT_EQ(histories.size(), 1u);
  EXPECT_EQ(histories[0].title, "Child");
  EXPECT_EQ(histories[0].parent_breadcrumb, "Parent");
  ASSERT_TRUE(notes::recover_deleted_note(state_, n));
  EXPECT_TRUE(value_of(get_deleted_note_histories(state_)).empty());
}

}  // namespace
}  // namespace korvalune::history
