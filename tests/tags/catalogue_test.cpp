/*
 * Runs the tag commands against a real vault file in a temporary directory and checks them from
 * two sides. Names, colours and errors come from the commands' own results, while item and
 * tombstone rows are counted by SQL on the file at the same path. A test may also plant rows or a
 * trigger in that file first, to set up states the commands would not produce themselves. In these
 * queries kind 1 is a note and kind 4 a tag.
 */
#include "tags/catalogue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/lock.hpp"
#include "app_state/app_state.hpp"
#include "support/temp_dir.hpp"
#include "support/vault_maker.hpp"
#include "tags/commands.hpp"
#include "tags/name_order.hpp"
#include "vault/model.hpp"

namespace korvalune::tags {
namespace {

using testkit::TempDir;
using vault::model::from_hex;

class TagCatalogue : public ::testing::Test {
 protected:
  // The guard is a temporary that ends with the statement, so the vault is unlocked again before a
  // test body calls a command.
  TagCatalogue() : state(dir.path()) { **db::lock(state.vault, "vault") = testkit::make_plain_vault(path()); }
  std::filesystem::path path() const { return dir.file("tags.vault"); }
  std::int64_t tombstones(int kind) const {
    return testkit::query_int(path(), "SELECT COUNT(*) FROM sync_tombstones WHERE kind = " + std::to_string(kind));
  }
  // Returns an empty id on failure: a helper with a return value can't use ASSERT, so the test is
  // marked failed but runs on.
  std::string create(const std::string& name, const std::string& color = "#fff") {
    auto id = create_tag(state, name, color);
    EXPECT_TRUE(id) << id.error();
    return id.value_or("");
  }
  std::vector<std::string> names() {
    auto tags = get_tags(state);
    EXPECT_TRUE(tags) << tags.error();
    std::vector<std::string> out;
    for (const auto& tag : tags.value_or(std::vector<Tag>{})) out.push_back(tag.name);
    return out;
  }

  // Declared before the state, which is built from its path and must be destroyed before the
  // directory is.
  TempDir dir;
  AppState state;
};

TEST_F(TagCatalogue, NamesDifferingOnlyInCaseAreTwoTags) {
  create("Work");
  create("work");
  auto again = create_tag(state, "Work", "#000");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "A tag named \"Work\" already exists");
  // Both names lower to the same text, so their bytes decide: 'W' (0x57) comes before 'w' (0x77).
  EXPECT_EQ(names(), (std::vector<std::string>{"Work", "work"}));
}

TEST_F(TagCatalogue, UpdateKeepsOwnNameAndRefusesAnother) {
  std::string a = create("alpha", "#111");
  create("beta");
  // The name is already taken, but by this very tag, so the uniqueness check must leave the tag
  // itself out.
  ASSERT_TRUE(update_tag(state, a, "alpha", "#222"));
  auto tags = get_tags(state);
  ASSERT_TRUE(tags);
  EXPECT_EQ((*tags)[0].color, "#222");
  auto clash = update_tag(state, a, "beta", "#222");
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error(), "A tag named \"beta\" already exists");
  EXPECT_EQ(names(), (std::vector<std::string>{"alpha", "beta"}));
}

TEST_F(TagCatalogue, UnknownIdsAndOtherKinds) {
  // Well-formed, so it passes the id check and fails only at the lookup.
  const std::string unknown(32, 'a');
  auto missing = update_tag(state, unknown, "x", "y");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Tag not found");
  // Deleting what isn't there succeeds, but must leave no tombstone for an item that was never a
  // tag.
  EXPECT_TRUE(delete_tag(state, unknown));
  EXPECT_EQ(tombstones(4), 0);

  // An item of another kind is neither updated nor deleted.
  auto note_id = from_hex(std::string(32, 'b'));
  ASSERT_TRUE(note_id);
  {
    // The scope ends the lock before the commands below use the same vault.
    auto guard = db::lock(state.vault, "vault");
    vault::model::NoteMeta note;
    note.title = "a note";
    ASSERT_TRUE((**guard)->put(*note_id, vault::store::Kind::Note, note, vault::text_bytes("")));
  }
  auto other = update_tag(state, std::string(32, 'b'), "x", "y");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "Tag not found");
  EXPECT_TRUE(delete_tag(state, std::string(32, 'b')));
  EXPECT_EQ(testkit::query_int(path(), "SELECT COUNT(*) FROM items WHERE kind = 1"), 1);
  EXPECT_EQ(tombstones(1) + tombstones(4), 0);

  // A malformed id is an error even for deletion, unlike an unknown one.
  auto bad = delete_tag(state, "xyz");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "item id must be 32 hex characters, got 3");
}

TEST_F(TagCatalogue, DeletionWritesOneTombstoneAfterTheLargestSeq) {
  std::string id = create("gone");
  // A stored number far ahead of the clock (the clock went back).
  testkit::exec_sql(path(),
                    "INSERT INTO sync_tombstones (item, kind, seq) VALUES (x'00000000000000000000000000000001', 1, "
                    "9000000000000000000)");
  ASSERT_TRUE(delete_tag(state, id));
  // The repeat finds no tag, succeeds and adds no second tombstone.
  ASSERT_TRUE(delete_tag(state, id));
  EXPECT_EQ(tombstones(4), 1);
  // One more than the planted number, although that row belongs to another kind: numbering runs
  // across kinds.
  EXPECT_EQ(testkit::query_int(path(), "SELECT seq FROM sync_tombstones WHERE kind = 4"), 9000000000000000001);
  EXPECT_TRUE(names().empty());
}

// The trigger makes the tombstone insert fail after the tag exists; the tag must still be listed,
// so removal and tombstone take effect together or not at all.
TEST_F(TagCatalogue, AFailingTombstoneKeepsTheTag) {
  std::string id = create("kept");
  testkit::exec_sql(path(),
                    "CREATE TRIGGER no_tombstones BEFORE INSERT ON sync_tombstones "
                    "BEGIN SELECT RAISE(ABORT, 'no tombstones today'); END");
  auto deleted = delete_tag(state, id);
  ASSERT_FALSE(deleted);
  EXPECT_NE(deleted.error().find("no tombstones today"), std::string::npos);
  EXPECT_EQ(names(), (std::vector<std::string>{"kept"}));
}

TEST_F(TagCatalogue, ListOrderIsLowerCaseThenBytes) {
  EXPECT_TRUE(names().empty());
  // Created out of order, so the list can't pass by keeping insertion order. "Ärger" follows
  // "zebra" because the lowered "ä" starts with byte 0xC3, above 'z' (0x7A).
  for (const char* name : {"beta", "Ärger", "alpha", "zebra", "Alpha", "ΟΔΟΣ", "οδοσ"}) create(name);
  // "ΟΔΟΣ" lowers to "οδος" (final sigma), which sorts before "οδοσ".
  EXPECT_EQ(names(), (std::vector<std::string>{"Alpha", "alpha", "beta", "zebra", "Ärger", "ΟΔΟΣ", "οδοσ"}));
  EXPECT_EQ(full_lower("ΟΔΟΣ"), "οδος");
}

TEST_F(TagCatalogue, PageRecordKeysInOrder) {
  std::string id = create("k", "#abc");
  auto tags = get_tags(state);
  ASSERT_TRUE(tags);
  // The ordered JSON type keeps keys as inserted, so comparing the dumped text also pins their
  // order.
  nlohmann::ordered_json json = (*tags)[0];
  EXPECT_EQ(json.dump(),
            R"({"id":")" + id + R"(","name":"k","color":"#abc","created_at":")" + (*tags)[0].created_at + R"("})");
}

// With no vault in the slot, listing must report an error, not an empty list.
TEST_F(TagCatalogue, NoVaultMessage) {
  { **db::lock(state.vault, "vault") = std::nullopt; }
  auto tags = get_tags(state);
  ASSERT_FALSE(tags);
  EXPECT_EQ(tags.error(), db::kNoVaultMessage);
}

}  // namespace
}  // namespace korvalune::tags
