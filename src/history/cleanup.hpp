// Thinning out the note history: the cleanup preview, and the deletion of snapshots with their tombstones.
//
// Preview: every snapshot older than the cutoff (compared through timestamp keys, whole seconds; the cutoff second
// itself is excluded) whose history is chosen: a live note's history when the page names it, a deleted note's when
// deleted histories are included. Never proposed: any conflict snapshot, and the newest deletion snapshot of each
// deleted note (what recovery restores). The totals count every snapshot of the vault.
// HistoryCleanupPreview, JSON keys in this order: {"total_snapshot_count","total_logical_bytes",
// "delete_snapshot_count","delete_logical_bytes","snapshot_ids"} (ids oldest first).
//
// Deletion: one transaction deletes the snapshots and writes one tombstone of kind snapshot per deleted snapshot,
// with consecutive sequence numbers in deletion order. Ids that name no snapshot are skipped.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"
#include "vault/mod.hpp"

namespace korvalune::history {

inline constexpr std::string_view kInvalidCutoff = "Invalid history cleanup cutoff";

struct HistoryCleanupPreview {
  std::int64_t total_snapshot_count = 0;
  std::int64_t total_logical_bytes = 0;
  std::int64_t delete_snapshot_count = 0;
  std::int64_t delete_logical_bytes = 0;
  std::vector<std::string> snapshot_ids;
  bool operator==(const HistoryCleanupPreview&) const = default;
};

void to_json(nlohmann::ordered_json& out, const HistoryCleanupPreview& preview);

// The snapshots a cleanup would delete; changes nothing. An absent cutoff selects regardless of age; a cutoff that is
// not a timestamp fails with kInvalidCutoff.
[[nodiscard]] Result<HistoryCleanupPreview> preview_history_cleanup_on_vault(vault::Vault& vault,
                                                                             const std::optional<std::string>& cutoff,
                                                                             const std::set<std::string>& history_ids,
                                                                             bool include_deleted);

// Deletes the snapshots among `ids` (other ids are skipped) with their tombstones, in one transaction; returns how
// many were deleted. The caller sweeps unreferenced blobs afterwards.
[[nodiscard]] Result<std::int64_t> delete_snapshots_on_vault(vault::Vault& vault, std::span<const vault::ItemId> ids);

}  // namespace korvalune::history
