// The application state: the one `AppState` of the process, registered with the shell at setup and never replaced.
//
// Every mutable field sits in a `db::Mutex` of its own (db/lock.hpp); the comment above a field names the
// lock under which `db::lock` takes it. The import, sync and spelling states hold their own mutexes inside.
//
// Lock order (the only nestings allowed):
//   "vault"   -> "sync-reconciling", then "lock-state", one after the other (the no-vault message; a sync run
//                taking the vault on loan)
//   "vault"   -> "locked flag" (the diagnostics report)
//   "vault"   -> "automatic-checkpoint" (updating a note)
//   "DB path" -> "lock-state" (switching vaults), "DB path" -> "passphrase" (save as)
//   "import-session" -> "vault" -> "import-progress" (an import preview or commit; the commit reports progress
//                while it holds the vault)
// No code may wait for "vault" while it holds "sync-reconciling" or "lock-state". No lock is re-entrant.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app_state/mutex.hpp"
#include "secret.hpp"
#include "sync/channel/link.hpp"
#include "sync/events.hpp"
#include "sync/gate.hpp"
#include "vault/mod.hpp"

namespace korvalune::import_export {

class ImportSession;

// What the page shows while an import commit runs; the idle record has the empty phase and zero counts.
struct ImportProgress {
  std::string phase;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

// The folder-import part of the application state.
struct ImportState {
  // "import-session": the pending import between the pick and the commit; null when there is none.
  db::Mutex<std::shared_ptr<ImportSession>> session;
  // "import-progress": taken alone by import_progress, so the page can poll while a commit holds the others.
  db::Mutex<ImportProgress> progress;
};

}  // namespace korvalune::import_export

namespace korvalune::sync::app {

class PendingJoin;
class ListenerTask;

using Notifier = std::function<void(const events::SyncEvent&)>;

// The time limits of the sync service: those of every link it makes (listening and dialling), and the overall limit
// of one exchange, so that a device that stops reading or keeps sending slowly cannot hold the vault for ever.
struct SyncLimits {
  link::Timeouts link;
  std::chrono::steady_clock::duration exchange = std::chrono::minutes(30);
  // How often the listener looks whether listening was turned off while it waits for a device.
  std::chrono::steady_clock::duration listen_check = std::chrono::milliseconds(200);
};

// What stays known of the open vault while a sync run has it out of its slot on loan.
struct VaultOnLoan {
  bool encrypted = false;
};

// The sync service's shared state. Built with nothing listening, no sync running, no listener and no pending join.
// Each field is locked on its own and only for a copy or an exchange; publish takes its locks one after the other
// and calls the notifier with none held.
struct SyncState {
  // "sync-listening": the port the sync listener accepts on.
  db::Mutex<std::optional<std::uint16_t>> listening_port;
  // Awaited by every exchange, outgoing or incoming, before it takes the vault on loan and held until it ends.
  Gate gate;
  // Awaited by every outgoing run from its start to its end, so that one runs at a time.
  Gate run_gate;
  // The device the outgoing run is talking to, from the dial to the end of the exchange.
  db::Mutex<std::optional<state::DeviceId>> outgoing_peer;
  // "sync-reconciling": set exactly while a sync run has the open vault out of its slot on loan, and set and
  // cleared while "vault" is held, so that an empty slot is always explained.
  db::Mutex<std::optional<VaultOnLoan>> reconciling;
  // "pending-join": a join that waits for its passphrase; null when there is none.
  db::Mutex<std::shared_ptr<PendingJoin>> pending_join;
  db::Mutex<std::shared_ptr<const Notifier>> notifier;
  db::Mutex<std::optional<events::SyncEvent>> activity;
  db::Mutex<std::optional<events::SyncEvent>> last_run;
  // "sync-listener": the running listener task; null when there is none.
  db::Mutex<std::shared_ptr<ListenerTask>> listener;
  // The device and the moment of the latest incoming pass.
  db::Mutex<std::optional<std::pair<state::DeviceId, std::chrono::steady_clock::time_point>>> last_incoming;
  // Set before the service starts and not changed after (tests shorten them), so it is read without a lock.
  SyncLimits limits;

  // Installs the callback that every published event reaches (the page's "sync://activity").
  void set_notifier(Notifier callback);
  // Keeps what the event means for the current activity and the last run, then hands it to the notifier.
  void publish(events::SyncEvent event);
  [[nodiscard]] std::optional<events::SyncEvent> current_activity();
  [[nodiscard]] std::optional<events::SyncEvent> latest_run();
  [[nodiscard]] std::optional<std::uint16_t> port();
  // An incoming pass that ends less than 5 s after the previous one of the same device, while the last run was
  // incoming, is reported as that device's earlier result plus this one.
  [[nodiscard]] PeerResult fold_passes(const state::DeviceId& peer, PeerResult result,
                                       std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
};

}  // namespace korvalune::sync::app

namespace korvalune::spelling {

class Speller;

// The spell checker's folder and, once opened, the checker itself.
struct SpellFolder {
  std::filesystem::path dir;
  std::shared_ptr<Speller> speller;  // null until the first spelling command opens it
};

struct SpellState {
  // "spelling"
  db::Mutex<SpellFolder> state;
};

}  // namespace korvalune::spelling

namespace korvalune::db {

// The vault file left behind by a re-encryption into a new file. As a command result:
// {"path":"…","was_encrypted":true} in this key order.
struct SupersededOriginal {
  std::filesystem::path path;
  bool was_encrypted = false;
};

}  // namespace korvalune::db

namespace korvalune {

struct AppState {
  // Every field at its initial value for the data folder: no vault, the current path the default vault path, not
  // locked, nothing remembered, no import, no sync, the spelling folder data folder / "spelling". The setup step
  // then records the start-up outcome (slot, current path, locked flag, boot open error) through the locks.
  explicit AppState(const std::filesystem::path& data_dir);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // "vault": the open vault; empty when none is open, while the current file waits for its passphrase, and while a
  // sync run has the vault on loan.
  db::Mutex<std::optional<vault::Vault>> vault;
  // "DB path": the current vault file, set even when the slot is empty.
  db::Mutex<std::filesystem::path> db_path;
  // Fixed at construction: data folder / "korvalune.vault".
  const std::filesystem::path default_db_path;
  // Fixed at construction: data folder / "config.json".
  const std::filesystem::path config_path;
  // "lock-state" (the diagnostics report takes it as "locked flag"): the current file is an encrypted vault that
  // waits for its passphrase. The slot is empty whenever it is true.
  db::Mutex<bool> locked{false};
  // "passphrase": the passphrase the open vault was opened or created with.
  db::Mutex<std::optional<SecretString>> passphrase;
  // "automatic-checkpoint": note ids (hex) that already received an automatic checkpoint since the vault was
  // installed.
  db::Mutex<std::set<std::string>> auto_checkpointed;
  // Taken directly (not by name) by the secure clipboard: the last secret it wrote.
  db::Mutex<std::optional<SecretString>> clipboard_secret;
  // "superseded original"
  db::Mutex<std::optional<db::SupersededOriginal>> superseded_original;
  // "boot open error": the error of a failed start-up open, until a vault is installed.
  db::Mutex<std::optional<std::string>> boot_open_error;
  import_export::ImportState import;
  sync::app::SyncState sync;
  spelling::SpellState spelling;
};

}  // namespace korvalune
