// The folder import and the Markdown export through kvl-host, with the folder dialogs answered by --pick.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e_host/host.hpp"
#include "support/temp_dir.hpp"

namespace korvalune {
namespace {

using testkit::Host;
using testkit::Json;

const std::string kFixture = std::string(KVL_SOURCE_DIR) + "/tests/import_export/fixture";

TEST(ImportSession, PickPreviewCommitAndExportThroughTheHost) {
  testkit::TempDir dir;
  const auto out = dir.file("export");
  std::filesystem::create_directories(out);
  // The dialogs take these answers in order: the fixture, an empty one that cancels, then the
  // export folder. A call that opens one dialog more or less shifts the rest.
  Host host(dir.file("data"), {"--pick=" + kFixture, "--pick=", "--pick=" + out.string()});

  // Refused before a dialog opens, so the first answer is still there for the real pick below.
  EXPECT_EQ(host.err("import_pick_source", {{"format", "Plain"}}), "Unknown import format: Plain");
  EXPECT_EQ(host.err("import_preview", {{"options", {true, true, true}}}), "No import in progress");
  EXPECT_EQ(host.ok("import_progress"), Json::parse(R"({"phase":"","done":0,"total":0})"));

  const Json preview = host.ok("import_pick_source", {{"format", "obsidian"}});
  EXPECT_EQ(preview["sourceName"], "fixture");
  EXPECT_EQ(preview["counts"]["notes"], 16);
  EXPECT_EQ(preview["hint"], nullptr);
  // The cancelled pick leaves the earlier import in progress; the previews and the commit below
  // still work on it.
  EXPECT_EQ(host.err("import_pick_source", {{"format", "plain"}}), "CANCELLED");
  const Json stripped =
      host.ok("import_preview",
              {{"options", {{"stripNumericPrefixes", true}, {"dropComments", true}, {"frontmatterTitle", true}}}});
  EXPECT_EQ(stripped["roots"][6]["title"], "Inbox");
  // Options may also come as an array, but it needs all three values: the full one above got as
  // far as "No import in progress".
  EXPECT_TRUE(host.err("import_preview", {{"options", {true, true}}}).starts_with("invalid args `options`"));

  // A refused commit does not end the import, so the next one can use the same source with a
  // default target.
  EXPECT_EQ(host.err("import_commit", {{"plan", Json::object()}}),
            "8 notes have no destination \u2014 choose a default target or assign one per branch");
  const Json result = host.ok("import_commit", {{"plan", {{"defaultTarget", {{"kind", "root"}}}}}});
  EXPECT_EQ(result["notes"], 16);
  EXPECT_EQ(host.ok("import_progress"), Json::parse(R"({"phase":"","done":0,"total":0})"));

  const Json notes = host.ok("get_all_notes");
  bool report = false, blob = false;
  for (const auto& n : notes) {
    report = report || n["id"] == result["reportNoteId"];
    blob = blob || n["content"].get<std::string>().find("kvl-blob:") != std::string::npos;
  }
  EXPECT_TRUE(report);
  EXPECT_TRUE(blob);
  for (const auto& tag : host.ok("get_tags")) EXPECT_EQ(tag["color"], "#cdd6f4");

  const Json exported = host.ok("export_markdown");
  EXPECT_EQ(exported["root"], out.string());
  // The export covers the whole vault, the import's report note included, not just the 16 imported
  // notes.
  EXPECT_EQ(exported["notes"], notes.size());
  EXPECT_EQ(exported["attachments"], 2);
  EXPECT_TRUE(std::filesystem::exists(out / "attachments"));
  // The three answers are used up, and a dialog without one counts as cancelled.
  EXPECT_EQ(host.err("export_markdown"), "CANCELLED");
}

}  // namespace
}  // namespace korvalune
