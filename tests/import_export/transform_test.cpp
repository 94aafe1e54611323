/*
 * Runs the note rewriter over small in-memory imports and compares the Markdown, tags and warnings
 * it returns with expected values. The rewriting tests go through rewrite_in, which scans a
 * source, builds the node tree and the link index and then rewrites the first node, so a change in
 * any of those stages can show up here. Longer texts come from golden directories with an in.md
 * and an out.md, while edge cases are spelled out inline. The fence test calls fence_marker
 * directly.
 */
#include "import_export/transform.hpp"

#include <gtest/gtest.h>

#include "memory_source.hpp"
#include "support/temp_dir.hpp"

namespace korvalune::import_export::transform {
namespace {

using testing::MemorySource;

// Rewrites the note `path` of a small source (with Plan.md and pic.png beside it); every note id in the result is
// written as "<path>" so that the text can be compared with a file.
struct Rewritten {
  // The rewriter's own result, still with the real ids in its text.
  NodeContent content;
  std::string text;
};

Rewritten rewrite_in(std::string_view body, ImportProfile profile, ImportOptions options = {}) {
  MemorySource source;
  source.file("Note.md", std::string(body)).file("Plan.md", "").file("pic.png", "png");
  auto scanned = testing::scanned(source);
  auto nodes = scan::build_tree(scanned, options);
  auto index = LinkIndex::build(scanned, nodes);
  TransformContext ctx{scanned, nodes, index, options, profile};
  // Note.md is node 0 because notes sort by lower-cased stem and "note" comes before "plan". A
  // helper file that sorts earlier would make these tests rewrite the wrong note.
  const SourceNode& node = nodes[0];
  Rewritten out{rewrite_node(ctx, node, &scanned.notes[*node.note]), {}};
  out.text = out.content.text;
  for (const auto& [path, id] : scanned.ids) {
    // Each search restarts at the beginning, so the loop ends only as long as a path does not
    // contain its own id.
    for (auto at = out.text.find(id); at != std::string::npos; at = out.text.find(id)) {
      out.text.replace(at, id.size(), "<" + path + ">");
    }
  }
  return out;
}

TEST(RewriteNode, MatchesTheGoldenFiles) {
  const std::vector<std::pair<std::string, ImportProfile>> cases = {{"fences", ImportProfile::kObsidian},
                                                                    {"comments", ImportProfile::kObsidian},
                                                                    {"tasks", ImportProfile::kObsidian},
                                                                    {"joplin", ImportProfile::kJoplin},
                                                                    {"plain", ImportProfile::kPlain}};
  const std::string dir = std::string(KVL_SOURCE_DIR) + "/tests/import_export/golden/";
  for (const auto& [name, profile] : cases) {
    SCOPED_TRACE(name);
    const std::string in = testkit::read_file_bytes(dir + name + "/in.md");
    // An empty input rewrites to an empty text, which would match an equally empty out.md and
    // prove nothing.
    ASSERT_FALSE(in.empty());
    EXPECT_EQ(rewrite_in(in, profile).text, testkit::read_file_bytes(dir + name + "/out.md"));
  }
}

TEST(RewriteNode, TaskStatesWarnOnUnknownMarks) {
  auto r = rewrite_in("- [?] Odd\n- [/] a\n", ImportProfile::kObsidian);
  EXPECT_EQ(r.content.warnings, (std::vector<ImportWarning>{{"unknown_task_state", "Note.md", "[?]"}}));
  EXPECT_EQ(rewrite_in("- [?] Odd\n", ImportProfile::kPlain).text, "- [?] Odd\n");
}

TEST(RewriteNode, CommentsStayWithoutTheOption) {
  EXPECT_EQ(rewrite_in("a %%b%% c", ImportProfile::kObsidian, ImportOptions{.drop_comments = false}).text,
            "a %%b%% c\n");
  // Comments are dropped by default; the spaces on both sides of "%%b%%" stay, hence two in a row.
  EXPECT_EQ(rewrite_in("a %%b%% c", ImportProfile::kObsidian).text, "a  c\n");
}

TEST(RewriteNode, EmptyBodiesAndTagOnlyNotes) {
  EXPECT_EQ(rewrite_in("", ImportProfile::kPlain).text, "");
  EXPECT_EQ(rewrite_in("  \n\n \n", ImportProfile::kPlain).text, "");
  EXPECT_EQ(rewrite_in("---\ntags: a, b\n---\n", ImportProfile::kPlain).text, "#tag[a] #tag[b]\n");
  auto r = rewrite_in("---\ntags: [a, b]\n---\nSee #b\n", ImportProfile::kObsidian);
  EXPECT_EQ(r.text, "See #tag[b]\n\n#tag[a] #tag[b]\n");
  // The inline "#b" is recorded first and the front matter then adds only "a", although the
  // appended tag line repeats both.
  EXPECT_EQ(r.content.tags, (std::vector<std::string>{"b", "a"}));
}

TEST(RewriteNode, ImagesStandInParagraphsOfTheirOwn) {
  // Both images use the same file, so they share attachment 0.
  EXPECT_EQ(rewrite_in("![](pic.png) ![](pic.png)", ImportProfile::kPlain).text,
            "![1.00,center](kvl-blob:{{att:0}})\n\n![1.00,center](kvl-blob:{{att:0}})\n");
  EXPECT_EQ(rewrite_in("a\n![](pic.png)\nb", ImportProfile::kPlain).text,
            "a\n\n![1.00,center](kvl-blob:{{att:0}})\n\nb\n");
}

TEST(RewriteNode, JoplinToDoLines) {
  struct Case {
    std::string fm;
    std::string first_line;
  };
  // The "completed?" key is what makes a to-do line: a due date alone leaves the body first, and
  // an unreadable due date just loses its deadline.
  const std::vector<Case> cases = {
      {"completed?: YES", "- [x] Note"},
      {"completed?: no\ndue: 2024-03-05 14:30", "- [ ] Note !deadline[2024-03-05T14:30]"},
      {"completed?: no\ndue: tomorrow", "- [ ] Note"},
      {"due: 2024-03-05", "Body"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fm);
    auto text = rewrite_in("---\n" + c.fm + "\n---\nBody", ImportProfile::kJoplin).text;
    EXPECT_EQ(text.substr(0, text.find('\n')), c.first_line);
  }
}

TEST(FenceMarker, RunsOfThreeOrMore) {
  EXPECT_EQ(fence_marker("  ````js"), "````");
  EXPECT_EQ(fence_marker("~~~"), "~~~");
  EXPECT_EQ(fence_marker("``"), std::nullopt);
  // The leading run is a single backtick, so the tildes after it do not count.
  EXPECT_EQ(fence_marker("`~~~"), std::nullopt);
  EXPECT_EQ(fence_marker(""), std::nullopt);
}

}  // namespace
}  // namespace korvalune::import_export::transform
