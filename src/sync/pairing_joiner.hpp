// The joining device's pieces that stand apart from the network: where a joined vault goes when the open one has
// items, and the refusals that carry the holder's name to the page.
//
//   refusal = "ENCRYPTED: {holder name}"            the holder's vault is encrypted: ask for its passphrase
//           | "PASSPHRASE_MISMATCH: {holder name}"  that passphrase does not match the holder's key check
// The name is everything after the prefix, colons included.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace korvalune::sync::pairing
