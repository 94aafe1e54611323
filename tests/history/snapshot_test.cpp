/*
 * Tests how a note's snapshots are built, ordered, labelled and read back. The first tests call
 * the building blocks without a vault: the metadata, the sort order, the label rules and the JSON
 * form. The rest run the commands on notes in a vault, where create_note_snapshot stores the
 * note's text with the titles of its ancestors, and get_note_snapshots finds it again by history
 * id, even after the note is gone.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>

#include "history/commands.hpp"
#include "history/label.hpp"
#include "history/snapshot.hpp"
#include "notes/commands.hpp"
#include "notes/create.hpp"
#include "notes/notes_fixture.hpp"
#include "notes/update.hpp"

namespace korvalune::history {
namespace {

using testkit::value_of;
using vault::model::from_hex;
using vault::model::to_hex;
using vault::store::Kind;

// The clock reading is passed in, as seconds and nanoseconds, so the results can be exact. Taking
// created and seq from one reading keeps them from disagreeing when a second ends between two
// readings.
TEST(SnapshotMeta, TakesCreatedAndSeqFromOneClockReading) {
  ItemId note{};
  note[0] = 0x12;
  NoteMeta record;
  record.title = "Old title";
  // No such note exists: the parent id is copied as it stands, and the breadcrumb is whatever the
  // caller passes.
  record.parent = std::string(32, 'e');
  const std::string blob(32, 'd');
  const std::string text = "caf\u00e9 \u20ac kvl-blob:" + blob;
  auto meta = snapshot_meta(note, record, text, "R \u203A C", SnapshotKind::Automatic, std::nullopt,
                            vault::model::UnixNow{1'700'000'000, 1'700'000'000'123'456'789});
  EXPECT_EQ(meta.note, to_hex(note));
  EXPECT_EQ(meta.created, "2023-11-14T22:13:20Z");
  EXPECT_EQ(meta.seq, 1'700'000'000'123'456'789u);
  EXPECT_EQ(meta.note_title, "Old title");
  EXPECT_EQ(meta.parent, record.parent);
  EXPECT_EQ(meta.parent_breadcrumb, "R \u203A C");
  // The size is in UTF-8 bytes, not characters: é takes two and € three, so this text of 48
  // characters counts 51.
  EXPECT_EQ(meta.bytes, static_cast<std::int64_t>(text.size()));
  // The blob ids are picked out of the text, where they follow "kvl-blob:".
  EXPECT_EQ(meta.blobs, std::vector<std::string>{blob});

  auto ten_chars = snapshot_meta(note, record, "abcdefghi\u20ac", "", SnapshotKind::Manual, std::nullopt, {});
  // Nine ASCII letters and one three-byte €: 9 + 3 = 12. The zero clock reading gives the start of
  // 1970 and seq 0.
  EXPECT_EQ(ten_chars.bytes, 12);
  EXPECT_EQ(ten_chars.created, "1970-01-01T00:00:00Z");
  EXPECT_EQ(ten_chars.seq, 0u);
}

// Fills in just the three values the order depends on; the id goes in the first byte and the rest
// stays zero.
SnapshotEntry entry(std::uint8_t id, std::string created, std::uint64_t seq) {
  SnapshotEntry e;
  e.first[0] = id;
  e.second.created = std::move(created);
  e.second.seq = seq;
  return e;
}

// Entry 2 leads by its later created although its seq is the lowest. Of the others, 3 and 4 share
// seq 9 and come before 1 with seq 5; between those two the larger id goes first, so equal times
// still give a fixed order.
TEST(NewestFirst, OrdersByCreatedThenSeqThenId) {
  std::vector<SnapshotEntry> list{entry(1, "2024-01-01T00:00:00Z", 5), entry(2, "2024-01-02T00:00:00Z", 1),
                                  entry(3, "2024-01-01T00:00:00Z", 9), entry(4, "2024-01-01T00:00:00Z", 9)};
  std::sort(list.begin(), list.end(), newest_first);
  std::vector<int> order;
  for (const auto& e : list) order.push_back(e.first[0]);
  EXPECT_EQ(order, (std::vector<int>{2, 4, 3, 1}));
}

TEST(SnapshotLabels, AreTrimmedAndLimitedInCharacters) {
  struct Case {
    std::optional<std::string> in;
    std::optional<std::string> out;
  };
  // A label of nothing but white space becomes no label. Trimming covers Unicode white space too,
  // such as U+3000 and U+00A0, and 120 characters is still within the limit.
  for (const auto& c : std::initializer_list<Case>{
           {std::nullopt, std::nullopt},
           {"   ", std::nullopt},
           {"\u3000 draft\u00a0\n", "draft"},
           {"\u200bkeep", "\u200bkeep"},  // a zero-width space is not white space
           {std::string(120, 'x'), std::string(120, 'x')},
       }) {
    EXPECT_EQ(normalise_label(c.in).value(), c.out);
  }
  // 120 euro signs are 360 bytes and still accepted, so the limit counts characters; one more
  // character of any width is refused, not cut off.
  std::string wide;
  for (int i = 0; i < 120; ++i) wide += "\u20ac";
  EXPECT_EQ(normalise_label(wide).value(), wide);
  for (const std::string& too_long : {std::string(121, 'x'), wide + "x"}) {
    auto label = normalise_label(too_long);
    ASSERT_FALSE(label);
    EXPECT_EQ(label.error(), "Snapshot label cannot exceed 120 characters");
  }
}

// Missing values are written as null instead of being dropped, while an empty breadcrumb stays an
// empty string. The exact dump also pins the key order, so a reordered field fails here.
TEST(NoteSnapshotRecord, WritesEveryKeyInOrder) {
  NoteSnapshot s{"i", "h", "h", "2024-01-01T00:00:00Z", std::nullopt, "manual", "T", "C", std::nullopt, ""};
  EXPECT_EQ(nlohmann::ordered_json(s).dump(),
            R"({"id":"i","history_id":"h","note_id":"h","created_at":"2024-01-01T00:00:00Z","label":null,)"
            R"("kind":"manual","title":"T","content":"C","parent_id":null,"parent_breadcrumb":""})");
}

class Snapshots : public testkit::NotesTest {
 protected:
  void SetUp() override { install(); }

  // Creates a note and, if text is given, writes it straight on the vault with never_checkpoint.
  // The update then adds no snapshot of its own, and the tests can count exactly those they make.
  std::string note(const std::string& title, std::optional<std::string> parent, std::string text = "") {
    auto id = value_of(notes::create_note(state_, title, parent, std::nullopt));
    if (!text.empty()) {
      on_vault([&](vault::Vault& v) {
        value_of(notes::update_note_on_vault(v, value_of(from_hex(id)), title, text, notes::never_checkpoint));
      });
    }
    return id;
  }
};

TEST_F(Snapshots, ManualSnapshotsKeepTheBreadcrumbAndText) {
  auto root = note("R", std::nullopt);
  auto mid = note("C", root);
  auto leaf = note("N", mid, "leaf text");
  auto snap_id = value_of(create_note_snapshot(state_, leaf));
  // The root has a history of its own, so this snapshot must not turn up in the leaf's list.
  auto top_id = value_of(create_note_snapshot(state_, root));

  auto listed = value_of(get_note_snapshots(state_, leaf));
  ASSERT_EQ(listed.size(), 1u);
  const NoteSnapshot& s = listed[0];
  EXPECT_EQ(s.id, snap_id);
  EXPECT_EQ(s.history_id, leaf);
  EXPECT_EQ(s.note_id, leaf);
  EXPECT_EQ(s.kind, "manual");
  EXPECT_EQ(s.title, "N");
  EXPECT_EQ(s.content, "leaf text");
  EXPECT_EQ(s.parent_id, mid);
  // Ancestors run from the root down and the note itself is not among them, so a root note has an
  // empty breadcrumb.
  EXPECT_EQ(s.parent_breadcrumb, "R \u203A C");
  EXPECT_FALSE(s.label);

  auto top = value_of(get_note_snapshots(state_, root));
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].id, top_id);
  EXPECT_EQ(top[0].parent_breadcrumb, "");
  EXPECT_EQ(top[0].content, "");
  // The size is not part of NoteSnapshot, so it is read from the stored metadata.
  auto meta = on_vault([&](vault::Vault& v) { return *value_of(v.meta<SnapshotMeta>(value_of(from_hex(top_id)))); });
  EXPECT_EQ(meta.bytes, 0);
}

TEST_F(Snapshots, ABreadcrumbSkipsADeletedGrandparent) {
  auto gone = note("Gone", std::nullopt);
  auto parent = note("Parent", gone);
  auto child = note("Child", parent);
  // Removed directly in the store, so that Parent still names a parent that is no longer there.
  // The breadcrumb then starts at Parent instead of failing.
  on_vault([&](vault::Vault& v) { value_of(v.store().delete_item(value_of(from_hex(gone)))); });
  value_of(create_note_snapshot(state_, child));
  EXPECT_EQ(value_of(get_note_snapshots(state_, child))[0].parent_breadcrumb, "Parent");
}

TEST_F(Snapshots, ACircularChainWritesNothing) {
  ItemId a{};
  a.fill(0xaa);
  on_vault([&](vault::Vault& v) {
    // The note is put directly into the vault as its own parent. Following the parents would not
    // end, so the snapshot is refused, and the count below shows that no part of it was stored.
    value_of(v.put(a, Kind::Note, notes::new_note_meta("A", to_hex(a), 0, true), vault::text_bytes("a")));
  });
  auto made = create_note_snapshot(state_, to_hex(a));
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "Cannot checkpoint a note with a circular parent chain");
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE kind = 2"), 0);
  // A well-formed id without a note has its own error, apart from the circular one.
  auto missing = create_note_snapshot(state_, std::string(32, '5'));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Note not found");
}

TEST_F(Snapshots, AreFoundByTheirHistoryIdAsText) {
  auto id = note("T", std::nullopt, "x");
  // No snapshot yet is an empty value, not an error.
  EXPECT_FALSE(value_of(get_latest_snapshot_created_at(state_, id)));
  value_of(create_note_snapshot(state_, id));
  value_of(create_note_snapshot(state_, id));
  auto listed = value_of(get_note_snapshots(state_, id));
  ASSERT_EQ(listed.size(), 2u);
  auto entries = on_vault([&](vault::Vault& v) { return value_of(snapshots_of_note(v, id)); });
  // Both snapshots may fall in the same second, so created alone may not separate them;
  // newest_first then goes by seq and id.
  EXPECT_TRUE(newest_first(entries[0], entries[1]));
  EXPECT_EQ(value_of(get_latest_snapshot_created_at(state_, id)), entries[0].second.created);

  std::string upper = id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // An id made of digits alone has no upper-case form, and the check would then search for the
  // real id. Otherwise the changed spelling must find nothing, since history ids are compared as
  // text.
  if (upper != id) {
    EXPECT_TRUE(value_of(get_note_snapshots(state_, upper)).empty());
  }

  // The history outlives the note.
  on_vault([&](vault::Vault& v) { value_of(v.store().delete_item(value_of(from_hex(id)))); });
  EXPECT_EQ(value_of(get_note_snapshots(state_, id)).size(), 2u);
}

TEST_F(Snapshots, LabelsChangeNothingElse) {
  auto id = note("T", std::nullopt, "x");
  auto snap = value_of(create_note_snapshot(state_, id));
  auto before = on_vault([&](vault::Vault& v) { return *value_of(v.meta<SnapshotMeta>(value_of(from_hex(snap)))); });
  value_of(set_note_snapshot_label(state_, snap, "  Before the rewrite "));
  auto labelled = on_vault([&](vault::Vault& v) { return *value_of(v.meta<SnapshotMeta>(value_of(from_hex(snap)))); });
  EXPECT_EQ(labelled.label, "Before the rewrite");
  // With the label taken out again, the whole record must equal the earlier one, so a new label
  // may not touch created, seq, size or kind.
  labelled.label.reset();
  EXPECT_EQ(labelled, before);
  EXPECT_EQ(value_of(get_note_snapshots(state_, id))[0].content, "x");

  // A blank label clears the one that was set.
  value_of(set_note_snapshot_label(state_, snap, "   "));
  EXPECT_FALSE(value_of(get_note_snapshots(state_, id))[0].label);

  auto missing = set_note_snapshot_label(state_, std::string(32, '4'), "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Snapshot not found");
  // Both arguments are bad and the label's error is returned, so the label is checked before the
  // id.
  auto both_bad = set_note_snapshot_label(state_, "nope", std::string(121, 'x'));
  ASSERT_FALSE(both_bad);
  EXPECT_EQ(both_bad.error(), "Snapshot label cannot exceed 120 characters");
}

}  // namespace
}  // namespace korvalune::history
