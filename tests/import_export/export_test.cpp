/*
 * Checks the export of a vault to a folder of Markdown files, from single text helpers up to
 * complete runs. The first tests feed tables of input and expected output to the functions that
 * rewrite note text, make file names and write front matter. One of them also has the front matter
 * read back by a Python script and by the import's own reader, so it needs python3 with PyYAML.
 * The fixture tests build notes through the normal commands, create the output folder, run the
 * export and then read the files it wrote.
 */
#include "import_export/export.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base64.hpp"
#include "blobs/commands.hpp"
#include "import_export/markdown_export.hpp"
#include "import_export/scan.hpp"
#include "notes/commands.hpp"
#include "notes/commands2.hpp"
#include "tags/commands.hpp"
#include "notes/notes_fixture.hpp"

namespace korvalune::import_export::export_ {
namespace {

namespace fs = std::filesystem;
using testkit::value_of;

TEST(ExportRewrite, Passes) {
  const std::string id(32, 'a');
  const std::string blob(32, 'b');
  // Only the id of a's and the blob of b's are known. The cases with c's and d's show a failed
  // lookup: a link falls back to the title in its chip, or vanishes if it has none, and an image
  // points to a missing- name.
  const std::unordered_map<std::string, std::string> titles = {{id, "Current"}};
  const std::unordered_map<std::string, std::string> files = {{blob, "blob-" + blob + ".png"}};
  // tags lists each collected name once, in order of first use: the first case has x twice and a
  // blank tag, and yields only {"x"}.
  struct Case {
    std::string in;
    std::string out;
    std::vector<std::string> tags;
  };
  // A status chip moves into an open checkbox: in-progress gives [/] and done gives [x], while the
  // unknown "odd" leaves the box open and drops the chip. Where the box is already ticked, or the
  // line is no list item, the chip stays as plain text such as [done]. Removed chips leave no
  // double spaces, and \r\n becomes \n. Indentation survives, as does a line of spaces only, but
  // the final newline is cut.
  const std::vector<Case> cases = {
      {"a #tag[x] b #tag\\[x] #tag[ ] c\n", "a b c", {"x"}},
      {"@rel[id=" + id + "|title=Old] \u203A Goals", "[[Current]] \u203A Goals", {}},
      {"@rel[title=Kept|id=" + std::string(32, 'c') + "] @rel[id=" + std::string(32, 'c') + "]", "[[Kept]]", {}},
      {"![1.00,center](kvl-blob:" + blob + " \"Sunset\")", "![Sunset](../attachments/blob-" + blob + ".png)", {}},
      {"![0.5,left](kvl-blob:" + std::string(32, 'd') + ")",
       "![](../attachments/missing-" + std::string(32, 'd') + ")",
       {}},
      {"](kvl-blob:x) ![a](kvl-blob:y", "](kvl-blob:x) ![a](kvl-blob:y", {}},
      {"![1.00,center](kvl-blob:" + blob + " \"Chart (2024)\") after (x)",
       "![Chart (2024)](../attachments/blob-" + blob + ".png) after (x)",
       {}},
      {"!deadline[2024-03-05] +num\\[3] =sum[a] +tnum[1] =tsum[2] =plan[p] @ref[r] #ref[e] !date[d]",
       "[2024-03-05] [3] [a] [1] [2] [p] [r] [e] !date[d]",
       {}},
      {"- [ ] a !status[in-progress]\r\n* [ ] b !status[done]\n- [ ] c !status[odd]\n- [x] d !status[done]\ntext "
       "!status[cancelled] more",
       "- [/] a\n* [x] b\n- [ ] c\n- [x] d [done]\ntext [cancelled] more",
       {}},
      // Captions whose quotes do not close before the line ends, references left open, chips left open.
      {"![a](kvl-blob:" + blob + " \"x) y\n) z", "![x](../attachments/blob-" + blob + ".png) y\n) z", {}},
      {"![a](kvl-blob:" + blob + " \"q) ![b](kvl-blob:" + blob + ")",
       "![q](../attachments/blob-" + blob + ".png) ![](../attachments/blob-" + blob + ".png)",
       {}},
      {"![a](kvl-blob:" + blob + " \"c) ![d](kvl-blob:" + blob + " \"e)",
       "![c) ![d](kvl-blob:" + blob + " \"e](../attachments/blob-" + blob + ".png)",
       {}},
      {"![a](kvl-blob:" + blob + ") [c](kvl-blob:" + blob + ") ![e](kvl-blob:" + blob + " ![f](kvl-blob:",
       "![](../attachments/blob-" + blob + ".png) [c](kvl-blob:" + blob + ") ![e](kvl-blob:" + blob + " ![f](kvl-blob:",
       {}},
      {"#tag[a] #tag[b #tag[c @rel[x @rel[y", " #tag[b #tag[c @rel[x @rel[y", {"a"}},
      {"  indented   text  \n   \n", "  indented text\n   ", {}},
      {"", "", {}},
  };
  // A caption with no closing quote on its line ends at a bracket instead: "x) y gives the caption
  // x and leaves y in the text. A reference that never closes stays untouched, as does a chip left
  // open.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    // The prefix is for a note one folder deep. Notes at the top of the export get "attachments/"
    // without the dots, as the Pictures note further down shows.
    auto got = rewrite_for_export(c.in, titles, files, "../attachments/");
    EXPECT_EQ(got.text, c.out);
    EXPECT_EQ(got.tags, c.tags);
  }
}

TEST(ExportNames, SafeFileName) {
  // The limit is 240 bytes, cut between whole characters: 239 letters and a two-byte é would make
  // 241, so the é goes and 239 remain. Trimming also follows the cut: 238 letters, a space and é
  // lose the é and then the space. A leading dot becomes a dash after outer spaces are gone, so "
  // .config" gives "-config". Windows device names such as aux get an underscore only when they
  // are the whole title, in either case.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a/b:c", "a-b-c"},
      {"  Report.  ", "Report"},
      {". . .", "Untitled"},
      {"", "Untitled"},
      {"aux", "aux_"},
      {"CON", "CON_"},
      {"con x", "con x"},
      {"CON.txt", "CON.txt"},
      {"tab\there", "tab-here"},
      {"x\u0085y", "x-y"},
      {std::string(300, 'a'), std::string(240, 'a')},
      {std::string(239, 'a') + "\u00e9\u00e9", std::string(239, 'a')},
      {std::string(238, 'a') + " \u00e9", std::string(238, 'a')},
      {".env notes", "-env notes"},
      {" .config", "-config"},
      {"..x", "-.x"},
  };
  for (const auto& [title, name] : cases) EXPECT_EQ(safe_file_name(title), name) << title;
}

TEST(ExportNames, YamlScalar) {
  // Quotes are needed where YAML would read plain text as a boolean, number, null or special key,
  // or as syntax. A dash counts as syntax only alone or before white space, so "-x" stays plain
  // and "- item" does not. The rule is wider than YAML demands: "2024 plan" is quoted for its
  // leading digit. Control characters and line separators become escapes such as \x7F, \N and \L
  // inside the quotes.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Plain title", "Plain title"},
      {"a-b", "a-b"},
      {"true", "\"true\""},
      {"True", "\"True\""},
      {"-5", "\"-5\""},
      {"2024 plan", "\"2024 plan\""},
      {"#1", "\"#1\""},
      {"", "\"\""},
      {"Meeting: Q1", "\"Meeting: Q1\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"1e5", "\"1e5\""},
      {".5", "\".5\""},
      {"nan", "\"nan\""},
      {"~", "\"~\""},
      {"a\nb", "\"a\\nb\""},
      {"a\x7f", "\"a\\x7F\""},
      {"a\u2028b", "\"a\\Lb\""},
      {"x\u0085", "\"x\\N\""},
      {"- item", "\"- item\""},
      {"? q", "\"? q\""},
      {"-x", "-x"},
      {"e5", "e5"},
      {"-", "\"-\""},
      {"?", "\"?\""},
      {"-\tx", "\"-\\tx\""},
      {".inf", "\".inf\""},
      {"-.inf", "\"-.inf\""},
      {"+.INF", "\"+.INF\""},
      {".NaN", "\".NaN\""},
      {"._5", "\"._5\""},
      {"-0x1F", "\"-0x1F\""},
      {"=", "\"=\""},
      {"<<", "\"<<\""},
      {"y", "\"y\""},
      {"N", "\"N\""},
      {"a\uFFFEb", "\"a\\uFFFEb\""},
      {".env notes", ".env notes"},
      {"?x", "\"?x\""},
      {"<<a", "<<a"},
  };
  for (const auto& [text, yaml] : cases) EXPECT_EQ(yaml_scalar(text), yaml) << text;
  EXPECT_EQ(yaml_scalar(" x"), "\" x\"");
  // The dates go out unquoted. The blank line after the closing marker is part of the result; the
  // fixture tests look for it to find where a note's body starts.
  EXPECT_EQ(frontmatter("Meeting: Q1", {"work"}, "2024-01-01T00:00:00Z", "2024-01-02T00:00:00Z"),
            "---\ntitle: \"Meeting: Q1\"\ntags: [work]\ncreated: 2024-01-01T00:00:00Z\nupdated: 2024-01-02T00:00:00Z\n"
            "---\n\n");
}

// The front matter of each title, read back by PyYAML (a YAML 1.1 reader): every title and tag a string, unchanged.
TEST(ExportNames, FrontMatterReadsBackWithAYamlReader) {
  // Many of these would come back as another type, or break the block, if they were written
  // without quotes.
  const std::vector<std::string> titles = {
      "-", "?", ":", ".inf", "-.inf", "+.inf", ".NaN", ".nan", "=", "<<", "y", "n", "Yes", "off", "null", "~", "",
      "0x1F", "-0x1F", "0o17", "1_000", "1e3", "+12", "._5", ".5", "12:30", "2024-03-05", "- item", "? key", "-\tx",
      "a: b", "a #b", "#tag", "@home", "%done", "!tag", "&anchor", "*alias", "|", ">", "'quoted'", "\"dq\"",
      "back\\slash", "tab\there", "line\nfeed", "x\u0085y", "a\u2028b", " lead", "trail ", "---", "...", "-x",
      "?x", "<<a", ".env notes", "C# notes", "[list]", "{map}", "a, b", "`tick`", "\u00e9t\u00e9", "\U0001F680 Launch"};
  testkit::TempDir dir;
  // Files are named by index because many titles cannot serve as file names; the same index leads
  // from the parsed result back to the title.
  for (std::size_t i = 0; i < titles.size(); ++i) {
    testkit::write_file_bytes(dir.file(std::to_string(i) + ".md"),
                              frontmatter(titles[i], {titles[i].empty() ? "t" : titles[i]}, "2024-01-01T00:00:00Z",
                                          "2024-01-02T00:00:00Z"));
  }
  // The single quotes keep a path with spaces together as one shell argument.
  const std::string command = "python3 '" + std::string(KVL_SOURCE_DIR) + "/tests/import_export/read_frontmatter.py' '" +
                              dir.path().string() + "'";
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  // The output has been read to its end by now, so the script cannot be stuck on a full pipe.
  // pclose waits for it and returns its exit status; anything but 0 fails here, before the output
  // is parsed.
  ASSERT_EQ(::pclose(pipe), 0) << out;
  const auto read = nlohmann::json::parse(out);
  for (std::size_t i = 0; i < titles.size(); ++i) {
    // The import's own reader agrees (an empty title is no title to it: the file's name stands in).
    std::string text = frontmatter(titles[i], {}, "2024-01-01T00:00:00Z", "2024-01-02T00:00:00Z");
    auto own = scan::split_frontmatter(text);
    ASSERT_TRUE(own.has_value()) << titles[i];
    if (!titles[i].empty()) {
      EXPECT_EQ(own->first("title").value_or("(none)"), std::string_view(titles[i])) << yaml_scalar(titles[i]);
    }
    const auto& got = read.at(std::to_string(i) + ".md");
    // The null default turns a missing title into an ordinary mismatch with a message, where a
    // plain lookup would throw.
    EXPECT_EQ(got.value("title", nlohmann::json()), titles[i]) << yaml_scalar(titles[i]) << " -> " << got.dump();
    EXPECT_EQ(got.value("tags", nlohmann::json()), nlohmann::json::array({titles[i].empty() ? "t" : titles[i]}))
        << got.dump();
  }
}

class MarkdownExport : public testkit::NotesTest {
 protected:
  MarkdownExport() { install(); }
  // Creates the note and, when there is text, stores it with a second call, since create_note
  // takes no content here. The id returned is what parents, chips and blobs refer to.
  std::string note(const std::string& title, std::optional<std::string> parent = std::nullopt,
                   const std::string& content = "") {
    auto id = value_of(notes::create_note(state_, title, parent, std::nullopt));
    if (!content.empty()) value_of(notes::update_note(state_, id, title, content));
    return id;
  }
  // Only a path: each test creates the folder itself before the run.
  fs::path out_ = dir_.file("out");
  std::string read(const std::string& rel) { return testkit::read_file_bytes(out_ / rel); }
  // Paths are relative to the output folder, with a slash after directories. They are sorted
  // because directory iteration has no fixed order.
  std::vector<std::string> listing() {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(out_)) {
      out.push_back(fs::relative(e.path(), out_).string() + (e.is_directory() ? "/" : ""));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(MarkdownExport, RefusesAFolderThatIsNotEmpty) {
  fs::create_directories(out_);
  // A single dot file is enough to make the folder count as not empty.
  testkit::write_file_bytes(out_ / ".hidden", "x");
  auto r = run_export(state_, out_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The chosen folder is not empty \u2014 pick or create an empty one.");
}

TEST_F(MarkdownExport, NamesFoldersFrontMatterAndAttachments) {
  // The seeded note of a new vault stays; these come after it.
  const std::string png = base64::encode(std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'});
  const std::string projects = note("Projects");
  // The blob is saved under a note, so the note must exist first; its text, which names the blob,
  // can only be set afterwards.
  const std::string blob = value_of(blobs::save_image_blob(state_, projects, png, "image/png"));
  const std::string image = "![1.00,center](kvl-blob:" + blob + " \"Pic\")";
  value_of(notes::update_note(state_, projects, "Projects", "Top " + image + " #tag[work]\n"));
  note("Alpha", projects, "Child " + image + "\n");
  note("Plan");
  // Differs from the note before it only in case, so its file becomes "plan (2).md"; a file system
  // that ignores case would otherwise hold one file for both.
  note("plan");
  // The bare title equals the file name already taken by the first Plan, so it is numbered as
  // well. In the same way the note Attachments has to give way to the attachments folder.
  note("Plan.md");
  note("a/b:c");
  note("aux");
  note("Attachments");
  note("Meeting: Q1", std::nullopt, "#tag[work] and #tag[work]\n");
  fs::create_directories(out_);
  auto result = value_of(run_export(state_, out_));
  // Two notes show the image, but it is written once.
  EXPECT_EQ(result.attachments, 1u);

  auto files = listing();
  // A note with children becomes a folder that holds its own text under the same name, as in
  // Projects/Projects.md, next to the children.
  for (const std::string& want :
       std::vector<std::string>{"Projects/", "Projects/Projects.md", "Projects/Alpha.md", "Plan.md", "plan (2).md",
                                "Plan.md (2).md", "a-b-c.md", "aux_.md", "Attachments (2).md", "attachments/",
                                "attachments/blob-" + blob + ".png", "Meeting- Q1.md"}) {
    EXPECT_NE(std::find(files.begin(), files.end(), want), files.end()) << want;
  }
  // The search finds the closing marker, since the opening one is followed by the title and not by
  // a blank line. Adding 5 skips the three dashes and two newlines.
  EXPECT_EQ(read("Projects/Alpha.md").substr(read("Projects/Alpha.md").find("---\n\n") + 5),
            "Child ![Pic](../attachments/blob-" + blob + ".png)");
  const std::string meeting = read("Meeting- Q1.md");
  EXPECT_TRUE(meeting.starts_with("---\ntitle: \"Meeting: Q1\"\ntags: [work]\ncreated: ")) << meeting;
  // Both tag chips leave the text for the front matter, where work appears once. The space after
  // the first chip stays, so the body is " and".
  EXPECT_TRUE(meeting.ends_with("---\n\n and"));
}

TEST_F(MarkdownExport, NamesNothingHiddenAndLinksNameTheFileOfTheirNote) {
  const std::string work = note("Work");
  const std::string first = note("Plan", work, "First.\n");
  const std::string second = note("Plan", work, "Second.\n");
  const std::string hidden = note(".config");
  note("settings", hidden);
  const std::string env = note(".env notes");
  const std::string hash = note("C# 100%");
  const std::string home_notes = note("Notes", note("Home"));
  const std::string work_notes = note("Notes", work);
  const std::string unique = note("Unique");
  auto chip = [](const std::string& id, const std::string& title) { return "@rel[id=" + id + "|title=" + title + "]"; };
  note("Links", std::nullopt,
       chip(first, "Plan") + " " + chip(second, "Plan") + " " + chip(env, ".env notes") + " " + chip(hash, "C#") +
           " " + chip(home_notes, "Notes") + " " + chip(work_notes, "Notes") + " " + chip(unique, "Unique") + "\n");
  fs::create_directories(out_);
  value_of(run_export(state_, out_));

  auto files = listing();
  for (const std::string& want : std::vector<std::string>{"-config/", "-config/-config.md", "-config/settings.md",
                                                           "-env notes.md", "Work/Plan.md", "Work/Plan (2).md"}) {
    EXPECT_NE(std::find(files.begin(), files.end(), want), files.end()) << want;
  }
  EXPECT_TRUE(read("-env notes.md").starts_with("---\ntitle: .env notes\n"));
  const std::string links = read("Links.md");
  // A link is bare only if the file has the note's title as its name and no other file shares it;
  // otherwise it gives the path and then the title. The second Plan is in "Plan (2).md", so it
  // needs both, and so do the two files called Notes.md. In paths # and % are written as %23 and
  // %25, because # would start a heading. The chip's old title "C#" gives way to the current "C#
  // 100%".
  EXPECT_EQ(links.substr(links.find("---\n\n") + 5),
            "[[Plan]] [[Work/Plan (2).md|Plan]] [[-env notes.md|.env notes]] [[C%23 100%25.md|C# 100%]] "
            "[[Home/Notes.md|Notes]] [[Work/Notes.md|Notes]] [[Unique]]");
}

TEST_F(MarkdownExport, WritesHeaderTagsAndEveryImageTypeTheImportReads) {
  const std::string id = note("Tagged", std::nullopt, "Text #tag[inline] #tag[both]\n");
  const std::string header = value_of(tags::create_tag(state_, "header", "#cdd6f4"));
  const std::string both = value_of(tags::create_tag(state_, "both", "#cdd6f4"));
  const std::string gone = value_of(tags::create_tag(state_, "gone", "#cdd6f4"));
  value_of(notes::update_note_tags(state_, id, std::vector<std::string>{header, both, gone}));
  // Deleted while assigned to the note; its name must not turn up in the front matter.
  value_of(tags::delete_tag(state_, gone));
  const std::string bytes = base64::encode(std::vector<std::uint8_t>{0, 0, 0, 0x1c, 'f', 't', 'y', 'p'});
  const std::string avif = value_of(blobs::save_image_blob(state_, id, bytes, "image/avif"));
  // The blob was saved under the other note. It is exported because this text refers to it, with
  // an extension that follows its mime type.
  value_of(notes::update_note(state_, note("Pictures"), "Pictures", "![1.00,center](kvl-blob:" + avif + ")\n"));
  fs::create_directories(out_);
  value_of(run_export(state_, out_));
  // The note's own tags come first in their order, then inline tags not yet listed: "both" is in
  // each group and appears once.
  EXPECT_TRUE(read("Tagged.md").starts_with("---\ntitle: Tagged\ntags: [header, both, inline]\n")) << read("Tagged.md");
  EXPECT_TRUE(fs::exists(out_ / ("attachments/blob-" + avif + ".avif")));
  EXPECT_TRUE(read("Pictures.md").ends_with("![](attachments/blob-" + avif + ".avif)")) << read("Pictures.md");
}

TEST_F(MarkdownExport, NotesOutOfReachAreWrittenAtTheTop) {
  const std::string a = note("A");
  const std::string b = note("B", a);
  // Writes the parent straight into the vault's metadata to form a loop, so that neither note can
  // be reached from the top level.
  on_vault([&](vault::Vault& v) {
    auto id = value_of(vault::model::from_hex(a));
    auto meta = value_of(v.meta<vault::model::NoteMeta>(id));
    meta->parent = b;  // A under B under A
    value_of(v.put_meta(id, vault::Kind::Note, *meta));
  });
  fs::create_directories(out_);
  auto result = value_of(run_export(state_, out_));
  auto files = listing();
  // The loop is written from its first row (by sort order, then id), the other inside it.
  const bool a_first = std::find(files.begin(), files.end(), "A/") != files.end();
  EXPECT_EQ(files, a_first ? (std::vector<std::string>{"A/", "A/A.md", "A/B.md"})
                           : (std::vector<std::string>{"B/", "B/A.md", "B/B.md"}));
  // Each note of the loop is written exactly once, so the count still equals the number of notes
  // in the vault.
  EXPECT_EQ(result.notes, value_of(notes::get_all_notes(state_)).size());
}

}  // namespace
}  // namespace korvalune::import_export::export_
