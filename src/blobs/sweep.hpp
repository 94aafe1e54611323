// Finding and deleting image blobs that nothing references.
//
// A blob is referenced when its id is in the `blobs` list of any note's or snapshot's metadata, or when a
// "kvl-blob:" reference to it stands in any note's or snapshot's text. The search reads metadata first and opens
// bodies only for the blobs that no list names; a vault without blobs is not read beyond its blob list.
//
// Blobs are never tombstoned: each device sweeps its own. A sweep deletes the unreferenced blobs one statement at a
// time (no transaction), so the deletions made before a failure stay made. It spares blobs created in the last ten
// minutes: the page saves an image before it saves the note text that refers to it, and a sweep in between must not
// take the image away. Saving the bytes of a blob that exists already protects it the same way for ten minutes from
// that save (a mark kept in memory by this process), and the maintenance delete honours that mark too.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "blobs/image.hpp"
#include "result.hpp"
#include "vault/mod.hpp"

namespace korvalune::blobs {

// A blob's id and metadata.
using BlobEntry = std::pair<ItemId, BlobMeta>;

// How long a new blob is spared by sweeps, in seconds.
inline constexpr std::int64_t kSweepGraceSeconds = 600;

// First pass: the blobs whose id no note or snapshot metadata lists, in the order given.
[[nodiscard]] Result<std::vector<BlobEntry>> unreferenced_blob_candidates(vault::Vault& vault,
                                                                          std::vector<BlobEntry> blobs);
// Second pass: those of the candidates that no note or snapshot text references, in the order given. Bodies that are
// not UTF-8 reference nothing.
[[nodiscard]] Result<std::vector<BlobEntry>> confirm_unreferenced(vault::Vault& vault,
                                                                  std::vector<BlobEntry> candidates);
// Every blob that nothing references, in the store's order. Never writes.
[[nodiscard]] Result<std::vector<BlobEntry>> unreferenced_blobs(vault::Vault& vault);
// Marks the blob `id` as saved just now: sweeps and the maintenance delete spare it for kSweepGraceSeconds.
void mark_saved_again(const ItemId& id);
// Whether `id` was marked by mark_saved_again in the last kSweepGraceSeconds.
bool saved_again_recently(const ItemId& id);

// Deletes the unreferenced blobs created more than kSweepGraceSeconds ago and not saved again since then, and returns
// how many went.
[[nodiscard]] Result<std::uint64_t> gc_all_blobs(vault::Vault& vault);

}  // namespace korvalune::blobs
