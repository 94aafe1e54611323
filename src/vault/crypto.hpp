// Sealing of stored values and derivation of the vault key.
//
// Key derivation: Argon2id, version 0x13, passphrase bytes as given, 16-byte salt, no secret, no associated data,
// 32-byte output, under the costs stored with the vault (KdfParams).
//
// A value is framed, padded and sealed on its own:
//   frame  = u32 little-endian length L | L bytes of value | zero fill to P,
//            P = the smallest multiple of the block size B with P >= L + 4
//            (B = 4096 for item bodies and sync bases, 256 for every other part)
//   sealed = XChaCha20-Poly1305(key, fresh 24-byte nonce, frame, ad = vault id | record id | part byte [| peer id]),
//            P bytes of ciphertext followed by the 16-byte tag.
// Opening checks the tag first, then the length; the fill is never examined.
//
// Blob id: the first 16 bytes of HMAC-SHA-256 keyed with the vault's addressing key over the blob's bytes.
//
// The module holds no state: every operation may run on any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "result.hpp"
#include "secret.hpp"
#include "vault/model.hpp"

namespace korvalune::vault::crypto {

inline constexpr std::size_t kKeyLen = 32;
inline constexpr std::size_t kSaltLen = 16;
inline constexpr std::size_t kNonceLen = 24;
inline constexpr std::size_t kTagLen = 16;

// Block sizes of the framed plaintext.
inline constexpr std::size_t kBodyBlock = 4096;   // parts kPartBody and kPartSyncBase
inline constexpr std::size_t kSmallBlock = 256;   // every other part

// Part bytes: the role a sealed value plays in its record (the last byte of the associated data, before the peer id).
inline constexpr std::uint8_t kPartMeta = 0;        // an item's metadata record; record id = the item's id
inline constexpr std::uint8_t kPartBody = 1;        // an item's body; record id = the item's id
inline constexpr std::uint8_t kPartSyncBase = 2;    // a sync base; record id = the note's id, peer id = the peer's
inline constexpr std::uint8_t kPartSyncRecord = 3;  // a sync peer record (peer's id) or the sync identity (16 x 0x00)
inline constexpr std::uint8_t kPartKeyCheck = 4;    // the key check; record id = 16 x 0x01
inline constexpr std::uint8_t kPartDeviceKeys = 5;  // the vault's entry in the device key file; record id = 16 x 0x02
inline constexpr std::uint8_t kPartViewState = 6;   // a note's view state; record id = the note's id

// Fixed record ids of the values that belong to no item.
inline constexpr model::ItemId kSyncIdentityRecordId = {};
inline constexpr model::ItemId kKeyCheckRecordId = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
inline constexpr model::ItemId kDeviceKeysRecordId = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};

using Salt = std::array<std::uint8_t, kSaltLen>;
using Nonce = std::array<std::uint8_t, kNonceLen>;

// Argon2id costs of a vault.
struct KdfParams {
  std::uint32_t m_cost_kib = 0;  // memory cost in KiB
  std::uint32_t t_cost = 0;      // number of passes
  std::uint32_t p_cost = 0;      // lanes
  friend bool operator==(const KdfParams&, const KdfParams&) = default;
};

// The 32-byte key of an encrypted vault. Made only by derive_key; move-only; its bytes are overwritten with zeros
// when it is destroyed (and a moved-from key is wiped as well).
class VaultKey {
 public:
  VaultKey(VaultKey&& other) noexcept;
  VaultKey& operator=(VaultKey&& other) noexcept;
  VaultKey(const VaultKey&) = delete;
  VaultKey& operator=(const VaultKey&) = delete;
  ~VaultKey();

  std::span<const std::uint8_t, kKeyLen> bytes() const noexcept { return bytes_; }

 private:
  VaultKey() = default;
  friend Result<VaultKey> derive_key(std::span<const std::uint8_t> passphrase, const Salt& salt,
                                     const KdfParams& params);

  std::array<std::uint8_t, kKeyLen> bytes_{};
};

inline constexpr KdfParams kStandardCosts{65536, 3, 1};   // 64 MiB, 3 passes, 1 lane
inline constexpr KdfParams kMaximumCosts{524288, 4, 1};   // 512 MiB, 4 passes, 1 lane
inline constexpr std::string_view kMaximumTier = "maximum";
// The highest costs derive_key accepts, well above kMaximumCosts (8 times the memory, 8 times the passes).
inline constexpr KdfParams kCostCeiling{4194304, 32, 64};  // 4 GiB, 32 passes, 64 lanes
inline constexpr std::string_view kCostsTooHigh =
    "The vault's key-derivation costs ({} KiB, {} passes, {} lanes) are above what Korvalune accepts (at most {} KiB, "
    "{} passes, {} lanes), so it was not unlocked";

// Costs for a new vault: exactly "maximum" (case-sensitive, nothing around it) selects kMaximumCosts, any other
// text or none kStandardCosts.
KdfParams kdf_params_for_tier(std::optional<std::string_view> tier) noexcept;

// Compact JSON in field order: {"m_cost_kib":65536,"t_cost":3,"p_cost":1}
std::string kdf_params_to_json(const KdfParams& params);
// Reads the object form (keys in any order, unknown keys skipped, "missing field `{}`", "duplicate field `{}`") or
// an array of the three numbers in field order; each value must fit an unsigned 32-bit integer. Errors are the
// strict JSON reader's (strict_json.hpp), each ending in its position; none quotes the input.
[[nodiscard]] Result<KdfParams> kdf_params_from_json(std::string_view text);

// Derives the vault key. Fails with "invalid Argon2id parameters: {}" when the costs are out of range, with
// kCostsTooHigh when one is above kCostCeiling (before any work), or with "key derivation failed: {}".
[[nodiscard]] Result<VaultKey> derive_key(std::span<const std::uint8_t> passphrase, const Salt& salt,
                                          const KdfParams& params);
[[nodiscard]] inline Result<VaultKey> derive_key(const SecretString& passphrase, const Salt& salt,
                                                 const KdfParams& params) {
  return derive_key(passphrase.bytes().span(), salt, params);
}

// One sealed value: the nonce (stored beside the bytes) and P + 16 sealed bytes.
struct Sealed {
  Nonce nonce{};
  Bytes bytes;
};

// Seals `value` for (vault id, record id, part byte, optional peer id). Fails with "failed to generate nonce: {}",
// "item is too large to store" or "item encryption failed".
[[nodiscard]] Result<Sealed> seal_paired(std::span<const std::uint8_t> value, const VaultKey& key,
                                         const model::ItemId& vault_id, const model::ItemId& record_id,
                                         const std::optional<model::ItemId>& peer_id, std::uint8_t part);

// Opens a value sealed by seal_paired with the same ids and part byte. Fails with "item nonce has the wrong length",
// "failed to decrypt item", "item payload is truncated" or "item payload claims a length past its own end".
[[nodiscard]] Result<SecretBuffer> open_paired(std::span<const std::uint8_t> sealed, std::span<const std::uint8_t> nonce,
                                               const VaultKey& key, const model::ItemId& vault_id,
                                               const model::ItemId& record_id,
                                               const std::optional<model::ItemId>& peer_id, std::uint8_t part);
// The same, opened into `frame` (its storage reused when large enough; wiped when it is released): the value is the
// returned span inside it, valid until `frame` changes. For reading many values one after another.
[[nodiscard]] Result<std::span<const std::uint8_t>> open_paired_into(
    std::span<const std::uint8_t> sealed, std::span<const std::uint8_t> nonce, const VaultKey& key,
    const model::ItemId& vault_id, const model::ItemId& record_id, const std::optional<model::ItemId>& peer_id,
    std::uint8_t part, SecretBuffer& frame);

// Content address of a blob: the first 16 bytes of HMAC-SHA-256(addressing key, blob bytes). Never fails.
model::ItemId blob_id(std::span<const std::uint8_t> addressing_key, std::span<const std::uint8_t> blob);

}  // namespace korvalune::vault::crypto
