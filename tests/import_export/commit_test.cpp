/*
 * Runs whole imports against a vault and checks both the returned JSON and the notes that end up
 * stored. A test first opens a session on state_, from the fixture folder or an in-memory source,
 * and then commits a JSON plan against it. That order matters: a successful commit ends the
 * session, while a refused one leaves it open for another try. One test goes around the session
 * and calls commit_on_vault directly to record its progress calls. The last test reads plans
 * alone, with no vault.
 */
#include "import_export/commit.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "import_export/session.hpp"
#include "memory_source.hpp"
#include "nlohmann/json.hpp"
#include "notes/commands.hpp"
#include "notes/commands2.hpp"
#include "notes/notes_fixture.hpp"
#include "tags/commands.hpp"

namespace korvalune::import_export {
namespace {

using testing::MemorySource;
using testkit::value_of;
using Json = nlohmann::ordered_json;

const std::string kFixture = std::string(KVL_SOURCE_DIR) + "/tests/import_export/fixture";

class ImportCommit : public testkit::NotesTest {
 protected:
  ImportCommit() { install(); }

  Json pick(std::string folder = kFixture, std::string_view format = "obsidian") {
    return Json::parse(value_of(import_pick_source(
        state_, [&] { return std::optional(folder); }, format)));
  }
  Json open(std::unique_ptr<SourceReader> reader, ImportProfile profile = ImportProfile::kPlain) {
    return Json::parse(value_of(open_session(state_, std::move(reader), profile)));
  }
  // The plan text goes through value_of, so it has to be a valid plan; only an error from
  // import_commit comes back to the caller as a failure.
  Result<Json> commit(std::string_view plan) {
    auto r = import_commit(state_, value_of(read_import_plan(plan)));
    if (!r) return fail(r.error());
    return Json::parse(*r);
  }
  std::vector<notes::Note> all() { return value_of(notes::get_all_notes(state_)); }
  // The reference points into the vector passed in, so that vector must be a named one that
  // outlives the result. The first match wins when titles repeat, and a missing title throws
  // instead of returning something empty.
  const notes::Note& titled(const std::vector<notes::Note>& notes, std::string_view title) {
    for (const auto& n : notes) {
      if (n.title == title) return n;
    }
    throw std::runtime_error("no note titled " + std::string(title));
  }
};

TEST_F(ImportCommit, TheFixtureFolderAtTheTopLevel) {
  // Counted first so that the later total is relative to whatever the vault already holds.
  const auto before = all().size();
  auto preview = pick();
  EXPECT_EQ(preview["counts"]["notes"], 16);
  auto result = value_of(commit(R"({"defaultTarget":{"kind":"root"},"whenLocal":"today"})"));
  EXPECT_EQ(result["notes"], 16);
  EXPECT_EQ(result["images"], 3);  // the photo twice in the inbox, the diagram once
  EXPECT_EQ(result["warnings"], 3);
  EXPECT_EQ(result["branchHeadIds"].size(), 8u);
  EXPECT_EQ(result["primaryNoteId"], result["branchHeadIds"][0]);

  auto notes = all();
  // Sixteen imported notes plus the report note, which result["notes"] leaves out.
  EXPECT_EQ(notes.size(), before + 16 + 1);
  // The plan's whenLocal text is placed in the title as given, here the word "today".
  const auto& report = titled(notes, "Report: import of fixture \u00B7 today");
  EXPECT_EQ(report.id, result["reportNoteId"]);
  EXPECT_NE(report.content.find("- **Imported:** 16 notes, 3 images"), std::string::npos);
  EXPECT_NE(report.content.find("| Archive | Root level |"), std::string::npos);
  const auto& inbox = titled(notes, "01 - Inbox");
  EXPECT_FALSE(inbox.parent_id);
  // The rewritten text carries numbered {{att:n}} placeholders until the images are stored. The
  // commit has to put a blob id in place of each, so the stored note shows kvl-blob: links and no
  // placeholder.
  EXPECT_NE(inbox.content.find("kvl-blob:"), std::string::npos);
  EXPECT_EQ(inbox.content.find("{{att:"), std::string::npos);
  const auto& alpha = titled(notes, "Alpha");
  EXPECT_EQ(alpha.parent_id, titled(notes, "All projects").id);
  EXPECT_EQ(alpha.created_at, "2024-01-02T00:00:00Z");
  EXPECT_EQ(alpha.updated_at, "2024-02-03T10:30:00Z");
  EXPECT_NE(alpha.content.find("!status[in-progress]"), std::string::npos);
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE kind = 3"), 2);  // the photo stored once

  std::vector<std::string> tags;
  for (const auto& t : value_of(tags::get_tags(state_))) {
    tags.push_back(t.name);
    EXPECT_EQ(t.color, "#cdd6f4");
  }
  // The vectors are compared in order, so this also fixes the order in which get_tags returns the
  // names.
  EXPECT_EQ(tags, (std::vector<std::string>{"archived", "inbox", "project", "quick"}));

  // The session is gone.
  auto again = import_preview(state_, ImportOptions{});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "No import in progress");
  EXPECT_EQ(value_of(import_progress(state_)), "{\"phase\":\"\",\"done\":0,\"total\":0}");
}

TEST_F(ImportCommit, BranchesWithoutDestinationAreRefused) {
  pick();
  const auto bytes = file_bytes();
  // An empty plan gives neither a default target nor overrides. The number in the message counts
  // branches: 8, like the branchHeadIds of the fixture's full import, and not its 16 notes.
  auto r = commit("{}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "8 notes have no destination \u2014 choose a default target or assign one per branch");
  EXPECT_EQ(file_bytes(), bytes);
}

TEST_F(ImportCommit, ADeletedDestinationFailsWithoutWritingAndTheRetrySucceeds) {
  const std::string target = value_of(notes::create_note(state_, "Target", std::nullopt, std::nullopt));
  pick();
  // Deleted after the session is open, so the missing destination can only come to light at the
  // commit.
  value_of(notes::delete_note(state_, target));
  // Taken after the delete, so that a difference could only come from the refused commit.
  const auto bytes = file_bytes();
  auto r = commit(R"({"defaultTarget":{"kind":"note","id":")" + target + R"("}})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Destination note " + target + " no longer exists");
  EXPECT_EQ(file_bytes(), bytes);
  EXPECT_EQ(value_of(import_progress(state_)), "{\"phase\":\"\",\"done\":0,\"total\":0}");
  // The failed commit must leave the session usable: the preview still answers, and a second
  // commit with another target goes through without picking the source again.
  EXPECT_TRUE(import_preview(state_, ImportOptions{}));
  EXPECT_TRUE(commit(R"({"defaultTarget":{"kind":"root"}})"));
}

TEST_F(ImportCommit, ExclusionsOverridesAndTheImportRoot) {
  MemorySource source;
  source.file("A/x.md", "x").file("A/y.md", "y").file("B/z.md", "z").file("top.md", "t");
  open(std::make_unique<MemorySource>(source));
  // Keys: 0 A, 1 x, 2 y, 3 B, 4 z, 5 top.
  const std::string dest = value_of(notes::create_note(state_, "Dest", std::nullopt, std::nullopt));
  // Excluding a folder leaves its children in: x and y move up to the import root, and z follows
  // the override set on its excluded folder B. Key 99 matches no node and is ignored. The blank
  // createImportRoot still asks for a root note, which then takes the source's name. Targets are
  // given here in both the array and the object form.
  auto result = value_of(commit(R"({"excluded":[0,3,5],"overrides":[{"key":3,"target":["note",")" + dest +
                                R"("]},{"key":99,"target":{"kind":"root"}}],"createImportRoot":"  ",
                                "defaultTarget":{"kind":"root"}})"));
  auto notes = all();
  const auto& root = titled(notes, "Notes");  // the source's name
  EXPECT_EQ(result["primaryNoteId"], root.id);
  EXPECT_EQ(titled(notes, "x").parent_id, root.id);
  EXPECT_EQ(titled(notes, "z").parent_id, dest);
  // Counts x, y and z; the root note made for the import is not included.
  EXPECT_EQ(result["notes"], 3);
  EXPECT_EQ(result["skipped"], 1);  // top.md; the folders have no note of their own
  EXPECT_EQ(result["createdIds"][0], root.id);
  // One head per branch: the root stands for x and y below it, while z heads its own branch under
  // Dest.
  EXPECT_EQ(result["branchHeadIds"], Json::parse(R"([")" + root.id + R"(",")" + titled(notes, "z").id + R"("])"));
  EXPECT_EQ(titled(notes, "x").sort_order, 0);
  EXPECT_EQ(titled(notes, "y").sort_order, 1);
}

TEST_F(ImportCommit, ProgressRunsThroughThePhasesInOrder) {
  MemorySource source;
  for (int i = 0; i < 40; ++i) {
    source.file("n" + std::to_string(i) + ".md", "![](p.png) ![](q.png)");
  }
  source.file("p.png", "p").file("q.png", "q");
  open(std::make_unique<MemorySource>(source));

  // Written by the poller alone and read here only after join, so it needs no lock; the two flags
  // cross threads while both run and are therefore atomic.
  std::vector<std::string> seen;
  std::atomic<bool> sampled{false};
  std::atomic<bool> done{false};
  std::thread poller([&] {
    // Polls until the commit has ended, then once more: the last sample is always the idle record. A loaded machine
    // may schedule the poller so that it misses phases; what it sees must still come in order.
    bool last = false;
    do {
      // The flag is read before the progress. Read afterwards, it could turn true just after a
      // sample taken in mid-commit, and the loop would end without seeing the idle record.
      last = done;
      auto p = Json::parse(value_of(import_progress(state_)));
      std::string phase = p["phase"];
      // Runs of the same phase collapse into one entry, so seen holds changes of phase, not
      // samples.
      if (seen.empty() || seen.back() != phase) seen.push_back(phase);
      sampled = true;
    } while (!last);
  });
  while (!sampled) std::this_thread::yield();
  auto result = commit(R"({"defaultTarget":{"kind":"root"}})");
  // The result is asserted only after join: a failing ASSERT returns from the test, and destroying
  // a thread that is still joinable ends the process.
  done = true;
  poller.join();
  ASSERT_TRUE(result);
  // Idle, then "notes"/"images" (alternating while notes are staged), "report", "saving", and idle again.
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), "");
  seen.pop_back();
  if (!seen.empty() && seen.front().empty()) seen.erase(seen.begin());
  // Notes and images share a stage because they alternate. Stage 0 catches unknown phases and also
  // an idle record in the middle of a commit, since the idle ones at both ends are stripped above.
  auto stage = [](const std::string& phase) {
    if (phase == "notes" || phase == "images") return 1;
    if (phase == "report") return 2;
    if (phase == "saving") return 3;
    return 0;
  };
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_NE(stage(seen[i]), 0) << seen[i];
    if (i > 0) EXPECT_GE(stage(seen[i]), stage(seen[i - 1])) << seen[i];
  }

  // The callback itself, record by record.
  MemorySource small;
  small.file("a.md", "![](p.png)").file("p.png", "p");
  auto scanned = testing::scanned(small);
  std::vector<std::string> calls;
  on_vault([&](vault::Vault& v) {
    return value_of(commit_on_vault(
        v, small, scanned, ImportProfile::kPlain, value_of(read_import_plan(R"({"defaultTarget":{"kind":"root"}})")),
        [&](ImportProgress p) { calls.push_back(fmt::format("{} {}/{}", p.phase, p.done, p.total)); }));
  });
  // The count rises when a note is finished, so it starts at 0/1, its one image is reported next,
  // and only then does 1/1 follow. The last two phases carry no count.
  EXPECT_EQ(calls, (std::vector<std::string>{"notes 0/1", "images 1/1", "notes 1/1", "report 0/0", "saving 0/0"}));
}

TEST_F(ImportCommit, ImagesThatCannotBeStoredKeepTheirPath) {
  MemorySource source;
  source.file("a.md", "![](gone.png)\n![](big.png)\n![](ok.png)").sized("gone.png", 3).file("ok.png", "ok");
  // Given a size of 10 together with contents one byte past kImageReadLimit, so a check of the
  // listed size alone would let it through.
  source.grown("big.png", 10, std::string(kImageReadLimit + 1, 'b'));
  open(std::make_unique<MemorySource>(source));
  auto result = value_of(commit(R"({"defaultTarget":{"kind":"root"}})"));
  EXPECT_EQ(result["images"], 1);
  auto notes = all();
  const auto& a = titled(notes, "a");
  // The placeholder falls back to the image's path, while the size and alignment in the brackets
  // stay.
  EXPECT_NE(a.content.find("![1.00,center](gone.png)"), std::string::npos) << a.content;
  EXPECT_NE(a.content.find("![1.00,center](big.png)"), std::string::npos);
}

TEST(ImportPlan, ReadsObjectsAndArraysAndRefusesRepeatedKeys) {
  // The array form goes by position: options, excluded, overrides, default target, import root,
  // local time. An override is itself a pair of key and target. The unknown "extra" is skipped,
  // and the spaces around "at" are kept.
  auto plan = value_of(
      read_import_plan(R"([[true,false,true],[1,2],[[3,["note","ab"]]],{"kind":"root","extra":1},null," at "])"));
  EXPECT_TRUE(plan.options.strip_numeric_prefixes);
  EXPECT_EQ(plan.excluded, (std::vector<std::uint32_t>{1, 2}));
  ASSERT_EQ(plan.overrides.size(), 1u);
  EXPECT_EQ(plan.overrides[0].target, (ImportTarget{ImportTarget::Kind::kNote, "ab"}));
  EXPECT_EQ(plan.default_target, ImportTarget{});
  EXPECT_FALSE(plan.create_import_root);
  EXPECT_EQ(plan.when_local, " at ");
  EXPECT_TRUE(read_import_plan(R"({"defaultTarget":null,"unknown":[1]})"));

  // Repeated keys are refused at the top level, inside an override and inside a target. The rest
  // are an unknown kind, a note target without an id, an empty target, a negative key, and arrays
  // of the wrong shape or length.
  for (std::string bad : {R"({"excluded":[],"excluded":[]})", R"({"overrides":[{"key":1,"key":2,"target":["root"]}]})",
                          R"({"defaultTarget":{"kind":"root","kind":"root"}})", R"({"defaultTarget":{"kind":"x"}})",
                          R"({"defaultTarget":{"kind":"note"}})", R"({"defaultTarget":{}})", R"({"excluded":[-1]})",
                          R"([1,2])", R"({"options":[true]})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(read_import_plan(bad));
  }
}

}  // namespace
}  // namespace korvalune::import_export
