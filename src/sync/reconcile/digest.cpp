// Note digests; the byte streams are stated in digest.hpp.
#include "sync/reconcile/digest.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <sodium.h>

namespace korvalune::sync::reconcile {

namespace {

// The OpenSSL SHA-256, fetched once: it uses the processor's SHA instructions where there are any.
const EVP_MD* sha256() {
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

// A SHA-256 digest fed through a small buffer: a note's stream is mostly short fields and single bytes, and one
// update call per piece costs more than the hashing of it.
class Feed {
 public:
  Feed() : context_(EVP_MD_CTX_new()) {
    if (!context_ || sha256() == nullptr || EVP_DigestInit_ex(context_.get(), sha256(), nullptr) != 1) {
      throw std::runtime_error("SHA-256 is not available");
    }
  }

  void bytes(std::string_view bytes) {
    if (bytes.size() > buffer_.size() - used_) {
      flush();
      if (bytes.size() >= buffer_.size()) {
        update(bytes.data(), bytes.size());
        return;
      }
    }
    std::copy(bytes.begin(), bytes.end(), buffer_.begin() + used_);
    used_ += bytes.size();
  }
  void byte(unsigned char byte) {
    if (used_ == buffer_.size()) {
      flush();
    }
    buffer_[used_++] = static_cast<char>(byte);
  }
  // Feeds one optional text: 0x00, or 0x01 and its bytes.
  void optional_text(const std::optional<std::string>& text) {
    if (!text) {
      byte(0);
      return;
    }
    byte(1);
    bytes(*text);
  }

  std::string finish_hex() {
    flush();
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_.get(), digest.data(), &length);
    std::string hex(2 * digest.size() + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
    hex.pop_back();
    return hex;
  }

 private:
  struct FreeContext {
    void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
  };

  void update(const char* data, std::size_t size) { EVP_DigestUpdate(context_.get(), data, size); }
  void flush() {
    update(buffer_.data(), used_);
    used_ = 0;
  }

  std::unique_ptr<EVP_MD_CTX, FreeContext> context_;
  std::array<char, 256> buffer_{};
  std::size_t used_ = 0;
};

}  // namespace

std::string sync_hash_of(const vault::model::NoteMeta& meta, std::string_view body) {
  Feed feed;
  feed.bytes(meta.title);
  feed.byte(0);
  feed.bytes(body);
  feed.byte(0);
  if (meta.parent) {
    feed.bytes(*meta.parent);
  }
  feed.byte(0);
  const auto sort = static_cast<std::uint64_t>(meta.sort);
  for (int i = 0; i < 8; ++i) {
    feed.byte(static_cast<unsigned char>(sort >> (8 * i)));
  }
  feed.byte(0);
  feed.optional_text(meta.leaf_color);
  feed.byte(0);
  feed.optional_text(meta.note_color);
  feed.byte(0);
  feed.optional_text(meta.note_color_treatment);
  feed.byte(0);
  if (!meta.tags) {
    feed.byte(0);
  } else {
    feed.byte(1);
    for (const auto& tag : *meta.tags) {
      feed.bytes(tag);
      feed.byte(0);
    }
  }
  return feed.finish_hex();
}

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
  Feed feed;
  feed.bytes(title);
  feed.byte(0);
  feed.bytes(content);
  return feed.finish_hex();
}

}  // namespace korvalune::sync::reconcile
