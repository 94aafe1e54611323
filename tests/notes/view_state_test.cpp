/*
 * Checks the view state of a note, meaning its folds, filters and scroll position, which is kept
 * as one JSON record. An update command changes its part of the stored state and writes the record
 * again, so the tests run several commands in a row and compare the exact stored text. Members at
 * their default are left out, except "folds", which stays once something has been written. The
 * tests also cover unreadable records, filters nested too deep, unknown notes and an encrypted
 * vault.
 */
#include "notes/view_state.hpp"

#include <gtest/gtest.h>

#include "notes/commands2.hpp"
#include "notes/note.hpp"
#include "notes/tree_fixture.hpp"

namespace korvalune::notes {
namespace {

using testkit::value_of;

class ViewStateTest : public testkit::TreeTest {
 protected:
  // The base set-up goes first, since add needs the vault to be in place.
  void SetUp() override {
    TreeTest::SetUp();
    note = add("N");
  }
  // Returns the raw JSON text rather than a parsed ViewState, so that member order and left-out
  // members can be checked.
  std::string stored() {
    return value_of(on_vault([&](vault::Vault& v) { return read_view_state(v, id_of(note)); }));
  }
  // Stores the text as it stands, past the update commands, so a test can start from a record that
  // those commands would not write.
  void plant(const std::string& text) {
    on_vault([&](vault::Vault& v) {
      auto row = value_of(v.view_state_record(id_of(note), vault::text_bytes(text)));
      value_of(v.store().put_view_state(row));
    });
  }
  std::string note;
};

TEST_F(ViewStateTest, FoldsAreStoredCompactlyAndOnlyWhatIsSet) {
  EXPECT_EQ(stored(), "{}");
  ASSERT_TRUE(update_note_fold_state(state_, note, "h1", true));
  EXPECT_EQ(stored(), R"({"folds":{"h1":true}})");
  ASSERT_TRUE(update_note_fold_state(state_, note, "h1", true));
  // False is stored by leaving the heading out, so unfolding h2, which was not folded, leaves the
  // text as it was.
  ASSERT_TRUE(update_note_fold_state(state_, note, "h2", false));
  EXPECT_EQ(stored(), R"({"folds":{"h1":true}})");
  ASSERT_TRUE(update_note_folds_enabled(state_, note, true));
  EXPECT_EQ(stored(), R"({"folds":{"h1":true},"folds_enabled":true})");
  // Switching folds off clears the folds as well as the flag, so h1 is gone too.
  ASSERT_TRUE(update_note_folds_enabled(state_, note, false));
  EXPECT_EQ(stored(), R"({"folds":{}})");
}

TEST_F(ViewStateTest, FiltersAndPosition) {
  // The filter's value keeps its own member order, "b" before "a". The record's members have a
  // fixed order instead: position comes before filters although it is set last.
  ASSERT_TRUE(update_note_filter_state(state_, note, "tag", Json::parse(R"({"b":1,"a":[true]})")));
  ASSERT_TRUE(update_note_filters_enabled(state_, note, true));
  ASSERT_TRUE(update_note_view_position(state_, note, Json::parse(R"({"line":3})")));
  EXPECT_EQ(stored(),
            R"({"folds":{},"position":{"line":3},"filters":{"tag":{"b":1,"a":[true]}},"filters_enabled":true})");
  // Removing the last filter removes the "filters" member but leaves filters_enabled. A JSON null
  // given as the position is stored as null, yet reads back as no position.
  ASSERT_TRUE(update_note_filter_state(state_, note, "tag", std::nullopt));
  ASSERT_TRUE(update_note_view_position(state_, note, Json(nullptr)));
  EXPECT_EQ(stored(), R"({"folds":{},"position":null,"filters_enabled":true})");
  EXPECT_EQ(parse_view_state(stored()).position, std::nullopt);
  // This write starts from the parsed state, where the null position has become none, so
  // "position" is missing from the text below.
  ASSERT_TRUE(update_note_filter_state(state_, note, "x", Json(2)));
  ASSERT_TRUE(update_note_filters_enabled(state_, note, false));
  EXPECT_EQ(stored(), R"({"folds":{}})");
}

// A filter nested n deep: [[...[1]...]].
Json nested(int depth) {
  // Each pass adds one array, so nested(0) is the bare 1 and nested(2) is [[1]].
  Json value = 1;
  for (int i = 0; i < depth; ++i) value = Json::array({value});
  return value;
}

TEST_F(ViewStateTest, AFilterTooDeepToBeReadBackIsRefusedAndTheStateKept) {
  ASSERT_TRUE(update_note_fold_state(state_, note, "h1", true));
  const std::string before = stored();
  // Stored two containers deep, so 126 is the deepest filter the reader takes back.
  ASSERT_TRUE(update_note_filter_state(state_, note, "deepest", nested(126)));
  ASSERT_TRUE(update_note_filter_state(state_, note, "deepest", std::nullopt));
  EXPECT_EQ(stored(), before);
  // The record and its "filters" object add two levels: 126 + 2 = 128 is still read back, 127 + 2
  // = 129 is not. Were it stored, the whole record would count as unreadable and the fold of h1
  // would be lost.
  auto refused = update_note_filter_state(state_, note, "deep", nested(127));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kFilterTooDeep);
  EXPECT_EQ(stored(), before);
  ASSERT_TRUE(update_note_fold_state(state_, note, "h2", true));  // the next write still sees the folds
  EXPECT_EQ(stored(), R"({"folds":{"h1":true,"h2":true}})");
}

TEST_F(ViewStateTest, AnUnreadableRecordStartsOverFromTheDefault) {
  // A wrong type, a repeated member, text that is not JSON and a null flag each reset the whole
  // state. The position beside the bad folds is not rescued.
  for (const char* text :
       {R"({"folds":5,"position":1})", R"({"folds":{},"folds":{}})", "not json", R"({"filters_enabled":null})"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_view_state(text), ViewState{});
  }
  // The position and the filter "k" go with the bad folds, as the next write starts from the
  // default state.
  plant(R"({"folds":5,"position":1,"filters":{"k":1}})");
  ASSERT_TRUE(update_note_fold_state(state_, note, "a", true));
  EXPECT_EQ(stored(), R"({"folds":{"a":true}})");
  // Unknown members are ignored, a stored false is kept.
  EXPECT_EQ(parse_view_state(R"({"other":1,"folds":{"x":false}})").folds.at("x"), false);
}

TEST_F(ViewStateTest, UnknownNoteWritesNothing) {
  // This id is well formed and fails in the lookup, while "12" below fails on its length.
  const std::string missing(32, 'd');
  auto changed = update_note_fold_state(state_, missing, "a", true);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), "Note not found");
  EXPECT_EQ(count("SELECT COUNT(*) FROM note_view_state"), 0);
  auto bad = update_note_view_position(state_, "12", Json(1));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "item id must be 32 hex characters, got 2");
}

TEST_F(ViewStateTest, SealedInAnEncryptedVault) {
  // The new vault takes the place of the one from SetUp, so the note has to be added again.
  install(true, "sealed.vault");
  note = add("N");
  ASSERT_TRUE(update_note_fold_state(state_, note, "secret-heading", true));
  EXPECT_EQ(stored(), R"({"folds":{"secret-heading":true}})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM note_view_state WHERE enc = 1"), 1);
  EXPECT_EQ(file_bytes().find("secret-heading"), std::string::npos);
}

}  // namespace
}  // namespace korvalune::notes
