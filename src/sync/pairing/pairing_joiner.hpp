// The joining device's pieces that stand apart from the network: making the holder's vault this device's own, where a
// joined vault goes when the open one has items, and the refusals that carry the holder's name to the page.
//
//   refusal = "ENCRYPTED: {holder name}"            the holder's vault is encrypted: ask for its passphrase
//           | "PASSPHRASE_MISMATCH: {holder name}"  that passphrase does not match the holder's key check
// The name is everything after the prefix, colons included.
#pragma once

#include <asio/ip/address.hpp>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"
#include "secret.hpp"
#include "sync/records/state.hpp"
#include "vault/mod.hpp"

namespace korvalune::sync::pairing {

inline constexpr std::string_view kEncryptedPrefix = "ENCRYPTED: ";
inline constexpr std::string_view kMismatchPrefix = "PASSPHRASE_MISMATCH: ";

[[nodiscard]] std::string encrypted_refusal(std::string_view holder_name);
[[nodiscard]] std::string mismatch_refusal(std::string_view holder_name);

struct JoinRefusal {
  enum class Kind { Encrypted, PassphraseMismatch };
  Kind kind = Kind::Encrypted;
  std::string holder_name;
  friend bool operator==(const JoinRefusal&, const JoinRefusal&) = default;
};
// The refusal an error text carries; absent for every other text.
[[nodiscard]] std::optional<JoinRefusal> join_refusal(std::string_view error);

// The file for a vault joined beside `previous`: "{stem}-synced.{ext}" in its folder ("." without one), else
// "{stem}-synced-{n}.{ext}" for the first n from 2 to 999 that is not there, else "{stem}-synced-{ns}.{ext}" with
// the clock in nanoseconds. A stem that is not valid UTF-8 becomes "korvalune", a missing or invalid extension
// "vault". A path counts as taken when its metadata can be read.
[[nodiscard]] std::filesystem::path joined_vault_path(const std::filesystem::path& previous);

inline constexpr std::string_view kWrongJoinPassphrase = "That passphrase does not open the vault you are joining";

// Stores this device's static secret for the vault id (the holder's, once adopted) in the device key file.
using StoreDeviceSecret = std::function<Status(const vault::ItemId& vault_id)>;

// What the joiner knows of the holder once the exchange is done.
struct HolderContact {
  state::DeviceIdentity identity;
  asio::ip::address address;  // the address dialled
};

// On a vault that already carries the holder's header, in this order, stopping at the first failure: the device
// secret stored, this device's identity established for `public_key`, the holder recorded as a paired device (with
// the dialled address and its sync port when it announced one).
[[nodiscard]] Status adopt_into_open(vault::Vault& vault, state::PublicKey public_key, const HolderContact& holder,
                                     const StoreDeviceSecret& store_secret);

// Adopts `header` into the open, empty vault (refused with the vault layer's text when it holds items), then
// adopt_into_open. A failure after the header was taken leaves it in place.
[[nodiscard]] Status adopt_into(vault::Vault& vault, const vault::VaultHeader& header, state::PublicKey public_key,
                                const HolderContact& holder, const StoreDeviceSecret& store_secret);

// A vault at `path` made the holder's: created empty (or, when that fails, the vault already there opened), the
// header adopted, reopened with `passphrase` when one is given, then adopt_into_open. Fails with "Could not open {}:
// {}" when neither creating nor opening works, kWrongJoinPassphrase when the passphrase does not open it, or the
// failing step's text; a file made here is removed on failure, a file that was there stays.
[[nodiscard]] Result<vault::Vault> build_joined_vault(const std::filesystem::path& path,
                                                      const vault::VaultHeader& header, const SecretString* passphrase,
                                                      state::PublicKey public_key, const HolderContact& holder,
                                                      const StoreDeviceSecret& store_secret);

}  // namespace korvalune::sync::pairing
