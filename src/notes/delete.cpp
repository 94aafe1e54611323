/*
 * Removes notes while keeping enough to recover them. Both deletions work in two phases: they
 * first read the note index, build the deletion snapshots and prepare the records, and only then
 * open a transaction that does nothing but write. A failure while preparing therefore leaves the
 * notes themselves untouched. The single deletion hands the children on to the note's parent,
 * while the subtree deletion collects all descendants with a breadth-first walk and removes them
 * together.
 */
#include "notes/delete.hpp"

#include <deque>
#include <map>
#include <set>

#include "history/snapshot.hpp"
#include "notes/breadcrumb.hpp"
#include "notes/move.hpp"
#include "notes/tombstones.hpp"
#include "notes/update.hpp"
#include "sync/records/state.hpp"

namespace korvalune::notes {

namespace {

using vault::model::SnapshotKind;
using vault::model::to_hex;
using vault::store::Kind;

// The deletion snapshot of a note, built over all notes.
Result<vault::store::ItemRecord> deletion_snapshot(vault::Vault& vault, const vault::NoteTree& notes, const ItemId& id,
                                                   const NoteMeta& meta) {
  auto text = vault.body_text(id);
  if (!text) return fail(std::move(text.error()));
  auto breadcrumb = build_parent_breadcrumb_in(notes, meta.parent);
  if (!breadcrumb) return fail(std::move(breadcrumb.error()));
  // A note without a stored body gets an empty text in its snapshot rather than failing the
  // deletion.
  return history::snapshot_record(vault, id, meta, text->value_or(std::string()), std::move(*breadcrumb),
                                  SnapshotKind::Deletion, std::nullopt);
}

}  // namespace

Status delete_note_on_vault(vault::Vault& vault, const ItemId& id) {
  auto meta = vault.meta<NoteMeta>(id);
  if (!meta) return fail(std::move(meta.error()));
  if (!meta->has_value()) return fail(std::string(kNoteNotFound));
  auto notes = note_tree(vault);
  if (!notes) return fail(std::move(notes.error()));
  // Built before any write, because it reads the body and the parent chain that the deletion is
  // about to change.
  auto snapshot = deletion_snapshot(vault, **notes, id, **meta);
  if (!snapshot) return fail(std::move(snapshot.error()));

  const std::string now = vault::model::now_iso8601();
  std::vector<vault::store::ItemHeader> children;
  std::vector<NoteEntry> moved;
  if (const auto* placed = (*notes)->children(to_hex(id)); placed != nullptr) {
    for (const auto& [sort, child] : *placed) {
      // A copy, so the entry in the note index is not altered while the loop is still walking it.
      NoteMeta lifted = *(*notes)->find(child);
      // With A above B above C, deleting B puts C under A. If B was at the top level it has no
      // parent, and C moves to the top level as well.
      lifted.parent = (*meta)->parent;
      lifted.updated = now;
      auto header = vault.meta_record(child, Kind::Note, lifted);
      if (!header) return fail(std::move(header.error()));
      children.push_back(std::move(*header));
      moved.emplace_back(child, std::move(lifted));
    }
  }
  // A lifted child has a new place, which paired devices learn from it, as from any move.
  if (auto marked = mark_placement_changed(vault, moved); !marked) return marked;

  return vault.store().transaction([&](vault::store::TxHandle& tx) -> Status {
    if (auto put = tx.put(*snapshot); !put) return fail(std::move(put.error()));
    for (const auto& child : children) {
      if (auto put = tx.put_meta(child); !put) return fail(std::move(put.error()));
    }
    if (auto removed = tx.delete_item(id); !removed) return fail(std::move(removed.error()));
    if (auto removed = tx.delete_view_state(id); !removed) return fail(std::move(removed.error()));
    if (auto recorded = sync::state::record_deletion_in(tx, id, Kind::Note); !recorded) {
      return fail(std::move(recorded.error()));
    }
    return {};
  });
}

namespace {

// The walk of subtree_note_ids; `children_of` appends the ids (hex) of a note's children in list order.
template <class ChildrenOf>
std::vector<std::string> breadth_first(const std::string& root, ChildrenOf children_of) {
  // Takes ids from the front of the queue and appends children at its end, so whole levels come
  // out one after the other: a root R with children A and B, where A has a child C, gives R, A, B,
  // C.
  std::vector<std::string> result;
  std::set<std::string> visited;
  std::deque<std::string> queue{root};
  while (!queue.empty()) {
    std::string id = std::move(queue.front());
    queue.pop_front();
    // An id that was already handled is skipped. This is what ends the walk on a circular parent
    // chain and keeps a note from being listed twice.
    if (!visited.insert(id).second) continue;
    // Has to come before the next line, which moves `id` away.
    children_of(id, queue);
    result.push_back(std::move(id));
  }
  return result;
}

// The form used by the subtree deletion: it looks children up in the note index, where they are
// already in list order, instead of grouping all notes first.
Result<std::vector<std::string>> subtree_note_ids(const vault::NoteTree& notes, const std::string& root) {
  if (notes.find_text(root) == nullptr) return fail(std::string(kNoteNotFound));
  return breadth_first(root, [&](const std::string& id, std::deque<std::string>& queue) {
    const std::optional<std::string> parent = id;
    if (const auto* children = notes.children(parent); children != nullptr) {
      for (const auto& [sort, child] : *children) queue.push_back(to_hex(child));
    }
  });
}

}  // namespace

// Groups the notes by parent text in one pass, then walks the groups. Siblings come out in the
// order in which `notes` lists them, so the caller decides it. Ids are compared as text, so `root`
// must be written the way to_hex writes it.
Result<std::vector<std::string>> subtree_note_ids(std::span<const NoteEntry> notes, const std::string& root) {
  std::map<std::string, std::vector<std::string>> children;
  bool root_found = false;
  for (const auto& [id, meta] : notes) {
    std::string hex = to_hex(id);
    if (hex == root) root_found = true;
    // Moves `hex` away, so the comparison with the root has to stay above it.
    if (meta.parent) children[*meta.parent].push_back(std::move(hex));
  }
  if (!root_found) return fail(std::string(kNoteNotFound));
  return breadth_first(root, [&](const std::string& id, std::deque<std::string>& queue) {
    if (auto it = children.find(id); it != children.end()) queue.insert(queue.end(), it->second.begin(), it->second.end());
  });
}

Result<std::uint64_t> delete_note_subtree_on_vault(vault::Vault& vault, const ItemId& root) {
  auto notes = note_tree(vault);
  if (!notes) return fail(std::move(notes.error()));
  auto subtree = subtree_note_ids(**notes, to_hex(root));
  if (!subtree) return fail(std::move(subtree.error()));

  std::vector<ItemId> ids;
  std::vector<vault::store::ItemRecord> snapshots;
  for (const auto& hex : *subtree) {
    auto id = vault::model::from_hex(hex);
    if (!id) return fail(std::move(id.error()));
    const NoteMeta* note = (*notes)->find(*id);
    if (note == nullptr) return fail(std::string(kNoteNotFound));
    // Each breadcrumb is built from the same unchanged index, so a descendant's snapshot still
    // shows the ancestors that go with it.
    auto snapshot = deletion_snapshot(vault, **notes, *id, *note);
    if (!snapshot) return fail(std::move(snapshot.error()));
    ids.push_back(*id);
    snapshots.push_back(std::move(*snapshot));
  }

  auto deleted = vault.store().transaction([&](vault::store::TxHandle& tx) -> Status {
    for (const auto& snapshot : snapshots) {
      if (auto put = tx.put(snapshot); !put) return fail(std::move(put.error()));
    }
    for (const auto& id : ids) {
      if (auto removed = tx.delete_item(id); !removed) return fail(std::move(removed.error()));
    }
    // One call for the whole list, in the order of the walk, so the root's tombstone comes first.
    if (auto written = write_tombstones(tx, ids, Kind::Note); !written) return fail(std::move(written.error()));
    return {};
  });
  if (!deleted) return fail(std::move(deleted.error()));
  return static_cast<std::uint64_t>(ids.size());
}

}  // namespace korvalune::notes
