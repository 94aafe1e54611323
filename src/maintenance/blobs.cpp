#include "maintenance/blobs.hpp"

#include <algorithm>
#include <set>

#include "blobs/sweep.hpp"
#include "db/lock.hpp"
#include "app_state/app_state.hpp"

namespace korvalune::maintenance {

void to_json(nlohmann::ordered_json& out, const OrphanedBlobsPreview& preview) {
  out = nlohmann::ordered_json::object();
  out["blob_ids"] = preview.blob_ids;
  out["count"] = preview.count;
  out["total_bytes"] = preview.total_bytes;
}

Result<OrphanedBlobsPreview> preview_orphaned_blobs(AppState& state) {
  return db::with_vault(state, [](vault::Vault& vault) -> Result<OrphanedBlobsPreview> {
    auto orphans = blobs::unreferenced_blobs(vault);
    if (!orphans) return fail(std::move(orphans.error()));
    OrphanedBlobsPreview preview;
    for (const auto& [id, meta] : *orphans) {
      preview.blob_ids.push_back(vault::model::to_hex(id));
      preview.total_bytes += meta.bytes;
    }
    std::sort(preview.blob_ids.begin(), preview.blob_ids.end());
    preview.count = static_cast<std::int64_t>(preview.blob_ids.size());
    return preview;
  });
}

Result<std::int64_t> delete_content_blobs(AppState& state, const std::vector<std::string>& blob_ids) {
  const std::set<std::string> wanted(blob_ids.begin(), blob_ids.end());
  return db::with_vault(state, [&](vault::Vault& vault) -> Result<std::int64_t> {
    // What nothing references now: only these may go, whatever the page's list says.
    auto orphans = blobs::unreferenced_blobs(vault);
    if (!orphans) return fail(std::move(orphans.error()));
    std::set<vault::ItemId> deletable;
    for (const auto& [id, meta] : *orphans) deletable.insert(id);

    std::int64_t removed = 0;
    for (const auto& text : wanted) {
      auto id = vault::model::from_hex(text);
      if (!id) return fail(std::move(id.error()));
      if (!deletable.contains(*id) || blobs::saved_again_recently(*id)) continue;
      auto deleted = vault.store().delete_item(*id);
      if (!deleted) return fail(std::move(deleted.error()));
      if (*deleted) ++removed;
    }
    return removed;
  });
}

}  // namespace korvalune::maintenance
