/*
 * Answers requests for the page's files from a sorted table of brotli streams. resolve_request
 * turns the request path into up to four candidate names, gives each its key through asset_key,
 * and takes the first that asset_get can find and decode whole. The answer gets a MIME type by
 * extension and, for an ".html" key, the policy extended with the hashes that asset_policy_hashes
 * gathers. Nothing is cached between calls, so every lookup decodes its entry again from the
 * read-only table.
 */
#include "app_context/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "app_context/config.hpp"
#include "utf8.hpp"

namespace korvalune::app_context {

namespace {

constexpr std::size_t kDecodeBuffer = 4096;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only the characters of `s` are lowered, so `suffix` must be lowercase already: "A.PNG" matches
// ".png".
bool ends_with_ascii_ci(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  auto tail = s.substr(s.size() - suffix.size());
  return std::equal(tail.begin(), tail.end(), suffix.begin(), [](char a, char b) {
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    return a == b;
  });
}

const AssetEntry* find_entry(const AssetTable& table, std::string_view key) {
  // The binary search relies on the bytewise key order of the table. It yields the first key not
  // less than the wanted one, so the equality check is what tells a hit from a neighbour.
  auto it = std::lower_bound(table.files.begin(), table.files.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  if (it == table.files.end() || it->key != key) return nullptr;
  return &*it;
}

}  // namespace

std::string asset_key(std::string_view path) {
  std::string key = utf8::lossy(path);
  if (!key.starts_with('/')) key.insert(key.begin(), '/');
  return key;
}

std::string percent_decode(std::string_view text) {
  std::string raw;
  raw.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two hex digits after the "%"; otherwise the "%" is kept as it stands. "%41"
    // becomes "A", while "%4" and "%zz" stay unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        raw.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    raw.push_back(text[i]);
  }
  // UTF-8 is repaired only once all bytes are decoded, since one character may span several
  // escapes, as in "%C3%A9".
  return utf8::lossy(raw);
}

std::optional<Bytes> asset_get(const AssetTable& table, std::string_view key) {
  const AssetEntry* entry = find_entry(table, key);
  if (entry == nullptr) return std::nullopt;

  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  Bytes out;
  out.reserve(entry->size);
  std::array<std::uint8_t, kDecodeBuffer> in_buf{};
  std::array<std::uint8_t, kDecodeBuffer> out_buf{};
  std::size_t offset = 0;
  std::size_t avail_in = 0;
  const std::uint8_t* next_in = in_buf.data();
  // Starting in this state makes the first pass fill in_buf. An entry of size zero leaves the loop
  // with it and is rejected below.
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  while (true) {
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
      if (offset == entry->size) break;  // truncated stream
      std::size_t chunk = std::min(kDecodeBuffer, entry->size - offset);
      std::copy_n(entry->data + offset, chunk, in_buf.begin());
      offset += chunk;
      avail_in = chunk;
      next_in = in_buf.data();
    }
    // The output buffer starts empty on each pass. If the decoder stopped because it was full, the
    // next pass continues with the input still left instead of reading more.
    std::size_t avail_out = out_buf.size();
    std::uint8_t* next_out = out_buf.data();
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.insert(out.end(), out_buf.data(), next_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS || result == BROTLI_DECODER_RESULT_ERROR) break;
  }
  BrotliDecoderDestroyInstance(state);
  // Bytes after the end of the stream count as a damaged entry, like a failed decode.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0 || offset != entry->size) return std::nullopt;
  return out;
}

std::vector<std::string_view> asset_policy_hashes(const AssetTable& table, std::string_view page_key) {
  // The views borrow from the table, so the result must not outlive it.
  std::vector<std::string_view> hashes(table.script_hashes.begin(), table.script_hashes.end());
  for (const auto& page : table.page_hashes) {
    if (page.page_key == page_key) hashes.push_back(page.hash);
  }
  return hashes;
}

std::string_view mime_type(std::string_view key) {
  struct Kind {
    std::string_view ext;
    std::string_view mime;
  };
  static constexpr Kind kKinds[] = {
      {".html", "text/html"},   {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},     {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},    {".webp", "image/webp"},       {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},  {".gif", "image/gif"},         {".ico", "image/x-icon"},
      {".woff2", "font/woff2"}, {".woff", "font/woff"},        {".ttf", "font/ttf"},
      {".txt", "text/plain"},   {".md", "text/markdown"},      {".wasm", "application/wasm"},
  };
  for (const auto& kind : kKinds) {
    if (ends_with_ascii_ci(key, kind.ext)) return kind.mime;
  }
  return "application/octet-stream";
}

std::optional<AssetAnswer> resolve_request(const AssetTable& table, std::string_view request_path,
                                           std::string_view policy) {
  std::string_view trimmed = request_path;
  if (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  std::string path = percent_decode(trimmed);
  // The leading slash goes after decoding, so "%2Fa" and "/a" name the same file; asset_key puts
  // it back.
  if (path.starts_with('/')) path.erase(0, 1);
  if (path.empty()) path = "index.html";

  AssetAnswer answer;
  // "notes/" is tried as "/notes", "/notes.html", "/notes/index.html" and "/index.html". An entry
  // that fails to decode counts as a miss, and the next candidate is tried.
  for (const std::string& candidate : {path, path + ".html", path + "/index.html", std::string("index.html")}) {
    std::string key = asset_key(candidate);
    if (auto body = asset_get(table, key)) {
      answer.key = std::move(key);
      answer.body = std::move(*body);
      answer.mime = mime_type(answer.key);
      if (answer.key.ends_with(".html")) {
        auto hashes = asset_policy_hashes(table, answer.key);
        answer.content_security_policy = policy_with_hashes(policy, hashes);
      }
      return answer;
    }
    answer.misses.push_back(std::move(key));
  }
  return std::nullopt;
}

}  // namespace korvalune::app_context
