#include "notes/note.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "note_syntax.hpp"
#include "notes/utf8.hpp"
#include "strict_json.hpp"

namespace korvalune::notes {

namespace {

using vault::model::to_hex;
using vault::store::Kind;

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  if (!value) return nullptr;
  return *value;
}

// Sort order first (signed), then the id text; the id text orders like the id bytes.
void sort_notes(std::vector<Note>& notes) {
  std::stable_sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) {
    if (a.sort_order != b.sort_order) return a.sort_order < b.sort_order;
    return a.id < b.id;
  });
}

enum class Content { Full, EntryReferencesOnly };

Result<std::vector<Note>> list_notes(vault::Vault& vault, Content content) {
  auto notes = with_bodies(vault);
  if (!notes) return fail(std::move(notes.error()));
  std::vector<Note> out;
  out.reserve(notes->size());
  for (NoteWithText& note : *notes) {
    if (content == Content::EntryReferencesOnly && !note_syntax::has_entry_reference(note.text)) note.text.clear();
    auto wired = wire_note(vault, note.id, std::move(note.meta), std::move(note.text));
    if (!wired) return fail(std::move(wired.error()));
    out.push_back(std::move(*wired));
  }
  sort_notes(out);
  return out;
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const Note& note) {
  out = nlohmann::ordered_json::object();
  out["id"] = note.id;
  out["parent_id"] = or_null(note.parent_id);
  out["title"] = note.title;
  out["content"] = note.content;
  out["sort_order"] = note.sort_order;
  out["created_at"] = note.created_at;
  out["updated_at"] = note.updated_at;
  out["view_state"] = note.view_state;
  out["history_id"] = note.history_id;
  out["auto_checkpoint_enabled"] = note.auto_checkpoint_enabled;
  out["leaf_color"] = or_null(note.leaf_color);
  out["note_color"] = or_null(note.note_color);
  out["note_color_treatment"] = or_null(note.note_color_treatment);
  out["tags"] = or_null(note.tags);
}

std::string to_json_text(std::span<const Note> notes) {
  std::string out = "[";
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const Note& note = notes[i];
    if (i > 0) out.push_back(',');
    strict_json::ObjectWriter object(note.content.size() + note.view_state.size() + 512);
    object.text("id", note.id)
        .text_or_null("parent_id", note.parent_id)
        .text("title", note.title)
        .text("content", note.content)
        .signed_int("sort_order", note.sort_order)
        .text("created_at", note.created_at)
        .text("updated_at", note.updated_at)
        .text("view_state", note.view_state)
        .text("history_id", note.history_id)
        .boolean("auto_checkpoint_enabled", note.auto_checkpoint_enabled)
        .text_or_null("leaf_color", note.leaf_color)
        .text_or_null("note_color", note.note_color)
        .text_or_null("note_color_treatment", note.note_color_treatment)
        .text_list_or_null("tags", note.tags);
    out += object.finish();
  }
  out.push_back(']');
  return out;
}

Result<std::optional<Note>> note_by_id(vault::Vault& vault, const ItemId& id) {
  auto meta = vault.meta<NoteMeta>(id);
  if (!meta) return fail(std::move(meta.error()));
  if (!*meta) return std::optional<Note>();
  auto text = vault.body_text(id);
  if (!text) return fail(std::move(text.error()));
  auto note = wire_note(vault, id, std::move(**meta), text->value_or(std::string()));
  if (!note) return fail(std::move(note.error()));
  return std::optional<Note>(std::move(*note));
}

Result<Note> wire_note(vault::Vault& vault, const ItemId& id, NoteMeta meta, std::string text) {
  auto view_state = read_view_state(vault, id);
  if (!view_state) return fail(std::move(view_state.error()));
  Note note;
  note.id = to_hex(id);
  note.parent_id = std::move(meta.parent);
  note.title = std::move(meta.title);
  note.content = std::move(text);
  note.sort_order = meta.sort;
  note.created_at = std::move(meta.created);
  note.updated_at = std::move(meta.updated);
  note.view_state = std::move(*view_state);
  note.history_id = note.id;
  note.auto_checkpoint_enabled = meta.auto_checkpoint;
  note.leaf_color = std::move(meta.leaf_color);
  note.note_color = std::move(meta.note_color);
  note.note_color_treatment = std::move(meta.note_color_treatment);
  note.tags = std::move(meta.tags);
  return note;
}

Result<std::vector<NoteWithText>> with_bodies(vault::Vault& vault) {
  // Every record is decoded and opened before any body is turned into text.
  auto records = vault.records_of_kind<NoteMeta>(Kind::Note);
  if (!records) return fail(std::move(records.error()));
  std::vector<NoteWithText> out;
  out.reserve(records->size());
  for (auto& record : *records) {
    NoteWithText note{record.id, std::move(record.meta), std::string()};
    if (record.body) {
      if (!is_valid_utf8(record.body->span())) {
        return fail(fmt::format("note {} body is not valid UTF-8", to_hex(record.id)));
      }
      note.text = std::string(as_text(record.body->span()));
      record.body.reset();  // wiped now rather than with the whole list
    }
    out.push_back(std::move(note));
  }
  return out;
}

Result<std::vector<Note>> all_notes(vault::Vault& vault) { return list_notes(vault, Content::Full); }

Result<std::vector<Note>> notes_for_ref_lookup(vault::Vault& vault) {
  return list_notes(vault, Content::EntryReferencesOnly);
}

Result<std::vector<NoteEntry>> load_note_metas(vault::Vault& vault) {
  auto tree = note_tree(vault);
  if (!tree) return fail(std::move(tree.error()));
  return (*tree)->entries();
}

Result<const vault::NoteTree*> note_tree(vault::Vault& vault) { return vault.note_index().current(vault); }

Result<std::string> read_view_state(vault::Vault& vault, const ItemId& note) {
  auto row = vault.store().view_state(note);
  if (!row) return fail(std::move(row.error()));
  if (!*row) return std::string(kEmptyViewState);
  auto opened = vault.decode_view_state(**row);
  if (!opened) return fail(std::move(opened.error()));
  if (!is_valid_utf8(opened->span())) return fail("fold state is not valid UTF-8");
  return std::string(as_text(opened->span()));
}

}  // namespace korvalune::notes
