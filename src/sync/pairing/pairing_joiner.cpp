/*
 * Turns a finished exchange into a vault that belongs to the holder's group. build_joined_vault()
 * makes or opens a file and adopts the header, adopt_into() does so on a vault already open, and
 * both end in adopt_into_open(), which needs that header in place. joined_vault_path() picks a
 * free file name beside an existing vault, and the refusal functions pack a holder's name into an
 * error text and read it back.
 */
#include "sync/pairing/pairing_joiner.hpp"

#include <fmt/format.h>

#include <chrono>
#include <system_error>

#include "sync/pairing/pairing_record.hpp"
#include "utf8.hpp"

namespace korvalune::sync::pairing {
namespace {

// Uses the overload that reports through an error code, so a missing or unreadable path answers
// false instead of throwing.
bool taken(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  return !error && std::filesystem::exists(status);
}

std::string utf8_or(const std::filesystem::path& part, std::string_view fallback) {
  const std::string text = part.native();
  return !text.empty() && utf8::is_valid(text) ? text : std::string(fallback);
}

// Removes a file this build made; the build's own error is what the caller reports.
void remove_made(const std::filesystem::path& path, bool made) {
  std::error_code ignored;
  if (made) std::filesystem::remove(path, ignored);
}

}  // namespace

std::string encrypted_refusal(std::string_view holder_name) {
  return fmt::format("{}{}", kEncryptedPrefix, holder_name);
}

std::string mismatch_refusal(std::string_view holder_name) { return fmt::format("{}{}", kMismatchPrefix, holder_name); }

std::optional<JoinRefusal> join_refusal(std::string_view error) {
  if (error.starts_with(kEncryptedPrefix)) {
    // Matches at the start only and cuts by length, so "ENCRYPTED: Desk: left" gives "Desk: left".
    return JoinRefusal{JoinRefusal::Kind::Encrypted, std::string(error.substr(kEncryptedPrefix.size()))};
  }
  if (error.starts_with(kMismatchPrefix)) {
    return JoinRefusal{JoinRefusal::Kind::PassphraseMismatch, std::string(error.substr(kMismatchPrefix.size()))};
  }
  return std::nullopt;
}

std::filesystem::path joined_vault_path(const std::filesystem::path& previous) {
  const std::filesystem::path folder = previous.has_parent_path() ? previous.parent_path() : ".";
  const std::string stem = utf8_or(previous.stem(), "korvalune");
  const std::filesystem::path extension = previous.extension();
  // Drops the leading dot: "home.kv" gives "home-synced.kv". A name ending in a bare dot leaves an
  // empty text here and takes the fallback too.
  const std::string ext = extension.empty() ? "vault" : utf8_or(extension.native().substr(1), "vault");

  std::filesystem::path candidate = folder / fmt::format("{}-synced.{}", stem, ext);
  if (!taken(candidate)) return candidate;
  for (int n = 2; n <= 999; ++n) {
    candidate = folder / fmt::format("{}-synced-{}.{}", stem, n, ext);
    if (!taken(candidate)) return candidate;
  }
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // A clock set before 1970 gives a negative count, which the cast would turn into a huge number;
  // 0 stands in for it.
  return folder / fmt::format("{}-synced-{}.{}", stem, ns < 0 ? 0 : static_cast<std::uint64_t>(ns), ext);
}

Status adopt_into_open(vault::Vault& vault, state::PublicKey public_key, const HolderContact& holder,
                       const StoreDeviceSecret& store_secret) {
  // The id read here is the adopted one, so the secret is filed under the holder's vault. Storing
  // it first means a failure leaves no identity established without its secret.
  if (auto stored = store_secret(vault.vault_id()); !stored) return stored;
  if (auto established = state::establish_identity(vault, public_key); !established) {
    return fail(std::move(established.error()));
  }
  return record_paired_device(vault, holder.identity, holder.address);
}

Status adopt_into(vault::Vault& vault, const vault::VaultHeader& header, state::PublicKey public_key,
                  const HolderContact& holder, const StoreDeviceSecret& store_secret) {
  if (auto adopted = vault.adopt_header(header); !adopted) return adopted;
  return adopt_into_open(vault, public_key, holder, store_secret);
}

Result<vault::Vault> build_joined_vault(const std::filesystem::path& path, const vault::VaultHeader& header,
                                        const SecretString* passphrase, state::PublicKey public_key,
                                        const HolderContact& holder, const StoreDeviceSecret& store_secret) {
  // Asked before create(), since afterwards the file exists either way and a failed build could
  // not tell its own file from an older one.
  const bool made = !taken(path);
  auto vault = vault::Vault::create(path);
  if (!vault) {
    vault = vault::Vault::open(path);
    if (!vault) return fail(fmt::format("Could not open {}: {}", path.string(), vault.error()));
  }
  // Assigning an error destroys the Vault held in the result, so the file is let go before it is
  // removed or opened again.
  auto close = [&] { vault = fail("closed"); };
  if (auto adopted = vault->adopt_header(header); !adopted) {
    close();
    remove_made(path, made);
    return fail(std::move(adopted.error()));
  }
  // The passphrase is tried against the header just adopted, which takes a fresh open. Without
  // one, the vault opened above stays in use.
  if (passphrase) {
    close();  // before the file opens again
    vault = vault::Vault::open(path, passphrase);
    if (!vault) {
      remove_made(path, made);
      // Looks for the marker anywhere in the text; other open errors pass through unchanged.
      if (vault.error().find(vault::kEncrypted) != std::string::npos) return fail(std::string(kWrongJoinPassphrase));
      return fail(std::move(vault.error()));
    }
  }
  if (auto adopted = adopt_into_open(*vault, public_key, holder, store_secret); !adopted) {
    close();
    remove_made(path, made);
    return fail(std::move(adopted.error()));
  }
  return vault;
}

}  // namespace korvalune::sync::pairing
