// Note digests, compared across devices byte for byte: SHA-256, written as 64 lower-case hex digits.
//
// Sync hash input, in this order (sep = one 0x00 byte):
//   title | sep | body ("" without a stored body) | sep | parent id text as stored (nothing at the top) | sep |
//   sort as 8 bytes little-endian two's complement | sep | leaf colour* | sep | note colour* | sep |
//   colour treatment* | sep | tags
// where an optional text* is 0x00 when absent or 0x01 followed by its bytes, and tags is 0x00 without a tag list, or
// 0x01 followed by each tag's bytes and a 0x00 (an empty list is 0x01 alone). Timestamps, the checkpoint flag, the
// blob list, the view state and the history are not part of it.
// Content hash input: title | 0x00 | content.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <sodium.h>

#include "result.hpp"
#include "vault/mod.hpp"

namespace korvalune::sync::reconcile {

// The sync hash of a stored note; none when there is no such note. Read errors pass up unchanged.
[[nodiscard]] Result<std::optional<std::string>> sync_hash(vault::Vault& vault, const vault::model::ItemId& note);
// The sync hash of a note's record and body text.
[[nodiscard]] std::string sync_hash_of(const vault::model::NoteMeta& meta, std::string_view body);
[[nodiscard]] std::string content_hash(std::string_view title, std::string_view content);

}  // namespace korvalune::sync::reconcile
