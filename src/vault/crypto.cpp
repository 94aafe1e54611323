#include "vault/crypto.hpp"

#include <argon2.h>
#include <fmt/format.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace korvalune::vault::crypto {

namespace {

constexpr std::size_t kLengthPrefix = 4;
constexpr std::size_t kAdBase = 16 + 16 + 1;
constexpr std::size_t kAdWithPeer = kAdBase + 16;
constexpr std::uint64_t kMaxValueLen = std::uint64_t{1} << 32;  // exclusive
constexpr std::uint32_t kMaxLanes = 16777215;                   // 2^24 - 1

static_assert(kKeyLen == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
static_assert(kNonceLen == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
static_assert(kTagLen == crypto_aead_xchacha20poly1305_ietf_ABYTES);

void ensure_sodium() {
  // A function-local static is initialised once, even when several threads arrive together.
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

std::size_t block_size(std::uint8_t part) {
  return part == kPartBody || part == kPartSyncBase ? kBodyBlock : kSmallBlock;
}

struct AssociatedData {
  std::array<std::uint8_t, kAdWithPeer> bytes{};
  std::size_t size = 0;
};

AssociatedData associated_data(const model::ItemId& vault_id, const model::ItemId& record_id,
                               const std::optional<model::ItemId>& peer_id, std::uint8_t part) {
  AssociatedData ad;
  std::copy(vault_id.begin(), vault_id.end(), ad.bytes.begin());
  std::copy(record_id.begin(), record_id.end(), ad.bytes.begin() + 16);
  ad.bytes[32] = part;
  ad.size = kAdBase;
  if (peer_id) {
    std::copy(peer_id->begin(), peer_id->end(), ad.bytes.begin() + kAdBase);
    ad.size = kAdWithPeer;
  }
  return ad;
}

// ---- KdfParams JSON reading ----------------------------------------------------------------------------------
//
// A small strict reader: the whole text must be one JSON value; an object's keys are matched after unescaping, and
// its unknown members are parsed and skipped. Error texts never quote the input.

class KdfParamsReader {
 public:
  explicit KdfParamsReader(std::string_view text) : s_(text) {}

  Result<KdfParams> read() {
    skip_ws();
    if (at_end()) return error("EOF while parsing a value");
    Result<KdfParams> params = fail("");
    if (peek() == '{') {
      params = read_object();
    } else if (peek() == '[') {
      params = read_array();
    } else {
      auto kind = describe_value();
      if (!kind) return std::unexpected(kind.error());
      return fail(fmt::format("invalid type: {}, expected struct KdfParams", *kind));
    }
    if (!params) return params;
    skip_ws();
    if (!at_end()) return error("trailing characters");
    return params;
  }

 private:
  static constexpr int kMaxDepth = 128;

  bool at_end() const { return pos_ >= s_.size(); }
  char peek() const { return s_[pos_]; }

  void skip_ws() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
  }

  std::unexpected<std::string> error(std::string_view what) const {
    std::size_t line = 1, column = 0;
    for (std::size_t i = 0; i < std::min(pos_ + 1, s_.size()); ++i) {
      if (s_[i] == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    return fail(fmt::format("{} at line {} column {}", what, line, column));
  }

  Result<KdfParams> read_object() {
    ++pos_;  // '{'
    std::optional<std::uint32_t> fields[3];
    static constexpr std::string_view kNames[3] = {"m_cost_kib", "t_cost", "p_cost"};
    skip_ws();
    if (!at_end() && peek() == '}') {
      ++pos_;
    } else {
      for (;;) {
        skip_ws();
        if (at_end()) return error("EOF while parsing an object");
        if (peek() != '"') return error("key must be a string");
        auto key = read_string();
        if (!key) return std::unexpected(key.error());
        skip_ws();
        if (at_end()) return error("EOF while parsing an object");
        if (peek() != ':') return error("expected `:`");
        ++pos_;
        skip_ws();
        auto index = std::find(std::begin(kNames), std::end(kNames), *key) - std::begin(kNames);
        if (index < 3) {
          if (fields[index]) return fail(fmt::format("duplicate field `{}`", kNames[index]));
          auto value = read_u32();
          if (!value) return std::unexpected(value.error());
          fields[index] = *value;
        } else {
          auto skipped = skip_value(1);
          if (!skipped) return std::unexpected(skipped.error());
        }
        skip_ws();
        if (at_end()) return error("EOF while parsing an object");
        if (peek() == ',') {
          ++pos_;
          continue;
        }
        if (peek() == '}') {
          ++pos_;
          break;
        }
        return error("expected `,` or `}`");
      }
    }
    for (int i = 0; i < 3; ++i) {
      if (!fields[i]) return fail(fmt::format("missing field `{}`", kNames[i]));
    }
    return KdfParams{*fields[0], *fields[1], *fields[2]};
  }

  Result<KdfParams> read_array() {
    ++pos_;  // '['
    std::uint32_t values[3] = {};
    std::size_t count = 0;
    skip_ws();
    if (!at_end() && peek() == ']') {
      ++pos_;
    } else {
      for (;;) {
        skip_ws();
        if (count < 3) {
          auto value = read_u32();
          if (!value) return std::unexpected(value.error());
          values[count] = *value;
        } else {
          auto skipped = skip_value(1);
          if (!skipped) return std::unexpected(skipped.error());
        }
        ++count;
        skip_ws();
        if (at_end()) return error("EOF while parsing a list");
        if (peek() == ',') {
          ++pos_;
          continue;
        }
        if (peek() == ']') {
          ++pos_;
          break;
        }
        return error("expected `,` or `]`");
      }
    }
    if (count != 3) return fail(fmt::format("invalid length {}, expected struct KdfParams with 3 elements", count));
    return KdfParams{values[0], values[1], values[2]};
  }

  // Names the kind of the value at the cursor (for type errors) after checking that it is well formed.
  Result<std::string> describe_value() {
    const char c = peek();
    std::string kind = c == '"'                             ? "string"
                       : c == 't' || c == 'f'               ? "boolean"
                       : c == 'n'                           ? "null"
                       : c == '{'                           ? "map"
                       : c == '['                           ? "sequence"
                       : c == '-' || (c >= '0' && c <= '9') ? "number"
                                                            : "";
    if (kind == "number") {
      const std::size_t start = pos_;
      auto number = read_number_token();
      if (!number) return std::unexpected(number.error());
      const std::string_view token = s_.substr(start, pos_ - start);
      kind = token.find_first_of(".eE") != std::string_view::npos ? "floating point" : "integer";
      return kind;
    }
    auto skipped = skip_value(0);
    if (!skipped) return std::unexpected(skipped.error());
    return kind;
  }

  Result<std::uint32_t> read_u32() {
    if (at_end()) return error("EOF while parsing a value");
    const char c = peek();
    if (c != '-' && !(c >= '0' && c <= '9')) {
      auto kind = describe_value();
      if (!kind) return std::unexpected(kind.error());
      return fail(fmt::format("invalid type: {}, expected u32", *kind));
    }
    const std::size_t start = pos_;
    auto number = read_number_token();
    if (!number) return std::unexpected(number.error());
    const std::string_view token = s_.substr(start, pos_ - start);
    if (token.find_first_of(".eE") != std::string_view::npos) {
      return fail("invalid type: floating point, expected u32");
    }
    if (token.front() == '-') {
      return token == "-0" ? Result<std::uint32_t>{0} : fail("invalid value: integer, expected u32");
    }
    std::uint64_t value = 0;
    for (char d : token) {
      value = value * 10 + static_cast<std::uint64_t>(d - '0');
      if (value > std::numeric_limits<std::uint32_t>::max()) return fail("invalid value: integer, expected u32");
    }
    return static_cast<std::uint32_t>(value);
  }

  // Consumes one JSON number (grammar of RFC 8259).
  Status read_number_token() {
    if (peek() == '-') ++pos_;
    auto digit = [&] { return !at_end() && peek() >= '0' && peek() <= '9'; };
    if (!digit()) return error("invalid number");
    if (peek() == '0') {
      ++pos_;
    } else {
      while (digit()) ++pos_;
    }
    if (!at_end() && peek() == '.') {
      ++pos_;
      if (!digit()) return error("invalid number");
      while (digit()) ++pos_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (!digit()) return error("invalid number");
      while (digit()) ++pos_;
    }
    return {};
  }

  Result<unsigned> read_hex4() {
    if (s_.size() - pos_ < 4) return error("EOF while parsing a string");
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = s_[pos_++];
      v <<= 4;
      if (h >= '0' && h <= '9') v |= static_cast<unsigned>(h - '0');
      else if (h >= 'a' && h <= 'f') v |= static_cast<unsigned>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F') v |= static_cast<unsigned>(h - 'A' + 10);
      else return error("invalid escape");
    }
    return v;
  }

  static void append_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // Reads a string at the cursor ('"'), unescaping it.
  Result<std::string> read_string() {
    ++pos_;  // '"'
    std::string out;
    for (;;) {
      if (at_end()) return error("EOF while parsing a string");
      const char c = s_[pos_++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) {
        return error("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_end()) return error("EOF while parsing a string");
      const char e = s_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto hi = read_hex4();
          if (!hi) return std::unexpected(hi.error());
          unsigned cp = *hi;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (s_.size() - pos_ < 2 || s_[pos_] != '\\' || s_[pos_ + 1] != 'u') {
              return error("unexpected end of hex escape");
            }
            pos_ += 2;
            auto lo = read_hex4();
            if (!lo) return std::unexpected(lo.error());
            if (*lo < 0xDC00 || *lo > 0xDFFF) return error("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return error("lone trailing surrogate in hex escape");
          }
          append_utf8(out, cp);
          break;
        }
        default:
          return error("invalid escape");
      }
    }
  }

  // Parses and discards one value of any kind.
  Status skip_value(int depth) {
    if (depth > kMaxDepth) return error("recursion limit exceeded");
    skip_ws();
    if (at_end()) return error("EOF while parsing a value");
    const char c = peek();
    if (c == '"') {
      auto text = read_string();
      if (!text) return std::unexpected(text.error());
      return {};
    }
    if (c == '-' || (c >= '0' && c <= '9')) return read_number_token();
    for (std::string_view word : {"true", "false", "null"}) {
      if (c == word.front()) {
        if (s_.substr(pos_, word.size()) != word) return error("expected value");
        pos_ += word.size();
        return {};
      }
    }
    if (c == '[' || c == '{') {
      const bool object = c == '{';
      const char close = object ? '}' : ']';
      ++pos_;
      skip_ws();
      if (!at_end() && peek() == close) {
        ++pos_;
        return {};
      }
      for (;;) {
        skip_ws();
        if (object) {
          if (at_end()) return error("EOF while parsing an object");
          if (peek() != '"') return error("key must be a string");
          auto key = read_string();
          if (!key) return std::unexpected(key.error());
          skip_ws();
          if (at_end()) return error("EOF while parsing an object");
          if (peek() != ':') return error("expected `:`");
          ++pos_;
        }
        auto inner = skip_value(depth + 1);
        if (!inner) return inner;
        skip_ws();
        if (at_end()) return error(object ? "EOF while parsing an object" : "EOF while parsing a list");
        if (peek() == ',') {
          ++pos_;
          continue;
        }
        if (peek() == close) {
          ++pos_;
          return {};
        }
        return error(object ? "expected `,` or `}`" : "expected `,` or `]`");
      }
    }
    return error("expected value");
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace

// ---- VaultKey -------------------------------------------------------------------------------------------------

VaultKey::VaultKey(VaultKey&& other) noexcept : bytes_(other.bytes_) { secure_wipe(other.bytes_.data(), kKeyLen); }

VaultKey& VaultKey::operator=(VaultKey&& other) noexcept {
  if (this != &other) {
    bytes_ = other.bytes_;
    secure_wipe(other.bytes_.data(), kKeyLen);
  }
  return *this;
}

VaultKey::~VaultKey() { secure_wipe(bytes_.data(), kKeyLen); }

// ---- KdfParams ------------------------------------------------------------------------------------------------

KdfParams kdf_params_for_tier(std::optional<std::string_view> tier) noexcept {
  return tier && *tier == kMaximumTier ? kMaximumCosts : kStandardCosts;
}

std::string kdf_params_to_json(const KdfParams& params) {
  return fmt::format(R"({{"m_cost_kib":{},"t_cost":{},"p_cost":{}}})", params.m_cost_kib, params.t_cost,
                     params.p_cost);
}

Result<KdfParams> kdf_params_from_json(std::string_view text) { return KdfParamsReader(text).read(); }

// ---- Key derivation -------------------------------------------------------------------------------------------

Result<VaultKey> derive_key(std::span<const std::uint8_t> passphrase, const Salt& salt, const KdfParams& params) {
  const char* invalid = nullptr;
  if (params.m_cost_kib < 8) {
    invalid = "memory cost is too small";
  } else if (params.p_cost == 0) {
    invalid = "not enough threads";
  } else if (params.p_cost > kMaxLanes) {
    invalid = "too many threads";
  } else if (params.m_cost_kib < std::uint64_t{8} * params.p_cost) {
    invalid = "memory cost is too small";
  } else if (params.t_cost == 0) {
    invalid = "time cost is too small";
  }
  if (invalid != nullptr) return fail(fmt::format("invalid Argon2id parameters: {}", invalid));

  VaultKey key;
  const int rc = argon2_hash(params.t_cost, params.m_cost_kib, params.p_cost, passphrase.data(), passphrase.size(),
                             salt.data(), salt.size(), key.bytes_.data(), key.bytes_.size(), nullptr, 0, Argon2_id,
                             ARGON2_VERSION_13);
  if (rc != ARGON2_OK) return fail(fmt::format("key derivation failed: {}", argon2_error_message(rc)));
  return key;
}

// ---- Sealing --------------------------------------------------------------------------------------------------

Result<Sealed> seal_paired(std::span<const std::uint8_t> value, const VaultKey& key, const model::ItemId& vault_id,
                           const model::ItemId& record_id, const std::optional<model::ItemId>& peer_id,
                           std::uint8_t part) {
  ensure_sodium();
  Sealed sealed;
  if (getentropy(sealed.nonce.data(), sealed.nonce.size()) != 0) {
    const int err = errno;
    return fail(fmt::format("failed to generate nonce: {}", std::generic_category().message(err)));
  }
  if (value.size() >= kMaxValueLen) return fail("item is too large to store");

  const std::size_t block = block_size(part);
  const std::size_t framed_len = (value.size() + kLengthPrefix + block - 1) / block * block;
  SecretBuffer frame(framed_len);  // zero-filled; wiped when released
  const auto len = static_cast<std::uint32_t>(value.size());
  frame[0] = static_cast<std::uint8_t>(len);
  frame[1] = static_cast<std::uint8_t>(len >> 8);
  frame[2] = static_cast<std::uint8_t>(len >> 16);
  frame[3] = static_cast<std::uint8_t>(len >> 24);
  if (!value.empty()) std::memcpy(frame.data() + kLengthPrefix, value.data(), value.size());

  const AssociatedData ad = associated_data(vault_id, record_id, peer_id, part);
  sealed.bytes.resize(framed_len + kTagLen);
  unsigned long long sealed_len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.bytes.data(), &sealed_len, frame.data(), frame.size(),
                                                 ad.bytes.data(), ad.size, nullptr, sealed.nonce.data(),
                                                 key.bytes().data()) != 0 ||
      sealed_len != sealed.bytes.size()) {
    return fail("item encryption failed");
  }
  return sealed;
}

Result<SecretBuffer> open_paired(std::span<const std::uint8_t> sealed, std::span<const std::uint8_t> nonce,
                                 const VaultKey& key, const model::ItemId& vault_id, const model::ItemId& record_id,
                                 const std::optional<model::ItemId>& peer_id, std::uint8_t part) {
  ensure_sodium();
  if (nonce.size() != kNonceLen) return fail("item nonce has the wrong length");
  if (sealed.size() < kTagLen) return fail("failed to decrypt item");

  const std::size_t framed_len = sealed.size() - kTagLen;
  // At least one byte, so that libsodium always gets a real output pointer.
  SecretBuffer frame(std::max<std::size_t>(framed_len, 1));
  const AssociatedData ad = associated_data(vault_id, record_id, peer_id, part);
  unsigned long long opened_len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(frame.data(), &opened_len, nullptr, sealed.data(), sealed.size(),
                                                 ad.bytes.data(), ad.size, nonce.data(),
                                                 key.bytes().data()) != 0) {
    return fail("failed to decrypt item");
  }
  if (framed_len < kLengthPrefix) return fail("item payload is truncated");
  const std::uint64_t len = std::uint64_t{frame[0]} | std::uint64_t{frame[1]} << 8 | std::uint64_t{frame[2]} << 16 |
                            std::uint64_t{frame[3]} << 24;
  if (len + kLengthPrefix > framed_len) return fail("item payload claims a length past its own end");
  return SecretBuffer(frame.data() + kLengthPrefix, static_cast<std::size_t>(len));
}

// ---- Blob ids -------------------------------------------------------------------------------------------------

model::ItemId blob_id(std::span<const std::uint8_t> addressing_key, std::span<const std::uint8_t> blob) {
  ensure_sodium();
  crypto_auth_hmacsha256_state state;
  std::array<std::uint8_t, crypto_auth_hmacsha256_BYTES> mac{};
  crypto_auth_hmacsha256_init(&state, addressing_key.data(), addressing_key.size());
  crypto_auth_hmacsha256_update(&state, blob.data(), blob.size());
  crypto_auth_hmacsha256_final(&state, mac.data());
  secure_wipe(&state, sizeof state);
  model::ItemId id{};
  std::copy_n(mac.begin(), id.size(), id.begin());
  return id;
}

}  // namespace korvalune::vault::crypto
