#include "db/vault_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "backup/backup.hpp"
#include "db/lifecycle.hpp"
#include "db/lock.hpp"
#include "sync/service.hpp"
#include "db/unique_fd.hpp"
#include "diagnostics/logging.hpp"
#include "file_ops.hpp"

namespace korvalune::db {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDbTarget = "korvalune_lib::db";
constexpr std::size_t kOverwriteChunk = 65'536;
constexpr std::size_t kCopyChunk = 1 << 20;

// Device and inode: which file a path names.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

FileId id_of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// The identity of the file `path` names, links followed; absent when it cannot be read.
std::optional<FileId> identity(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return id_of(st);
}

// Whether `candidate` is the same path as `current`, or another name of the same file.
bool names_same_file(const fs::path& current, const fs::path& candidate) {
  if (current == candidate) return true;
  const auto a = identity(current);
  return a && a == identity(candidate);
}

std::int64_t millis_since_epoch() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : ms;
}

// The final name that hidden siblings of `path` carry: "vault" for one that is missing or not UTF-8.
std::string sibling_name(const fs::path& path) {
  std::string name = path.filename().native();
  if (name.empty() || path_to_string(name) != name) name = "vault";
  return name;
}

// ".{name}.{tag}-{ms}" in the folder of `path`.
fs::path hidden_sibling(const fs::path& path, std::string_view tag) {
  return path.parent_path() / fmt::format(".{}.{}-{}", sibling_name(path), tag, millis_since_epoch());
}

// Whether `entry` is a hidden sibling of a vault named `name` (optionally its rollback journal).
bool is_leftover_copy(std::string_view entry, std::string_view name) {
  for (std::string_view tag : {"saveas", "rekey"}) {
    const std::string prefix = fmt::format(".{}.{}-", name, tag);
    if (!entry.starts_with(prefix)) continue;
    std::string_view rest = entry.substr(prefix.size());
    if (rest.ends_with("-journal")) rest.remove_suffix(std::string_view("-journal").size());
    if (!rest.empty() && std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return true;
    }
  }
  return false;
}

// Refuses while a sync run has the vault on loan. Called under "vault", where a run takes it, so none starts in
// between.
Status refuse_during_sync(AppState& state) {
  auto running = db::lock(state.sync.reconciling, "sync-reconciling");
  if (!running) return fail(std::move(running.error()));
  if (**running) return fail(std::string(kSyncRunningMessage));
  return {};
}

// Stops the sync listener before another vault file becomes current.
Status stop_sync_listener(AppState& state) { return sync::app::stop_listening(state); }

std::error_code rename_file(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return {errno, std::generic_category()};
  return {};
}

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

const SecretString* pointer_to(const std::optional<SecretString>& secret) { return secret ? &*secret : nullptr; }

// Writes all of `data` at `offset`; answers errno (0 on success).
int write_all(int fd, const std::uint8_t* data, std::size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return 0;
}

// Copies `from` to a hidden sibling of `to` with the same mode and syncs it; answers the sibling's path. A failure
// removes the sibling.
Result<fs::path> copy_to_hidden_sibling(const fs::path& from, const fs::path& to) {
  // Without blocking, should something other than a regular file be at the path.
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!in.valid()) return fail(errno_text(errno));
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return fail(errno_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(std::string(files::kNotRegularFile));

  const fs::path temp = hidden_sibling(to, "saveas");
  UniqueFd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.valid()) return fail(errno_text(errno));
  const auto give_up = [&temp](int err) -> Result<fs::path> {
    remove_quietly(temp);
    return fail(errno_text(err));
  };

  std::vector<std::uint8_t> buffer(kCopyChunk);
  off_t offset = 0;
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return give_up(errno);
    }
    if (n == 0) break;
    if (int err = write_all(out.get(), buffer.data(), static_cast<std::size_t>(n), offset); err != 0) {
      return give_up(err);
    }
    offset += n;
  }
  if (::fchmod(out.get(), st.st_mode & 07777) != 0) return give_up(errno);
  if (::fsync(out.get()) != 0) return give_up(errno);
  if (int err = out.close(); err != 0) return give_up(err);
  return temp;
}

// Copies `from` over `to` through a hidden sibling that must first open as a vault with `passphrase`, so that `to`
// is never seen half written and a copy that would not open (a locked vault without its passphrase, a file that
// is no vault) leaves whatever was at `to` as it was.
Status copy_vault_replacing(const fs::path& from, const fs::path& to, const SecretString* passphrase) {
  auto temp = copy_to_hidden_sibling(from, to);
  if (!temp) return fail(std::move(temp.error()));
  if (auto opened = vault::Vault::open(*temp, passphrase); !opened) {
    remove_quietly(*temp);
    // The user knows the file by the name they chose, not by the hidden sibling's.
    if (opened.error() == vault::not_a_vault(*temp)) return fail(vault::not_a_vault(to));
    return fail(std::move(opened.error()));
  }  // closed again here
  if (::rename(temp->c_str(), to.c_str()) != 0) {
    const int err = errno;
    remove_quietly(*temp);
    return fail(errno_text(err));
  }
  return {};
}

// Whether a re-encryption may replace `target`: nothing there, or a regular file (looked at without following a
// final link). Anything else is refused and left alone.
Status check_reencryption_target(const fs::path& target) {
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return fail(errno_text(errno));
  }
  if (!S_ISREG(st.st_mode)) return fail(std::string(kTargetNotRegular));
  return {};
}

// Renames the finished `sibling` over `target`, after removing the rollback journal of the file it replaces, which
// would otherwise be rolled back into the new vault.
Status replace_with(const fs::path& sibling, const fs::path& target) {
  if (auto checked = check_reencryption_target(target); !checked) return checked;
  fs::path journal = target;
  journal += "-journal";
  struct stat st {};
  if (::lstat(journal.c_str(), &st) == 0 && S_ISREG(st.st_mode)) remove_quietly(journal);
  if (::rename(sibling.c_str(), target.c_str()) != 0) return fail(errno_text(errno));
  return {};
}

// Gives `sibling` the permission bits of `original` (when they can be read), so a file replaced in place keeps
// its mode.
void keep_mode(const fs::path& original, const fs::path& sibling) {
  struct stat st {};
  if (::stat(original.c_str(), &st) == 0) (void)::chmod(sibling.c_str(), st.st_mode & 07777);
}

// Removes the daily backups of the file a re-encryption replaced: they hold its items under the old key or in
// plain. A failure is logged; the re-encryption stands.
void remove_superseded_backups(const fs::path& vault_path) {
  if (auto removed = backup::remove_backups_of(vault_path); !removed) {
    log::for_target(kDbTarget)->warn("Could not remove the earlier backups of {}: {}", path_to_string(vault_path),
                                     removed.error());
  }
}

// The Locked condition at `path`, as a switch leaves it when the file asks for a passphrase: the slot empty, `path`
// current and recorded, nothing remembered. Answers "ENCRYPTED".
Status wait_for_passphrase(AppState& state, const fs::path& path) {
  {
    auto slot = db::lock(state.vault, "vault");
    if (!slot) return fail(std::move(slot.error()));
    (**slot).reset();
  }
  {
    auto current = db::lock(state.db_path, "DB path");
    if (!current) return fail(std::move(current.error()));
    **current = path;
  }
  {
    auto locked = db::lock(state.locked, "lock-state");
    if (!locked) return fail(std::move(locked.error()));
    **locked = true;
  }
  {
    auto remembered = db::lock(state.passphrase, "passphrase");
    if (!remembered) return fail(std::move(remembered.error()));
    (**remembered).reset();
  }
  if (auto persisted = persist_current_db_path(state, path); !persisted) return persisted;
  return fail(std::string(vault::kEncrypted));
}

// Opens `path` again after a failed save-as, as a switch to it does past its same-path shortcut: installed with
// `passphrase` and recorded, or Locked there when it asks for a passphrase.
Status reopen_previous(AppState& state, const fs::path& path, std::optional<SecretString> passphrase) {
  bool current_and_unlocked = false;
  {
    auto current = db::lock(state.db_path, "DB path");
    if (!current) return fail(std::move(current.error()));
    auto locked = db::lock(state.locked, "lock-state");
    if (!locked) return fail(std::move(locked.error()));
    current_and_unlocked = !**locked && **current == path;
  }
  if (!current_and_unlocked) {
    // The switch's shortcut cannot apply, so the switch itself opens the file.
    auto switched = switch_to_path(state, path, std::move(passphrase));
    if (!switched) return fail(std::move(switched.error()));
    return {};
  }
  if (auto stopped = stop_sync_listener(state); !stopped) return stopped;
  auto opened = open_or_create_vault(path, pointer_to(passphrase), std::nullopt);
  if (!opened) {
    if (opened.error() != vault::kEncrypted) return fail(std::move(opened.error()));
    return wait_for_passphrase(state, path);
  }
  if (auto installed = install_vault(state, std::move(*opened), path, std::move(passphrase)); !installed) {
    return installed;
  }
  return persist_current_db_path(state, path);
}

// What a re-encryption carries over besides the items.
enum class LocalState { dropped, kept };

// Builds the vault at `target` from the open `source`: same addressing key, every item re-sealed under
// `passphrase` (plain without one); with LocalState::kept also the tombstones and view states. The new vault is
// closed again before this returns.
Status build_reencrypted(vault::Vault& source, const fs::path& target, const SecretString* passphrase,
                         std::optional<std::string_view> tier, LocalState local_state) {
  auto created = vault::Vault::create_with_addressing_key(target, passphrase, tier, source.addressing_key());
  if (!created) return fail(std::move(created.error()));
  auto copied = source.copy_into(*created);
  if (!copied) return fail(std::move(copied.error()));
  if (local_state == LocalState::kept) {
    if (auto kept = source.copy_local_state_into(*created); !kept) return kept;
  }
  return {};
}

// Overwrites, syncs and removes one regular file (the steps of overwrite_and_remove without the journal).
Status overwrite_and_remove_file(const fs::path& path, const std::function<void()>& before_open) {
  struct stat seen {};
  if (::lstat(path.c_str(), &seen) != 0) {
    if (errno == ENOENT) return {};
    return fail(errno_text(errno));
  }
  if (!S_ISREG(seen.st_mode)) return fail(std::string(kNotRegularFile));
  if (before_open) before_open();

  // Without following a final link, and without blocking should something other than a regular file be there now;
  // the file opened must be the one looked at.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) {
    if (errno == ELOOP) return fail(std::string(kNotRegularFile));
    return fail(errno_text(errno));
  }
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return fail(errno_text(errno));
  if (!S_ISREG(opened.st_mode)) return fail(std::string(kNotRegularFile));
  if (id_of(opened) != id_of(seen)) return fail(std::string(kFileReplaced));

  static const std::array<std::uint8_t, kOverwriteChunk> zeros{};
  const auto length = static_cast<std::uint64_t>(opened.st_size);
  for (std::uint64_t done = 0; done < length;) {
    const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(kOverwriteChunk, length - done));
    if (int err = write_all(fd.get(), zeros.data(), chunk, static_cast<off_t>(done)); err != 0) {
      return fail(errno_text(err));
    }
    done += chunk;
  }
  if (::fsync(fd.get()) != 0) return fail(errno_text(errno));
  if (int err = fd.close(); err != 0) return fail(errno_text(err));
  if (::unlink(path.c_str()) != 0) return fail(errno_text(errno));
  return {};
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const SupersededOriginal& original) {
  json = nlohmann::ordered_json::object();
  json["path"] = path_to_string(original.path);
  json["was_encrypted"] = original.was_encrypted;
}

Result<std::string> save_database_as(AppState& state, const fs::path& new_path) {
  fs::path old_path;
  std::optional<SecretString> passphrase;
  {
    auto current = db::lock(state.db_path, "DB path");
    if (!current) return fail(std::move(current.error()));
    if (**current == new_path) return path_to_string(**current);
    // Copying the open file onto another name of itself would destroy it.
    if (names_same_file(**current, new_path)) return fail(std::string(kChooseDifferentFile));
    {
      auto remembered = db::lock(state.passphrase, "passphrase");
      if (!remembered) return fail(std::move(remembered.error()));
      passphrase = **remembered;
    }
    old_path = **current;
  }
  {
    // Closed so that the file is complete and unused while it is copied.
    auto slot = db::lock(state.vault, "vault");
    if (!slot) return fail(std::move(slot.error()));
    if (auto idle = refuse_during_sync(state); !idle) return fail(std::move(idle.error()));
    (**slot).reset();
  }

  std::string first_failure;
  if (auto copied = copy_vault_replacing(old_path, new_path, pointer_to(passphrase)); !copied) {
    first_failure = std::move(copied.error());
  } else {
    auto switched = switch_to_path(state, new_path, passphrase);
    if (switched) return switched;
    first_failure = std::move(switched.error());
  }
  (void)reopen_previous(state, old_path, std::move(passphrase));  // its outcome is not reported
  return fail(std::move(first_failure));
}

Result<std::string> reencrypt_database(AppState& state, const std::optional<fs::path>& new_path,
                                       std::optional<SecretString> passphrase, std::optional<std::string_view> tier) {
  if (!new_path) return reencrypt_in_place(state, std::move(passphrase), tier);

  fs::path old_path;
  {
    auto current = db::lock(state.db_path, "DB path");
    if (!current) return fail(std::move(current.error()));
    // Removing another name of the open file would delete the open vault.
    if (names_same_file(**current, *new_path)) return fail(std::string(kChooseDifferentFile));
    old_path = **current;
  }

  // Built beside the target and renamed over it only when complete, so that an interrupted build never leaves a
  // partial vault under the chosen name.
  bool was_encrypted = false;
  const fs::path sibling = hidden_sibling(*new_path, "rekey");
  auto built = with_vault(state, [&](vault::Vault& source) -> Status {
    // Only with the vault open and not on loan is anything at the target replaced.
    if (auto checked = check_reencryption_target(*new_path); !checked) return checked;
    was_encrypted = source.encrypted();
    if (auto made = build_reencrypted(source, sibling, pointer_to(passphrase), tier, LocalState::dropped); !made) {
      return made;
    }
    return replace_with(sibling, *new_path);
  });
  if (!built) {
    remove_quietly(sibling);
    return fail(std::move(built.error()));
  }

  const bool protect = passphrase.has_value();
  auto switched = switch_to_path(state, *new_path, std::move(passphrase));
  if (!switched) return switched;
  remove_superseded_backups(old_path);
  {
    auto original = db::lock(state.superseded_original, "superseded original");
    if (!original) return fail(std::move(original.error()));
    if (protect) {
      **original = SupersededOriginal{old_path, was_encrypted};
    } else {
      (**original).reset();
    }
  }
  return switched;
}

Result<std::string> reencrypt_in_place(AppState& state, std::optional<SecretString> passphrase,
                                       std::optional<std::string_view> tier) {
  return reencrypt_in_place(state, std::move(passphrase), tier, &rename_file);
}

Result<std::string> reencrypt_in_place(AppState& state, std::optional<SecretString> passphrase,
                                       std::optional<std::string_view> tier, RenameFn rename) {
  fs::path current;
  {
    auto guard = db::lock(state.db_path, "DB path");
    if (!guard) return fail(std::move(guard.error()));
    current = **guard;
  }
  const fs::path sibling = hidden_sibling(current, "rekey");

  // Build and verify the new vault while holding "vault": other vault operations wait meanwhile.
  Status built = [&]() -> Status {
    auto slot = db::lock(state.vault, "vault");
    if (!slot) return fail(std::move(slot.error()));
    if (!**slot) {
      if (auto idle = refuse_during_sync(state); !idle) return idle;
      return fail(std::string(kNoDatabaseOpen));
    }
    if (auto made = build_reencrypted(***slot, sibling, pointer_to(passphrase), tier, LocalState::kept); !made) {
      return made;
    }
    keep_mode(current, sibling);
    auto verified = open_or_create_vault(sibling, pointer_to(passphrase), std::nullopt);
    if (!verified) return fail(std::move(verified.error()));
    return {};
  }();
  if (!built) {
    remove_quietly(sibling);
    return fail(std::move(built.error()));
  }

  if (auto stopped = stop_sync_listener(state); !stopped) return fail(std::move(stopped.error()));
  std::optional<SecretString> old_passphrase;
  {
    auto remembered = db::lock(state.passphrase, "passphrase");
    if (!remembered) return fail(std::move(remembered.error()));
    old_passphrase = **remembered;
  }
  {
    auto slot = db::lock(state.vault, "vault");
    if (!slot) return fail(std::move(slot.error()));
    // A sync run may have taken the vault since it was copied: its file must not be replaced under it.
    Status idle = refuse_during_sync(state);
    if (idle && !**slot) idle = fail(std::string(kNoDatabaseOpen));
    if (!idle) {
      remove_quietly(sibling);
      return fail(std::move(idle.error()));
    }
    (**slot).reset();
  }

  if (const std::error_code renamed = rename(sibling, current); renamed) {
    remove_quietly(sibling);
    auto reopened = open_or_create_vault(current, pointer_to(old_passphrase), std::nullopt);
    if (!reopened) return fail(std::move(reopened.error()));
    if (auto installed = install_vault(state, std::move(*reopened), current, std::move(old_passphrase));
        !installed) {
      return fail(std::move(installed.error()));
    }
    return fail(fmt::format(fmt::runtime(kCouldNotReplace), renamed.message()));
  }
  remove_superseded_backups(current);

  auto opened = open_or_create_vault(current, pointer_to(passphrase), std::nullopt);
  if (!opened) return fail(std::move(opened.error()));
  if (auto installed = install_vault(state, std::move(*opened), current, std::move(passphrase)); !installed) {
    return fail(std::move(installed.error()));
  }
  return path_to_string(current);
}

void remove_leftover_copies(const fs::path& vault_path) {
  fs::path folder = vault_path.parent_path();
  if (folder.empty()) folder = ".";
  const std::string name = sibling_name(vault_path);
  std::error_code ec;
  std::vector<fs::path> found;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_leftover_copy(it->path().filename().native(), name)) found.push_back(it->path());
  }
  std::sort(found.begin(), found.end());  // a copy before its journal
  auto logger = log::for_target(kDbTarget);
  for (const auto& path : found) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;  // a journal removed with its copy
    if (auto removed = overwrite_and_remove(path); !removed) {
      logger->warn("Could not remove the leftover copy {}: {}", path_to_string(path), removed.error());
    } else {
      logger->info("Removed the leftover copy {}", path_to_string(path));
    }
  }
}

Result<std::optional<SupersededOriginal>> superseded_original_info(AppState& state) {
  auto original = db::lock(state.superseded_original, "superseded original");
  if (!original) return fail(std::move(original.error()));
  return **original;
}

Status remove_superseded_original(AppState& state) {
  std::optional<SupersededOriginal> record;
  {
    auto original = db::lock(state.superseded_original, "superseded original");
    if (!original) return fail(std::move(original.error()));
    record = std::exchange(**original, std::nullopt);
  }
  if (!record) return {};
  {
    auto current = db::lock(state.db_path, "DB path");
    if (!current) return fail(std::move(current.error()));
    // Overwriting another name of the current file would wipe the live vault.
    if (names_same_file(**current, record->path)) return fail(std::string(kOriginalIsOpen));
  }
  return overwrite_and_remove(record->path);
}

Status overwrite_and_remove(const fs::path& path) { return overwrite_and_remove(path, {}); }

Status overwrite_and_remove(const fs::path& path, const std::function<void()>& before_open) {
  if (auto removed = overwrite_and_remove_file(path, before_open); !removed) return removed;
  fs::path journal = path;
  journal += "-journal";
  struct stat st {};
  if (::lstat(journal.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    (void)overwrite_and_remove(journal);
  }
  return {};
}

}  // namespace korvalune::db
