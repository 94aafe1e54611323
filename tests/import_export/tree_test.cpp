/*
 * Checks how scanned files become an ordered tree of nodes and how each node gets its title. The
 * tests fill a MemorySource, scan it and pass the result to build_tree, then compare the flat node
 * list, whose entries refer to each other by index. The title rule is tested on its own through
 * title_for, with hand-made front matter.
 */
#include "import_export/tree.hpp"

#include <gtest/gtest.h>

#include "memory_source.hpp"

namespace korvalune::import_export {
namespace {

using testing::MemorySource;
using testing::scanned;

// Each node as "title<source>" indented by depth, in list order.
std::vector<std::string> outline(const std::vector<SourceNode>& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes) {
    std::size_t depth = 0;
    // A parent is an index into the same list, so the walk climbs until a node has none: "n"
    // passes 2023 and Archive, giving depth 2 and four spaces.
    for (auto p = n.parent; p; p = nodes[*p].parent) ++depth;
    out.push_back(std::string(depth * 2, ' ') + n.title + "<" + n.source + ">");
  }
  return out;
}

TEST(ImportTree, FolderNotesMergeIntoTheirFolders) {
  MemorySource source;
  // A note merges into its folder when its stem equals the folder name, ignoring case, or is
  // "index". In Docs2 both exist and the matching name wins, leaving index as a child. A README
  // stays a plain child, and folders without notes, such as Images and Empty, yield no node.
  source.file("Projects/a.md", "")
      .file("Projects/Projects.md", "")
      .file("Projects/b.md", "")
      .file("Lower/lower.MD", "")
      .file("Docs/README.md", "")
      .file("Docs/index.md", "")
      .file("Docs2/index.md", "")
      .file("Docs2/docs2.md", "")
      .file("Archive/2023/n.md", "")
      .file("Images/p.png", "")
      .folder("Empty")
      .file("README.md", "");
  auto s = scanned(source);
  auto nodes = scan::build_tree(s, ImportOptions{});
  EXPECT_EQ(outline(nodes), (std::vector<std::string>{
                                "Archive<Archive/>",
                                "  2023<Archive/2023/>",
                                "    n<Archive/2023/n.md>",
                                "Docs<Docs/index.md>",
                                "  README<Docs/README.md>",
                                "Docs2<Docs2/docs2.md>",
                                "  index<Docs2/index.md>",
                                "Lower<Lower/lower.MD>",
                                "Projects<Projects/Projects.md>",
                                "  a<Projects/a.md>",
                                "  b<Projects/b.md>",
                                "README<README.md>",
                            }));
  // The list runs depth first, which puts Projects at 8. A merged node carries the note's id,
  // while a folder without one uses the id stored under its path without the trailing slash.
  EXPECT_EQ(nodes[8].id, s.ids.at("Projects/Projects.md"));
  EXPECT_EQ(nodes[8].folder, "Projects");
  EXPECT_EQ(nodes[0].id, s.ids.at("Archive"));
  EXPECT_FALSE(nodes[0].note);
  EXPECT_EQ(nodes[0].created, nodes[0].updated);
  for (const auto& n : nodes) {
    // Comparing addresses proves that each index is the node's own position, which the parent and
    // child links rely on.
    EXPECT_EQ(&nodes[n.index], &n);
    for (auto c : n.children) EXPECT_EQ(nodes[c].parent, n.index);
  }
}

TEST(ImportTree, FoldersFirstThenNotesByLowerCasedStem) {
  MemorySource source;
  // Note.md and note.markdown share the lower-cased stem "note", so this input also pins the order
  // of a tie.
  source.file("b.md", "")
      .file("A.md", "")
      .file("c/x.md", "")
      .file("_x/y.md", "")
      .file("Note.md", "")
      .file("note.markdown", "")
      .file("notes.old/z.md", "")
      .file("notes.md", "");
  auto nodes = scan::build_tree(scanned(source), ImportOptions{});
  std::vector<std::string> top;
  for (const auto& n : nodes) {
    if (!n.parent) top.push_back(n.source);
  }
  EXPECT_EQ(top, (std::vector<std::string>{"_x/", "c/", "notes.old/", "A.md", "b.md", "Note.md", "note.markdown",
                                           "notes.md"}));
}

TEST(ImportTree, TitleRule) {
  struct Case {
    std::string name;
    std::optional<std::string> fm_title;
    ImportOptions options;
    std::string title;
  };
  const ImportOptions strip{.strip_numeric_prefixes = true};
  const ImportOptions plain{.strip_numeric_prefixes = false, .frontmatter_title = false};
  // A prefix goes only when a separator follows the digits: "2024-03-05 Meeting" loses "2024-",
  // but "1st Quarter" and "2024" stay whole. Stripping "12 - " would leave nothing, so the name is
  // kept and merely trimmed. A front matter title is stripped too.
  const std::vector<Case> cases = {
      {"Meeting", "Weekly sync", {}, "Weekly sync"},
      {"Meeting", "", {}, "Meeting"},
      {"Meeting", "Weekly sync", plain, "Meeting"},
      {"01 - Intro", std::nullopt, strip, "Intro"},
      {"1. Intro", std::nullopt, strip, "Intro"},
      {"001_intro", std::nullopt, strip, "intro"},
      {"2024-03-05 Meeting", std::nullopt, strip, "03-05 Meeting"},
      {"2024", std::nullopt, strip, "2024"},
      {"1st Quarter", std::nullopt, strip, "1st Quarter"},
      {"12 - ", std::nullopt, strip, "12 -"},
      {"01 - Intro", std::nullopt, plain, "01 - Intro"},
      {"x", "07 Plan", strip, "Plan"},
      {"  ", std::nullopt, {}, "  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawNote note;
    // Two keys that differ only in case: the first one counts, even when empty, since the
    // "Meeting" case with an empty title falls back to the name and not to "later".
    if (c.fm_title) note.frontmatter = Frontmatter{{{"Title", {*c.fm_title}}, {"title", {"later"}}}};
    EXPECT_EQ(scan::title_for(c.name, &note, c.options), c.title);
  }
}

}  // namespace
}  // namespace korvalune::import_export
