/*
 * Moves the application from one vault to another and keeps the parts of its state in step: open
 * vault, current path, lock flag, passphrase and startup error. The usual path is to open or
 * create a vault as a local object, hand it to install_vault, which swaps it in, and then record
 * its path in the configuration for the next start. Each part of the state has its own named lock;
 * where two are held together here, "vault" comes before "sync-reconciling" and "DB path" before
 * "lock-state". A running sync holds the vault on loan, so replacing the vault is refused until
 * the loan ends.
 */
#include "db/lifecycle.hpp"

#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <chrono>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "backup/backup.hpp"
#include "blobs/sweep.hpp"
#include "db/config.hpp"
#include "db/lock.hpp"
#include "sync/service.hpp"
#include "diagnostics/logging.hpp"
#include "file_ops.hpp"
#include "app_state/app_state.hpp"
#include "utf8.hpp"
#include "vault/model.hpp"
#include "vault_details/seed.hpp"

namespace korvalune::db {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDbTarget = "korvalune_lib::db";
constexpr std::string_view kStartupTarget = "korvalune_lib";
constexpr std::string_view kSeedWarning = "Could not seed the Vault Details note (non-fatal): {}";

// The file's metadata, following links; absent when it cannot be read.
std::optional<struct stat> file_metadata(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// A file counts as new when its metadata cannot be read or it is empty.
bool is_new_file(const fs::path& path) {
  // An empty file counts too, so open_or_create_vault sends it to Vault::create instead of trying
  // to open it.
  auto st = file_metadata(path);
  return !st || st->st_size == 0;
}

// Today's UTC date, as the seeded note names it: "YYYY-MM-DD".
std::string today() { return vault::model::now_iso8601().substr(0, 10); }

// Stops the sync listener before another vault file becomes current.
Status stop_sync_listener(AppState& state) { return sync::app::stop_listening(state); }

// Refuses while a sync run has the vault on loan: the run puts its vault back when it ends.
Status refuse_during_sync(AppState& state) {
  auto running = db::lock(state.sync.reconciling, "sync-reconciling");
  if (!running) return fail(std::move(running.error()));
  // The value is an optional that is filled while a loan lasts, so testing it asks whether a run
  // is under way.
  if (**running) return fail(std::string(kSyncRunningMessage));
  return {};
}

// What is known of the open vault while a sync run has it on loan; absent when none has. Taken under "vault", where
// the loan begins and ends.
Result<std::optional<sync::app::VaultOnLoan>> lent_vault(AppState& state) {
  auto running = db::lock(state.sync.reconciling, "sync-reconciling");
  if (!running) return fail(std::move(running.error()));
  // Hands out a copy, so the caller can read it after the "sync-reconciling" lock is gone.
  return **running;
}

// Takes the named lock on one part of the state, stores `value` there and releases the lock.
template <class T, class V>
Status assign_under_lock(Mutex<T>& mutex, std::string_view name, V&& value) {
  // The lock lasts for this one assignment, so callers can store several parts in a row without
  // nesting locks. Passing nullopt empties an optional part.
  auto guard = db::lock(mutex, name);
  if (!guard) return fail(std::move(guard.error()));
  **guard = std::forward<V>(value);
  return {};
}

// Records `path` as the current file ("DB path") and then whether it waits for its passphrase ("lock-state").
Status set_current_path(AppState& state, const fs::path& path, bool locked) {
  if (auto stored = assign_under_lock(state.db_path, "DB path", path); !stored) return stored;
  return assign_under_lock(state.locked, "lock-state", locked);
}

}  // namespace

// The ordered JSON type keeps the keys in the order written here. "openError" is present even
// without an error, as null.
void to_json(nlohmann::ordered_json& json, const BootState& state) {
  json = nlohmann::ordered_json::object();
  json["locked"] = state.locked;
  json["vaultOpen"] = state.vault_open;
  json["openError"] = state.open_error ? nlohmann::ordered_json(*state.open_error) : nlohmann::ordered_json(nullptr);
}

std::string path_to_string(const fs::path& path) { return utf8::lossy(path.native()); }

bool vault_exists(const fs::path& path) { return file_metadata(path).has_value(); }

Result<fs::path> vault_path_argument(std::string_view text) {
  if (text.empty()) return fail(std::string(kVaultPathEmpty));
  // The C string handed to system calls would end at the NUL, so the checks and the open would see
  // a shorter path than the caller gave.
  if (text.find('\0') != std::string_view::npos) return fail(std::string(kVaultPathHasNul));
  fs::path path{std::string(text)};
  if (!path.is_absolute()) return fail(std::string(kVaultPathNotAbsolute));
  // SQLite would take "a.vault/" for "a.vault" and create it as the file-creation mask allows.
  struct stat st {};
  // A trailing slash is refused even if nothing exists there. A path that stat cannot find passes,
  // since the caller may be about to create it.
  if (text.ends_with('/') || (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
    return fail(std::string(kVaultPathIsFolder));
  }
  return path;
}

// A null passphrase means none was given. `tier` matters only when a file is created; opening an
// existing vault ignores it.
Result<vault::Vault> open_or_create_vault(const fs::path& path, const SecretString* passphrase,
                                          std::optional<std::string_view> tier) {
  if (is_new_file(path)) return vault::Vault::create(path, passphrase, tier);
  return vault::Vault::open(path, passphrase);
}

Result<BootOutcome> open_startup_vault(AppState& state, const fs::path& path, bool configured) {
  // Only a configured vault can be missing. When the default file does not exist, it is created
  // further down instead.
  const bool missing = configured && !file_metadata(path).has_value();
  // Has to be read before the vault is opened, because creating it makes the file non-empty and
  // the seeding below would be skipped.
  const bool is_new = is_new_file(path);

  BootOutcome outcome = BootOutcome::kMissing;
  std::optional<vault::Vault> opened;
  std::optional<std::string> open_error;
  if (!missing) {
    // Startup has no passphrase to offer, so an encrypted vault comes back as kEncrypted. That is
    // an expected outcome, not logged as an error.
    auto vault = open_or_create_vault(path, nullptr, std::nullopt);
    if (vault) {
      outcome = BootOutcome::kOpened;
      opened.emplace(std::move(*vault));
    } else if (vault.error() == vault::kEncrypted) {
      outcome = BootOutcome::kLocked;
    } else {
      log::for_target(kStartupTarget)->error("Could not open {}: {}", path_to_string(path), vault.error());
      outcome = BootOutcome::kFailed;
      open_error = std::move(vault.error());
    }
  }

  if (opened) {
    auto logger = log::for_target(kStartupTarget);
    if (is_new) {
      // Seeding and sweeping run while the vault is still a local object, before other code can
      // reach it through the state. A failure of either is logged and the vault is used all the
      // same.
      if (auto seeded = vault_details::seed(*opened, today()); !seeded) logger->warn(kSeedWarning, seeded.error());
    }
    if (auto swept = blobs::gc_all_blobs(*opened); !swept) {
      logger->warn("Startup blob sweep failed (non-fatal): {}", swept.error());
    }
    backup::maybe_backup_in_background(state.config_path, path);
  }

  // The outcome's fields of the application state; the others keep their initial values.
  if (auto stored = assign_under_lock(state.vault, "vault", std::move(opened)); !stored) {
    return fail(std::move(stored.error()));
  }
  // The path is recorded for every outcome, so a missing or failed vault is still the current
  // file, with an empty vault slot and the lock flag off.
  if (auto stored = set_current_path(state, path, outcome == BootOutcome::kLocked); !stored) {
    return fail(std::move(stored.error()));
  }
  if (auto stored = assign_under_lock(state.boot_open_error, "boot open error", std::move(open_error)); !stored) {
    return fail(std::move(stored.error()));
  }
  return outcome;
}

// Takes over an open vault and its passphrase and makes them current. The vault slot is replaced
// first, and a refusal there leaves the previous vault, path and passphrase as they were.
// Recording the path for the next start is left to the caller.
Status install_vault(AppState& state, vault::Vault vault, const fs::path& path,
                     std::optional<SecretString> passphrase) {
  if (auto swept = blobs::gc_all_blobs(vault); !swept) {
    log::for_target(kDbTarget)->warn("Blob sweep on open failed (non-fatal): {}", swept.error());
  }
  {
    // This scope ends before the other parts are stored, so "vault" is not held while the
    // remaining locks are taken.
    auto slot = db::lock(state.vault, "vault");
    if (!slot) return fail(std::move(slot.error()));
    // Checked under "vault", where a sync run takes the vault on loan, so no run can start in between.
    if (auto idle = refuse_during_sync(state); !idle) return idle;
    (**slot).reset();  // the previous vault is closed here, under the lock
    (**slot).emplace(std::move(vault));
  }
  // The previous vault is closed by now, so an error from here on is returned with the new vault
  // already in the slot.
  if (auto stored = set_current_path(state, path, false); !stored) return stored;
  if (auto stored = assign_under_lock(state.boot_open_error, "boot open error", std::nullopt); !stored) return stored;
  // The previous passphrase wipes itself.
  if (auto stored = assign_under_lock(state.passphrase, "passphrase", std::move(passphrase)); !stored) return stored;
  {
    auto checkpointed = db::lock(state.auto_checkpointed, "automatic-checkpoint");
    if (!checkpointed) return fail(std::move(checkpointed.error()));
    (**checkpointed).clear();
  }
  {
    // The path is read back under its lock; set_current_path released that lock, so taking it
    // again cannot block on this thread.
    auto current = db::lock(state.db_path, "DB path");
    if (!current) return fail(std::move(current.error()));
    backup::maybe_backup_in_background(state.config_path, **current);
  }
  return {};
}

Status persist_current_db_path(AppState& state, const fs::path& path) {
  return persist_current_db_path(state.config_path, state.default_db_path, path);
}

// Makes `path` current even if it turns out to be encrypted and cannot be opened yet: the state
// then becomes locked at the new path and kEncrypted is returned. A file that is missing or empty
// is created. try_switch_database is the stricter variant, which changes nothing when the open
// fails.
Result<std::string> switch_to_path(AppState& state, const fs::path& path, std::optional<SecretString> passphrase) {
  {
    auto current = db::lock(state.db_path, "DB path");
    if (!current) return fail(std::move(current.error()));
    bool locked = false;
    {
      auto lock_state = db::lock(state.locked, "lock-state");
      if (!lock_state) return fail(std::move(lock_state.error()));
      locked = **lock_state;
    }
    // The same path counts as done only when the vault is not locked. A locked one goes on, so
    // calling again with its passphrase opens it.
    if (!locked && same_path(**current, path)) return path_to_string(**current);
  }
  // An early answer before the listener is stopped or a file is touched. The check is repeated
  // under "vault" further on, since a run can start in between.
  if (auto idle = refuse_during_sync(state); !idle) return fail(std::move(idle.error()));
  if (auto stopped = stop_sync_listener(state); !stopped) return fail(std::move(stopped.error()));

  // The passphrase is lent as a pointer here and moved into the state only after the vault has
  // opened.
  auto opened = open_or_create_vault(path, passphrase ? &*passphrase : nullptr, std::nullopt);
  if (opened) {
    if (auto installed = install_vault(state, std::move(*opened), path, std::move(passphrase)); !installed) {
      return fail(std::move(installed.error()));
    }
    if (auto persisted = persist_current_db_path(state, path); !persisted) return fail(std::move(persisted.error()));
    return path_to_string(path);
  }
  // Any other error leaves the current vault, path and passphrase in place, though the sync
  // listener has already been stopped.
  if (opened.error() != vault::kEncrypted) return fail(std::move(opened.error()));

  // The file is an encrypted vault that waits for its passphrase: the Locked condition at the new path.
  {
    auto slot = db::lock(state.vault, "vault");
    if (!slot) return fail(std::move(slot.error()));
    if (auto idle = refuse_during_sync(state); !idle) return fail(std::move(idle.error()));
    (**slot).reset();
  }
  if (auto stored = set_current_path(state, path, true); !stored) return fail(std::move(stored.error()));
  // The stored passphrase belonged to the vault just closed, so it must not stay beside the new
  // path.
  if (auto stored = assign_under_lock(state.passphrase, "passphrase", std::nullopt); !stored) {
    return fail(std::move(stored.error()));
  }
  // Recorded although the vault is still locked, so the next start comes back to this file. The
  // error that follows tells the caller that a passphrase is needed.
  if (auto persisted = persist_current_db_path(state, path); !persisted) return fail(std::move(persisted.error()));
  return fail(std::string(vault::kEncrypted));
}

Result<std::string> try_switch_database(AppState& state, const fs::path& path,
                                        std::optional<SecretString> passphrase) {
  {
    auto current = db::lock(state.db_path, "DB path");
    if (!current) return fail(std::move(current.error()));
    if (same_path(**current, path)) {
      auto lock_state = db::lock(state.locked, "lock-state");
      if (!lock_state) return fail(std::move(lock_state.error()));
      if (!**lock_state) return path_to_string(**current);
    }
  }
  // A missing file is an error here, whereas open_or_create_vault would silently create an empty
  // vault in its place.
  if (!file_metadata(path)) return fail(std::string(kVaultFileGone));
  if (auto idle = refuse_during_sync(state); !idle) return fail(std::move(idle.error()));

  // Opened before the listener is stopped, so a wrong passphrase or an unreadable file leaves the
  // current vault and its listener running.
  auto opened = open_or_create_vault(path, passphrase ? &*passphrase : nullptr, std::nullopt);
  if (!opened) return fail(std::move(opened.error()));
  if (auto stopped = stop_sync_listener(state); !stopped) return fail(std::move(stopped.error()));  // closes it

  if (auto installed = install_vault(state, std::move(*opened), path, std::move(passphrase)); !installed) {
    return fail(std::move(installed.error()));
  }
  if (auto persisted = persist_current_db_path(state, path); !persisted) return fail(std::move(persisted.error()));
  return path_to_string(path);
}

// For a vault the caller has already opened: no file is opened here and the sync listener is not
// touched.
Status adopt_as_current(AppState& state, vault::Vault vault, const fs::path& path,
                        std::optional<SecretString> passphrase) {
  if (auto installed = install_vault(state, std::move(vault), path, std::move(passphrase)); !installed) {
    return installed;
  }
  return persist_current_db_path(state, path);
}

Result<std::string> create_new_vault(AppState& state, std::string_view name, const std::optional<fs::path>& path,
                                     std::optional<SecretString> passphrase, std::optional<std::string_view> tier) {
  fs::path target;
  if (path) {
    target = *path;
  } else {
    // The data folder is the folder of the default vault file.
    const fs::path folder = state.default_db_path.parent_path() / "vaults";
    if (auto made = files::make_private_folder(folder); !made) return fail(std::move(made.error()));
    // The stem can hold no slash or dot, so the file stays directly in this folder: "Work/2024"
    // gives "Work_2024.vault".
    target = folder / (sanitize_file_stem(name) + ".vault");
  }
  // Whatever exists at the target is a conflict, even an empty file, which the switching functions
  // would take for a new vault.
  if (file_metadata(target)) return fail(std::string(kVaultNameConflict));
  // Asked before the file is created, so a refusal at this point leaves no new vault behind.
  if (auto idle = refuse_during_sync(state); !idle) return fail(std::move(idle.error()));

  auto created = vault::Vault::create(target, passphrase ? &*passphrase : nullptr, tier);
  if (!created) return fail(std::move(created.error()));
  if (auto seeded = vault_details::seed(*created, today()); !seeded) {
    log::for_target(kDbTarget)->warn(kSeedWarning, seeded.error());
  }
  if (auto installed = install_vault(state, std::move(*created), target, std::move(passphrase)); !installed) {
    return fail(std::move(installed.error()));
  }
  if (auto persisted = persist_current_db_path(state, target); !persisted) return fail(std::move(persisted.error()));
  return path_to_string(target);
}

// Keeps letters and numbers of any script, spaces, hyphens and underscores, and puts one
// underscore for each other character. Outer spaces are then trimmed, and a name with nothing left
// gets one made from the clock.
std::string sanitize_file_stem(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
  const auto length = static_cast<std::int32_t>(name.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c = 0;
    // U8_NEXT moves `i` past one whole UTF-8 sequence and sets `c` negative when the bytes are
    // ill-formed; those become an underscore as well.
    U8_NEXT(bytes, i, length, c);
    const auto type = c < 0 ? U_UNASSIGNED : static_cast<UCharCategory>(u_charType(c));
    const bool keep = c >= 0 && (u_isUAlphabetic(c) || type == U_DECIMAL_DIGIT_NUMBER ||
                                 type == U_LETTER_NUMBER || type == U_OTHER_NUMBER || c == ' ' || c == '-' ||
                                 c == '_');
    if (keep) {
      // The original bytes from `start` to `i` are copied, so a character of several bytes stays
      // whole and needs no encoding again.
      out.append(name.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    } else {
      out += '_';
    }
  }
  // Spaces are the only white space left.
  const auto first = out.find_first_not_of(' ');
  // Reached by an empty name or one of spaces only. A name such as "///" has become "___" and is
  // kept.
  if (first == std::string::npos) {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return fmt::format("vault-{}", ms < 0 ? 0 : ms);
  }
  // For "  My vault " the first kept position is 2 and the last is 9, which gives a length of 8.
  return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

// Takes a snapshot for the page, one lock at a time, and opens nothing itself.
Result<BootState> init_database(AppState& state) {
  BootState boot;
  {
    auto locked = db::lock(state.locked, "lock-state");
    if (!locked) return fail(std::move(locked.error()));
    boot.locked = **locked;
  }
  {
    auto slot = db::lock(state.vault, "vault");
    if (!slot) return fail(std::move(slot.error()));
    // The loan is read while "vault" is still held. Otherwise a run could put the vault back
    // between the two reads, and an open vault would be reported as closed.
    auto lent = lent_vault(state);
    if (!lent) return fail(std::move(lent.error()));
    boot.vault_open = (**slot).has_value() || lent->has_value();
  }
  {
    auto boot_error = db::lock(state.boot_open_error, "boot open error");
    if (!boot_error) return fail(std::move(boot_error.error()));
    boot.open_error = **boot_error;
  }
  return boot;
}

Result<std::string> get_current_database_path(AppState& state) {
  auto current = db::lock(state.db_path, "DB path");
  if (!current) return fail(std::move(current.error()));
  return path_to_string(**current);
}

std::string get_default_database_path(const AppState& state) { return path_to_string(state.default_db_path); }

Result<bool> is_current_database_encrypted(AppState& state) {
  auto slot = db::lock(state.vault, "vault");
  if (!slot) return fail(std::move(slot.error()));
  if ((**slot).has_value()) return (**slot)->encrypted();
  // With an empty slot the answer comes from the loan record. When nothing is on loan either, as
  // while the vault is locked, the answer is false.
  auto lent = lent_vault(state);
  if (!lent) return fail(std::move(lent.error()));
  return lent->has_value() && (*lent)->encrypted;
}

}  // namespace korvalune::db
