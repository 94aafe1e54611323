// The page's snapshot commands. Each runs on the open vault under the lock "vault" (the no-vault message when none
// is usable). History ids are compared as text and never parsed; snapshot and note ids are parsed first.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "history/snapshot.hpp"
#include "app_state/app_state.hpp"
#include "result.hpp"

namespace korvalune::history {

inline constexpr std::string_view kSnapshotNotFound = "Snapshot not found";

// create_note_snapshot {noteId}: the new manual snapshot's id.
[[nodiscard]] Result<std::string> create_note_snapshot(AppState& state, const std::string& note_id);
// get_note_snapshots {historyId}: the note's snapshots, newest first.
[[nodiscard]] Result<std::vector<NoteSnapshot>> get_note_snapshots(AppState& state, const std::string& history_id);
// set_note_snapshot_label {snapshotId, label?}: sets or clears the label; nothing else of the snapshot changes.
// The label is checked before the id is parsed.
[[nodiscard]] Status set_note_snapshot_label(AppState& state, const std::string& snapshot_id,
                                             const std::optional<std::string>& label);
// get_latest_snapshot_created_at {historyId}: `created` of the newest snapshot, absent (null) when there is none.
[[nodiscard]] Result<std::optional<std::string>> get_latest_snapshot_created_at(AppState& state,
                                                                                const std::string& history_id);

}  // namespace korvalune::history
