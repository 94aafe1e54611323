// Orphaned image blobs: the preview of the blobs that nothing references, and their deletion by id.
//
// OrphanedBlobsPreview, JSON keys in this order: {"blob_ids" (hex, ascending), "count", "total_bytes" (the sum of
// their recorded sizes)}. The deletion removes only items that are blobs and that nothing references at that
// moment: an id the preview listed but that a note or snapshot refers to again since, or an id of any other item,
// is left alone and not counted. Each deletion is a statement of its own (no tombstones: blobs are never synced as
// deletions).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "result.hpp"

namespace korvalune {
struct AppState;
}

namespace korvalune::maintenance {

struct OrphanedBlobsPreview {
  std::vector<std::string> blob_ids;
  std::int64_t count = 0;
  std::int64_t total_bytes = 0;
  bool operator==(const OrphanedBlobsPreview&) const = default;
};

void to_json(nlohmann::ordered_json& out, const OrphanedBlobsPreview& preview);

[[nodiscard]] Result<OrphanedBlobsPreview> preview_orphaned_blobs(AppState& state);

// Deletes the given blobs (duplicates collapse) that are still unreferenced; returns how many items were removed.
// A malformed id ends the command with the id parser's text.
[[nodiscard]] Result<std::int64_t> delete_content_blobs(AppState& state, const std::vector<std::string>& blob_ids);

}  // namespace korvalune::maintenance
