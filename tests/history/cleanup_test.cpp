/*
 * Tests choosing old snapshots for cleanup and then deleting them. A preview takes an optional
 * cutoff, a list of histories and a flag for deleted notes, and returns the ids that qualify with
 * their counts and size; those ids can go straight to delete_history_snapshots, which removes the
 * snapshots and leaves tombstones. Snapshots are planted with fixed times and kinds, so the
 * expected choice can be read from the test itself. Deleting one snapshot or a whole history is
 * covered as well, including what happens to an image they show.
 */
#include "history/cleanup.hpp"

#include <gtest/gtest.h>

#include "history/commands2.hpp"
#include "history/history_fixture.hpp"

namespace korvalune::history {
namespace {

using Ids = std::vector<std::string>;
using testkit::value_of;
using vault::model::SnapshotKind;

class HistoryCleanup : public testkit::HistoryTest {
 protected:
  // Unwraps a preview that is expected to succeed; tests of a refusal call preview_history_cleanup
  // themselves because they need its error.
  HistoryCleanupPreview preview(std::optional<std::string> cutoff, const Ids& histories, bool deleted) {
    return value_of(preview_history_cleanup(state_, cutoff, histories, deleted));
  }
  // Counts rows in the table itself, whatever their history or snapshot kind, so protected
  // snapshots are included.
  std::int64_t snapshots() { return count("SELECT COUNT(*) FROM items WHERE kind = 2"); }
};

TEST_F(HistoryCleanup, TheCutoffSecondIsExcludedAndOneSecondEarlierIncluded) {
  const std::string n = add("n");
  const std::string earlier = plant(n, "2024-05-01T11:59:59Z", SnapshotKind::Manual);
  plant(n, "2024-05-01T12:00:00Z", SnapshotKind::Manual);
  // The three spellings select the same snapshot: date and time are taken as written, without
  // fraction or offset. Were +02:00 applied, the third cutoff would be 10:00:00Z and the 11:59:59
  // snapshot would drop out.
  for (const char* cutoff : {"2024-05-01T12:00:00Z", "2024-05-01 12:00:00", "2024-05-01T12:00:00.999+02:00"}) {
    SCOPED_TRACE(cutoff);
    auto p = preview(std::string(cutoff), {n}, false);
    EXPECT_EQ(p.snapshot_ids, (Ids{earlier}));
    // The total also covers what the cutoff leaves out: one of two qualifies here.
    EXPECT_EQ(p.total_snapshot_count, 2);
  }
  EXPECT_EQ(preview(std::nullopt, {n}, false).delete_snapshot_count, 2);
  // A cutoff needs a time as well as a date. A bad one is refused rather than treated as no
  // cutoff, which would select both snapshots.
  for (const char* bad : {"", "yesterday", "2024-05-01"}) {
    auto refused = preview_history_cleanup(state_, std::string(bad), {n}, false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Invalid history cleanup cutoff");
  }
}

TEST_F(HistoryCleanup, ProtectsTheNewestDeletionAndEveryConflict) {
  // No note has this id, so its snapshots form the history of a deleted note.
  const std::string gone(32, 'a');
  const std::string live = add("live");
  const std::string d1 = plant(gone, "2020-01-01T00:00:00Z", SnapshotKind::Deletion, 5);
  const std::string d2 = plant(gone, "2020-02-01T00:00:00Z", SnapshotKind::Deletion, 7);
  plant(gone, "2020-03-01T00:00:00Z", SnapshotKind::Deletion);  // the newest: restorable
  plant(gone, "2020-01-15T00:00:00Z", SnapshotKind::Conflict);
  plant(live, "2020-01-15T00:00:00Z", SnapshotKind::Conflict);
  const std::string manual = plant(live, "2020-01-10T00:00:00Z", SnapshotKind::Manual, 3);

  // With no history named, the flag alone brings in the deleted note; the live note's manual
  // snapshot stays out although it is older than the cutoff.
  auto deleted_only = preview(std::string("2030-01-01T00:00:00Z"), {}, true);
  EXPECT_EQ(deleted_only.snapshot_ids, (Ids{d1, d2}));  // oldest first
  // Logical size adds the title to the recorded bytes: 5 + 7, plus one byte for each of the two
  // titles "t".
  EXPECT_EQ(deleted_only.delete_logical_bytes, 5 + 7 + 2);
  EXPECT_EQ(deleted_only.total_snapshot_count, 6);

  // Naming a history twice does not list its snapshots twice, and the ids are merged by time
  // across histories: 1 January, 10 January, 1 February.
  auto both = preview(std::nullopt, {live, live}, true);
  EXPECT_EQ(both.snapshot_ids, (Ids{d1, manual, d2}));
  EXPECT_EQ(preview(std::nullopt, {}, false).delete_snapshot_count, 0);

  // The ids of the preview delete exactly those snapshots.
  EXPECT_EQ(value_of(delete_history_snapshots(state_, both.snapshot_ids)), 3);
  // Left are the newest deletion and the two conflicts; a second preview finds nothing, so
  // repeating the cleanup does not eat into them.
  EXPECT_EQ(snapshots(), 3);
  EXPECT_EQ(preview(std::nullopt, {live}, true).delete_snapshot_count, 0);
}

TEST_F(HistoryCleanup, DeletionCountsEachSnapshotOnceWithConsecutiveTombstones) {
  const std::string n = add("n");
  const std::string a = plant(n, "2024-01-01T00:00:00Z", SnapshotKind::Manual);
  const std::string b = plant(n, "2024-01-02T00:00:00Z", SnapshotKind::Manual);
  // A tombstone with a very high seq is already there, so the new ones must continue from it. Its
  // kind is 1, which keeps it out of the kind 2 queries below.
  testkit::exec_sql(path_,
                    "INSERT INTO sync_tombstones (item, kind, seq) VALUES (x'000000000000000000000000000000ff', "
                    "1, 9000000000000000000)");

  // One malformed id refuses the whole list: even a, which stands before it, survives.
  auto malformed = delete_history_snapshots(state_, {a, "xyz", b});
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error(), "item id must be 32 hex characters, got 3");
  EXPECT_EQ(snapshots(), 2);

  // Five ids give a count of 2: the repeated a counts once, and an unknown id is passed over
  // without an error.
  EXPECT_EQ(value_of(delete_history_snapshots(state_, {a, a, b, n, std::string(32, 'f')})), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_tombstones WHERE kind = 2"), 2);
  EXPECT_EQ(count("SELECT MIN(seq) FROM sync_tombstones WHERE kind = 2"), 9000000000000000001);
  EXPECT_EQ(count("SELECT MAX(seq) FROM sync_tombstones WHERE kind = 2"), 9000000000000000002);
  EXPECT_TRUE(exists(n));  // the note's id was skipped
  EXPECT_EQ(value_of(delete_history_snapshots(state_, {})), 0);
}

TEST_F(HistoryCleanup, SingleAndWholeHistoryDeletion) {
  const std::string n = add("n");
  const std::string one = plant(n, "2024-01-01T00:00:00Z", SnapshotKind::Manual);
  plant(n, "2024-01-02T00:00:00Z", SnapshotKind::Conflict);
  plant(std::string(32, '9'), "2024-01-02T00:00:00Z", SnapshotKind::Deletion);
  ASSERT_TRUE(delete_note_snapshot(state_, one));
  auto again = delete_note_snapshot(state_, one);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Snapshot not found");
  // The id of a live note gets the same answer as a snapshot that is already gone.
  auto not_a_snapshot = delete_note_snapshot(state_, n);
  ASSERT_FALSE(not_a_snapshot);
  EXPECT_EQ(not_a_snapshot.error(), "Snapshot not found");

  // Takes the conflict snapshot too, which a preview would hold back; the one left belongs to the
  // other history.
  ASSERT_TRUE(delete_all_note_snapshots(state_, n));
  EXPECT_EQ(snapshots(), 1);
  // Text that is not a hex id is accepted here, and deleting nothing adds no tombstone: the two
  // counted below come from the two deletions above.
  ASSERT_TRUE(delete_all_note_snapshots(state_, "no such history"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_tombstones WHERE kind = 2"), 2);
}

TEST_F(HistoryCleanup, AnImageGoesWithTheLastSnapshotThatShowsIt) {
  const std::string n = add("n");
  const std::string image(32, 'b');
  on_vault([&](vault::Vault& v) {
    value_of(v.put(id_of(image), vault::store::Kind::Blob,
                   vault::model::BlobMeta{1, "image/png", 1, "2020-01-01T00:00:00Z"}, vault::text_bytes("x")));
  });
  const std::string shows = "![](kvl-blob:" + image + ")";
  const std::string first = plant(n, "2024-01-01T00:00:00Z", SnapshotKind::Manual, 0, std::nullopt, "t", "", shows);
  plant(n, "2024-01-02T00:00:00Z", SnapshotKind::Manual, 0, std::nullopt, "t", "", shows);
  ASSERT_TRUE(delete_note_snapshot(state_, first));
  EXPECT_TRUE(exists(image));  // the other snapshot still shows it
  // Removing the last reference removes the blob in the same call.
  ASSERT_TRUE(delete_all_note_snapshots(state_, n));
  EXPECT_FALSE(exists(image));
  EXPECT_TRUE(exists(n));
}

TEST_F(HistoryCleanup, NoVaultAnswersBeforeTheCutoffIsRead) {
  { **db::lock(state_.vault, "vault") = std::nullopt; }
  // The error names the missing vault, not the cutoff, so the vault is checked first.
  auto refused = preview_history_cleanup(state_, std::string(""), {}, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), db::kNoVaultMessage);
  // An empty list is answered with 0 even without a vault.
  EXPECT_EQ(value_of(delete_history_snapshots(state_, {})), 0);
}

}  // namespace
}  // namespace korvalune::history
