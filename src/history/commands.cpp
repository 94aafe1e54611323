/*
 * Carries out the page's requests on single snapshots and single histories. Ids and labels that
 * need parsing are checked before db::with_vault is called, so malformed input fails without
 * taking the vault. Listing and the newest-time lookup both rest on snapshots_of_note and its
 * order, while relabelling reads and rewrites the item's metadata directly.
 */
#include "history/commands.hpp"

#include "db/lock.hpp"
#include "history/label.hpp"

namespace korvalune::history {

using vault::model::from_hex;
using vault::store::Kind;

Result<std::string> create_note_snapshot(AppState& state, const std::string& note_id) {
  auto id = from_hex(note_id);
  if (!id) return fail(std::move(id.error()));
  return db::with_vault(state, [&](vault::Vault& vault) { return snapshot_note(vault, *id, SnapshotKind::Manual); });
}

Result<std::vector<NoteSnapshot>> get_note_snapshots(AppState& state, const std::string& history_id) {
  return db::with_vault(state, [&](vault::Vault& vault) -> Result<std::vector<NoteSnapshot>> {
    auto snapshots = snapshots_of_note(vault, history_id);
    if (!snapshots) return fail(std::move(snapshots.error()));
    std::vector<NoteSnapshot> out;
    out.reserve(snapshots->size());
    // One snapshot that cannot be read fails the whole request; no partial list is returned.
    for (const SnapshotEntry& snapshot : *snapshots) {
      auto wired = note_snapshot(vault, snapshot);
      if (!wired) return fail(std::move(wired.error()));
      out.push_back(std::move(*wired));
    }
    return out;
  });
}

Status set_note_snapshot_label(AppState& state, const std::string& snapshot_id,
                               const std::optional<std::string>& label) {
  auto normalised = normalise_label(label);
  if (!normalised) return fail(std::move(normalised.error()));
  auto id = from_hex(snapshot_id);
  if (!id) return fail(std::move(id.error()));
  return db::with_vault(state, [&](vault::Vault& vault) -> Status {
    auto meta = vault.meta<SnapshotMeta>(*id);
    if (!meta) return fail(std::move(meta.error()));
    // The outer result reports a failed read, the inner optional an absent item, so both must be
    // tested before the label is touched.
    if (!*meta) return fail(std::string(kSnapshotNotFound));
    (*meta)->label = std::move(*normalised);
    // The metadata goes back whole as it was read, with just the label replaced; an absent label
    // clears the old one.
    return vault.put_meta(*id, Kind::Snapshot, **meta);
  });
}

Result<std::optional<std::string>> get_latest_snapshot_created_at(AppState& state, const std::string& history_id) {
  return db::with_vault(state, [&](vault::Vault& vault) -> Result<std::optional<std::string>> {
    auto snapshots = snapshots_of_note(vault, history_id);
    if (!snapshots) return fail(std::move(snapshots.error()));
    // front() on an empty vector is undefined, so this test has to come first.
    if (snapshots->empty()) return std::optional<std::string>();
    return std::optional<std::string>(snapshots->front().second.created);
  });
}

}  // namespace korvalune::history
