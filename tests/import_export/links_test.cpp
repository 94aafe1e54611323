/*
 * Checks how links, images and inline tags in imported text are rewritten, and which warnings that
 * leaves behind. A test lists files in a memory source and calls load, which scans them, builds
 * the tree and then the link index, each step using the one before. rewrite then sends a piece of
 * text through a new Rewriter, and the test reads the returned text together with the warnings,
 * tags and images collected on it. The last test covers the path, URL and link parsing helpers by
 * themselves.
 */
#include "import_export/links.hpp"

#include <gtest/gtest.h>

#include "memory_source.hpp"

namespace korvalune::import_export::transform {
namespace {

using testing::MemorySource;

// A source, its tree and index, and one rewriter for a note of it.
class Links : public ::testing::Test {
 protected:
  void load(MemorySource& source, ImportProfile profile = ImportProfile::kObsidian) {
    scanned_ = testing::scanned(source);
    nodes_ = scan::build_tree(scanned_, ImportOptions{});
    index_ = LinkIndex::build(scanned_, nodes_);
    ctx_.emplace(TransformContext{scanned_, nodes_, index_, ImportOptions{}, profile});
  }
  // Throws for a path that is not in the scan, so load has to run first and the path must match
  // exactly.
  const std::string& id(std::string_view path) { return scanned_.ids.at(std::string(path)); }
  // Every call starts a new Rewriter, so warnings, tags and image numbers do not carry over
  // between cases. from is the path of the note the text is taken to be in.
  std::string rewrite(std::string_view text, std::string from = "Solo.md") {
    rewriter_.emplace(*ctx_, std::move(from));
    return rewriter_->inline_text(text);
  }
  // Valid only after rewrite, since rewriter_ is empty until then; it reports on the latest call
  // alone.
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& w : rewriter_->content.warnings) out.push_back(w.kind + ": " + w.detail);
    return out;
  }

  ScannedSource scanned_;
  std::vector<SourceNode> nodes_;
  LinkIndex index_;
  std::optional<TransformContext> ctx_;
  std::optional<Rewriter> rewriter_;
};

TEST_F(Links, WikiLinksResolveByPathThenByName) {
  MemorySource source;
  // Two files named Plan.md make the bare name ambiguous, while a path such as Work/Plan still
  // picks one of them.
  source.file("Work/Plan.md", "").file("Home/Plan.md", "").file("Home/Index.md", "").file("Solo.md", "");
  load(source);
  struct Case {
    std::string text;
    std::string want;
    std::vector<std::string> warnings;
  };
  const std::string work = id("Work/Plan.md");
  // Links that match no note, or more than one, stay as written and add a warning; a link to a
  // heading in the same note or an empty one stays without any. Brackets and bars in an alias
  // would clash with the chip's own syntax, so "a [b] | c" becomes "a (b) / c". A heading follows
  // the chip as text, but a block reference such as #^b1 is dropped. Names match regardless of
  // case, and the title keeps the spelling of the link.
  const std::vector<Case> cases = {
      {"[[Plan]]", "[[Plan]]", {"ambiguous_link: [[Plan]]"}},
      {"[[Work/Plan]]", "@rel[id=" + work + "|title=Plan]", {}},
      {"[[Work/Plan|My plan]]", "@rel[id=" + work + "|title=My plan]", {}},
      {"[[Work/Plan#Goals]]", "@rel[id=" + work + "|title=Plan] \u203A Goals", {}},
      {"[[Work/Plan#^b1]]", "@rel[id=" + work + "|title=Plan]", {}},
      {"[[Work/Plan|a [b] | c]]", "@rel[id=" + work + "|title=a (b) / c]", {}},
      {"[[solo]] and [[Missing]]",
       "@rel[id=" + id("Solo.md") + "|title=solo] and [[Missing]]",
       {"unresolved_link: [[Missing]]"}},
      {"[[#Heading]] [[]]", "[[#Heading]] [[]]", {}},
      {"![[Work/Plan]]", "@rel[id=" + work + "|title=Plan]", {}},
      {"[[unclosed", "[[unclosed", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(rewrite(c.text), c.want);
    EXPECT_EQ(warnings(), c.warnings);
  }
}

TEST_F(Links, MarkdownLinksToNotes) {
  MemorySource source;
  source.file("Plan B.md", "").file("sub/Plan.md", "").file("Home/Index.md", "").file("Home/sub/Plan.md", "");
  load(source, ImportProfile::kPlain);
  const std::string top = id("sub/Plan.md");
  struct Case {
    std::string text;
    std::string from;
    std::string want;
    std::vector<std::string> warnings;
  };
  // From Home/Index.md, "./sub/Plan.md" leads to the sub folder at the top although
  // Home/sub/Plan.md exists too. A path that climbs out of the source is unresolved, and so are
  // the broken escapes %zz and %E9. Web, mail and heading links and the PDF stay without a
  // warning. In the plain profile wiki links and #tags are ordinary text.
  const std::vector<Case> cases = {
      {"[B](Plan%20B.md)", "Home/Index.md", "@rel[id=" + id("Plan B.md") + "|title=B]", {}},
      {"[](<Plan B.md> \"title\")", "Home/Index.md", "@rel[id=" + id("Plan B.md") + "|title=Plan B]", {}},
      {"[x](./sub/Plan.md#Some%20Heading)", "Home/Index.md", "@rel[id=" + top + "|title=x] \u203A Some Heading", {}},
      {"[x](Plan.md)", "Top.md", "[x](Plan.md)", {"ambiguous_link: [x](Plan.md)"}},
      {"[x](../x.md)", "Top.md", "[x](../x.md)", {"unresolved_link: [x](../x.md)"}},
      {"[x](Missing.md)", "Top.md", "[x](Missing.md)", {"unresolved_link: [x](Missing.md)"}},
      {"[w](https://e.org/a.md) [m](mailto:a@b) [t](#top) [r](report.pdf)",
       "Top.md",
       "[w](https://e.org/a.md) [m](mailto:a@b) [t](#top) [r](report.pdf)",
       {}},
      {"[[Plan B]] #tag ![[x.png]]", "Top.md", "[[Plan B]] #tag ![[x.png]]", {}},
      {"[x](100%25.md) [y](%zz.md) [z](%E9.md)",
       "Top.md",
       "[x](100%25.md) [y](%zz.md) [z](%E9.md)",
       {"unresolved_link: [x](100%25.md)", "unresolved_link: [y](%zz.md)", "unresolved_link: [z](%E9.md)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(rewrite(c.text, c.from), c.want);
    EXPECT_EQ(warnings(), c.warnings);
  }
}

TEST_F(Links, ImagesBecomeNumberedPlaceholders) {
  MemorySource source;
  source.file("Home/Index.md", "")
      .file("Home/pic.png", "png")
      .file("b.gif", "gif")
      .file("a/dup.png", "1")
      .file("b/dup.png", "2")
      .file("notes.pdf", "pdf")
      .sized("max.png", 32 * kMiB)
      .sized("over.png", 32 * kMiB + 1);
  load(source);
  const std::string text =
      "![](pic.png) ![A \"q\"](./pic.png) ![[b.gif|Sunset]] ![[b.gif|300x200]] ![[dup.png]] ![[notes.pdf]] "
      "![](gone.png) ![](https://e.org/x.png) ![[max.png]] ![[over.png]] ![x](notes.pdf)";
  // Accepted images are taken out of the text and only the spaces between them remain; rejected
  // ones stay as written.
  EXPECT_EQ(rewrite(text, "Home/Index.md"),
            "    ![[dup.png]] ![[notes.pdf]] ![](gone.png) ![](https://e.org/x.png)  ![[over.png]] ![x](notes.pdf)");
  // Numbers belong to files, not to references: pic.png is used twice and is 0 both times. Double
  // quotes in a caption become single ones because the caption itself stands in double quotes.
  // "300x200" is read as a size and gives no caption.
  EXPECT_EQ(
      rewriter_->pending_images,
      (std::vector<std::string>{"![1.00,center](kvl-blob:{{att:0}})", "![1.00,center](kvl-blob:{{att:0}} \"A 'q'\")",
                                "![1.00,center](kvl-blob:{{att:1}} \"Sunset\")", "![1.00,center](kvl-blob:{{att:1}})",
                                "![1.00,center](kvl-blob:{{att:2}})"}));
  ASSERT_EQ(rewriter_->content.images.size(), 3u);
  EXPECT_EQ(rewriter_->content.images[0].path, "Home/pic.png");
  EXPECT_EQ(rewriter_->content.images[1].mime, "image/gif");
  // The limit is inclusive: exactly 32 MiB is accepted, and one byte more ends as the oversize
  // warning below.
  EXPECT_EQ(rewriter_->content.images[2].size, 32 * kMiB);
  EXPECT_EQ(warnings(),
            (std::vector<std::string>{"ambiguous_link: ![[dup.png]]", "unsupported_attachment: ![[notes.pdf]]",
                                      "missing_attachment: ![](gone.png)", "oversize_image: over.png (32 MiB)",
                                      "unsupported_attachment: notes.pdf"}));
}

TEST_F(Links, InlineTagsInTheObsidianProfile) {
  MemorySource source;
  source.file("Home/Index.md", "");
  load(source);
  // A tag must not start inside a word (a#b), consist of digits alone (#123), end in a slash (#e/)
  // or run into an opening bracket (#x[). A digit at the start is fine once other characters
  // follow, as in 2024-plan.
  EXPECT_EQ(rewrite("#a x #b-2 (#c/d) a#b #123 #x[ #e/ #2024-plan #a ## #é"),
            "#tag[a] x #tag[b-2] (#tag[c/d]) a#b #123 #x[ #e/ #tag[2024-plan] #tag[a] ## #tag[é]");
  // #a occurs twice in the text but is listed once, in the place of its first use.
  EXPECT_EQ(rewriter_->content.tags, (std::vector<std::string>{"a", "b-2", "c/d", "2024-plan", "é"}));
}

TEST(LinkHelpers, JoinDecodeAndNormalise) {
  EXPECT_EQ(join_relative("a/b", "../c/./d"), "a/c/d");
  EXPECT_EQ(join_relative("", "x//y"), "x/y");
  // Climbing above the top gives no path at all, not a shortened one.
  EXPECT_EQ(join_relative("", "../x"), std::nullopt);
  EXPECT_EQ(percent_decode("a%2Fb%2fc+d"), "a/b/c+d");
  // The decoded byte would not be valid UTF-8, so the text is returned unchanged; the lone % below
  // is kept too. A plus sign is not turned into a space.
  EXPECT_EQ(percent_decode("%FF"), "%FF");
  EXPECT_EQ(percent_decode("%"), "%");
  EXPECT_EQ(LinkIndex::normalise_target(" ./a\\b/ "), "a/b");
  EXPECT_TRUE(is_external_url(" HTTP://x "));
  EXPECT_TRUE(is_external_url("data:image/png"));
  EXPECT_FALSE(is_external_url("file.md"));
  auto link = parse_md_link("[a [b]](x (y)) z", 0);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->text, "a [b]");
  EXPECT_EQ(link->target, "x (y)");
  // Seven characters of "[a [b]]" and seven of "(x (y))": end is the position just past the
  // closing bracket. Inner brackets have to be paired for this, or the link would stop at the
  // first closing one.
  EXPECT_EQ(link->end, 14u);
  // A target may not run over a line break, and no space is allowed between the two parts of a
  // link.
  EXPECT_FALSE(parse_md_link("[a](b\nc)", 0));
  EXPECT_FALSE(parse_md_link("[a] (b)", 0));
}

}  // namespace
}  // namespace korvalune::import_export::transform
