/*
 * Checks how files turn into a ScannedSource, from the inside out: first the frontmatter, date and
 * path helpers on plain strings, then whole scans. The helper tests are mostly tables of input and
 * expected result. The scans run on MemorySource or on small readers defined inside a test, so no
 * test here depends on the disk.
 */
#include "import_export/scan.hpp"

#include <gtest/gtest.h>

#include "import_export/tree.hpp"
#include "memory_source.hpp"

namespace korvalune::import_export {
namespace {

using testing::MemorySource;
using testing::scanned;
using Pairs = std::vector<std::pair<std::string, std::vector<std::string>>>;

// The split edits its argument in place, so body is what must remain in it afterwards. A
// frontmatter of nullopt means that no block was found and the text is unchanged.
struct SplitCase {
  std::string text;
  std::optional<Pairs> frontmatter;
  std::string body;
};

TEST(Frontmatter, SplitsTheBlockOffTheBody) {
  // The block has to start on the first line. The opening fence may have trailing spaces, but the
  // closing one must be exactly "---" or "...". One empty line after the block is dropped and a
  // second one stays. A block with nothing in it gives an empty list, not nullopt.
  const std::vector<SplitCase> cases = {
      {"---\ntitle: A\n---\n\nBody", Pairs{{"title", {"A"}}}, "Body"},
      {"---\ntitle: A\n---\n\n\nBody", Pairs{{"title", {"A"}}}, "\nBody"},
      {"---\ntitle: A\nBody", std::nullopt, "---\ntitle: A\nBody"},
      {"---", std::nullopt, "---"},
      {"", std::nullopt, ""},
      {"---\na: 1\n...\nBody", Pairs{{"a", {"1"}}}, "Body"},
      {"--- \na: 1\n--- \nBody", std::nullopt, "--- \na: 1\n--- \nBody"},
      {"--- \na: 1\n---\nBody", Pairs{{"a", {"1"}}}, "Body"},
      {"---\n---\nText", Pairs{}, "Text"},
      {"---\na: 1\n---", Pairs{{"a", {"1"}}}, ""},
      {"Text\n---\na: 1\n---\n", std::nullopt, "Text\n---\na: 1\n---\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    auto fm = scan::split_frontmatter(text);
    // This has to stop the test on a mismatch, since the next check reads the expected value
    // whenever a block was found.
    ASSERT_EQ(fm.has_value(), c.frontmatter.has_value());
    if (fm) EXPECT_EQ(fm->pairs, *c.frontmatter);
    EXPECT_EQ(text, c.body);
  }
}

struct LinesCase {
  std::vector<std::string_view> lines;
  Pairs pairs;
};

TEST(Frontmatter, ReadsKeysListsAndInlineLists) {
  // A colon ends a key only before a space or the end of the line, so "time:12:00" and "tab:\tx"
  // are skipped. Inline lists are cut at commas before quotes are looked at, which splits 'b, c'
  // in two. A "- " item joins the key above only if that key had no value on its own line, and a
  // repeated key gives a second pair.
  const std::vector<LinesCase> cases = {
      {{"tags:", "  - one", "  - 'two'", "other: x", "- three"}, {{"tags", {"one", "two"}}, {"other", {"x"}}}},
      {{"list: [a, 'b, c', ]"}, {{"list", {"a", "'b", "c'"}}}},
      {{"time:12:00", "key: a:b", "tab:\tx"}, {{"key", {"a:b"}}}},
      {{"  my key: v", "my key: v"}, {{"my key", {"v"}}}},
      {{"# comment", "   ", "a: \"quoted\"", "b:", "- ", "  - \"\""}, {{"a", {"quoted"}}, {"b", {""}}}},
      {{"a: 1", "a: 2"}, {{"a", {"1"}}, {"a", {"2"}}}},
      {{": no key", "plain words"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines.front());
    EXPECT_EQ(scan::parse_frontmatter(c.lines).pairs, c.pairs);
  }
}

TEST(Frontmatter, TagsComeFromTagsThenTagOnceEach) {
  // The first "tags" pair is read, then "Tag" without regard to case; the later "tags" pair is
  // ignored. Values are cut at commas, leading # signs are removed and the second b is dropped,
  // which leaves a, b, c, d.
  Frontmatter fm{{{"tags", {"#a, b"}}, {"Tag", {"b, c", "##d"}}, {"tags", {"ignored"}}}};
  EXPECT_EQ(fm.tags(), (std::vector<std::string>{"a", "b", "c", "d"}));
  // A tag holding square brackets is left out, while round ones are kept.
  Frontmatter brackets{{{"tags", {"x[1]", "x(1)"}}}};
  EXPECT_EQ(brackets.tags(), (std::vector<std::string>{"x(1)"}));
}

TEST(FrontmatterDate, AcceptsTheWrittenFormsOnly) {
  // A time zone offset is cut off and not applied, so 14:07:09+02:00 stays 14:07:09. The day is
  // not checked against the length of its month. Unreadable seconds become 00, but an hour out of
  // range, an hour of one digit or missing minutes refuse the whole value.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"2024-03-05", "2024-03-05T00:00:00Z"},
      {"  2024-03-05 14:07 ", "2024-03-05T14:07:00Z"},
      {"2024-03-05T14:07:09+02:00", "2024-03-05T14:07:09Z"},
      {"2024-03-05T10:30:xx", "2024-03-05T10:30:00Z"},
      {"2024-03-05T10:30:45.123Z", "2024-03-05T10:30:45Z"},
      {"2024-02-31", "2024-02-31T00:00:00Z"},
      {"2024-03-05x14:07", "2024-03-05T00:00:00Z"},
      {"+024-+3-05", "0024-03-05T00:00:00Z"},
      {"2024-3-5", std::nullopt},
      {"2024-13-01", std::nullopt},
      {"2024-00-01", std::nullopt},
      {"2024-03-05T25:00", std::nullopt},
      {"2024-03-05T10", std::nullopt},
      {"2024-03-05T1:00", std::nullopt},
      {"２０２４-03-05", std::nullopt},
      {"soon", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(scan::parse_frontmatter_date(text), want);
  }
}

TEST(NoteTimestamps, TakeTheFirstParsableKeyThenTheFileTimes) {
  RawNote note;
  // "updated" does not parse, so the next key, "modified", gives the second time. "Date" is
  // matched without regard to case and gives the first.
  note.frontmatter = Frontmatter{{{"updated", {"soon"}}, {"modified", {"2024-01-02"}}, {"Date", {"2023-05-06"}}}};
  note.modified = SystemTime{.seconds = 86400};
  EXPECT_EQ(scan::note_timestamps(note),
            (std::pair<std::string, std::string>{"2023-05-06T00:00:00Z", "2024-01-02T00:00:00Z"}));
  // Without frontmatter both times come from the file. No creation time is set, so the modified
  // time, 86400 seconds or one day after the epoch, serves for both.
  note.frontmatter.reset();
  EXPECT_EQ(scan::note_timestamps(note),
            (std::pair<std::string, std::string>{"1970-01-02T00:00:00Z", "1970-01-02T00:00:00Z"}));
  // A time before the epoch is raised to the epoch.
  note.created = SystemTime{.seconds = -5};
  EXPECT_EQ(scan::note_timestamps(note).first, "1970-01-01T00:00:00Z");
}

TEST(ScanHelpers, ExtensionsAndImageTypes) {
  for (std::string_view md : {"NOTE.MD", "x.Markdown", "a/b.mkd", "c.mdown"})
    EXPECT_TRUE(scan::is_markdown_path(md)) << md;
  // Only the last extension counts, and a name that begins with its only dot has none.
  for (std::string_view other : {"x.txt", "x.html", "x.md.bak", ".md", "md", "x."}) {
    EXPECT_FALSE(scan::is_markdown_path(other)) << other;
  }
  EXPECT_EQ(scan::extension_lower("a.b/c"), "");
  EXPECT_EQ(scan::image_mime("p/IMG.JPEG"), "image/jpeg");
  EXPECT_EQ(scan::image_mime("x.avif"), "image/avif");
  EXPECT_EQ(scan::image_mime("x.pdf"), std::nullopt);
  EXPECT_EQ(scan::strip_quotes(" 'a' "), "a");
  // A lone quote is too short to be a pair, and two different quotes do not match, so both stay as
  // written.
  EXPECT_EQ(scan::strip_quotes("'"), "'");
  EXPECT_EQ(scan::strip_quotes("\"a'"), "\"a'");
}

TEST(ScanHelpers, DoubleQuotedValuesReadTheirEscapes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("say \"hi\"")", "say \"hi\""},
      {R"("back\\slash")", "back\\slash"},
      {R"("a\nb\tc")", "a\nb\tc"},
      {R"("\x41\u00e9\U0001F680\N\L")", "A\u00e9\U0001F680\u0085\u2028"},
      {R"("C:\Users\q")", "C:\\Users\\q"},  // not escapes: kept as written
      {R"("\x4")", "\\x4"},
      {R"('it\'s')", "it\\'s"},  // single quotes hold no escapes
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(scan::strip_quotes(in), out) << in;
}

TEST(Scan, ReadsNotesAndListsEverythingElse) {
  MemorySource source;
  // The byte order mark is removed and CRLF becomes LF, while a lone CR stays. The UTF-16 text
  // holds zero bytes, so its length of 6 is given explicitly. The two sized files have no bytes
  // and would fail the scan if they were read.
  source.file("bom.md", "\xEF\xBB\xBFHello")
      .file("crlf.md", "a\r\nb\rc\r\n")
      .file("utf16.md", std::string("\xFF\xFE"
                                    "H\0i\0",
                                    6))
      .sized("huge.md", kNoteReadLimit + 1)
      .file("exact.md", std::string(kNoteReadLimit, 'x'))
      .file("pics/a.png", "png")
      .sized("huge.bin", 1ull << 40)
      .file("notes.txt", "t");
  auto s = scanned(source);
  std::vector<std::string> notes;
  for (const auto& n : s.notes) notes.push_back(n.path);
  EXPECT_EQ(notes, (std::vector<std::string>{"bom.md", "crlf.md", "exact.md"}));
  EXPECT_EQ(s.notes[0].body, "Hello");
  EXPECT_EQ(s.notes[1].body, "a\nb\rc\n");
  // A file that cannot become a note is reported and the scan goes on. A note of exactly
  // kNoteReadLimit bytes is still accepted.
  EXPECT_EQ(s.warnings, (std::vector<ImportWarning>{{"invalid_utf8", "utf16.md", "not valid UTF-8"},
                                                    {"oversize_file", "huge.md", "4 MiB"}}));
  std::vector<std::string> attachments;
  for (const auto& a : s.attachments) attachments.push_back(a.path);
  EXPECT_EQ(attachments, (std::vector<std::string>{"pics/a.png", "huge.bin", "notes.txt"}));
  EXPECT_EQ(s.folders, (std::vector<std::string>{"pics"}));
  EXPECT_EQ(s.ids.size(), 4u);  // three notes and one folder; files left out get no id
  EXPECT_FALSE(s.ids.contains("utf16.md"));
  for (const auto& [path, id] : s.ids) EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(Scan, ImpliesFoldersAReaderDidNotList) {
  class Unlisted final : public SourceReader {
   public:
    std::string source_name() const override { return "n"; }
    std::string source_display() const override { return "/n"; }
    Result<std::vector<SourceEntry>> entries() const override {
      // No entry is marked as a folder. "x/y/n.md" implies x and then x/y, parent first; "x/m.md"
      // does not add x again, and an attachment implies its folder just as a note does.
      return std::vector<SourceEntry>{{.path = "b"}, {.path = "x/y/n.md"}, {.path = "z/a.png"}, {.path = "x/m.md"}};
    }
    Result<std::string> read_bytes(std::string_view, std::size_t) const override { return std::string("t"); }
    bool has_obsidian_config() const override { return false; }
  };
  auto s = scan::scan(Unlisted());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->folders, (std::vector<std::string>{"x", "x/y", "z"}));
  EXPECT_TRUE(s->ids.contains("x/y"));
}

TEST(Scan, AReadFailureFailsTheScan) {
  class Broken final : public SourceReader {
   public:
    std::string source_name() const override { return "n"; }
    std::string source_display() const override { return "/n"; }
    // Unlike bad UTF-8 or an oversized file, a note that cannot be read ends the whole scan, and
    // the reader's message is passed on unchanged.
    Result<std::vector<SourceEntry>> entries() const override { return std::vector<SourceEntry>{{.path = "a.md"}}; }
    Result<std::string> read_bytes(std::string_view, std::size_t) const override {
      return fail("Cannot read /n/a.md: x");
    }
    bool has_obsidian_config() const override { return false; }
  };
  auto s = scan::scan(Broken());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Cannot read /n/a.md: x");
}

}  // namespace
}  // namespace korvalune::import_export
