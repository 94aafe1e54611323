/*
 * Runs the metadata edit commands against one note in a freshly installed vault and reads back
 * what they stored. SetUp plants a fixed old time in the note, so an edit that rewrites the
 * metadata shows up as a moved updated time. The steps within a test build on each other: an edit
 * is compared with what the step before it left, so their order matters.
 */
#include "notes/metadata.hpp"

#include <gtest/gtest.h>

#include "notes/commands2.hpp"
#include "notes/tree_fixture.hpp"

namespace korvalune::notes {
namespace {

using Tags = std::vector<std::string>;

class NoteMetadata : public testkit::TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    // The base SetUp installs the vault, so the note can be added only after it. The planted time
    // then replaces the one that creation stored.
    note = add("N");
    force(note, [](NoteMeta& m) { m.updated = kOld; });
  }
  // Whether the last edit wrote (updated moved away from the planted time); resets the mark.
  bool written() {
    const bool changed = meta(note).updated != kOld;
    force(note, [](NoteMeta& m) { m.updated = kOld; });
    return changed;
  }
  std::string note;
  const std::string t1 = std::string(32, '1'), t2 = std::string(32, '2');
};

TEST_F(NoteMetadata, TagListsChangeOnlyWhenTheyDiffer) {
  ASSERT_TRUE(update_note_tags(state_, note, std::nullopt));
  EXPECT_FALSE(written());
  ASSERT_TRUE(update_note_tags(state_, note, Tags{}));  // absent -> empty list
  EXPECT_TRUE(written());
  ASSERT_TRUE(update_note_tags(state_, note, Tags{t1, t2}));
  EXPECT_TRUE(written());
  ASSERT_TRUE(update_note_tags(state_, note, Tags{t1, t2}));
  EXPECT_FALSE(written());
  ASSERT_TRUE(update_note_tags(state_, note, Tags{t2, t1}));  // order counts
  EXPECT_TRUE(written());
  EXPECT_EQ(meta(note).tags, (Tags{t2, t1}));

  // One malformed id fails the whole list: "nope" has 4 characters, and the valid t1 ahead of it
  // is not stored either.
  auto bad = update_note_tags(state_, note, Tags{t1, "nope"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "item id must be 32 hex characters, got 4");
  EXPECT_EQ(meta(note).tags, (Tags{t2, t1}));

  // Ids outside the catalogue, repeated: stored as sent.
  ASSERT_TRUE(update_note_tags(state_, note, Tags{t1, t1}));
  EXPECT_EQ(meta(note).tags, (Tags{t1, t1}));
}

TEST_F(NoteMetadata, PairedDevicesHearOnlyOfRealChanges) {
  // The body is stored before the device is paired, so the count of 0 below speaks for the two
  // metadata commands alone.
  set_text(note, "body");
  const auto peer = pair_device();
  ASSERT_TRUE(update_note_leaf_color(state_, note, std::nullopt));  // unchanged
  ASSERT_TRUE(set_note_auto_checkpoint_enabled(state_, note, false));
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_bases"), 0);
  ASSERT_TRUE(update_note_leaf_color(state_, note, std::string("#0f0")));
  auto base = on_vault([&](vault::Vault& v) { return sync::state::base(v, id_of(note), peer); });
  ASSERT_TRUE(base && *base);
  // The base holds the title and text from before the edit. A colour changes neither, so they are
  // still "N" and "body".
  EXPECT_EQ((*base)->title, "N");
  EXPECT_EQ((*base)->content, "body");
}

TEST_F(NoteMetadata, ColoursAreComparedAsStoredTexts) {
  ASSERT_TRUE(update_note_color(state_, note, std::string("#f00"), std::string("wash")));
  EXPECT_TRUE(written());
  ASSERT_TRUE(update_note_color(state_, note, std::string("#f00"), std::string("wash")));
  EXPECT_FALSE(written());
  // The colour stays the same and only the treatment goes from "wash" to absent, which is enough
  // to count as a change.
  ASSERT_TRUE(update_note_color(state_, note, std::string("#f00"), std::nullopt));
  EXPECT_TRUE(written());
  EXPECT_EQ(meta(note).note_color_treatment, std::nullopt);

  ASSERT_TRUE(update_note_leaf_color(state_, note, std::nullopt));
  EXPECT_FALSE(written());
  // The empty string is a value of its own: it differs from absent, is written, and reads back as
  // "" rather than null.
  ASSERT_TRUE(update_note_leaf_color(state_, note, std::string("")));
  EXPECT_TRUE(written());
  EXPECT_EQ(meta(note).leaf_color, std::string(""));

  // 32 times 'f' is a well-formed id, so it passes the format check and fails at the lookup.
  auto missing = update_note_color(state_, std::string(32, 'f'), std::nullopt, std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Note not found");
}

TEST_F(NoteMetadata, AutoCheckpointFlagIsAlwaysStoredAndReopensTheCheckpoint) {
  { (*db::lock(state_.auto_checkpointed, "automatic-checkpoint"))->insert(note); }
  ASSERT_TRUE(set_note_auto_checkpoint_enabled(state_, note, false));
  EXPECT_FALSE(meta(note).auto_checkpoint);
  EXPECT_EQ(meta(note).updated, kOld);
  // Switching the flag off leaves the note in the auto_checkpointed set, and only switching it on
  // below takes it out. The lock is a temporary that ends with the statement, so it is free again
  // before the next command.
  EXPECT_TRUE((*db::lock(state_.auto_checkpointed, "automatic-checkpoint"))->contains(note));
  ASSERT_TRUE(set_note_auto_checkpoint_enabled(state_, note, true));
  EXPECT_TRUE(meta(note).auto_checkpoint);
  EXPECT_EQ(meta(note).updated, kOld);
  EXPECT_FALSE((*db::lock(state_.auto_checkpointed, "automatic-checkpoint"))->contains(note));
}

}  // namespace
}  // namespace korvalune::notes
