/*
 * Saves a note by loading its record and text, comparing them with the new ones, and committing a
 * changed record together with an optional snapshot. All preparation that can fail comes before
 * the commit, so an error there leaves the note as it was. The old title and text are used twice,
 * for the sync base and for the checkpoint, and both uses must come before the loaded record is
 * edited in place.
 */
#include "notes/update.hpp"

#include "history/snapshot.hpp"
#include "notes/blob_ids.hpp"
#include "notes/breadcrumb.hpp"
#include "sync/records/state.hpp"

namespace korvalune::notes {

namespace {

using vault::store::ItemRecord;
using vault::store::Kind;

// The automatic checkpoint of the note as stored: its record (old title and parent) and its old text.
Result<ItemRecord> checkpoint_of(vault::Vault& vault, const ItemId& id, const NoteMeta& stored,
                                 std::string_view old_text) {
  auto notes = note_tree(vault);
  if (!notes) return fail(std::move(notes.error()));
  auto crumb = build_parent_breadcrumb_in(**notes, stored.parent);
  if (!crumb) return fail(std::move(crumb.error()));
  return history::snapshot_record(vault, id, stored, old_text, std::move(*crumb), vault::model::SnapshotKind::Automatic,
                                  std::nullopt);
}

}  // namespace

Result<bool> update_note_on_vault(vault::Vault& vault, const ItemId& id, std::string_view title,
                                  std::string_view content, const CheckpointPolicy& may_checkpoint) {
  auto stored = vault.meta<NoteMeta>(id);
  if (!stored) return fail(std::move(stored.error()));
  if (!*stored) return fail(std::string(kNoteNotFound));
  NoteMeta& meta = **stored;
  auto body = vault.body_text(id);
  if (!body) return fail(std::move(body.error()));
  // A note without a body counts as having empty text, so saving empty text under the same title
  // is still no change.
  const std::string old_text = body->value_or(std::string());
  if (meta.title == title && old_text == content) return false;

  // Has to run while `meta` still holds the old title and before the commit replaces the old text.
  auto based = sync::state::note_text_will_change(vault, id, sync::state::NoteText{meta.title, old_text});
  if (!based) return fail(std::move(based.error()));

  std::optional<ItemRecord> checkpoint;
  if (meta.auto_checkpoint && may_checkpoint()) {
    auto made = checkpoint_of(vault, id, meta, old_text);
    if (!made) return fail(std::move(made.error()));
    checkpoint = std::move(*made);
  }

  // `meta` refers into the loaded record, so the fields not assigned here pass unchanged into the
  // new one.
  meta.title = std::string(title);
  meta.updated = vault::model::now_iso8601();
  meta.blobs = sorted_blob_ids(content);
  auto record = vault.record(id, Kind::Note, meta, vault::text_bytes(content));
  if (!record) return fail(std::move(record.error()));
  if (auto committed = commit_note_update(vault.store(), checkpoint, *record); !committed) {
    return fail(std::move(committed.error()));
  }
  return checkpoint.has_value();
}

Status commit_note_update(vault::store::SqliteStore& store, const std::optional<ItemRecord>& snapshot,
                          const ItemRecord& note) {
  // One transaction for both, so that the old text is not replaced without the checkpoint that
  // preserves it.
  return store.transaction([&](vault::store::TxHandle& tx) -> Status {
    if (snapshot) {
      if (auto put = tx.put(*snapshot); !put) return put;
    }
    return tx.put(note);
  });
}

}  // namespace korvalune::notes
