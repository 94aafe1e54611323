// A vault with a small note tree, for the tests of moves, metadata edits, deletion and recovery.
#pragma once

#include <optional>
#include <string>

#include "notes/commands.hpp"
#include "notes/notes_fixture.hpp"
#include "notes/update.hpp"

namespace korvalune::testkit {

// Names notes by hex text, as the commands do, and turns it into an ItemId only for calls on the
// vault. Errors are thrown, which ends the test at once.
class TreeTest : public NotesTest {
 protected:
  void SetUp() override { install(); }

  // The tests rely on new notes going behind their siblings: the first under a parent gets sort
  // order 0, the next 1.
  std::string add(const std::string& title, const std::optional<std::string>& parent = std::nullopt) {
    return value_of(notes::create_note(state_, title, parent, std::nullopt));
  }
  vault::model::ItemId id_of(const std::string& hex) { return value_of(vault::model::from_hex(hex)); }
  vault::model::NoteMeta meta(const std::string& hex) {
    auto found = on_vault([&](vault::Vault& v) { return v.meta<vault::model::NoteMeta>(id_of(hex)); });
    auto meta = value_of(std::move(found));
    // A missing note throws here, so a test that expects one to be gone asks exists instead.
    if (!meta) throw std::runtime_error("no note " + hex);
    return *meta;
  }
  // Rewrites a note's stored metadata (to plant sort orders, old times).
  template <class Change>
  void force(const std::string& hex, Change change) {
    // Read before on_vault below, because meta takes the vault's lock itself.
    auto stored = meta(hex);
    change(stored);
    on_vault([&](vault::Vault& v) { value_of(v.put_meta(id_of(hex), vault::store::Kind::Note, stored)); });
  }
  void set_text(const std::string& hex, const std::string& text) {
    // The update takes title and text together, so the current title is passed back to keep it.
    const std::string title = meta(hex).title;
    on_vault([&](vault::Vault& v) {
      value_of(notes::update_note_on_vault(v, id_of(hex), title, text, notes::never_checkpoint));
    });
  }
  bool exists(const std::string& hex) {
    return value_of(on_vault([&](vault::Vault& v) { return v.store().exists(id_of(hex)); }));
  }

  // Far earlier than the present, so a newly stamped time cannot equal it.
  static constexpr const char* kOld = "2001-02-03T04:05:06Z";
};

}  // namespace korvalune::testkit
