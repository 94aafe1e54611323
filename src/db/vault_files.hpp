// Turning the open vault into another vault file: save as, re-encryption (into a new file or in place) and the
// secure removal of the file a re-encryption left behind.
//
// Every check that a target is not the open vault compares the paths and the files' identities (device and inode,
// links followed), so a symbolic link, a hard link or another spelling of the open file is refused like the path
// itself. While a sync run has the vault on loan, save as and re-encryption answer with the sync-running text.
//
// Files written here:
//   save as              the copy goes to the hidden sibling ".{name}.saveas-{ms}" of the target, is synced to disk,
//                        opened once as a vault with the remembered passphrase and only then renamed over the
//                        target; a copy that does not open leaves the target as it was
//   re-encryption into a new file   the new vault is built in ".{name}.rekey-{ms}" beside the target and renamed
//                        over it when complete
//   in-place re-encryption   the new vault is built in ".{name}.rekey-{ms}" beside the current file (with the
//                        tombstones and view states), opened once to verify it, given the current file's mode,
//                        then renamed over the current file
// {name} is the file's final name ("vault" when it has none that is valid UTF-8), {ms} the milliseconds since the
// Unix epoch. A vault made by re-encryption keeps the source's addressing key, so its blob ids still match their
// content.
//
// A re-encryption into a new file replaces only a regular file there (never followed through a link), and only
// while the vault is open and not on loan. After any re-encryption the daily backups of the replaced file (under
// the old key or in plain) are securely removed; the next backup is taken from the new file.
// `remove_leftover_copies` removes, at start-up, the hidden siblings an interrupted save as or re-encryption left
// beside the vault file.
//
// Secure removal (`overwrite_and_remove`): the file is opened without following a final link and checked to be the
// regular file that was looked at, overwritten with zeros in chunks of 65,536 bytes, synced, closed and removed; its
// rollback journal ("{path}-journal") gets the same treatment when it is a regular file.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "db/config.hpp"
#include "app_state/app_state.hpp"
#include "result.hpp"
#include "secret.hpp"

namespace korvalune::db {

// Texts of these operations.
inline constexpr std::string_view kChooseDifferentFile = "Choose a different file than the one currently open";
inline constexpr std::string_view kNoDatabaseOpen = "No database is open";
inline constexpr std::string_view kCouldNotReplace = "Could not replace the database file: {}";
inline constexpr std::string_view kOriginalIsOpen = "That file is the open vault now, so it was not removed";
inline constexpr std::string_view kNotRegularFile = "Not a regular file, so it was not removed";
inline constexpr std::string_view kTargetNotRegular =
    "Something other than a regular file is at that path, so it was not replaced";
inline constexpr std::string_view kFileReplaced =
    "The file was replaced while it was being removed, so it was not removed";

// {"path":"…","was_encrypted":…} in this key order.
void to_json(nlohmann::ordered_json& json, const SupersededOriginal& original);

// `save_database_as`: copies the current file to `new_path` (replacing a file there) and switches to the copy. The
// current path itself answers at once; another name of the open file is refused with kChooseDifferentFile. On a
// failure the previous file is opened again with the same passphrase and the first failure's text is returned.
[[nodiscard]] Result<std::string> save_database_as(AppState& state, const std::filesystem::path& new_path);

// `reencrypt_database`: with a path, builds a new vault beside it and renames it over the path (a regular file there
// is replaced; anything else answers kTargetNotRegular), holding every item re-sealed under `passphrase` (plaintext without one), switches to it and records the file left behind as
// the superseded original (cleared when no passphrase is given). Without a path: `reencrypt_in_place`.
[[nodiscard]] Result<std::string> reencrypt_database(AppState& state,
                                                     const std::optional<std::filesystem::path>& new_path,
                                                     std::optional<SecretString> passphrase,
                                                     std::optional<std::string_view> tier);

// Re-encrypts the open vault under its own path (through the hidden ".rekey-" sibling). The path, config.json and
// the superseded original stay as they are. A failed rename reopens the old file with the old passphrase and
// answers "Could not replace the database file: {}". `rename` replaces the final rename in tests.
[[nodiscard]] Result<std::string> reencrypt_in_place(AppState& state, std::optional<SecretString> passphrase,
                                                     std::optional<std::string_view> tier);
[[nodiscard]] Result<std::string> reencrypt_in_place(AppState& state, std::optional<SecretString> passphrase,
                                                     std::optional<std::string_view> tier, RenameFn rename);

// Securely removes the hidden siblings ".{name}.saveas-{digits}" and ".{name}.rekey-{digits}" (and their
// rollback journals) beside `vault_path`, logging each; {name} as for the siblings themselves.
void remove_leftover_copies(const std::filesystem::path& vault_path);

// `superseded_original_info`: a copy of the record, or absent.
[[nodiscard]] Result<std::optional<SupersededOriginal>> superseded_original_info(AppState& state);

// `remove_superseded_original`: takes the record out (it is gone whatever follows) and securely removes its file,
// unless that file is the current vault (kOriginalIsOpen). No record: nothing to do.
[[nodiscard]] Status remove_superseded_original(AppState& state);

// Overwrites a regular file with zeros, syncs it and removes it, then its rollback journal. A missing file is a
// success; a directory, a link or any other kind of file answers kNotRegularFile. `before_open` runs between the
// check and the open (tests use it to swap the file).
[[nodiscard]] Status overwrite_and_remove(const std::filesystem::path& path);
[[nodiscard]] Status overwrite_and_remove(const std::filesystem::path& path, const std::function<void()>& before_open);

}  // namespace korvalune::db
