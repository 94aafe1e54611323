/*
 * Checks where a new note is placed among its siblings, what it contains at first and which
 * parents are refused. The plain tests give next_sort_order lists built by hand; the fixture tests
 * run create_note on a vault and read the result back through get_note or SQL. The last test adds
 * a second connection to the same file, to show that the siblings are read and the note is written
 * without another writer coming between.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>

#include "notes/commands.hpp"
#include "notes/create.hpp"
#include "notes/notes_fixture.hpp"

namespace korvalune::notes {
namespace {

using testkit::value_of;
using vault::model::from_hex;
using vault::model::to_hex;
using vault::store::Kind;

// The number goes into the first id byte just to keep the entries distinct; placement depends on
// sort and parent.
NoteEntry sibling(std::uint8_t n, std::int64_t sort, std::optional<std::string> parent) {
  NoteEntry e;
  e.first[0] = n;
  e.second.sort = sort;
  e.second.parent = std::move(parent);
  return e;
}

TEST(NextSortOrder, IsOneMoreThanTheLargestSibling) {
  const std::string p = std::string(31, '0') + "1";
  const std::vector<NoteEntry> notes{sibling(1, 0, p), sibling(2, 7, p), sibling(3, 1, p), sibling(4, 100, std::nullopt),
                                     sibling(5, -5, std::string(32, 'f'))};
  // The siblings under p hold 0, 7 and 1, so the next is 7 + 1 = 8. The top-level 100 counts only
  // for notes without a parent and gives 101. A lone -5 gives -4, so 0 is the start for a parent
  // without children and not a lower limit.
  EXPECT_EQ(next_sort_order(notes, p).value(), 8);
  EXPECT_EQ(next_sort_order(notes, std::nullopt).value(), 101);
  EXPECT_EQ(next_sort_order(notes, std::string(32, 'f')).value(), -4);
  EXPECT_EQ(next_sort_order(notes, std::string(32, 'e')).value(), 0);
  EXPECT_EQ(next_sort_order({}, std::nullopt).value(), 0);
}

TEST(NextSortOrder, RefusesToGoPastTheLargestValue) {
  // One more than this would overflow a signed 64-bit integer, so the function has to return an
  // error before adding.
  const std::vector<NoteEntry> notes{sibling(1, std::numeric_limits<std::int64_t>::max(), std::nullopt)};
  auto sort = next_sort_order(notes, std::nullopt);
  ASSERT_FALSE(sort);
  EXPECT_EQ(sort.error(), kNoRoomAfterSiblings);
}

class NoteCreation : public testkit::NotesTest {
 protected:
  void SetUp() override { install(); }
  // The note must exist: the optional is dereferenced without a check.
  Note note(const std::string& id) { return *value_of(get_note(state_, id)); }
};

TEST_F(NoteCreation, PlacesNotesAfterTheirSiblings) {
  auto first = value_of(create_note(state_, "one", std::nullopt, std::nullopt));
  auto second = value_of(create_note(state_, "two", std::nullopt, std::nullopt));
  auto child = value_of(create_note(state_, "child", first, std::nullopt));
  // Each parent has its own numbering: the two top-level notes get 0 and 1, and the child starts
  // again at 0.
  EXPECT_EQ(note(first).sort_order, 0);
  EXPECT_EQ(note(second).sort_order, 1);
  EXPECT_EQ(note(child).sort_order, 0);
  EXPECT_EQ(note(child).parent_id, first);
}

TEST_F(NoteCreation, StartsEmptyWithTheGivenFlag) {
  auto absent = value_of(create_note(state_, "", std::nullopt, std::nullopt));
  auto off = value_of(create_note(state_, "off", std::nullopt, false));
  Note n = note(absent);
  EXPECT_EQ(n.title, "");
  EXPECT_EQ(n.content, "");
  EXPECT_EQ(n.created_at, n.updated_at);
  // A flag that is not given counts as enabled; only an explicit false turns it off.
  EXPECT_TRUE(n.auto_checkpoint_enabled);
  EXPECT_FALSE(note(off).auto_checkpoint_enabled);
  EXPECT_EQ(n.id.size(), 32u);
  // The body is present and empty, not missing.
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE kind = 1 AND body IS NOT NULL AND length(body) = 0"), 2);
}

TEST_F(NoteCreation, GivesPairedDevicesAnEmptyBase) {
  // The device is paired before the note is created, because the creation itself writes the base
  // for the devices known at that time.
  auto peer = pair_device();
  auto id = value_of(create_note(state_, "new", std::nullopt, std::nullopt));
  auto base = on_vault([&](vault::Vault& v) { return value_of(sync::state::base(v, value_of(from_hex(id)), peer)); });
  ASSERT_TRUE(base);
  EXPECT_EQ(base->title, "");
  EXPECT_EQ(base->content, "");
}

TEST_F(NoteCreation, StoresAnUpperCaseParentInLowerCase) {
  auto parent = value_of(create_note(state_, "parent", std::nullopt, std::nullopt));
  std::string upper = parent;
  // std::toupper is undefined for negative values, so the character passes through unsigned char
  // first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto child = value_of(create_note(state_, "child", upper, std::nullopt));
  // Parents are matched as text elsewhere, so an upper-case parent stored as given would separate
  // the child from its parent.
  EXPECT_EQ(note(child).parent_id, parent);
  auto again = value_of(create_note(state_, "second child", upper, std::nullopt));
  EXPECT_EQ(note(again).sort_order, 1);  // the first child counts as a sibling
}

TEST_F(NoteCreation, RefusesAParentThatIsNotANote) {
  auto note_id = value_of(create_note(state_, "n", std::nullopt, std::nullopt));
  ItemId tag{};
  tag.fill(0x7a);
  on_vault([&](vault::Vault& v) {
    vault::model::TagMeta meta{1, "work", "#fff", "2024-01-01T00:00:00Z", 1};
    value_of(v.put(tag, Kind::Tag, meta));
  });
  // The first id belongs to an item that is a tag, the second to no item at all. Both give the
  // same error.
  for (const std::string& parent : {to_hex(tag), std::string(32, '9')}) {
    SCOPED_TRACE(parent);
    auto made = create_note(state_, "child", parent, std::nullopt);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), kParentNotFound);
  }
  auto malformed = create_note(state_, "child", "xyz", std::nullopt);
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error(), "item id must be 32 hex characters, got 3");
  // Only "n" is stored, so none of the three refused creations left a row behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE kind = 1"), 1);
  (void)note_id;
}

TEST_F(NoteCreation, RefusesAPlacementPastTheLargestSortOrder) {
  ItemId full{};
  full.fill(0x11);
  on_vault([&](vault::Vault& v) {
    // Written straight to the vault, since create_note would give the first note sort order 0 and
    // not the largest value.
    NoteMeta meta = new_note_meta("last", std::nullopt, std::numeric_limits<std::int64_t>::max(), true);
    value_of(v.put(full, Kind::Note, meta, std::span<const std::uint8_t>()));
  });
  auto made = create_note(state_, "after", std::nullopt, std::nullopt);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), kNoRoomAfterSiblings);
  EXPECT_EQ(count("SELECT COUNT(*) FROM items"), 1);
}

// Another writer on the same file holds its write transaction with a new top-level note while this vault creates
// one: the creation waits for that transaction and places its note after the other writer's.
TEST_F(NoteCreation, PlacesAfterASiblingThatAnotherWriterIsCommitting) {
  vault::Vault other = testkit::reopen_vault(path_);
  ItemId theirs{};
  theirs.fill(0x21);
  std::optional<Result<std::string>> ours;
  std::thread creating;
  auto committed = other.store().transaction([&](vault::store::TxHandle& tx) -> Status {
    NoteMeta meta = new_note_meta("theirs", std::nullopt, 0, true);
    auto record = other.record(theirs, Kind::Note, meta, std::span<const std::uint8_t>());
    if (!record) return fail(std::move(record.error()));
    if (auto put = tx.put(*record); !put) return put;  // the other writer holds the write lock from here
    // Started after the put, so the lock is already held when the creation begins. Joining inside
    // this callback would deadlock, as the creation waits for this transaction to end.
    creating = std::thread([&] { ours = create_note(state_, "ours", std::nullopt, std::nullopt); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // time for the creation to read its siblings
    return {};
  });
  // The thread writes to ours, so it may be read only after the join.
  creating.join();
  ASSERT_TRUE(committed) << committed.error();
  ASSERT_TRUE(ours && *ours) << (ours ? ours->error() : "no result");
  EXPECT_EQ(note(to_hex(theirs)).sort_order, 0);
  // Siblings read before the wait would have shown an empty level and given 0 here too.
  EXPECT_EQ(note(**ours).sort_order, 1);
}

}  // namespace
}  // namespace korvalune::notes
