// The read side of notes: the `Note` record the page receives, and the operations every other module reads notes
// through.
//
// A note is an item of kind note: metadata a NoteMeta, body the Markdown text as UTF-8. `Note` as JSON, keys in this
// order, absent values written as null:
//   id                       32 lower-case hex digits
//   parent_id                the stored parent id text, or null at the top level
//   title, content           the title and the body text ("" without a body)
//   sort_order               signed 64-bit
//   created_at, updated_at   timestamp texts
//   view_state               the stored view-state JSON as a string ("{}" when none); the page parses it itself
//   history_id               always equal to id
//   auto_checkpoint_enabled  boolean
//   leaf_color, note_color, note_color_treatment   string or null
//   tags                     array of strings, or null
// Note lists are ordered by sort order (signed) and then by id, over the whole vault rather than per parent.
//
// Nothing here writes to the vault, and nothing takes a lock: callers hold the vault.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "result.hpp"
#include "vault/mod.hpp"
#include "vault/model.hpp"

namespace korvalune::notes {

using vault::model::ItemId;
using vault::model::NoteMeta;

struct Note {
  std::string id;
  std::optional<std::string> parent_id;
  std::string title;
  std::string content;
  std::int64_t sort_order = 0;
  std::string created_at;
  std::string updated_at;
  std::string view_state;
  std::string history_id;
  bool auto_checkpoint_enabled = true;
  std::optional<std::string> leaf_color;
  std::optional<std::string> note_color;
  std::optional<std::string> note_color_treatment;
  std::optional<std::vector<std::string>> tags;
  bool operator==(const Note&) const = default;
};

void to_json(nlohmann::ordered_json& out, const Note& note);
// A list of notes as compact JSON text (an array of the objects above), written straight into one string: for the
// list commands, whose answers run to megabytes.
std::string to_json_text(std::span<const Note> notes);

// A note's id and metadata.
using NoteEntry = std::pair<ItemId, NoteMeta>;

// A note's id, metadata and body text.
struct NoteWithText {
  ItemId id{};
  NoteMeta meta;
  std::string text;
};

// The view-state text of a note without a stored view state.
inline constexpr std::string_view kEmptyViewState = "{}";

// The note with that id; absent when no item has it. An item of another kind fails in decoding its metadata.
[[nodiscard]] Result<std::optional<Note>> note_by_id(vault::Vault& vault, const ItemId& id);
// The page's record of a note; the only place that fills view_state and history_id.
[[nodiscard]] Result<Note> wire_note(vault::Vault& vault, const ItemId& id, NoteMeta meta, std::string text);
// Every note with its text, in the store's (undefined) order. Fails as a whole on the first note that cannot be
// read; a body that is not UTF-8 fails with "note {id} body is not valid UTF-8".
[[nodiscard]] Result<std::vector<NoteWithText>> with_bodies(vault::Vault& vault);
// Every note, ordered by sort order, then id.
[[nodiscard]] Result<std::vector<Note>> all_notes(vault::Vault& vault);
// As all_notes, but a note's content is kept only when it holds an entry reference ("#ref[" or "#ref\["), and is
// empty otherwise.
[[nodiscard]] Result<std::vector<Note>> notes_for_ref_lookup(vault::Vault& vault);
// The answers of the two list commands: the JSON text of all_notes and of notes_for_ref_lookup (to_json_text of
// them), written straight from the store and the note index.
[[nodiscard]] Result<std::string> all_notes_text(vault::Vault& vault);
[[nodiscard]] Result<std::string> notes_for_ref_lookup_text(vault::Vault& vault);
// Every note's metadata without reading bodies, ordered by sort order, then id bytes.
[[nodiscard]] Result<std::vector<NoteEntry>> load_note_metas(vault::Vault& vault);
// The same notes through the vault's note index, caught up with the file (vault/note_index.hpp): for operations that
// need only some of them (siblings, children, ancestors). Current until the next write to the vault.
[[nodiscard]] Result<const vault::NoteTree*> note_tree(vault::Vault& vault);
// The stored view-state JSON text of a note, unparsed; "{}" when it has none. Fails with "fold state is not valid
// UTF-8" for a payload that is not UTF-8.
[[nodiscard]] Result<std::string> read_view_state(vault::Vault& vault, const ItemId& note);

}  // namespace korvalune::notes
