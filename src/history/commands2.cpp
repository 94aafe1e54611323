/*
 * Serves the page's requests that span many histories and those that delete snapshots. The read
 * requests pass straight through to the vault-level functions under db::with_vault. The three
 * deletions gather ids in their own way, then meet in delete_and_sweep under db::with_vault_mut,
 * so looking up, deleting and sweeping happen in one hold of the vault.
 */
#include "history/commands2.hpp"

#include <array>
#include <set>
#include <span>

#include "blobs/sweep.hpp"
#include "db/lock.hpp"
#include "history/commands.hpp"
#include "history/snapshot.hpp"
#include "app_state/app_state.hpp"

namespace korvalune::history {

namespace {

using vault::store::Kind;

// Deletes the snapshots, then sweeps the blobs; the count of deleted snapshots.
Result<std::int64_t> delete_and_sweep(vault::Vault& vault, std::span<const vault::ItemId> ids) {
  auto deleted = delete_snapshots_on_vault(vault, ids);
  if (!deleted) return fail(std::move(deleted.error()));
  // The sweep has to follow the deletion: until the snapshots are gone, their images still count
  // as referenced. A failed deletion returns above and sweeps nothing.
  if (auto swept = blobs::gc_all_blobs(vault); !swept) return fail(std::move(swept.error()));
  return *deleted;
}

}  // namespace

Result<std::vector<DeletedNoteHistory>> get_deleted_note_histories(AppState& state) {
  return db::with_vault(state, [](vault::Vault& vault) { return deleted_note_histories(vault); });
}

Result<std::vector<std::string>> notes_with_conflicts(AppState& state) {
  return db::with_vault(state, [](vault::Vault& vault) { return notes_with_conflicts_on_vault(vault); });
}

Result<std::vector<HistorySnapshotCount>> history_snapshot_counts(AppState& state) {
  return db::with_vault(state, [](vault::Vault& vault) { return history_snapshot_counts_on_vault(vault); });
}

Result<HistoryCleanupPreview> preview_history_cleanup(AppState& state, const std::optional<std::string>& cutoff,
                                                      const std::vector<std::string>& history_ids,
                                                      bool include_deleted) {
  // The set drops repeated ids and is the form the preview expects.
  const std::set<std::string> ids(history_ids.begin(), history_ids.end());
  return db::with_vault(state, [&](vault::Vault& vault) {
    return preview_history_cleanup_on_vault(vault, cutoff, ids, include_deleted);
  });
}

Result<std::int64_t> delete_history_snapshots(AppState& state, const std::vector<std::string>& snapshot_ids) {
  // Repeated texts collapse here, so each is parsed and passed on once, in ascending text order:
  // "b…", "a…", "b…" becomes "a…", "b…".
  const std::set<std::string> texts(snapshot_ids.begin(), snapshot_ids.end());
  std::vector<vault::ItemId> ids;
  ids.reserve(texts.size());
  for (const auto& text : texts) {
    auto id = vault::model::from_hex(text);
    if (!id) return fail(std::move(id.error()));
    ids.push_back(*id);
  }
  // Returning here also skips the blob sweep, which delete_and_sweep would run even for no ids.
  if (ids.empty()) return std::int64_t{0};
  return db::with_vault_mut(state, [&](vault::Vault& vault) { return delete_and_sweep(vault, ids); });
}

Status delete_all_note_snapshots(AppState& state, const std::string& history_id) {
  return db::with_vault_mut(state, [&](vault::Vault& vault) -> Status {
    auto snapshots = snapshots_of_note(vault, history_id);
    if (!snapshots) return fail(std::move(snapshots.error()));
    // A history without snapshots leaves this empty; the call still sweeps and succeeds.
    std::vector<vault::ItemId> ids;
    ids.reserve(snapshots->size());
    for (const auto& entry : *snapshots) ids.push_back(entry.first);
    if (auto deleted = delete_and_sweep(vault, ids); !deleted) return fail(std::move(deleted.error()));
    return {};
  });
}

Status delete_note_snapshot(AppState& state, const std::string& snapshot_id) {
  auto id = vault::model::from_hex(snapshot_id);
  if (!id) return fail(std::move(id.error()));
  return db::with_vault_mut(state, [&](vault::Vault& vault) -> Status {
    auto header = vault.store().header(*id);
    if (!header) return fail(std::move(header.error()));
    // Deletion skips unknown ids silently, so without this test a wrong id would look like
    // success. Testing the kind also turns away ids of notes and other items.
    if (!header->has_value() || (*header)->kind != Kind::Snapshot) return fail(std::string(kSnapshotNotFound));
    const std::array<vault::ItemId, 1> ids{*id};
    if (auto deleted = delete_and_sweep(vault, ids); !deleted) return fail(std::move(deleted.error()));
    return {};
  });
}

}  // namespace korvalune::history
