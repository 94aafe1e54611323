// The page's files, compiled into the program brotli-compressed, and how the page server resolves a request to one.
//
// The table is a sorted array of (key, compressed bytes); a key is the file's path below the page's build folder,
// with "/" separators and a leading "/" ("/index.html", "/assets/index-AbCd1234.js"). Beside it the table lists one
// content-security-policy hash per script file: "'sha256-" + base64(SHA-256 of the decompressed bytes) + "'".
//
// Request paths resolve in this order: remove one trailing "/", percent-decode (invalid UTF-8 becomes U+FFFD),
// remove one leading "/", empty becomes "index.html"; then try the path, the path + ".html", the path +
// "/index.html", and finally "index.html". An answer whose key ends in ".html" carries the policy with the hashes.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace korvalune::app_context {

struct AssetEntry {
  std::string_view key;
  const unsigned char* data;  // one brotli stream
  std::size_t size;
};

struct PageHash {
  std::string_view page_key;
  std::string_view hash;
};

struct AssetTable {
  std::span<const AssetEntry> files;  // sorted by key, bytewise
  std::span<const std::string_view> script_hashes;
  std::span<const PageHash> page_hashes;  // hashes of code written inside a page
};

// The table the build generated from the page; defined only in the program that embeds the page.
const AssetTable& embedded_assets();

// The key for a requested path: "/" put in front when missing; invalid UTF-8 replaced by U+FFFD.
[[nodiscard]] std::string asset_key(std::string_view path);

// The decompressed file, or nothing for an unknown key or a stream that fails to decode.
[[nodiscard]] std::optional<Bytes> asset_get(const AssetTable& table, std::string_view key);

// The global script hashes followed by the page's own ones.
[[nodiscard]] std::vector<std::string_view> asset_policy_hashes(const AssetTable& table, std::string_view page_key);

// MIME type for a key, chosen by its extension (module scripts need text/javascript).
[[nodiscard]] std::string_view mime_type(std::string_view key);

// Percent-decodes `text`; invalid UTF-8 in the result is replaced by U+FFFD.
[[nodiscard]] std::string percent_decode(std::string_view text);

struct AssetAnswer {
  std::string key;
  Bytes body;
  std::string_view mime;
  std::optional<std::string> content_security_policy;  // only for .html answers
  std::vector<std::string> misses;                     // keys tried before the one that answered
};

// Resolves a request path through the fallback chain; nothing when even "index.html" is absent.
[[nodiscard]] std::optional<AssetAnswer> resolve_request(const AssetTable& table, std::string_view request_path,
                                                         std::string_view policy);

}  // namespace korvalune::app_context
