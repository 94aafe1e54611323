#include "notes/commands.hpp"

#include "db/lock.hpp"
#include "notes/create.hpp"
#include "notes/update.hpp"

namespace korvalune::notes {

using vault::model::from_hex;

namespace {

// Runs a list over the whole vault inside one read transaction: the view state of every note is a query of its own,
// and outside a transaction each query would take and drop the file lock by itself. Nothing is written.
template <class List>
auto in_one_read(vault::Vault& vault, List list) {
  return vault.store().transaction([&](vault::store::TxHandle&) { return list(vault); });
}

}  // namespace

Result<std::optional<Note>> get_note(AppState& state, const std::string& id) {
  auto note_id = from_hex(id);
  if (!note_id) return fail(std::move(note_id.error()));
  return db::with_vault(state, [&](vault::Vault& vault) { return note_by_id(vault, *note_id); });
}

Result<std::vector<Note>> get_all_notes(AppState& state) {
  return db::with_vault(state, [](vault::Vault& vault) { return in_one_read(vault, all_notes); });
}

Result<std::vector<Note>> get_notes_for_ref_lookup(AppState& state) {
  return db::with_vault(state, [](vault::Vault& vault) { return in_one_read(vault, notes_for_ref_lookup); });
}

Result<std::string> get_all_notes_text(AppState& state) {
  return db::with_vault(state, [](vault::Vault& vault) { return in_one_read(vault, all_notes_text); });
}

Result<std::string> get_notes_for_ref_lookup_text(AppState& state) {
  return db::with_vault(state, [](vault::Vault& vault) { return in_one_read(vault, notes_for_ref_lookup_text); });
}

Result<std::string> create_note(AppState& state, const std::string& title, const std::optional<std::string>& parent_id,
                                std::optional<bool> auto_checkpoint) {
  return db::with_vault(state, [&](vault::Vault& vault) {
    return insert_new_note(vault, title, parent_id, auto_checkpoint);
  });
}

Result<bool> update_note(AppState& state, const std::string& id, const std::string& title,
                         const std::string& content) {
  auto note_id = from_hex(id);
  if (!note_id) return fail(std::move(note_id.error()));
  return db::with_vault_mut(state, [&](vault::Vault& vault) -> Result<bool> {
    auto checkpointed = db::lock(state.auto_checkpointed, "automatic-checkpoint");
    if (!checkpointed) return fail(std::move(checkpointed.error()));
    // The set holds the id texts exactly as the page sent them.
    auto taken = update_note_on_vault(vault, *note_id, title, content,
                                      [&] { return !(*checkpointed)->contains(id); });
    if (taken && *taken) (*checkpointed)->insert(id);
    return taken;
  });
}

}  // namespace korvalune::notes
