// A folder imported, the vault exported as Markdown, and the export imported into an empty vault, all through
// kvl-host: every note of the first vault comes back at the same place, with the same title, tags, images and
// link targets. The corpus (tests/import_export/corpus) holds the hard cases: hidden titles, also of a folder with
// children; two notes of one title in one folder, each linked; titles with : / ? * " < > \ | and #; one title in two
// folders; titles that YAML readers misread; emoji and non-Latin names; a PNG with ")" in its caption and an AVIF
// image. A file and a folder whose names are not UTF-8, and tags set in a note's header, are added at test time.
//
// The rewrites that the export and the import make by design, and that the comparison therefore folds away:
//   - tag chips leave the text: the export puts them, and the note's own tags, into the front matter, the import
//     writes them back as a line of chips at the end; so the tags are compared as sets of names, header and text
//     together, and the chips are left out of the texts;
//   - note chips carry new ids and the target's title as label: each is compared as the note it points at;
//   - image tokens carry new blob ids and lose their scale and alignment: each is compared as its caption, media
//     type and bytes;
//   - the export collapses runs of spaces inside lines and drops trailing white space, the import puts empty lines
//     around images and before the tag line: runs of spaces count as one, runs of empty lines as one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e_host/host.hpp"
#include "support/temp_dir.hpp"

namespace korvalune {
namespace {

namespace fs = std::filesystem;
using testkit::Host;
using testkit::Json;

const fs::path kCorpus = fs::path(KVL_SOURCE_DIR) / "tests/import_export/corpus";
const std::string kReadFrontmatter = std::string(KVL_SOURCE_DIR) + "/tests/import_export/read_frontmatter.py";

// What a note is, independent of ids.
struct NoteView {
  std::string title;
  std::set<std::string> tags;
  std::vector<std::string> links;   // the keys of the notes its chips point at, in order
  std::vector<std::string> images;  // caption, media type and bytes of each image, in order
  std::string text;                 // the text with the rewrites above folded away
  bool operator==(const NoteView&) const = default;
};

std::ostream& operator<<(std::ostream& os, const NoteView& n) {
  os << "title=" << n.title << " tags=";
  for (const auto& t : n.tags) os << t << ",";
  os << " links=";
  for (const auto& l : n.links) os << l << ",";
  os << " images=" << n.images.size() << " text=" << n.text;
  return os;
}

std::string collapse_blank(std::string text) {
  std::string out;
  for (char c : text) {
    if (c == ' ' && (out.empty() || out.back() == ' ' || out.back() == '\n')) continue;
    if (c == '\n') {
      while (out.ends_with(' ')) out.pop_back();
      if (out.ends_with("\n\n") || out.empty()) continue;
    }
    out += c;
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The chip at `at` (its word given) with its inner text; the end of the chip.
std::size_t chip_end(const std::string& text, std::size_t open) { return text.find(']', open); }

// Every note of a vault by key: the note's place (titles from the top joined by " > "), with the first line of its
// text added where two notes share a place. `skip` are notes left out (those a vault holds of its own).
std::map<std::string, NoteView> notes_of(Host& host, const std::set<std::string>& skip) {
  const Json all = host.ok("get_all_notes");
  std::map<std::string, std::string> tag_names;  // a note's header holds tag ids
  for (const auto& tag : host.ok("get_tags")) tag_names[tag["id"].get<std::string>()] = tag["name"].get<std::string>();
  std::map<std::string, Json> by_id;
  for (const auto& n : all) by_id[n["id"].get<std::string>()] = n;
  auto place = [&](const std::string& id) {
    std::string path;
    for (std::string at = id; !at.empty();) {
      const Json& n = by_id.at(at);
      path = path.empty() ? n["title"].get<std::string>() : n["title"].get<std::string>() + " > " + path;
      at = n["parent_id"].is_string() ? n["parent_id"].get<std::string>() : std::string();
    }
    return path;
  };
  std::map<std::string, int> uses;
  for (const auto& [id, n] : by_id) {
    if (!skip.contains(id)) ++uses[place(id)];
  }
  std::map<std::string, std::string> key_of;
  for (const auto& [id, n] : by_id) {
    std::string key = place(id);
    if (uses[key] > 1) {
      const std::string content = n["content"].get<std::string>();
      key += " [" + content.substr(0, content.find('\n')).substr(0, 12) + "]";
    }
    key_of[id] = key;
  }

  std::map<std::string, NoteView> out;
  for (const auto& [id, n] : by_id) {
    if (skip.contains(id)) continue;
    NoteView view;
    view.title = n["title"].get<std::string>();
    if (n["tags"].is_array()) {
      for (const auto& t : n["tags"]) view.tags.insert(tag_names.at(t.get<std::string>()));
    }
    std::string text = n["content"].get<std::string>();
    std::string folded;
    for (std::size_t at = 0; at < text.size();) {
      if (text.compare(at, 5, "#tag[") == 0) {
        const std::size_t end = chip_end(text, at + 5);
        view.tags.insert(text.substr(at + 5, end - at - 5));
        at = end + 1;
      } else if (text.compare(at, 8, "@rel[id=") == 0) {
        const std::size_t end = chip_end(text, at + 8);
        const std::string target = text.substr(at + 8, 32);
        view.links.push_back(key_of.contains(target) ? key_of[target] : "missing " + target);
        folded += "@rel";
        at = end + 1;
      } else if (text.compare(at, 2, "![") == 0 && text.find("](kvl-blob:", at) != std::string::npos &&
                 text.find("](kvl-blob:", at) < text.find('\n', at)) {
        const std::size_t ref = text.find("](kvl-blob:", at) + 11;
        const std::string blob = text.substr(ref, 32);
        std::size_t end = ref + 32;
        std::string caption;
        if (text.compare(end, 2, " \"") == 0) {
          const std::size_t close = text.find('"', end + 2);
          caption = text.substr(end + 2, close - end - 2);
          end = close + 1;
        }
        const Json image = host.ok("get_image_blob", {{"id", blob}});
        view.images.push_back(caption + " " + image["mime"].get<std::string>() + " " +
                              image["bytesBase64"].get<std::string>());
        folded += "![image]";
        at = end + 1;
      } else {
        folded += text[at++];
      }
    }
    view.text = collapse_blank(folded);
    EXPECT_FALSE(out.contains(key_of[id])) << key_of[id];
    out[key_of[id]] = std::move(view);
  }
  return out;
}

std::set<std::string> ids_of(Host& host) {
  std::set<std::string> out;
  for (const auto& n : host.ok("get_all_notes")) out.insert(n["id"].get<std::string>());
  return out;
}

std::string id_titled(Host& host, const std::string& title) {
  for (const auto& n : host.ok("get_all_notes")) {
    if (n["title"] == title) return n["id"].get<std::string>();
  }
  ADD_FAILURE() << "no note titled " << title;
  return {};
}

Json run_python(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return Json();
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0) << command;
  return Json::parse(out, nullptr, false);
}

const Json kToRoot = {{"plan", {{"defaultTarget", {{"kind", "root"}}}, {"whenLocal", "t"}}}};

TEST(RoundTripSession, ExportedNotesComeBackWholePointingAtTheSameNotes) {
  testkit::TempDir dir;
  const fs::path source = dir.file("source");
  fs::copy(kCorpus, source, fs::copy_options::recursive);
  fs::create_directories(source / "bad\xff");
  testkit::write_file_bytes(source / "bad\xff" / "inside.md", "Inside a folder whose name is not UTF-8.\n");
  testkit::write_file_bytes(source / "caf\xe9.md", "A file whose name is not UTF-8, see [[Hub]].\n");
  const fs::path out = dir.file("export");
  fs::create_directories(out);

  Host first(dir.file("first"), {"--pick=" + source.string(), "--pick=" + out.string()});
  const Json imported = first.ok("import_pick_source", {{"format", "obsidian"}});
  EXPECT_EQ(imported["counts"]["notes"], 37);
  for (const auto& w : imported["warnings"]) ADD_FAILURE() << "first import warns: " << w.dump();
  first.ok("import_commit", kToRoot);
  // Header tags: one new, one the text uses too.
  const Json header = first.ok("create_tag", {{"name", "header"}, {"color", "#cdd6f4"}});
  std::string project;
  for (const auto& tag : first.ok("get_tags")) {
    if (tag["name"] == "project") project = tag["id"].get<std::string>();
  }
  first.ok("update_note_tags", {{"noteId", id_titled(first, "Hub")}, {"tags", {header, project}}});
  first.ok("update_note_tags", {{"noteId", id_titled(first, ".env notes")}, {"tags", {header}}});
  const auto before = notes_of(first, {});
  ASSERT_EQ(first.ok("export_markdown")["notes"], before.size());

  // No exported file or folder is hidden, and a YAML reader reads every title and tag back as the same text.
  for (const auto& entry : fs::recursive_directory_iterator(out)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with('.')) << entry.path();
  }
  const Json yaml = run_python("python3 '" + kReadFrontmatter + "' '" + out.string() + "'");
  ASSERT_TRUE(yaml.is_object());
  std::multiset<std::string> titles_read, titles_held;
  for (const auto& [path, read] : yaml.items()) {
    ASSERT_TRUE(read.contains("title")) << path << " " << read.dump();
    ASSERT_TRUE(read["title"].is_string()) << path << " " << read.dump();
    titles_read.insert(read["title"].get<std::string>());
    for (const auto& tag : read["tags"]) EXPECT_TRUE(tag.is_string()) << path << " " << tag.dump();
  }
  for (const auto& [key, note] : before) titles_held.insert(note.title);
  EXPECT_EQ(titles_read, titles_held);

  Host second(dir.file("second"), {"--pick=" + out.string()});
  const auto own = ids_of(second);
  const Json again = second.ok("import_pick_source", {{"format", "obsidian"}});
  for (const auto& w : again["warnings"]) ADD_FAILURE() << "second import warns: " << w.dump();
  const Json result = second.ok("import_commit", kToRoot);
  std::set<std::string> skip = own;
  skip.insert(result["reportNoteId"].get<std::string>());
  const auto after = notes_of(second, skip);

  for (const auto& [key, note] : before) {
    auto found = after.find(key);
    if (found == after.end()) {
      ADD_FAILURE() << "lost: " << key;
      continue;
    }
    EXPECT_EQ(found->second, note) << key;
  }
  for (const auto& [key, note] : after) EXPECT_TRUE(before.contains(key)) << "new: " << key;
}

}  // namespace
}  // namespace korvalune
