/*
 * Derives summaries of the history from one pass over all snapshot metadata, grouped by the `note`
 * text. live_note_ids supplies the hex ids that separate existing notes from deleted ones, and
 * logical_size supplies the per-snapshot figure that is summed. Nothing is cached, so each call
 * reads the vault's current state, and ordered containers or a final sort make the results
 * deterministic.
 */
#include "history/histories.hpp"

#include <algorithm>
#include <map>

#include "history/snapshot.hpp"
#include "notes/note.hpp"

namespace korvalune::history {

namespace {

using vault::model::SnapshotKind;
using vault::store::Kind;

Result<std::vector<SnapshotEntry>> all_snapshots(vault::Vault& vault) {
  return vault.metas_of_kind<SnapshotMeta>(Kind::Snapshot);
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const DeletedNoteHistory& history) {
  out = nlohmann::ordered_json::object();
  out["history_id"] = history.history_id;
  out["title"] = history.title;
  out["parent_breadcrumb"] = history.parent_breadcrumb;
  out["deleted_at"] = history.deleted_at;
  out["snapshot_count"] = history.snapshot_count;
}

void to_json(nlohmann::ordered_json& out, const HistorySnapshotCount& count) {
  out = nlohmann::ordered_json::object();
  out["history_id"] = count.history_id;
  out["count"] = count.count;
  out["logical_bytes"] = count.logical_bytes;
}

// Uses byte lengths, not characters: 100 body bytes, title "Plan" (4), no label (0) and breadcrumb
// "Work" (4) give 108.
std::int64_t logical_size(const SnapshotMeta& snapshot) {
  const std::size_t label = snapshot.label ? snapshot.label->size() : 0;
  return snapshot.bytes +
         static_cast<std::int64_t>(snapshot.note_title.size() + label + snapshot.parent_breadcrumb.size());
}

Result<std::set<std::string>> live_note_ids(vault::Vault& vault) {
  auto notes = notes::note_tree(vault);
  if (!notes) return fail(std::move(notes.error()));
  std::set<std::string> ids;
  // Converted to hex because snapshots hold their note's id as text, and the callers look that
  // text up in this set.
  for (const auto& id : (*notes)->ids()) ids.insert(vault::model::to_hex(id));
  return ids;
}

Result<std::vector<DeletedNoteHistory>> deleted_note_histories(vault::Vault& vault) {
  auto live = live_note_ids(vault);
  if (!live) return fail(std::move(live.error()));
  auto snapshots = all_snapshots(vault);
  if (!snapshots) return fail(std::move(snapshots.error()));

  // Collects the snapshots of every kind per missing note, since the reported count covers the
  // whole group and not just deletions.
  std::map<std::string, std::vector<SnapshotEntry>> groups;
  for (auto& entry : *snapshots) {
    if (live->contains(entry.second.note)) continue;
    groups[entry.second.note].push_back(std::move(entry));
  }
  std::vector<DeletedNoteHistory> out;
  for (auto& [note, group] : groups) {
    // Sorting first makes the first deletion snapshot that find_if meets the newest one.
    std::sort(group.begin(), group.end(), newest_first);
    auto deletion = std::find_if(group.begin(), group.end(),
                                 [](const SnapshotEntry& e) { return e.second.kind == SnapshotKind::Deletion; });
    // Without a deletion snapshot there is no title, breadcrumb or time to report, so the history
    // is left out, however many other snapshots it has.
    if (deletion == group.end()) continue;
    out.push_back(DeletedNoteHistory{note, deletion->second.note_title, deletion->second.parent_breadcrumb,
                                     deletion->second.created, static_cast<std::int64_t>(group.size())});
  }
  // Times are compared as text. Two notes deleted in the same second tie there, and the id, unique
  // per group, settles their order.
  std::sort(out.begin(), out.end(), [](const DeletedNoteHistory& a, const DeletedNoteHistory& b) {
    if (a.deleted_at != b.deleted_at) return a.deleted_at > b.deleted_at;
    return a.history_id < b.history_id;
  });
  return out;
}

Result<std::vector<std::string>> notes_with_conflicts_on_vault(vault::Vault& vault) {
  auto live = live_note_ids(vault);
  if (!live) return fail(std::move(live.error()));
  auto snapshots = all_snapshots(vault);
  if (!snapshots) return fail(std::move(snapshots.error()));
  std::set<std::string> notes;
  for (const auto& [id, meta] : *snapshots) {
    // Conflicts of deleted notes are passed over; the set keeps a note with several conflicts to
    // one entry, in ascending order.
    if (meta.kind == SnapshotKind::Conflict && live->contains(meta.note)) notes.insert(meta.note);
  }
  return std::vector<std::string>(notes.begin(), notes.end());
}

Result<std::vector<HistorySnapshotCount>> history_snapshot_counts_on_vault(vault::Vault& vault) {
  auto snapshots = all_snapshots(vault);
  if (!snapshots) return fail(std::move(snapshots.error()));
  std::map<std::string, HistorySnapshotCount> counts;
  for (const auto& [id, meta] : *snapshots) {
    // The first access creates a zeroed record, so a history with sizes 108 and 50 ends at count 2
    // and 158 bytes.
    auto& entry = counts[meta.note];
    entry.history_id = meta.note;
    entry.count += 1;
    entry.logical_bytes += logical_size(meta);
  }
  std::vector<HistorySnapshotCount> out;
  out.reserve(counts.size());
  // The map iterates by key, which gives the ascending id order without a sort.
  for (auto& [note, entry] : counts) out.push_back(std::move(entry));
  return out;
}

}  // namespace korvalune::history
