/*
 * Changes single metadata fields of a note through one shared path. Each edit hands edit_meta a
 * small function that compares the stored value with the new one, sets it and reports whether
 * anything changed. Only then is the sync state told and the record written. The
 * automatic-checkpoint flag takes a shorter path of its own.
 */
#include "notes/metadata.hpp"

#include "notes/update.hpp"
#include "sync/records/state.hpp"

namespace korvalune::notes {

namespace {

using vault::store::Kind;

// Turns an id without stored note metadata into kNoteNotFound, so callers get either metadata or
// an error.
Result<NoteMeta> stored_meta(vault::Vault& vault, const ItemId& id) {
  auto meta = vault.meta<NoteMeta>(id);
  if (!meta) return fail(std::move(meta.error()));
  if (!meta->has_value()) return fail(std::string(kNoteNotFound));
  return std::move(**meta);
}

// Reads the stored metadata; when `apply` reports a change, tells the sync state and writes the changed record.
template <class Apply>
Status edit_meta(vault::Vault& vault, const ItemId& id, Apply apply) {
  auto meta = stored_meta(vault, id);
  if (!meta) return fail(std::move(meta.error()));
  // `apply` works on a copy; the metadata as read stays available for the sync state.
  NoteMeta changed = *meta;
  // An unchanged value is a success, and it leaves the `updated` time as it was.
  if (!apply(changed)) return {};
  // Has to run before the write, since the sync state is to receive the note as it was before the
  // change.
  if (auto marked = mark_note_meta_changed(vault, id, meta->title); !marked) return fail(std::move(marked.error()));
  changed.updated = vault::model::now_iso8601();
  return vault.put_meta(id, Kind::Note, changed);
}

}  // namespace

Status mark_note_meta_changed(vault::Vault& vault, const ItemId& id, std::string_view title) {
  auto text = vault.body_text(id);
  if (!text) return fail(std::move(text.error()));
  sync::state::NoteText before{std::string(title), text->value_or(std::string())};
  if (auto based = sync::state::note_text_will_change(vault, id, before); !based) {
    return fail(std::move(based.error()));
  }
  return {};
}

Status update_note_tags_on_vault(vault::Vault& vault, const ItemId& id,
                                 const std::optional<std::vector<std::string>>& tags) {
  return edit_meta(vault, id, [&](NoteMeta& meta) {
    if (meta.tags == tags) return false;
    meta.tags = tags;
    return true;
  });
}

Status update_note_color_on_vault(vault::Vault& vault, const ItemId& id, const std::optional<std::string>& color,
                                  const std::optional<std::string>& treatment) {
  return edit_meta(vault, id, [&](NoteMeta& meta) {
    // Both values must match to skip the write; a new treatment with the same colour is a change.
    if (meta.note_color == color && meta.note_color_treatment == treatment) return false;
    meta.note_color = color;
    meta.note_color_treatment = treatment;
    return true;
  });
}

Status update_note_leaf_color_on_vault(vault::Vault& vault, const ItemId& id, const std::optional<std::string>& color) {
  return edit_meta(vault, id, [&](NoteMeta& meta) {
    if (meta.leaf_color == color) return false;
    meta.leaf_color = color;
    return true;
  });
}

Status set_auto_checkpoint_on_vault(vault::Vault& vault, const ItemId& id, bool enabled) {
  // Does not use edit_meta, which would set a new `updated` time and inform the sync state.
  auto meta = stored_meta(vault, id);
  if (!meta) return fail(std::move(meta.error()));
  meta->auto_checkpoint = enabled;
  return vault.put_meta(id, Kind::Note, *meta);
}

}  // namespace korvalune::notes
