/*
 * Brings a deleted note back under its old id, built from the newest deletion snapshot that names
 * it. Title, text and parent come from that snapshot, while the sort order is worked out against
 * the tree as it stands now. The lookups and the new record come first, then the sync state is
 * told, and only then is the item put and its tombstone deleted.
 */
#include "notes/recover.hpp"

#include <algorithm>

#include "history/snapshot.hpp"
#include "notes/blob_ids.hpp"
#include "notes/create.hpp"
#include "sync/records/state.hpp"

namespace korvalune::notes {

namespace {

using vault::model::SnapshotKind;
using vault::model::SnapshotMeta;
using vault::store::Kind;

// The newest deletion snapshot of the note `hex`; absent when it has none.
Result<std::optional<history::SnapshotEntry>> newest_deletion(vault::Vault& vault, const std::string& hex) {
  auto snapshots = vault.metas_of_kind<SnapshotMeta>(Kind::Snapshot);
  if (!snapshots) return fail(std::move(snapshots.error()));
  std::optional<history::SnapshotEntry> newest;
  for (auto& entry : *snapshots) {
    if (entry.second.kind != SnapshotKind::Deletion || entry.second.note != hex) continue;
    // The list needs no order: one candidate is kept and gives way only to an entry that
    // newest_first puts ahead of it.
    if (!newest || history::newest_first(entry, *newest)) newest = std::move(entry);
  }
  return newest;
}

}  // namespace

Result<std::string> recover_deleted_note_on_vault(vault::Vault& vault, const ItemId& history_id) {
  // Read and written in one write transaction: the sort order is one past the siblings as they are when it commits.
  return vault.store().write_transaction([&](vault::store::TxHandle& tx) -> Result<std::string> {
    auto exists = vault.store().exists(history_id);
    if (!exists) return fail(std::move(exists.error()));
    if (*exists) return fail(std::string(kAlreadyRecovered));

    const std::string hex = vault::model::to_hex(history_id);
    auto snapshot = newest_deletion(vault, hex);
    if (!snapshot) return fail(std::move(snapshot.error()));
    if (!snapshot->has_value()) return fail(std::string(kDeletionSnapshotNotFound));
    const auto& [snapshot_id, snapshot_meta] = **snapshot;

    auto text = vault.body_text(snapshot_id);
    if (!text) return fail(std::move(text.error()));
    // A snapshot without a body gives a note with empty text, not a failure.
    const std::string body = text->value_or(std::string());
    auto notes = note_tree(vault);
    if (!notes) return fail(std::move(notes.error()));

    std::optional<std::string> parent;
    if (snapshot_meta.parent) {
      auto parent_id = vault::model::from_hex(*snapshot_meta.parent);
      if (!parent_id) return fail(std::move(parent_id.error()));
      auto parent_exists = vault.store().exists(*parent_id);
      if (!parent_exists) return fail(std::move(parent_exists.error()));
      // If the old parent is gone, `parent` stays absent and the note returns at the top level; a
      // malformed parent id fails instead.
      if (*parent_exists) parent = snapshot_meta.parent;
    }
    // Must follow the choice of parent, since the siblings counted are those of the place the note
    // really gets.
    auto sort = next_sort_order_in(**notes, parent);
    if (!sort) return fail(std::move(sort.error()));
    NoteMeta meta = new_note_meta(snapshot_meta.note_title, parent, *sort, true);
    meta.blobs = sorted_blob_ids(body);
    auto record = vault.record(history_id, Kind::Note, meta, vault::text_bytes(body));
    if (!record) return fail(std::move(record.error()));

    // No note exists under this id yet, so its text before the change is the empty NoteText.
    auto based = sync::state::note_text_will_change(vault, history_id, sync::state::NoteText{});
    if (!based) return fail(std::move(based.error()));

    if (auto put = tx.put(*record); !put) return fail(std::move(put.error()));
    // Deleted in the same transaction as the put, so that the id does not stay marked as deleted
    // while its note is live.
    if (auto removed = tx.delete_tombstone(history_id); !removed) return fail(std::move(removed.error()));
    return hex;
  });
}

}  // namespace korvalune::notes
