// A vault exported as Markdown and the export imported into an empty vault: titles, places in the tree, tags, texts
// and images come back. The documented rewrites are folded into the comparison: note ids and blob ids differ in
// the new vault, so both texts are compared with every id written as the title or the image bytes it stands for,
// and an imported image paragraph brings an empty line of its own, so runs of empty lines count as one.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "base64.hpp"
#include "blobs/commands.hpp"
#include "import_export/markdown_export.hpp"
#include "import_export/session.hpp"
#include "notes/commands.hpp"
#include "notes/notes_fixture.hpp"

namespace korvalune::import_export {
namespace {

using testkit::value_of;

// Each note of a state as "path > title" -> text with ids replaced.
std::map<std::string, std::string> snapshot(AppState& state) {
  auto notes = value_of(notes::get_all_notes(state));
  std::map<std::string, std::string> titles;
  std::map<std::string, std::optional<std::string>> parents;
  for (const auto& n : notes) {
    titles[n.id] = n.title;
    parents[n.id] = n.parent_id;
  }
  std::map<std::string, std::string> out;
  for (const auto& n : notes) {
    std::string path = n.title;
    for (auto p = n.parent_id; p; p = parents[*p]) path = titles[*p] + " > " + path;
    std::string text = n.content;
    for (const auto& [id, title] : titles) {
      for (auto at = text.find(id); at != std::string::npos; at = text.find(id)) text.replace(at, id.size(), title);
    }
    for (auto at = text.find("kvl-blob:"); at != std::string::npos; at = text.find("kvl-blob:", at + 1)) {
      const std::string blob = text.substr(at + 9, 32);
      auto image = value_of(blobs::get_image_blob(state, blob));
      text.replace(at + 9, 32, image.mime + ":" + image.bytes_base64);
    }
    for (auto at = text.find("\n\n\n"); at != std::string::npos; at = text.find("\n\n\n")) text.erase(at, 1);
    out[path] = text;
  }
  return out;
}

class RoundTrip : public testkit::NotesTest {};

TEST_F(RoundTrip, ExportThenImportIntoAnEmptyVault) {
  install();
  auto create = [&](const std::string& title, std::optional<std::string> parent) {
    return value_of(notes::create_note(state_, title, parent, std::nullopt));
  };
  const std::string projects = create("Projects", std::nullopt);
  const std::string alpha = create("Alpha", projects);
  const std::string beta = create("Beta", projects);
  const std::string inbox = create("Inbox", std::nullopt);
  const std::string png = base64::encode(std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', 1, 2, 3});
  const std::string blob = value_of(blobs::save_image_blob(state_, projects, png, "image/png"));
  const std::string image = "![1.00,center](kvl-blob:" + blob + " \"Pic\")";
  value_of(notes::update_note(
      state_, projects, "Projects",
      "Intro text.\n\n" + image + "\n\nSee @rel[id=" + alpha + "|title=Alpha] now.\n\n#tag[work]\n"));
  value_of(notes::update_note(state_, alpha, "Alpha", "- [ ] open\n- [x] done\n\n#tag[work] #tag[plan]\n"));
  value_of(notes::update_note(state_, beta, "Beta", "Depends on @rel[id=" + alpha + "|title=Alpha].\n"));
  value_of(notes::update_note(state_, inbox, "Inbox", "Things.\n\n" + image + "\n"));
  const auto before = snapshot(state_);

  const auto out = dir_.file("export");
  std::filesystem::create_directories(out);
  value_of(run_export(state_, out));

  testkit::TempDir other_dir;
  AppState other(other_dir.path());
  value_of(db::install_vault(other, testkit::make_plain_vault(other_dir.file("b.vault")), other_dir.file("b.vault"),
                             std::nullopt));
  const auto seeded = snapshot(other);
  value_of(open_session(other, std::make_unique<DirectoryReader>(out.string()), ImportProfile::kObsidian));
  value_of(import_commit(other, value_of(read_import_plan(R"({"defaultTarget":{"kind":"root"},"whenLocal":"t"})"))));
  auto after = snapshot(other);
  for (const auto& [path, text] : seeded) after.erase(path);
  after.erase("Report: import of export \u00B7 t");
  std::map<std::string, std::string> expected = before;
  for (const auto& [path, text] : seeded) expected.erase(path);
  EXPECT_EQ(after, expected);
}

}  // namespace
}  // namespace korvalune::import_export
