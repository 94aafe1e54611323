#include "notes/note.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <numeric>

#include "note_syntax.hpp"
#include "notes/utf8.hpp"
#include "strict_json.hpp"

namespace korvalune::notes {

namespace {

using vault::model::to_hex;
using vault::store::Kind;

// The page's record of a note from its parts; history_id is a copy of the id.
Note note_record(const ItemId& id, NoteMeta meta, std::string text, std::string view_state) {
  Note note;
  note.id = to_hex(id);
  note.parent_id = std::move(meta.parent);
  note.title = std::move(meta.title);
  note.content = std::move(text);
  note.sort_order = meta.sort;
  note.created_at = std::move(meta.created);
  note.updated_at = std::move(meta.updated);
  note.view_state = std::move(view_state);
  note.history_id = note.id;
  note.auto_checkpoint_enabled = meta.auto_checkpoint;
  note.leaf_color = std::move(meta.leaf_color);
  note.note_color = std::move(meta.note_color);
  note.note_color_treatment = std::move(meta.note_color_treatment);
  note.tags = std::move(meta.tags);
  return note;
}

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  if (!value) return nullptr;
  return *value;
}

// Sort order first (signed), then the id text; the id text orders like the id bytes.
// A note is large (its text and a dozen fields): the sort orders the places, and each note then moves once.
void sort_notes(std::vector<Note>& notes) {
  std::vector<std::size_t> order(notes.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    const Note& a = notes[x];
    const Note& b = notes[y];
    if (a.sort_order != b.sort_order) return a.sort_order < b.sort_order;
    return a.id < b.id;
  });
  std::vector<Note> sorted;
  sorted.reserve(notes.size());
  for (std::size_t at : order) sorted.push_back(std::move(notes[at]));
  notes = std::move(sorted);
}

enum class Content { Full, EntryReferencesOnly };

void keep_entry_references(Content content, std::string& text) {
  if (content == Content::EntryReferencesOnly && !note_syntax::has_entry_reference(text)) text.clear();
}

// The list read note by note: every record decoded and opened, then one view-state query per note. It meets the
// same failure first as the list below would, and serves when the note index cannot be read.
Result<std::vector<Note>> list_notes_one_by_one(vault::Vault& vault, Content content) {
  auto notes = with_bodies(vault);
  if (!notes) return fail(std::move(notes.error()));
  std::vector<Note> out;
  out.reserve(notes->size());
  for (NoteWithText& note : *notes) {
    keep_entry_references(content, note.text);
    auto wired = wire_note(vault, note.id, std::move(note.meta), std::move(note.text));
    if (!wired) return fail(std::move(wired.error()));
    out.push_back(std::move(*wired));
  }
  sort_notes(out);
  return out;
}

// The stored view-state text of a row: opened and checked as read_view_state does.
Result<std::string> view_state_text(vault::Vault& vault, const vault::store::ViewStateRow& row) {
  auto opened = vault.decode_view_state(row);
  if (!opened) return fail(std::move(opened.error()));
  if (!is_valid_utf8(opened->span())) return fail("fold state is not valid UTF-8");
  return std::string(as_text(opened->span()));
}

// Every view state, in one query; absent when some row cannot be read, so that the caller reads note by note and
// meets that row's failure only where the note list does.
std::optional<std::map<ItemId, vault::store::ViewStateRow>> all_view_state_rows(vault::Vault& vault) {
  auto rows = vault.store().view_states();
  if (!rows) return std::nullopt;
  std::map<ItemId, vault::store::ViewStateRow> by_note;
  for (auto& row : *rows) {
    ItemId note = row.note;
    by_note.emplace(note, std::move(row));
  }
  return by_note;
}

// The list from the note index (metadata), one pass over the note rows and one query for the view states. Failures
// come in the order of the note-by-note read: a body that does not open (in the store's order), then a body that is
// not UTF-8, then a view state, each the first in the store's order of the notes.
Result<std::vector<Note>> list_notes(vault::Vault& vault, Content content) {
  auto tree = note_tree(vault);
  if (!tree) return list_notes_one_by_one(vault, content);

  struct Read {
    ItemId id;
    const NoteMeta* meta;
    std::string text;
  };
  std::vector<Read> read;
  read.reserve((*tree)->size());
  std::optional<ItemId> not_utf8;  // the first body that is not UTF-8
  bool unindexed = false;
  auto walked = vault.store().each_record_of_kind(Kind::Note, [&](const vault::store::ItemRowView& row) -> Status {
    const NoteMeta* meta = (*tree)->find(row.id);
    if (meta == nullptr) {
      unindexed = true;  // not reached: the index holds every note
      return fail(std::string());
    }
    Read note{row.id, meta, std::string()};
    auto keep_text = [&](std::span<const std::uint8_t> bytes) {
      if (!is_valid_utf8(bytes)) {
        if (!not_utf8) not_utf8 = row.id;
        return;
      }
      note.text.assign(as_text(bytes));
    };
    if (row.body && row.enc) {
      std::optional<Bytes> nonce;
      if (row.body_nonce) nonce.emplace(row.body_nonce->begin(), row.body_nonce->end());
      auto plain = vault.open_part(*row.body, nonce, true, row.id, vault::crypto::kPartBody);
      if (!plain) return fail(std::move(plain.error()));
      keep_text(plain->span());  // the opened buffer is wiped here
    } else if (row.body) {
      keep_text(*row.body);
    }
    read.push_back(std::move(note));
    return {};
  });
  if (unindexed) return list_notes_one_by_one(vault, content);
  if (!walked) return fail(std::move(walked.error()));
  if (not_utf8) return fail(fmt::format("note {} body is not valid UTF-8", to_hex(*not_utf8)));

  auto view_states = all_view_state_rows(vault);
  std::vector<Note> out;
  out.reserve(read.size());
  for (Read& note : read) {
    std::string view_state(kEmptyViewState);
    if (!view_states) {
      auto stored = read_view_state(vault, note.id);
      if (!stored) return fail(std::move(stored.error()));
      view_state = std::move(*stored);
    } else if (auto row = view_states->find(note.id); row != view_states->end()) {
      auto stored = view_state_text(vault, row->second);
      if (!stored) return fail(std::move(stored.error()));
      view_state = std::move(*stored);
    }
    keep_entry_references(content, note.text);
    out.push_back(note_record(note.id, *note.meta, std::move(note.text), std::move(view_state)));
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
  std::size_t size = 2;
  for (const Note& note : notes) size += note.content.size() + note.view_state.size() + note.title.size() + 400;
  std::string out;
  out.reserve(size + size / 16);  // room for some escapes
  out.push_back('[');
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const Note& note = notes[i];
    if (i > 0) out.push_back(',');
    strict_json::ObjectWriter object(out);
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
        .text_list_or_null("tags", note.tags)
        .end();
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
  return note_record(id, std::move(meta), std::move(text), std::move(*view_state));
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
  return view_state_text(vault, **row);
}

}  // namespace korvalune::notes
