/*
 * Builds, stores, orders and reads back snapshots. Creation runs from snapshot_note, which gathers
 * the note's metadata, text and breadcrumb, through snapshot_record and snapshot_record_with_id to
 * snapshot_meta, and ends in a single put. Reading goes the other way: snapshots_of_note picks and
 * sorts metadata, and note_snapshot adds the body for one entry. Every step that can fail comes
 * before the put, so a failed gathering step leaves the vault unchanged.
 */
#include "history/snapshot.hpp"

#include <algorithm>
#include <limits>

#include "notes/blob_ids.hpp"
#include "notes/breadcrumb.hpp"
#include "notes/note.hpp"

namespace korvalune::history {

namespace {

using vault::model::to_hex;
using vault::store::Kind;

// Gives an absent value as JSON null, so the key is still present in the output.
template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  if (!value) return nullptr;
  return *value;
}

// The clock reading is unsigned; a value above the signed maximum would turn negative in the cast,
// so it is capped there first.
std::int64_t clamp_seconds(std::uint64_t seconds) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(seconds, std::numeric_limits<std::int64_t>::max()));
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const NoteSnapshot& snapshot) {
  out = nlohmann::ordered_json::object();
  out["id"] = snapshot.id;
  out["history_id"] = snapshot.history_id;
  out["note_id"] = snapshot.note_id;
  out["created_at"] = snapshot.created_at;
  out["label"] = or_null(snapshot.label);
  out["kind"] = snapshot.kind;
  out["title"] = snapshot.title;
  out["content"] = snapshot.content;
  out["parent_id"] = or_null(snapshot.parent_id);
  out["parent_breadcrumb"] = snapshot.parent_breadcrumb;
}

SnapshotMeta snapshot_meta(const ItemId& note_id, const NoteMeta& note, std::string_view text,
                           std::string breadcrumb, SnapshotKind kind, std::optional<std::string> label,
                           const vault::model::UnixNow& now) {
  SnapshotMeta meta;
  meta.note = to_hex(note_id);
  meta.created = vault::model::format_iso8601(clamp_seconds(now.seconds));
  // `created` keeps whole seconds only, so two snapshots from the same second share it and this
  // finer value tells them apart.
  meta.seq = now.nanos;
  meta.label = std::move(label);
  meta.kind = kind;
  meta.note_title = note.title;
  meta.parent = note.parent;
  meta.parent_breadcrumb = std::move(breadcrumb);
  // Counts UTF-8 bytes: a text of "né" is 3. Title, label and breadcrumb are not included.
  meta.bytes = static_cast<std::int64_t>(text.size());
  // With the ids held in the metadata, a snapshot's images can be found without reading its body.
  meta.blobs = notes::sorted_blob_ids(text);
  return meta;
}

Result<vault::store::ItemRecord> snapshot_record_with_id(const vault::Vault& vault, const ItemId& snapshot_id,
                                                         const ItemId& note_id, const NoteMeta& note,
                                                         std::string_view text, std::string breadcrumb,
                                                         SnapshotKind kind, std::optional<std::string> label) {
  SnapshotMeta meta = snapshot_meta(note_id, note, text, std::move(breadcrumb), kind, std::move(label),
                                    vault::model::unix_now());
  return vault.record(snapshot_id, Kind::Snapshot, meta, vault::text_bytes(text));
}

Result<vault::store::ItemRecord> snapshot_record(const vault::Vault& vault, const ItemId& note_id,
                                                 const NoteMeta& note, std::string_view text, std::string breadcrumb,
                                                 SnapshotKind kind, std::optional<std::string> label) {
  // The id is drawn before any record is built, so a failure here ends the call with nothing made.
  auto id = vault::model::generate_id();
  if (!id) return fail(std::move(id.error()));
  return snapshot_record_with_id(vault, *id, note_id, note, text, std::move(breadcrumb), kind, std::move(label));
}

Result<std::string> snapshot_note(vault::Vault& vault, const ItemId& note_id, SnapshotKind kind) {
  auto note = vault.meta<NoteMeta>(note_id);
  if (!note) return fail(std::move(note.error()));
  // The read itself succeeded but found no item, which is a different case from the failure passed
  // on above.
  if (!*note) return fail("Note not found");
  auto text = vault.body_text(note_id);
  if (!text) return fail(std::move(text.error()));
  auto notes = notes::note_tree(vault);
  if (!notes) return fail(std::move(notes.error()));
  // The breadcrumb is worked out now and stored as text, so it still shows where the note stood if
  // its ancestors are later renamed or removed.
  auto crumb = notes::build_parent_breadcrumb_in(**notes, (*note)->parent);
  if (!crumb) return fail(std::move(crumb.error()));
  // A note without a body is saved as empty text with 0 bytes rather than refused. Snapshots made
  // this way start without a label.
  auto record = snapshot_record(vault, note_id, **note, text->value_or(std::string()), std::move(*crumb), kind,
                                std::nullopt);
  if (!record) return fail(std::move(record.error()));
  if (auto stored = vault.store().put(*record); !stored) return fail(std::move(stored.error()));
  // The id was chosen inside snapshot_record, so it is read back from the record's header.
  return to_hex(record->header.id);
}

// Each key decides only when the ones before it are equal: same `created`, seq 7 against 5 puts 7
// first. Identical entries give false both ways, as std::sort requires.
bool newest_first(const SnapshotEntry& a, const SnapshotEntry& b) {
  if (a.second.created != b.second.created) return a.second.created > b.second.created;
  if (a.second.seq != b.second.seq) return a.second.seq > b.second.seq;
  return a.first > b.first;
}

Result<std::vector<SnapshotEntry>> snapshots_of_note(vault::Vault& vault, std::string_view history_id) {
  auto all = vault.metas_of_kind<SnapshotMeta>(Kind::Snapshot);
  if (!all) return fail(std::move(all.error()));
  std::vector<SnapshotEntry> mine;
  for (auto& entry : *all) {
    // A history id that matches nothing, even one that is not hex, yields an empty list and no
    // error.
    if (entry.second.note == history_id) mine.push_back(std::move(entry));
  }
  std::sort(mine.begin(), mine.end(), newest_first);
  return mine;
}

Result<NoteSnapshot> note_snapshot(vault::Vault& vault, const SnapshotEntry& snapshot) {
  auto text = vault.body_text(snapshot.first);
  if (!text) return fail(std::move(text.error()));
  const SnapshotMeta& meta = snapshot.second;
  NoteSnapshot out;
  out.id = to_hex(snapshot.first);
  out.history_id = meta.note;
  out.note_id = meta.note;
  out.created_at = meta.created;
  out.label = meta.label;
  out.kind = std::string(vault::model::to_text(meta.kind));
  out.title = meta.note_title;
  // A failed read has already returned above; only a body that is absent becomes empty content
  // here.
  out.content = text->value_or(std::string());
  out.parent_id = meta.parent;
  out.parent_breadcrumb = meta.parent_breadcrumb;
  return out;
}

}  // namespace korvalune::history
