// Image blobs: the images of notes, stored as items of kind blob whose id is derived from their bytes (the vault's
// content address, vault/crypto.hpp), so equal bytes are stored once whichever note saves them. The first save
// fixes the BlobMeta (`mime` as the page gave it, unchecked; `bytes`; `created`); a later save of the same bytes
// writes nothing. Notes refer to a blob by "kvl-blob:" and its id in their text; nothing links a blob to a note.
//
// `ImageBlob`, an image as the page receives it, JSON keys in this order:
//   bytesBase64  the bytes in standard Base64 with padding
//   mime         the blob's `mime`
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "result.hpp"
#include "vault/mod.hpp"
#include "vault/model.hpp"

namespace korvalune::blobs {

using vault::model::BlobMeta;
using vault::model::ItemId;

// At most 32 MiB of image bytes per blob; exactly the limit is accepted.
inline constexpr std::uint64_t kMaxImageBytes = 33'554'432;
inline constexpr std::string_view kBlobNotFound = "Blob not found";

struct ImageBlob {
  std::string bytes_base64;
  std::string mime;
  bool operator==(const ImageBlob&) const = default;
};

void to_json(nlohmann::ordered_json& out, const ImageBlob& blob);

// "Image is too large ({} MiB); the limit is {} MiB", the size rounded down to whole MiB.
std::string too_large_text(std::uint64_t bytes);

// Stores the image unless a blob with its content address exists, and returns the blob id (32 lower-case hex
// digits). The note id must name an item, of any kind ("Note not found"); that check comes before the size limit.
[[nodiscard]] Result<std::string> store_image(vault::Vault& vault, const ItemId& note,
                                              std::span<const std::uint8_t> bytes, std::string_view mime);

// The stored image: "Blob not found" when no item has the id or it has no body.
[[nodiscard]] Result<ImageBlob> load_image(vault::Vault& vault, const ItemId& id);

}  // namespace korvalune::blobs
