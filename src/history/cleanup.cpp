/*
 * Chooses which history snapshots a cleanup would remove, and removes snapshots by id. The preview
 * changes nothing: it counts all snapshots, marks the protected ones, then filters the rest by age
 * and by note. The deletion is a separate step that takes ids as given and checks only that each
 * names a snapshot, so the protection rules are applied in the preview alone.
 */
#include "history/cleanup.hpp"

#include <algorithm>

#include "history/histories.hpp"
#include "history/snapshot.hpp"
#include "notes/tombstones.hpp"

namespace korvalune::history {

namespace {

using vault::model::SnapshotKind;
using vault::store::Kind;

}  // namespace

void to_json(nlohmann::ordered_json& out, const HistoryCleanupPreview& preview) {
  out = nlohmann::ordered_json::object();
  out["total_snapshot_count"] = preview.total_snapshot_count;
  out["total_logical_bytes"] = preview.total_logical_bytes;
  out["delete_snapshot_count"] = preview.delete_snapshot_count;
  out["delete_logical_bytes"] = preview.delete_logical_bytes;
  out["snapshot_ids"] = preview.snapshot_ids;
}

Result<HistoryCleanupPreview> preview_history_cleanup_on_vault(vault::Vault& vault,
                                                               const std::optional<std::string>& cutoff,
                                                               const std::set<std::string>& history_ids,
                                                               bool include_deleted) {
  // The cutoff is turned into a key that compares as text, and one that cannot be parsed fails
  // before the vault is read. Without a cutoff, age excludes nothing.
  std::optional<std::string> cutoff_key;
  if (cutoff) {
    cutoff_key = vault::model::timestamp_key(*cutoff);
    if (!cutoff_key) return fail(std::string(kInvalidCutoff));
  }
  auto live = live_note_ids(vault);
  if (!live) return fail(std::move(live.error()));
  auto snapshots = vault.metas_of_kind<SnapshotMeta>(Kind::Snapshot);
  if (!snapshots) return fail(std::move(snapshots.error()));

  HistoryCleanupPreview preview;
  for (const auto& [id, meta] : *snapshots) {
    preview.total_snapshot_count += 1;
    preview.total_logical_bytes += logical_size(meta);
  }

  // The protection pass below depends on this order: the first deletion snapshot it meets for a
  // note is the newest.
  std::sort(snapshots->begin(), snapshots->end(), newest_first);
  std::vector<bool> protected_(snapshots->size(), false);
  std::set<std::string> deleted_with_newest;
  for (std::size_t i = 0; i < snapshots->size(); ++i) {
    const SnapshotMeta& meta = (*snapshots)[i].second;
    if (meta.kind == SnapshotKind::Conflict) {
      // Insertion succeeds only for the first one met. If a deleted note has deletion snapshots
      // from January and March, March is protected and January stays eligible.
      protected_[i] = true;
    } else if (meta.kind == SnapshotKind::Deletion && !live->contains(meta.note) &&
               deleted_with_newest.insert(meta.note).second) {
      protected_[i] = true;
    }
  }

  // Walks backwards, so the ids are listed oldest first; the decrement inside the test lets the
  // unsigned index stop after 0.
  for (std::size_t i = snapshots->size(); i-- > 0;) {
    if (protected_[i]) continue;
    const auto& [id, meta] = (*snapshots)[i];
    // A snapshot made exactly at the cutoff is kept; only strictly older ones go on.
    if (cutoff_key && vault::model::timestamp_key(meta.created).value_or(std::string()) >= *cutoff_key) continue;
    const bool is_live = live->contains(meta.note);
    // history_ids selects among live notes only; snapshots of all other notes depend on
    // include_deleted alone.
    if (is_live ? !history_ids.contains(meta.note) : !include_deleted) continue;
    preview.snapshot_ids.push_back(vault::model::to_hex(id));
    preview.delete_logical_bytes += logical_size(meta);
  }
  preview.delete_snapshot_count = static_cast<std::int64_t>(preview.snapshot_ids.size());
  return preview;
}

Result<std::int64_t> delete_snapshots_on_vault(vault::Vault& vault, std::span<const vault::ItemId> ids) {
  return vault.store().transaction([&](vault::store::TxHandle& tx) -> Result<std::int64_t> {
    std::vector<vault::ItemId> deleted;
    for (const auto& id : ids) {
      auto header = tx.header(id);
      if (!header) return fail(std::move(header.error()));
      // The outer result tells a failed lookup, the inner optional a missing item. Missing ids and
      // other kinds are skipped, so the returned count can be lower than the number of ids.
      if (!header->has_value() || (*header)->kind != Kind::Snapshot) continue;
      if (auto removed = tx.delete_item(id); !removed) return fail(std::move(removed.error()));
      deleted.push_back(id);
    }
    // Tombstones are written through the same transaction handle, and only for the ids deleted
    // above.
    if (auto written = notes::write_tombstones(tx, deleted, Kind::Snapshot); !written) {
      return fail(std::move(written.error()));
    }
    return static_cast<std::int64_t>(deleted.size());
  });
}

}  // namespace korvalune::history
