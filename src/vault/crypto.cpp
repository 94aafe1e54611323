/*
 * Derives a vault key from a passphrase, seals and opens stored values with it, and computes blob
 * ids. Sealing frames a value with its length and zero fill, then encrypts the frame bound to the
 * ids and part byte; opening must be given the same ones and reverses the steps. Plaintext frames
 * live in SecretBuffer and the key in VaultKey, so that both are wiped on release. The sealing,
 * opening and blob functions make sure libsodium is initialised before using it.
 */
#include "vault/crypto.hpp"

#include <argon2.h>
#include <fmt/format.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "strict_json.hpp"

namespace korvalune::vault::crypto {

namespace {

constexpr std::size_t kLengthPrefix = 4;
// Vault id, record id and part byte make 33 bytes; a peer id brings them to 49.
constexpr std::size_t kAdBase = 16 + 16 + 1;
constexpr std::size_t kAdWithPeer = kAdBase + 16;
// The length must fit the four-byte prefix, so the largest value has 2^32 - 1 bytes.
constexpr std::uint64_t kMaxValueLen = std::uint64_t{1} << 32;  // exclusive
constexpr std::uint32_t kMaxLanes = 16777215;                   // 2^24 - 1

// The cipher calls take key and nonce as bare pointers, so a size mismatch would otherwise go
// unnoticed by the compiler.
static_assert(kKeyLen == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
static_assert(kNonceLen == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
static_assert(kTagLen == crypto_aead_xchacha20poly1305_ietf_ABYTES);

// sodium_init returns 1 when the library was already initialised, hence the test for not negative.
// A failed attempt is remembered, and every later call throws too.
void ensure_sodium() {
  // A function-local static is initialised once, even when several threads arrive together.
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("libsodium could not be initialised");
}

// Used for sealing only. Opening takes the frame length from the sealed bytes, so it does not
// depend on these block sizes.
std::size_t block_size(std::uint8_t part) {
  return part == kPartBody || part == kPartSyncBase ? kBodyBlock : kSmallBlock;
}

struct AssociatedData {
  std::array<std::uint8_t, kAdWithPeer> bytes{};
  std::size_t size = 0;
};

// The two possible lengths keep a value sealed with a peer id from matching one sealed without.
// Changing this layout would make values already sealed fail to open.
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

}  // namespace

// ---- VaultKey -------------------------------------------------------------------------------------------------

VaultKey::VaultKey(VaultKey&& other) noexcept : bytes_(other.bytes_) { secure_wipe(other.bytes_.data(), kKeyLen); }

VaultKey& VaultKey::operator=(VaultKey&& other) noexcept {
  // Without this test a self-assignment would wipe the key it is meant to keep.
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

Result<KdfParams> kdf_params_from_json(std::string_view text) {
  auto root = strict_json::parse(text);
  if (!root) return fail(std::move(root.error()));
  KdfParams params;
  // In field order: the array form uses the element index and the object form the index in
  // kFields, so both lists must stay aligned.
  std::uint32_t* const costs[] = {&params.m_cost_kib, &params.t_cost, &params.p_cost};
  if (root->type() == strict_json::Type::Array) {
    const auto& items = root->array();
    // Elements are read before the count is checked, so a bad value among the first three is
    // reported ahead of a wrong length. An array of two valid numbers fails with length 2.
    for (std::size_t i = 0; i < std::min<std::size_t>(items.size(), 3); ++i) {
      if (auto read = strict_json::assign(*costs[i], strict_json::get_u32(items[i])); !read) {
        return fail(strict_json::at(read.error(), items[i].end()));
      }
    }
    if (items.size() != 3) {
      return fail(strict_json::at(
          fmt::format("invalid length {}, expected struct KdfParams with 3 elements", items.size()), root->end()));
    }
    return params;
  }
  static constexpr strict_json::Field kFields[] = {{"m_cost_kib", true}, {"t_cost", true}, {"p_cost", true}};
  auto seen =
      strict_json::read_fields(*root, "struct KdfParams", kFields, [&](std::size_t i, const strict_json::Value& value) {
        return strict_json::assign(*costs[i], strict_json::get_u32(value));
      });
  if (!seen) return fail(std::move(seen.error()));
  return params;
}

// ---- Key derivation -------------------------------------------------------------------------------------------

Result<VaultKey> derive_key(std::span<const std::uint8_t> passphrase, const Salt& salt, const KdfParams& params) {
  const char* invalid = nullptr;
  if (params.m_cost_kib < 8) {
    invalid = "memory cost is too small";
  } else if (params.p_cost == 0) {
    invalid = "not enough threads";
  } else if (params.p_cost > kMaxLanes) {
    // This test and the next work as a pair with the lane count: each lane needs 8 KiB, so 4 lanes
    // with 16 KiB are refused because 16 is below 32.
    invalid = "too many threads";
  } else if (params.m_cost_kib < std::uint64_t{8} * params.p_cost) {
    invalid = "memory cost is too small";
  } else if (params.t_cost == 0) {
    invalid = "time cost is too small";
  }
  if (invalid != nullptr) return fail(fmt::format("invalid Argon2id parameters: {}", invalid));
  // Costs come from the vault file (or a peer): beyond the ceiling, unlocking would run for hours or exhaust memory.
  if (params.m_cost_kib > kCostCeiling.m_cost_kib || params.t_cost > kCostCeiling.t_cost ||
      params.p_cost > kCostCeiling.p_cost) {
    return fail(fmt::format(fmt::runtime(kCostsTooHigh), params.m_cost_kib, params.t_cost, params.p_cost,
                            kCostCeiling.m_cost_kib, kCostCeiling.t_cost, kCostCeiling.p_cost));
  }

  // The hash is written into the key's own storage, so no separate copy has to be wiped here, and
  // an error return destroys the key and zeroes it.
  VaultKey key;
  // The null pointer and zero length ask for the raw hash only, without Argon2's encoded text
  // form.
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
  // A new random nonce for each call: reusing one under the same key would break the cipher's
  // protection, and 24 bytes make a chance repeat negligible.
  if (getentropy(sealed.nonce.data(), sealed.nonce.size()) != 0) {
    // Saved at once, because later calls may change errno.
    const int err = errno;
    return fail(fmt::format("failed to generate nonce: {}", std::generic_category().message(err)));
  }
  // Must come before the length is narrowed to 32 bits below, which would silently drop the upper
  // bits.
  if (value.size() >= kMaxValueLen) return fail("item is too large to store");

  const std::size_t block = block_size(part);
  // Rounds up to whole blocks. With 256-byte blocks, a value of 252 bytes gives 256, one of 253
  // gives 512, and an empty one still takes 256.
  const std::size_t framed_len = (value.size() + kLengthPrefix + block - 1) / block * block;
  // The storage starts uninitialised, so the prefix, the value and the fill together must cover
  // every byte before it is encrypted.
  SecretBuffer frame = SecretBuffer::uninitialized(framed_len);  // wiped when released
  const auto len = static_cast<std::uint32_t>(value.size());
  frame[0] = static_cast<std::uint8_t>(len);
  frame[1] = static_cast<std::uint8_t>(len >> 8);
  frame[2] = static_cast<std::uint8_t>(len >> 16);
  frame[3] = static_cast<std::uint8_t>(len >> 24);
  // An empty span may hold a null pointer, which memcpy must not receive even for zero bytes.
  if (!value.empty()) std::memcpy(frame.data() + kLengthPrefix, value.data(), value.size());
  std::memset(frame.data() + kLengthPrefix + value.size(), 0, framed_len - kLengthPrefix - value.size());

  const AssociatedData ad = associated_data(vault_id, record_id, peer_id, part);
  sealed.bytes.resize(framed_len + kTagLen);
  unsigned long long sealed_len = 0;
  // The null argument is the secret nonce, which this construction does not use.
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.bytes.data(), &sealed_len, frame.data(), frame.size(),
                                                 ad.bytes.data(), ad.size, nullptr, sealed.nonce.data(),
                                                 key.bytes().data()) != 0 ||
      sealed_len != sealed.bytes.size()) {
    return fail("item encryption failed");
  }
  return sealed;
}

Result<std::span<const std::uint8_t>> open_paired_into(std::span<const std::uint8_t> sealed,
                                                       std::span<const std::uint8_t> nonce, const VaultKey& key,
                                                       const model::ItemId& vault_id, const model::ItemId& record_id,
                                                       const std::optional<model::ItemId>& peer_id, std::uint8_t part,
                                                       SecretBuffer& frame) {
  ensure_sodium();
  // The cipher call reads a fixed number of nonce bytes without knowing the span's length.
  if (nonce.size() != kNonceLen) return fail("item nonce has the wrong length");
  // Also keeps the subtraction below from wrapping around.
  if (sealed.size() < kTagLen) return fail("failed to decrypt item");

  const std::size_t framed_len = sealed.size() - kTagLen;
  // At least one byte, so that libsodium always gets a real output pointer. The opening overwrites the whole frame.
  frame.reuse(std::max<std::size_t>(framed_len, 1));
  const AssociatedData ad = associated_data(vault_id, record_id, peer_id, part);
  unsigned long long opened_len = 0;
  // Contents of the frame count only after this succeeds. A wrong key, id or part byte and altered
  // bytes all give the same error.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(frame.data(), &opened_len, nullptr, sealed.data(), sealed.size(),
                                                 ad.bytes.data(), ad.size, nonce.data(),
                                                 key.bytes().data()) != 0) {
    return fail("failed to decrypt item");
  }
  // A valid tag does not prove that four prefix bytes exist, and they are read next.
  if (framed_len < kLengthPrefix) return fail("item payload is truncated");
  // Built in 64 bits so that adding the prefix size below cannot wrap, even for a length of 2^32 -
  // 1.
  const std::uint64_t len = std::uint64_t{frame[0]} | std::uint64_t{frame[1]} << 8 | std::uint64_t{frame[2]} << 16 |
                            std::uint64_t{frame[3]} << 24;
  if (len + kLengthPrefix > framed_len) return fail("item payload claims a length past its own end");
  return std::span<const std::uint8_t>(frame.data() + kLengthPrefix, static_cast<std::size_t>(len));
}

Result<SecretBuffer> open_paired(std::span<const std::uint8_t> sealed, std::span<const std::uint8_t> nonce,
                                 const VaultKey& key, const model::ItemId& vault_id, const model::ItemId& record_id,
                                 const std::optional<model::ItemId>& peer_id, std::uint8_t part) {
  SecretBuffer frame;
  auto value = open_paired_into(sealed, nonce, key, vault_id, record_id, peer_id, part, frame);
  if (!value) return fail(std::move(value.error()));
  // The value moves to the front of its frame, which it keeps as its storage.
  const std::size_t len = value->size();
  // Source and target overlap, being four bytes apart, so memcpy would not do.
  if (len > 0) std::memmove(frame.data(), value->data(), len);
  frame.truncate(len);
  return frame;
}

// ---- Blob ids -------------------------------------------------------------------------------------------------

model::ItemId blob_id(std::span<const std::uint8_t> addressing_key, std::span<const std::uint8_t> blob) {
  ensure_sodium();
  // The multi-part interface accepts an addressing key of any length, whereas libsodium's one-shot
  // call expects exactly 32 bytes.
  crypto_auth_hmacsha256_state state;
  std::array<std::uint8_t, crypto_auth_hmacsha256_BYTES> mac{};
  crypto_auth_hmacsha256_init(&state, addressing_key.data(), addressing_key.size());
  crypto_auth_hmacsha256_update(&state, blob.data(), blob.size());
  crypto_auth_hmacsha256_final(&state, mac.data());
  // The state holds material derived from the addressing key.
  secure_wipe(&state, sizeof state);
  model::ItemId id{};
  // Keeps 16 of the 32 bytes. The same blob under the same key always gives the same id.
  std::copy_n(mac.begin(), id.size(), id.begin());
  return id;
}

}  // namespace korvalune::vault::crypto
