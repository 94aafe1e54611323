// The page's commands over the whole history: deleted-note histories, conflicts, counts, the cleanup preview and
// snapshot deletion. Each runs on the open vault under the lock "vault" (the no-vault message when none is usable).
// Every deletion of snapshots is followed, under the same lock, by a sweep of the image blobs nothing references
// any longer; a failing sweep is reported while the deletion stays done.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "history/cleanup.hpp"
#include "history/histories.hpp"
#include "result.hpp"

namespace korvalune {
struct AppState;
}

namespace korvalune::history {

[[nodiscard]] Result<std::vector<DeletedNoteHistory>> get_deleted_note_histories(AppState& state);
[[nodiscard]] Result<std::vector<std::string>> notes_with_conflicts(AppState& state);
[[nodiscard]] Result<std::vector<HistorySnapshotCount>> history_snapshot_counts(AppState& state);

// preview_history_cleanup {cutoffBefore?, historyIds, includeDeleted}
[[nodiscard]] Result<HistoryCleanupPreview> preview_history_cleanup(AppState& state,
                                                                    const std::optional<std::string>& cutoff,
                                                                    const std::vector<std::string>& history_ids,
                                                                    bool include_deleted);
// delete_history_snapshots {snapshotIds}: every id is parsed before anything is deleted; an empty list answers 0
// without taking the vault.
[[nodiscard]] Result<std::int64_t> delete_history_snapshots(AppState& state,
                                                            const std::vector<std::string>& snapshot_ids);
// delete_all_note_snapshots {historyId}: the history id is compared as text.
[[nodiscard]] Status delete_all_note_snapshots(AppState& state, const std::string& history_id);
// delete_note_snapshot {snapshotId}: "Snapshot not found" when no snapshot has the id.
[[nodiscard]] Status delete_note_snapshot(AppState& state, const std::string& snapshot_id);

}  // namespace korvalune::history
