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

// The members of a `Note` as the answer writes them.
struct NoteFields {
  std::string_view id;
  const std::optional<std::string>& parent_id;
  std::string_view title;
  std::string_view content;
  std::int64_t sort_order;
  std::string_view created_at;
  std::string_view updated_at;
  std::string_view view_state;
  bool auto_checkpoint_enabled;
  const std::optional<std::string>& leaf_color;
  const std::optional<std::string>& note_color;
  const std::optional<std::string>& note_color_treatment;
  const std::optional<std::vector<std::string>>& tags;
};

// One `Note` object appended to `out`; history_id is the id again.
void write_note(std::string& out, const NoteFields& note) {
  strict_json::ObjectWriter object(out);
  object.text("id", note.id)
      .text_or_null("parent_id", note.parent_id)
      .text("title", note.title)
      .text("content", note.content)
      .signed_int("sort_order", note.sort_order)
      .text("created_at", note.created_at)
      .text("updated_at", note.updated_at)
      .text("view_state", note.view_state)
      .text("history_id", note.id)
      .boolean("auto_checkpoint_enabled", note.auto_checkpoint_enabled)
      .text_or_null("leaf_color", note.leaf_color)
      .text_or_null("note_color", note.note_color)
      .text_or_null("note_color_treatment", note.note_color_treatment)
      .text_list_or_null("tags", note.tags)
      .end();
}

// The bytes the answer takes for a note besides its body and view state: the metadata's texts and the fixed part.
std::size_t meta_answer_size(const NoteMeta& meta) {
  constexpr std::size_t kFixed = 400;  // keys, both ids, numbers, nulls
  std::size_t size = kFixed + meta.title.size() + meta.created.size() + meta.updated.size();
  for (const auto* text : {&meta.parent, &meta.leaf_color, &meta.note_color, &meta.note_color_treatment}) {
    if (*text) size += (*text)->size();
  }
  if (meta.tags) {
    for (const auto& tag : *meta.tags) size += tag.size() + 3;
  }
  return size;
}

// The list's answer written straight from the store: the notes in their order from the note index, their bodies
// read kBodiesPerStatement to a statement and opened into frames reused from statement to statement, each body then
// copied once, escaped, into the answer. The answer's storage is reserved up front for more than it normally takes,
// so that it does not move while it is written; only the part that is written takes memory.
//
// Absent when some note cannot be read this way (a body or view state that does not open or is not UTF-8, a row
// the index does not know): the caller then reads note by note, which meets the failures in the order the Part of
// the note-by-note read gives them.
std::optional<std::string> list_answer(vault::Vault& vault, const vault::NoteTree& tree, Content content) {
  using vault::store::ItemRowView;
  using Entry = std::pair<const ItemId*, const NoteMeta*>;
  std::vector<Entry> order;
  order.reserve(tree.size());
  tree.each([&](const ItemId& id, const NoteMeta& meta) { order.emplace_back(&id, &meta); });
  std::sort(order.begin(), order.end(), [](const Entry& a, const Entry& b) {
    if (a.second->sort != b.second->sort) return a.second->sort < b.second->sort;
    return *a.first < *b.first;
  });

  auto view_states = all_view_state_rows(vault);
  if (!view_states) return std::nullopt;
  // The bodies take less than the whole database, and (short of notes larger than kReservedPerNote, for which the
  // answer grows as usual) less than kReservedPerNote each: a vault of few notes and many images reserves little.
  constexpr std::uint64_t kReservedPerNote = 64 * 1024;
  auto stored = vault.store().database_bytes();
  if (!stored) return std::nullopt;
  std::size_t size = 2 + static_cast<std::size_t>(std::min<std::uint64_t>(*stored, kReservedPerNote * order.size()));
  for (const Entry& entry : order) size += meta_answer_size(*entry.second);
  for (const auto& [id, row] : *view_states) size += row.payload.size();
  std::string out;
  out.reserve(size + size / 16);  // room for some escapes
  out.push_back('[');

  constexpr std::size_t kRun = vault::store::ConnectionStore::kBodiesPerStatement;
  struct Opened {
    SecretBuffer frame;
    std::span<const std::uint8_t> value;
    bool read = false;
  };
  std::vector<Opened> opened(kRun);
  SecretBuffer view_frame;
  std::vector<ItemId> run_ids;
  run_ids.reserve(kRun);
  for (std::size_t first = 0; first < order.size(); first += kRun) {
    const std::size_t count = std::min(kRun, order.size() - first);
    run_ids.clear();
    for (std::size_t i = 0; i < count; ++i) {
      run_ids.push_back(*order[first + i].first);
      opened[i].read = false;
    }
    // Rows come in no particular order: each finds its place in the run by its id.
    auto walked = vault.store().each_body_of(run_ids, [&](const ItemRowView& row) -> Status {
      auto at = std::find(run_ids.begin(), run_ids.end(), row.id);
      if (at == run_ids.end() || row.kind != Kind::Note) return fail(std::string());
      Opened& slot = opened[static_cast<std::size_t>(at - run_ids.begin())];
      slot.read = true;
      slot.value = {};
      if (!row.body) return {};
      auto value = vault.open_part_into(*row.body, row.body_nonce, row.enc, row.id, vault::crypto::kPartBody,
                                        slot.frame);
      if (!value || !is_valid_utf8(*value)) return fail(std::string());
      slot.value = *value;
      return {};
    });
    if (!walked) return std::nullopt;
    for (std::size_t i = 0; i < count; ++i) {
      const auto& [id, meta] = order[first + i];
      if (!opened[i].read) return std::nullopt;
      std::string_view text = as_text(opened[i].value);
      if (content == Content::EntryReferencesOnly && !note_syntax::has_entry_reference(text)) text = {};
      std::string_view view_state = kEmptyViewState;
      if (auto row = view_states->find(*id); row != view_states->end()) {
        const vault::store::ViewStateRow& stored = row->second;
        auto value = vault.open_part_into(stored.payload, stored.nonce, stored.enc, stored.note,
                                          vault::crypto::kPartViewState, view_frame);
        if (!value || !is_valid_utf8(*value)) return std::nullopt;
        view_state = as_text(*value);
      }
      const std::string hex = to_hex(*id);
      if (first + i > 0) out.push_back(',');
      write_note(out, NoteFields{hex, meta->parent, meta->title, text, meta->sort,
                                 meta->created, meta->updated, view_state, meta->auto_checkpoint, meta->leaf_color,
                                 meta->note_color, meta->note_color_treatment, meta->tags});
    }
  }
  out.push_back(']');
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
    write_note(out, NoteFields{note.id, note.parent_id, note.title, note.content, note.sort_order, note.created_at,
                               note.updated_at, note.view_state, note.auto_checkpoint_enabled, note.leaf_color,
                               note.note_color, note.note_color_treatment, note.tags});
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

Result<std::vector<Note>> all_notes(vault::Vault& vault) { return list_notes_one_by_one(vault, Content::Full); }

Result<std::vector<Note>> notes_for_ref_lookup(vault::Vault& vault) {
  return list_notes_one_by_one(vault, Content::EntryReferencesOnly);
}

namespace {

// The answer through the note index, or note by note when that cannot give it.
Result<std::string> list_text(vault::Vault& vault, Content content) {
  if (auto tree = note_tree(vault)) {
    if (auto text = list_answer(vault, **tree, content)) return std::move(*text);
  }
  auto notes = list_notes_one_by_one(vault, content);
  if (!notes) return fail(std::move(notes.error()));
  return to_json_text(*notes);
}

}  // namespace

Result<std::string> all_notes_text(vault::Vault& vault) { return list_text(vault, Content::Full); }

Result<std::string> notes_for_ref_lookup_text(vault::Vault& vault) {
  return list_text(vault, Content::EntryReferencesOnly);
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
