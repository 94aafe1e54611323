/*
 * Finds deletable blobs by elimination: ids in use are gathered into a hash set and the blob list
 * is filtered against it, first with the ids that metadata lists, then with those found in opened
 * text. A read failure in either pass ends the search, because an incomplete set would make a
 * referenced blob look unreferenced. Deletion then applies two time checks: the creation time in
 * the metadata and a process-wide map of repeated saves, which has its own mutex.
 */
#include "blobs/sweep.hpp"

#include <map>
#include <mutex>
#include <string>
#include <unordered_set>

#include "blobs/references.hpp"
#include "note_syntax.hpp"
#include "notes/utf8.hpp"

namespace korvalune::blobs {

namespace {

using vault::model::NoteMeta;
using vault::model::SnapshotMeta;
using vault::model::to_hex;
using vault::store::Kind;

template <class Meta>
Status add_listed_ids(vault::Vault& vault, Kind kind, std::unordered_set<std::string>& ids) {
  auto metas = vault.metas_of_kind<Meta>(kind);
  if (!metas) return fail(std::move(metas.error()));
  for (const auto& entry : *metas) ids.insert(entry.second.blobs.begin(), entry.second.blobs.end());
  return {};
}

template <class Meta>
Status add_text_ids(vault::Vault& vault, Kind kind, std::unordered_set<std::string>& ids) {
  auto records = vault.records_of_kind<Meta>(kind);
  if (!records) return fail(std::move(records.error()));
  for (auto& record : *records) {
    if (!record.body || !notes::is_valid_utf8(record.body->span())) continue;
    // The ids are copied into owned strings because the body they were found in is released right
    // after.
    for (std::string_view id : note_syntax::blob_references(notes::as_text(record.body->span()))) ids.emplace(id);
    record.body.reset();
  }
  return {};  // every opened body is wiped as the list goes
}

// Blobs saved again, with the time of that save (seconds since the epoch).
std::mutex g_saved_again_mutex;
std::map<ItemId, std::int64_t> g_saved_again;  // under g_saved_again_mutex

std::int64_t now_seconds() { return static_cast<std::int64_t>(vault::model::unix_now().seconds); }

std::vector<BlobEntry> without(std::vector<BlobEntry> blobs, const std::unordered_set<std::string>& referenced) {
  std::vector<BlobEntry> out;
  for (auto& blob : blobs) {
    // The set holds ids as hex text, so the blob's id is converted for the lookup. Survivors are
    // moved out in their original order.
    if (!referenced.contains(to_hex(blob.first))) out.push_back(std::move(blob));
  }
  return out;
}

}  // namespace

Result<std::vector<BlobEntry>> unreferenced_blob_candidates(vault::Vault& vault, std::vector<BlobEntry> blobs) {
  std::unordered_set<std::string> listed;
  if (auto notes = add_listed_ids<NoteMeta>(vault, Kind::Note, listed); !notes) return fail(std::move(notes.error()));
  if (auto snaps = add_listed_ids<SnapshotMeta>(vault, Kind::Snapshot, listed); !snaps) {
    return fail(std::move(snaps.error()));
  }
  return without(std::move(blobs), listed);
}

Result<std::vector<BlobEntry>> confirm_unreferenced(vault::Vault& vault, std::vector<BlobEntry> candidates) {
  std::unordered_set<std::string> in_text;
  if (auto notes = add_text_ids<NoteMeta>(vault, Kind::Note, in_text); !notes) return fail(std::move(notes.error()));
  if (auto snaps = add_text_ids<SnapshotMeta>(vault, Kind::Snapshot, in_text); !snaps) {
    return fail(std::move(snaps.error()));
  }
  return without(std::move(candidates), in_text);
}

Result<std::vector<BlobEntry>> unreferenced_blobs(vault::Vault& vault) {
  auto blobs = vault.metas_of_kind<BlobMeta>(Kind::Blob);
  if (!blobs) return fail(std::move(blobs.error()));
  if (blobs->empty()) return std::vector<BlobEntry>();
  auto candidates = unreferenced_blob_candidates(vault, std::move(*blobs));
  if (!candidates) return fail(std::move(candidates.error()));
  if (candidates->empty()) return std::vector<BlobEntry>();
  return confirm_unreferenced(vault, std::move(*candidates));
}

void mark_saved_again(const ItemId& id) {
  const std::int64_t now = now_seconds();
  std::lock_guard lock(g_saved_again_mutex);
  // Each new mark drops the expired ones, which keeps the map from growing with old saves. With
  // now at 1000, a mark of 400 stays and one of 399 goes, the same boundary saved_again_recently
  // uses.
  std::erase_if(g_saved_again, [&](const auto& entry) { return entry.second < now - kSweepGraceSeconds; });
  g_saved_again[id] = now;
}

bool saved_again_recently(const ItemId& id) {
  std::lock_guard lock(g_saved_again_mutex);
  auto it = g_saved_again.find(id);
  // The age is tested here too, since expired marks are erased only when another blob is marked.
  return it != g_saved_again.end() && it->second >= now_seconds() - kSweepGraceSeconds;
}

Result<std::uint64_t> gc_all_blobs(vault::Vault& vault) {
  auto unreferenced = unreferenced_blobs(vault);
  if (!unreferenced) return fail(std::move(unreferenced.error()));
  const auto now = static_cast<std::int64_t>(vault::model::unix_now().seconds);
  const std::string spare_from = vault::model::format_iso8601(now - kSweepGraceSeconds);
  std::uint64_t deleted = 0;
  for (const auto& [id, meta] : *unreferenced) {
    // The limit is formatted once, before the loop. A blob created exactly 600 seconds before it
    // is still spared.
    if (meta.created >= spare_from) continue;  // timestamps compare as text
    // Asked for each blob just before its deletion, so a mark set while the search was running
    // still counts.
    if (saved_again_recently(id)) continue;
    auto gone = vault.store().delete_item(id);
    if (!gone) return fail(std::move(gone.error()));
    ++deleted;
  }
  return deleted;
}

}  // namespace korvalune::blobs
