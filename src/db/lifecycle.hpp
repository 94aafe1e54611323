// The open-vault lifecycle: which vault file is current, in which condition, and every operation that changes it.
//
// Conditions of the current vault, as the page sees them:
//   Open    the slot holds a vault, the locked flag is false
//   Locked  the slot is empty, the locked flag is true (an encrypted vault waits for its passphrase)
//   Closed  the slot is empty, the locked flag is false (the boot open error may be set)
//
// Every change of the open vault passes through `install_vault`, which takes its locks one after the other:
//   sweep unreferenced blobs -> "vault" (slot) -> "DB path" -> "lock-state" (false) -> "boot open error" (cleared)
//   -> "passphrase" -> "automatic-checkpoint" (emptied) -> "DB path", holding it while the backup check starts.
// The callers record the new path in config.json afterwards.
//
// While a sync run has the vault on loan (the sync-running flag), nothing here installs, switches or creates a
// vault: the run puts its vault back when it ends, which would leave the slot and the current path naming
// different files. Such calls answer with the sync-running text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "result.hpp"
#include "secret.hpp"
#include "vault/mod.hpp"

namespace korvalune {
struct AppState;
}  // namespace korvalune

namespace korvalune::db {

// Codes the page compares exactly.
inline constexpr std::string_view kVaultNameConflict = "VAULT_NAME_CONFLICT";
inline constexpr std::string_view kVaultFileGone = "That vault's file is no longer where it was";
inline constexpr std::string_view kVaultPathEmpty = "The vault path is empty";
inline constexpr std::string_view kVaultPathHasNul = "The vault path holds a NUL character";
inline constexpr std::string_view kVaultPathNotAbsolute = "The vault path must be absolute";
inline constexpr std::string_view kVaultPathIsFolder = "The vault path names a folder, not a file";

// The answer of `init_database`: {"locked":…,"vaultOpen":…,"openError":…} in this key order.
struct BootState {
  bool locked = false;
  bool vault_open = false;
  std::optional<std::string> open_error;

  friend bool operator==(const BootState&, const BootState&) = default;
};
void to_json(nlohmann::ordered_json& json, const BootState& state);

// How the start-up open ended.
enum class BootOutcome { kOpened, kLocked, kFailed, kMissing };

// The path as text, every byte sequence that is not valid UTF-8 replaced by U+FFFD. Every path handed to the page
// goes through it.
std::string path_to_string(const std::filesystem::path& path);

// Whether the file system can give the metadata of `path` (links followed; a directory counts).
bool vault_exists(const std::filesystem::path& path);

// A vault path as a command takes it: non-empty, without NUL, absolute, and naming no folder (neither ending in "/"
// nor an existing folder) (kVaultPathEmpty, kVaultPathHasNul, kVaultPathNotAbsolute, kVaultPathIsFolder otherwise).
// Every command that opens, creates or writes a vault file checks its path so, before anything is created.
[[nodiscard]] Result<std::filesystem::path> vault_path_argument(std::string_view text);

// Creates a vault at `path` when its metadata cannot be read or it is 0 bytes long (with `passphrase` and `tier`);
// otherwise opens it ("ENCRYPTED" when it needs a passphrase or gets a wrong one; the tier is not used).
[[nodiscard]] Result<vault::Vault> open_or_create_vault(const std::filesystem::path& path,
                                                        const SecretString* passphrase,
                                                        std::optional<std::string_view> tier);

// The setup step's open of the vault file it chose (`configured`: named by config.json, else the default file),
// with no passphrase, and the state it leaves: the slot, the current path (`path` whatever the outcome), the locked
// flag and the boot open error. A configured file that is missing is not created (kMissing). A vault that the open
// created (the file was missing or empty) is seeded; an opened one has its unreferenced blobs swept and its backup
// check started. "ENCRYPTED" is kLocked and not logged; any other open failure is logged as "Could not open {}: {}"
// and kept as the boot open error (kFailed). Fails only when a lock is poisoned. Never writes config.json.
[[nodiscard]] Result<BootOutcome> open_startup_vault(AppState& state, const std::filesystem::path& path,
                                                     bool configured);

// Makes `vault` the open vault at `path`, remembering `passphrase` (steps above). Never writes config.json. A lock
// that cannot be taken ends it with that lock's text; the steps already done stay done.
[[nodiscard]] Status install_vault(AppState& state, vault::Vault vault, const std::filesystem::path& path,
                                   std::optional<SecretString> passphrase);

// Records `path` in config.json as the vault to open at the next start (null for the default vault path).
[[nodiscard]] Status persist_current_db_path(AppState& state, const std::filesystem::path& path);

// `switch_database`. The current path of an unlocked state answers at once. Otherwise the sync listener is stopped
// and the file opened (or created when missing or empty): installed and recorded on success; "ENCRYPTED" leaves the
// Locked condition at the new path (recorded too); any other failure keeps the previous vault.
[[nodiscard]] Result<std::string> switch_to_path(AppState& state, const std::filesystem::path& path,
                                                 std::optional<SecretString> passphrase);

// `try_switch_database`: like `switch_to_path`, but a failure (including "ENCRYPTED") changes nothing, a missing
// file answers kVaultFileGone, and the sync listener is stopped only once the new file has opened.
[[nodiscard]] Result<std::string> try_switch_database(AppState& state, const std::filesystem::path& path,
                                                      std::optional<SecretString> passphrase);

// Makes a vault built by a device join the open one and records its path; the sync listener keeps running.
[[nodiscard]] Status adopt_as_current(AppState& state, vault::Vault vault, const std::filesystem::path& path,
                                      std::optional<SecretString> passphrase);

// `create_new_vault`: a new vault at `path`, or at data folder / "vaults" / (sanitize_file_stem(name) + ".vault")
// when no path is given; kVaultNameConflict when the target exists. Seeded, installed and recorded; answers the
// target as text.
[[nodiscard]] Result<std::string> create_new_vault(AppState& state, std::string_view name,
                                                   const std::optional<std::filesystem::path>& path,
                                                   std::optional<SecretString> passphrase,
                                                   std::optional<std::string_view> tier);

// Keeps letters and digits of any script, spaces, "-" and "_"; every other character becomes "_"; then trims spaces.
// Nothing left: "vault-{milliseconds since the epoch}".
std::string sanitize_file_stem(std::string_view name);

// The locked flag, whether a vault is open (also while a sync run has it on loan) and the boot open error, each read
// under its own lock in turn.
[[nodiscard]] Result<BootState> init_database(AppState& state);

// The current path as text (under "DB path").
[[nodiscard]] Result<std::string> get_current_database_path(AppState& state);
// The default vault path as text (fixed, read without a lock).
std::string get_default_database_path(const AppState& state);
// Under "vault": whether the open vault is encrypted, also while a sync run has it on loan; false when none is open.
[[nodiscard]] Result<bool> is_current_database_encrypted(AppState& state);

}  // namespace korvalune::db
