/*
 * Drives the import commands on one AppState: a source is opened as a session, previewed, then
 * committed or cancelled. The state holds one session at a time and later calls work on whatever
 * it holds, so the order of steps inside a test matters.
 */
#include "import_export/session.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "memory_source.hpp"
#include "notes/commands.hpp"
#include "notes/notes_fixture.hpp"

namespace korvalune::import_export {
namespace {

using testing::MemorySource;
using testkit::value_of;
using Json = nlohmann::ordered_json;

class ImportSessionTest : public testkit::NotesTest {
 protected:
  // The session takes ownership of its reader, so the local source is copied to the heap. The
  // result is returned unopened because one caller expects a failure.
  Result<std::string> open_with(std::string note) {
    MemorySource source;
    source.file(note, "text");
    return open_session(state_, std::make_unique<MemorySource>(source), ImportProfile::kPlain);
  }
  // Each source has a single note titled after its file, so the title tells which session is
  // current: "second.md" gives "second".
  std::string first_title() {
    return Json::parse(value_of(import_preview(state_, ImportOptions{})))["roots"][0]["title"];
  }
};

TEST_F(ImportSessionTest, PicksReplaceTheSessionAndFailuresKeepIt) {
  install();
  int dialogs = 0;
  auto cancelled = [&] {
    ++dialogs;
    return std::optional<std::string>();
  };
  // The format is checked before the dialog is shown, so the counter stays at 0.
  EXPECT_EQ(import_pick_source(state_, cancelled, "markdown").error(), "Unknown import format: markdown");
  EXPECT_EQ(dialogs, 0);
  EXPECT_EQ(import_preview(state_, ImportOptions{}).error(), "No import in progress");

  value_of(open_with("first.md"));
  // A successful open replaces the earlier session without a cancel in between.
  value_of(open_with("second.md"));
  EXPECT_EQ(first_title(), "second");
  EXPECT_EQ(import_pick_source(state_, cancelled, "plain").error(), "CANCELLED");
  EXPECT_EQ(dialogs, 1);
  // A folder is chosen here but cannot be read. The failed pick leaves the current session alone,
  // just as a cancelled dialog does.
  auto missing = import_pick_source(
      state_, [] { return std::optional<std::string>("/no/such/folder"); }, "plain");
  EXPECT_EQ(missing.error(), "Cannot read /no/such/folder: No such file or directory");
  EXPECT_EQ(first_title(), "second");

  // Without a usable vault the pick fails and the earlier session stays.
  std::optional<vault::Vault> away;
  {
    // The inner block gives the lock back before open_with looks for the vault.
    auto slot = value_of(db::lock(state_.vault, "vault"));
    away = std::move(*slot);
    // An optional that was moved from still counts as filled, so it has to be reset before the
    // state reads as having no open database.
    slot->reset();
  }
  EXPECT_EQ(open_with("third.md").error(), "No database is open \u2014 pick or create one from the database menu");
  {
    auto slot = value_of(db::lock(state_.vault, "vault"));
    *slot = std::move(away);
  }
  EXPECT_EQ(first_title(), "second");

  value_of(import_cancel(state_));
  // Cancelling without a session also succeeds, and progress is back at its empty state.
  value_of(import_cancel(state_));
  EXPECT_EQ(import_preview(state_, ImportOptions{}).error(), "No import in progress");
  EXPECT_EQ(value_of(import_progress(state_)), "{\"phase\":\"\",\"done\":0,\"total\":0}");
}

TEST_F(ImportSessionTest, CommitsIntoAnEncryptedVaultSealEverything) {
  install(/*encrypted=*/true);
  MemorySource source;
  source.file("a.md", "---\ntags: t\n---\n![](p.png)").file("p.png", "png");
  value_of(open_session(state_, std::make_unique<MemorySource>(source), ImportProfile::kPlain));
  auto result = Json::parse(value_of(import_commit(state_, ImportPlan{.default_target = ImportTarget{}})));
  EXPECT_EQ(result["images"], 1);
  // The count covers the whole table, so no row may be left unencrypted, whether the import wrote
  // it or it was there before.
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE enc = 0"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE kind = 3"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE kind = 4"), 1);
}

}  // namespace
}  // namespace korvalune::import_export
