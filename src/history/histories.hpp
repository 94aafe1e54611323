// Read-only views over the whole snapshot history (metadata only; no snapshot body is read).
//
// A history is the set of snapshots that share a `note` field (the note's id as hex). A history whose id names no
// existing note belongs to a deleted note. The logical size of a snapshot is its `bytes` plus the UTF-8 byte lengths
// of its `note_title`, `label` (0 without one) and `parent_breadcrumb`.
//
// Records for the page, JSON keys in this order:
//   DeletedNoteHistory    {"history_id","title","parent_breadcrumb","deleted_at","snapshot_count"}
//                         title, breadcrumb and time from the newest deletion snapshot; the count covers every kind
//   HistorySnapshotCount  {"history_id","count","logical_bytes"}
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "result.hpp"
#include "vault/mod.hpp"
#include "vault/model.hpp"

namespace korvalune::history {

struct DeletedNoteHistory {
  std::string history_id;
  std::string title;
  std::string parent_breadcrumb;
  std::string deleted_at;
  std::int64_t snapshot_count = 0;
  bool operator==(const DeletedNoteHistory&) const = default;
};

struct HistorySnapshotCount {
  std::string history_id;
  std::int64_t count = 0;
  std::int64_t logical_bytes = 0;
  bool operator==(const HistorySnapshotCount&) const = default;
};

void to_json(nlohmann::ordered_json& out, const DeletedNoteHistory& history);
void to_json(nlohmann::ordered_json& out, const HistorySnapshotCount& count);

// The logical size of a snapshot.
[[nodiscard]] std::int64_t logical_size(const vault::model::SnapshotMeta& snapshot);

// The ids (hex) of all notes of the vault.
[[nodiscard]] Result<std::set<std::string>> live_note_ids(vault::Vault& vault);

// The histories of deleted notes that a deletion snapshot can restore, most recently deleted first (then by history
// id ascending).
[[nodiscard]] Result<std::vector<DeletedNoteHistory>> deleted_note_histories(vault::Vault& vault);

// The existing notes that have at least one conflict snapshot, ascending, each once.
[[nodiscard]] Result<std::vector<std::string>> notes_with_conflicts_on_vault(vault::Vault& vault);

// Count and logical size of the snapshots of every history (existing and deleted notes), by history id ascending.
[[nodiscard]] Result<std::vector<HistorySnapshotCount>> history_snapshot_counts_on_vault(vault::Vault& vault);

}  // namespace korvalune::history
