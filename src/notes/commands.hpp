// The page's note commands: each parses its ids before taking any lock, then runs on the open vault under the lock
// "vault" (the no-vault message when none is usable). Results are the records of notes/note.hpp; errors travel as
// text, unchanged.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app_state/app_state.hpp"
#include "notes/note.hpp"
#include "result.hpp"

namespace korvalune::notes {

// get_note {id}: the note, or absent (null) when no item has the id.
[[nodiscard]] Result<std::optional<Note>> get_note(AppState& state, const std::string& id);
// get_all_notes {}: every note, ordered by sort order, then id.
[[nodiscard]] Result<std::vector<Note>> get_all_notes(AppState& state);
// get_notes_for_ref_lookup {}: as get_all_notes, content kept only where it holds an entry reference.
[[nodiscard]] Result<std::vector<Note>> get_notes_for_ref_lookup(AppState& state);
// The two lists as their commands answer them: the JSON text of the lists above.
[[nodiscard]] Result<std::string> get_all_notes_text(AppState& state);
[[nodiscard]] Result<std::string> get_notes_for_ref_lookup_text(AppState& state);
// create_note {title, parentId?, autoCheckpointEnabled?}: the new note's id.
[[nodiscard]] Result<std::string> create_note(AppState& state, const std::string& title,
                                              const std::optional<std::string>& parent_id,
                                              std::optional<bool> auto_checkpoint);
// update_note {id, title, content}: true exactly when an automatic checkpoint of the previous text was written.
// Takes "vault", then "automatic-checkpoint", and holds both until the save is done; a note gets at most one
// automatic checkpoint until the vault is installed again or its checkpoints are switched on again.
[[nodiscard]] Result<bool> update_note(AppState& state, const std::string& id, const std::string& title,
                                       const std::string& content);

}  // namespace korvalune::notes
