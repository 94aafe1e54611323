/*
 * Saves and loads note images as vault items addressed by their content. A save checks the note
 * and the size, derives the id from the bytes and writes only when that id is new; a repeat save
 * is passed to the sweep's bookkeeping instead. A load reads metadata and body separately and
 * joins them into the reply.
 */
#include "blobs/image.hpp"

#include <fmt/format.h>

#include "base64.hpp"
#include "blobs/sweep.hpp"
#include "vault/crypto.hpp"

namespace korvalune::blobs {

namespace {

using vault::store::Kind;

constexpr std::uint64_t kMiB = 1'048'576;

}  // namespace

void to_json(nlohmann::ordered_json& out, const ImageBlob& blob) {
  out = nlohmann::ordered_json::object();
  out["bytesBase64"] = blob.bytes_base64;
  out["mime"] = blob.mime;
}

// Integer division rounds both down, so 33,554,433 bytes, one over the limit, reads as 32 MiB
// against a limit of 32 MiB.
std::string too_large_text(std::uint64_t bytes) {
  return fmt::format("Image is too large ({} MiB); the limit is {} MiB", bytes / kMiB, kMaxImageBytes / kMiB);
}

Result<std::string> store_image(vault::Vault& vault, const ItemId& note, std::span<const std::uint8_t> bytes,
                                std::string_view mime) {
  auto note_exists = vault.store().exists(note);
  if (!note_exists) return fail(std::move(note_exists.error()));
  if (!*note_exists) return fail("Note not found");
  if (bytes.size() > kMaxImageBytes) return fail(too_large_text(bytes.size()));

  const ItemId id = vault::crypto::blob_id(vault.addressing_key(), bytes);
  auto blob_exists = vault.store().exists(id);
  if (!blob_exists) return fail(std::move(blob_exists.error()));
  if (!*blob_exists) {
    BlobMeta meta;
    meta.mime = std::string(mime);
    // The size check above caps this at 33,554,432, so the signed cast cannot overflow.
    meta.bytes = static_cast<std::int64_t>(bytes.size());
    meta.created = vault::model::now_iso8601();
    if (auto stored = vault.put(id, Kind::Blob, meta, bytes); !stored) return fail(std::move(stored.error()));
  } else {
    // The old record stands, with its old creation time: the note text that will refer to it is still to come.
    mark_saved_again(id);
  }
  return vault::model::to_hex(id);
}

Result<ImageBlob> load_image(vault::Vault& vault, const ItemId& id) {
  auto meta = vault.meta<BlobMeta>(id);
  if (!meta) return fail(std::move(meta.error()));
  // The outer result carries a failed read, the inner one an absent item; each needs its own test.
  if (!*meta) return fail(std::string(kBlobNotFound));
  auto body = vault.body(id);
  if (!body) return fail(std::move(body.error()));
  if (!*body) return fail(std::string(kBlobNotFound));
  return ImageBlob{base64::encode((*body)->span()), std::move((*meta)->mime)};
}

}  // namespace korvalune::blobs
