/*
 * Changes a note's parent and sort order and makes room for it among its new siblings. A move
 * first works out all changed entries in memory from the note index, then tells the sync state
 * about them, and last writes them in one transaction. move_note_on_vault takes the subtree along,
 * whereas move_note_as_leaf_on_vault first lifts the children to the note's old parent and moves
 * the note alone. Both rely on move_note_records, which sees the index through ChangedNotes so
 * that lifted children count at their new place before anything is written.
 */
#include "notes/move.hpp"

#include <algorithm>
#include <limits>
#include <map>

#include "notes/update.hpp"
#include "sync/records/state.hpp"

namespace korvalune::notes {

namespace {

using vault::model::to_hex;
using vault::store::Kind;

// The notes of the index as some of them are changed by `lifted`.
class ChangedNotes {
 public:
  // Keeps a reference to the index and pointers into `lifted`; both must outlive this object and
  // stay unchanged meanwhile.
  ChangedNotes(const vault::NoteTree& notes, std::span<const NoteEntry> lifted) : notes_(notes) {
    for (const auto& [id, meta] : lifted) lifted_[id] = &meta;
  }

  const NoteMeta* find(const ItemId& id) const {
    if (auto found = lifted_.find(id); found != lifted_.end()) return found->second;
    return notes_.find(id);
  }

  // The notes under `parent` with a sort order of at least `from`, in list order.
  std::vector<std::pair<ItemId, const NoteMeta*>> children_from(const std::optional<std::string>& parent,
                                                                std::int64_t from) const {
    std::vector<vault::NoteTree::Place> places;
    if (const auto* siblings = notes_.children(parent); siblings != nullptr) {
      // Places are ordered by sort order, then id, so the search goes straight to the first sort
      // order that is not below `from`.
      for (auto it = siblings->lower_bound({from, ItemId{}}); it != siblings->end(); ++it) {
        // The index still has lifted notes at their old place. They are left out here and added
        // below if their new parent matches.
        if (!lifted_.contains(it->second)) places.push_back(*it);
      }
    }
    for (const auto& [id, meta] : lifted_) {
      if (meta->parent == parent && meta->sort >= from) places.emplace_back(meta->sort, id);
    }
    // Lifted notes were appended at the end, so the list order has to be restored.
    std::sort(places.begin(), places.end());
    std::vector<std::pair<ItemId, const NoteMeta*>> out;
    out.reserve(places.size());
    for (const auto& [sort, id] : places) out.emplace_back(id, find(id));
    return out;
  }

 private:
  const vault::NoteTree& notes_;
  std::map<ItemId, const NoteMeta*> lifted_;
};

// Whether `destination` is the note `id` or one of its descendants: walks up from the destination through the
// parent links, at most as many steps as there are notes.
bool inside_subtree(const vault::NoteTree& notes, const ItemId& id, const std::string& destination) {
  auto current = vault::model::from_hex(destination);
  // The step limit ends the walk on a circular parent chain. Moving A under its grandchild C walks
  // C, B, A and answers true; a malformed or missing parent ends the walk with false.
  for (std::size_t step = 0; current && step <= notes.size(); ++step) {
    if (*current == id) return true;
    const NoteMeta* note = notes.find(*current);
    if (note == nullptr || !note->parent) return false;
    current = vault::model::from_hex(*note->parent);
  }
  return false;
}

bool destination_exists(const vault::NoteTree& notes, const std::optional<std::string>& destination) {
  return !destination || notes.find_text(*destination) != nullptr;
}

// Writes the metadata of every entry, in order, in one transaction.
Status write_entries(vault::Vault& vault, std::span<const NoteEntry> first, std::span<const NoteEntry> second) {
  std::vector<vault::store::ItemHeader> headers;
  headers.reserve(first.size() + second.size());
  // The order of the lists matters, because a note can be in both. A lifted child that is also
  // shifted has its final sort order only in `second`, which must therefore be written last.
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

Status mark_placement_changed(vault::Vault& vault, std::span<const NoteEntry> changes) {
  for (const auto& [id, changed] : changes) {
    auto text = vault.body_text(id);
    if (!text) return fail(std::move(text.error()));
    // A move leaves the title alone, so the title in the changed entry is still the one from
    // before.
    sync::state::NoteText before{changed.title, text->value_or(std::string())};
    if (auto based = sync::state::note_text_will_change(vault, id, before); !based) {
      return fail(std::move(based.error()));
    }
  }
  return {};
}

// Returns the entries for the caller to write and stores none of them itself. The shifted siblings
// come first, the moved note last.
Result<std::vector<NoteEntry>> move_note_records(vault::Vault& vault, const vault::NoteTree& notes,
                                                 std::span<const NoteEntry> lifted, const ItemId& id,
                                                 const std::optional<std::string>& destination,
                                                 std::int64_t new_sort) {
  const ChangedNotes changed(notes, lifted);
  const NoteMeta* moved = changed.find(id);
  if (moved == nullptr) return fail(std::string(kNoteNotFound));
  if (!destination_exists(notes, destination)) return fail(std::string(kDestinationNotFound));

  std::vector<NoteEntry> changes;
  // Every sibling at or after the wanted position moves up by one, even where a gap would have
  // been enough. With siblings at 0, 1 and 2, a note placed at 1 pushes the last two to 2 and 3;
  // with siblings at 0 and 5, a note placed at 3 still turns 5 into 6.
  for (const auto& [other, meta] : changed.children_from(destination, new_sort)) {
    // The moved note may already be under this parent; it gets its own entry below and must not be
    // shifted too.
    if (other == id) continue;
    if (meta->sort == std::numeric_limits<std::int64_t>::max()) return fail(std::string(kNoRoomToShift));
    NoteEntry shifted{other, *meta};
    // Only the sort order changes here. A shifted sibling keeps its `updated` time, unlike the
    // moved note.
    shifted.second.sort = meta->sort + 1;
    changes.push_back(std::move(shifted));
  }
  NoteEntry placed{id, *moved};
  placed.second.parent = destination;
  placed.second.sort = new_sort;
  placed.second.updated = vault::model::now_iso8601();
  changes.push_back(std::move(placed));

  if (auto marked = mark_placement_changed(vault, changes); !marked) return fail(std::move(marked.error()));
  return changes;
}

Status move_note_on_vault(vault::Vault& vault, const ItemId& id, const std::optional<std::string>& destination,
                          std::int64_t new_sort) {
  auto notes = note_tree(vault);
  if (!notes) return fail(std::move(notes.error()));
  if ((*notes)->find(id) == nullptr) return fail(std::string(kNoteNotFound));
  if (!destination_exists(**notes, destination)) return fail(std::string(kDestinationNotFound));
  // A note placed below itself would form a circle cut off from the top level. Such a move is
  // ignored and reported as a success.
  if (destination && inside_subtree(**notes, id, *destination)) return {};

  auto changes = move_note_records(vault, **notes, {}, id, destination, new_sort);
  if (!changes) return fail(std::move(changes.error()));
  return write_entries(vault, *changes, {});
}

Status move_note_as_leaf_on_vault(vault::Vault& vault, const ItemId& id, const std::optional<std::string>& destination,
                                  std::int64_t new_sort) {
  auto notes = note_tree(vault);
  if (!notes) return fail(std::move(notes.error()));
  const NoteMeta* moved = (*notes)->find(id);
  if (moved == nullptr) return fail(std::string(kNoteNotFound));
  const std::string moved_hex = to_hex(id);
  // Only the note itself is ruled out as destination. A descendant is allowed, because the
  // children leave first: with N above A above B, moving N under B lifts A to N's old parent, and
  // N then goes below B without a circle.
  if (destination == moved_hex) return {};

  // The children take the note's old place; the move below sees them there.
  const std::optional<std::string> old_parent = moved->parent;
  const std::string now = vault::model::now_iso8601();
  std::vector<NoteEntry> lifted;
  if (const auto* children = (*notes)->children(moved_hex); children != nullptr) {
    for (const auto& [sort, child] : *children) {
      NoteEntry entry{child, *(*notes)->find(child)};
      entry.second.parent = old_parent;
      entry.second.updated = now;
      lifted.push_back(std::move(entry));
    }
  }
  // move_note_records marks only the entries it returns, so the lifted children are marked here.
  if (auto marked = mark_placement_changed(vault, lifted); !marked) return fail(std::move(marked.error()));

  // If N at 2 with a child C at 5 moves as a leaf to 4 under its own parent, C is lifted there at
  // 5 and then shifted to 6, while N lands at 4.
  auto changes = move_note_records(vault, **notes, lifted, id, destination, new_sort);
  if (!changes) return fail(std::move(changes.error()));
  return write_entries(vault, lifted, *changes);
}

}  // namespace korvalune::notes
