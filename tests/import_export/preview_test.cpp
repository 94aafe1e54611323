/*
 * Checks the path from a scanned source through normalize to build_preview and to_json, with a
 * fixture folder on disk and with sources held in memory. The scan given to normalize is the one
 * given to build_preview, because the preview draws on both. Titles, counts, warnings and the JSON
 * text are compared exactly, so a change to the fixture or to a message has to be made here too.
 */
#include "import_export/preview.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "memory_source.hpp"

namespace korvalune::import_export {
namespace {

using testing::MemorySource;

const std::string kFixture = std::string(KVL_SOURCE_DIR) + "/tests/import_export/fixture";

// Flattens the tree depth first, a parent before its children, with two spaces per level. One list
// comparison then checks titles, order and nesting together: "    old" stands at depth 2, under
// 2023 under Archive.
std::vector<std::string> titles(const ImportPreview& preview) {
  std::vector<std::string> out;
  // The lambda calls itself, so it needs a named std::function type; with auto it could not be
  // used inside its own initializer.
  std::function<void(const PreviewNode&, std::size_t)> walk = [&](const PreviewNode& n, std::size_t depth) {
    out.push_back(std::string(depth * 2, ' ') + n.title);
    for (const auto& c : n.children) walk(c, depth + 1);
  };
  for (const auto& r : preview.roots) walk(r, 0);
  return out;
}

TEST(Preview, OfTheFixtureFolder) {
  auto scanned = scan::scan(DirectoryReader(kFixture));
  ASSERT_TRUE(scanned) << scanned.error();
  auto normalized = normalize(*scanned, ImportProfile::kObsidian, ImportOptions{});
  // The last argument lists the tags the vault already has. One of the fixture's four tags is
  // "project", which leaves three new ones.
  auto preview = build_preview(*scanned, ImportProfile::kObsidian, normalized, {"project"});
  // The list has 16 lines, the same number as counts.notes: a folder that has no text of its own,
  // such as Archive, still becomes a note and is counted.
  EXPECT_EQ(titles(preview), (std::vector<std::string>{"Archive", "  2023", "    old", "Docs", "  README", "Home",
                                                       "  Plan", "Journal", "  2024-03-05 Meeting", "All projects",
                                                       "  Alpha", "  Beta", "Work", "  Plan", "01 - Inbox", "README"}));
  EXPECT_EQ(preview.counts.notes, 16u);
  EXPECT_EQ(preview.counts.images, 2u);
  EXPECT_EQ(preview.counts.tags, 4u);
  EXPECT_EQ(preview.counts.new_tags, 3u);
  EXPECT_EQ(preview.warnings,
            (std::vector<ImportWarning>{{"ambiguous_link", "Journal/2024-03-05 Meeting.md", "[[Plan]]"},
                                        {"unresolved_link", "Projects/Beta.md", "[missing](Gone.md)"},
                                        {"ambiguous_link", "01 - Inbox.md", "[[Plan]]"}}));
  // The flag suggests another profile, so it stays false when Obsidian is already chosen; the
  // plain profile on the same scan sets it.
  EXPECT_FALSE(preview.looks_like_obsidian);
  EXPECT_FALSE(preview.roots[0].has_content);

  // Other options change titles only.
  auto stripped = normalize(*scanned, ImportProfile::kObsidian, ImportOptions{.strip_numeric_prefixes = true});
  auto again = build_preview(*scanned, ImportProfile::kObsidian, stripped, {});
  // Stripping takes one leading number with its separator, so "2024-03-05 Meeting" loses only the
  // year, and "01 - Inbox" becomes "Inbox".
  EXPECT_EQ(again.roots[3].children[0].title, "03-05 Meeting");  // Journal
  EXPECT_EQ(again.roots[6].title, "Inbox");
  EXPECT_EQ(again.counts.notes, preview.counts.notes);
  // Ids belong to the scan, so normalizing the same scan again with other options keeps them.
  EXPECT_EQ(stripped.nodes[14].id, normalized.nodes[14].id);

  auto plain = build_preview(*scanned, ImportProfile::kPlain, normalize(*scanned, ImportProfile::kPlain, {}), {});
  EXPECT_TRUE(plain.looks_like_obsidian);
}

TEST(Preview, JsonShape) {
  MemorySource source;
  // A/A.md shares its folder's name, so folder and file merge into one node. A file of line breaks
  // alone counts as a note without content, and w.html gives a warning but no node.
  source.file("A/A.md", "![](p.png)\n").file("A/p.png", "12345").file("blank.md", "\n\n").file("w.html", "<p>");
  auto scanned = testing::scanned(source);
  auto preview = build_preview(scanned, ImportProfile::kJoplin, normalize(scanned, ImportProfile::kJoplin, {}), {});
  EXPECT_EQ(to_json(preview),
            "{\"sourceName\":\"Notes\",\"sourceDisplay\":\"/home/u/Notes\",\"profile\":\"joplin\",\"roots\":["
            "{\"key\":0,\"title\":\"A\",\"source\":\"A/A.md\",\"hasContent\":true,\"imageCount\":1,\"children\":[]},"
            "{\"key\":1,\"title\":\"blank\",\"source\":\"blank.md\",\"hasContent\":false,\"imageCount\":0,"
            "\"children\":[]}],"
            "\"counts\":{\"notes\":2,\"images\":1,\"imageBytes\":5,\"tags\":0,\"newTags\":0,\"warnings\":1},"
            "\"warnings\":[{\"kind\":\"html_note\",\"source\":\"w.html\",\"detail\":\"HTML note (web clipper) "
            "\u2014 not imported\"}],\"hint\":null}");
}

TEST(Preview, ImageTotalsAndTheImportLimit) {
  MemorySource source;
  std::string body;
  for (int i = 0; i < 16; ++i) {
    // These images have a listed size and no bytes. Reading one would fail the scan, so the total
    // has to come from the listing.
    source.sized("p" + std::to_string(i) + ".png", 32 * kMiB);
    body += "![](p" + std::to_string(i) + ".png)\n";
  }
  source.file("n.md", body);
  auto scanned = testing::scanned(source);
  auto exact = normalize(scanned, ImportProfile::kPlain, {});
  // 16 images of 32 MiB make exactly 512 MiB, and a total equal to the limit gives no warning.
  EXPECT_EQ(exact.image_bytes, kImportImageLimit);
  EXPECT_TRUE(exact.warnings.empty());

  // One byte more crosses the limit. The printed total is still rounded to 512 MiB, so both
  // numbers in the warning look the same.
  source.sized("extra.png", 1);
  source.file("m.md", "![](extra.png)");
  auto over = normalize(testing::scanned(source), ImportProfile::kPlain, {});
  ASSERT_EQ(over.warnings.size(), 1u);
  EXPECT_EQ(over.warnings[0],
            (ImportWarning{"total_too_large", "", "512 MiB of images; the limit for one import is 512 MiB"}));
}

TEST(Preview, EmptySourceAndTagCase) {
  MemorySource empty;
  empty.sized("big.md", kNoteReadLimit + 1);
  auto scanned = testing::scanned(empty);
  auto preview = build_preview(scanned, ImportProfile::kPlain, normalize(scanned, ImportProfile::kPlain, {}), {});
  EXPECT_TRUE(preview.roots.empty());
  EXPECT_EQ(preview.counts.notes, 0u);
  EXPECT_EQ(preview.counts.warnings, 1u);

  MemorySource tagged;
  // Tags are matched with their case: "home" is known, while "Work" differs from "work" and counts
  // as new.
  tagged.file("n.md", "---\ntags: Work, home\n---\n");
  auto s = testing::scanned(tagged);
  EXPECT_EQ(build_preview(s, ImportProfile::kPlain, normalize(s, ImportProfile::kPlain, {}), {"work", "home"})
                .counts.new_tags,
            1u);
}

}  // namespace
}  // namespace korvalune::import_export
