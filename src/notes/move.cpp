#include "notes/move.hpp"

#include <algorithm>
#include <limits>

#include "notes/update.hpp"
#include "sync/state.hpp"

namespace korvalune::notes {

namespace {

using vault::model::to_hex;
using vault::store::Kind;

const NoteEntry* find_note(std::span<const NoteEntry> notes, const ItemId& id) {
  auto it = std::find_if(notes.begin(), notes.end(), [&](const NoteEntry& entry) { return entry.first == id; });
  return it == notes.end() ? nullptr : &*it;
}

bool destination_exists(std::span<const NoteEntry> notes, const std::optional<std::string>& destination) {
  if (!destination) return true;
  return std::any_of(notes.begin(), notes.end(),
                     [&](const NoteEntry& entry) { return to_hex(entry.first) == *destination; });
}

// Whether `destination` is the note `id` or one of its descendants: walks up from the destination through the
// parent links, at most as many steps as there are notes.
bool inside_subtree(std::span<const NoteEntry> notes, const ItemId& id, const std::string& destination) {
  auto current = vault::model::from_hex(destination);
  for (std::size_t step = 0; current && step <= notes.size(); ++step) {
    if (*current == id) return true;
    const NoteEntry* note = find_note(notes, *current);
    if (note == nullptr || !note->second.parent) return false;
    current = vault::model::from_hex(*note->second.parent);
  }
  return false;
}

// Writes the metadata of every entry, in order, in one transaction.
Status write_entries(vault::Vault& vault, std::span<const NoteEntry> first, std::span<const NoteEntry> second) {
  std::vector<vault::store::ItemHeader> headers;
  headers.reserve(first.size() + second.size());
  for (auto list : {first, second}) {
    for (const auto& [id, meta] : list) {
      auto header = vault.meta_record(id, Kind::Note, meta);
      if (!header) return fail(std::move(header.error()));
      headers.push_back(std::move(*header));
    }
  }
  return vault.store().transaction([&](vault::store::TxHandle& tx) -> Status {
    for (const auto& header : headers) {
      if (auto put = tx.put_meta(header); !put) return fail(std::move(put.error()));
    }
    return {};
  });
}

}  // namespace

Status mark_placement_changed(vault::Vault& vault, std::span<const NoteEntry> notes,
                              std::span<const NoteEntry> changes) {
  for (const auto& [id, changed] : changes) {
    const NoteEntry* note = find_note(notes, id);
    std::string title = note != nullptr ? note->second.title : changed.title;
    auto text = vault.body_text(id);
    if (!text) return fail(std::move(text.error()));
    sync::state::NoteText before{std::move(title), text->value_or(std::string())};
    if (auto based = sync::state::note_text_will_change(vault, id, before); !based) {
      return fail(std::move(based.error()));
    }
  }
  return {};
}

Result<std::vector<NoteEntry>> move_note_records(vault::Vault& vault, std::span<const NoteEntry> notes,
                                                 const ItemId& id, const std::optional<std::string>& destination,
                                                 std::int64_t new_sort) {
  const NoteEntry* moved = find_note(notes, id);
  if (moved == nullptr) return fail(std::string(kNoteNotFound));
  if (!destination_exists(notes, destination)) return fail(std::string(kDestinationNotFound));

  std::vector<NoteEntry> changes;
  for (const auto& [other, meta] : notes) {
    if (other == id || meta.parent != destination || meta.sort < new_sort) continue;
    if (meta.sort == std::numeric_limits<std::int64_t>::max()) return fail(std::string(kNoRoomToShift));
    NoteEntry shifted{other, meta};
    shifted.second.sort = meta.sort + 1;
    changes.push_back(std::move(shifted));
  }
  NoteEntry placed = *moved;
  placed.second.parent = destination;
  placed.second.sort = new_sort;
  placed.second.updated = vault::model::now_iso8601();
  changes.push_back(std::move(placed));

  if (auto marked = mark_placement_changed(vault, notes, changes); !marked) return fail(std::move(marked.error()));
  return changes;
}

Status move_note_on_vault(vault::Vault& vault, const ItemId& id, const std::optional<std::string>& destination,
                          std::int64_t new_sort) {
  auto notes = load_note_metas(vault);
  if (!notes) return fail(std::move(notes.error()));
  if (find_note(*notes, id) == nullptr) return fail(std::string(kNoteNotFound));
  if (!destination_exists(*notes, destination)) return fail(std::string(kDestinationNotFound));
  if (destination && inside_subtree(*notes, id, *destination)) return {};

  auto changes = move_note_records(vault, *notes, id, destination, new_sort);
  if (!changes) return fail(std::move(changes.error()));
  return write_entries(vault, *changes, {});
}

Status move_note_as_leaf_on_vault(vault::Vault& vault, const ItemId& id, const std::optional<std::string>& destination,
                                  std::int64_t new_sort) {
  auto notes = load_note_metas(vault);
  if (!notes) return fail(std::move(notes.error()));
  const NoteEntry* moved = find_note(*notes, id);
  if (moved == nullptr) return fail(std::string(kNoteNotFound));
  const std::string moved_hex = to_hex(id);
  if (destination == moved_hex) return {};

  // The children take the note's old place; the list itself changes so that the move below sees them there.
  const std::optional<std::string> old_parent = moved->second.parent;
  const std::string now = vault::model::now_iso8601();
  std::vector<NoteEntry> lifted;
  for (auto& [child, meta] : *notes) {
    if (meta.parent != moved_hex) continue;
    meta.parent = old_parent;
    meta.updated = now;
    lifted.emplace_back(child, meta);
  }
  if (auto marked = mark_placement_changed(vault, *notes, lifted); !marked) return fail(std::move(marked.error()));

  auto changes = move_note_records(vault, *notes, id, destination, new_sort);
  if (!changes) return fail(std::move(changes.error()));
  return write_entries(vault, lifted, *changes);
}

}  // namespace korvalune::notes
