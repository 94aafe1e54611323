// Note digests; the byte streams are stated in digest.hpp.
#include "sync/digest.hpp"

#include <array>

namespace korvalune::sync::reconcile {

namespace {

void feed(crypto_hash_sha256_state& st, std::string_view bytes) {
  crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

void feed_byte(crypto_hash_sha256_state& st, unsigned char byte) { crypto_hash_sha256_update(&st, &byte, 1); }

std::string finish_hex(crypto_hash_sha256_state& st) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256_final(&st, digest.data());
  // sodium_bin2hex ends its text with a zero byte and needs room for it: 32 digest bytes take 65
  // characters, and pop_back leaves the 64 digits.
  std::string hex(2 * digest.size() + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  hex.pop_back();
  return hex;
}

}  // namespace

// The leading byte keeps a missing string apart from an empty one: the first feeds 0, the second
// feeds 1 and nothing more.
void hash_optional_string(crypto_hash_sha256_state& state, const std::optional<std::string>& text) {
  if (!text) {
    feed_byte(state, 0);
    return;
  }
  feed_byte(state, 1);
  feed(state, *text);
}

// `wanted` compares this hash with the peer's, so both devices must feed the same bytes in the
// same order.
std::string sync_hash_of(const vault::model::NoteMeta& meta, std::string_view body) {
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  feed(st, meta.title);
  feed_byte(st, 0);
  feed(st, body);
  feed_byte(st, 0);
  if (meta.parent) {
    feed(st, *meta.parent);
  }
  feed_byte(st, 0);
  const auto sort = static_cast<std::uint64_t>(meta.sort);
  // Shifting writes the lowest byte first whatever the machine's byte order. A sort of 258 feeds
  // 2, 1 and six zeros; -1 feeds eight bytes of 255.
  for (int i = 0; i < 8; ++i) {
    feed_byte(st, static_cast<unsigned char>(sort >> (8 * i)));
  }
  feed_byte(st, 0);
  hash_optional_string(st, meta.leaf_color);
  feed_byte(st, 0);
  hash_optional_string(st, meta.note_color);
  feed_byte(st, 0);
  hash_optional_string(st, meta.note_color_treatment);
  feed_byte(st, 0);
  // A missing list feeds 0, an empty one 1. The tags a and b feed 1, a, 0, b, 0, so their order
  // counts.
  if (!meta.tags) {
    feed_byte(st, 0);
  } else {
    feed_byte(st, 1);
    for (const auto& tag : *meta.tags) {
      feed(st, tag);
      feed_byte(st, 0);
    }
  }
  return finish_hex(st);
}

// Empty when the note does not exist; a note without a body is hashed with empty text.
Result<std::optional<std::string>> sync_hash(vault::Vault& vault, const vault::model::ItemId& note) {
  auto meta = vault.meta<vault::model::NoteMeta>(note);
  if (!meta) {
    return fail(std::move(meta.error()));
  }
  if (!*meta) {
    return std::optional<std::string>();
  }
  auto body = vault.body_text(note);
  if (!body) {
    return fail(std::move(body.error()));
  }
  return sync_hash_of(**meta, body->value_or(std::string()));
}

std::string content_hash(std::string_view title, std::string_view content) {
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  feed(st, title);
  feed_byte(st, 0);
  feed(st, content);
  return finish_hex(st);
}

}  // namespace korvalune::sync::reconcile
