// The application's command table: the 97 commands of the page and the rows whose handlers exist.
//
// The catalogue fixes every name and where it runs (71 on the command thread, 26 as tasks, seven of those with their
// work on the blocking pool: the KeePass commands among them, so that a KeePass prompt never holds up the other
// commands). A name reaches its handler only once its row is added in add_command_rows; until then
// it is unknown ("Command {} not found"). How to write a row: lib/dispatcher.hpp.
#include <fmt/format.h>

#include <array>
#include <stdexcept>

#include "backup/backup.hpp"
#include "blobs/commands.hpp"
#include "db/config.hpp"
#include "db/lock.hpp"
#include "db/lifecycle.hpp"
#include "db/vault_bytes.hpp"
#include "db/vault_files.hpp"
#include "diagnostics/commands.hpp"
#include "diagnostics/logging.hpp"
#include "history/commands.hpp"
#include "history/commands2.hpp"
#include "import_export/markdown_export.hpp"
#include "import_export/plan.hpp"
#include "import_export/session.hpp"
#include "lib/dispatcher.hpp"
#include "lib/shell_commands.hpp"
#include "maintenance/blobs.hpp"
#include "maintenance/verify.hpp"
#include "notes/commands.hpp"
#include "notes/commands2.hpp"
#include "spelling/commands.hpp"
#include "sync/commands.hpp"
#include "sync/pairing_app.hpp"
#include "sync/service.hpp"
#include "secrets/secrets.hpp"
#include "secure_clipboard/secure_clipboard.hpp"
#include "tags/commands.hpp"
#include "templates/commands.hpp"

namespace korvalune {

namespace {

using cmd::RunsOn;
// These short names keep the table readable, and they have to agree with the builder used further
// down. A cmd_sync row must stand here as kSync, a cmd_task row as kTask and a cmd_blocking row as
// kBlocking, because add_row compares the two and refuses a difference.
constexpr RunsOn kSync = RunsOn::kCommandThread;
constexpr RunsOn kTask = RunsOn::kTask;
constexpr RunsOn kBlocking = RunsOn::kBlockingPool;

// The size is part of the type, so adding or removing a name means changing 97 as well. One
// initialiser too many does not compile, but one too few does: the array then ends in a
// value-initialised entry, which command_catalogue would hand out along with the real ones. The
// grouping comments are for the reader; lookups go by name, so the order has no effect on which
// handler a name gets.
constexpr std::array<CatalogueEntry, 97> kCatalogue{{
    // Vault maintenance
    {"verify_vault_now", kSync},
    {"delete_content_blobs", kSync},
    {"preview_orphaned_blobs", kSync},
    // Application shell and vault files
    {"init_database", kSync},
    {"get_default_database_path", kSync},
    {"get_current_database_path", kSync},
    {"is_current_database_encrypted", kSync},
    {"vault_exists", kSync},
    {"switch_database", kSync},
    {"try_switch_database", kSync},
    {"create_new_vault", kSync},
    {"allow_fs_path", kSync},
    {"save_database_as", kSync},
    {"reencrypt_database", kSync},
    {"superseded_original_info", kSync},
    {"remove_superseded_original", kSync},
    {"export_vault_bytes", kSync},
    {"import_vault_bytes", kSync},
    {"set_daily_backups", kSync},
    {"get_backup_settings", kSync},
    {"log_frontend", kSync},
    {"get_diagnostics", kSync},
    {"get_app_features", kSync},
    {"toggle_devtools", kSync},
    {"export_appearance_settings", kSync},
    {"import_appearance_settings", kSync},
    // Notes, history, image blobs, tags and templates
    {"create_note", kSync},
    {"get_note", kSync},
    {"get_all_notes", kSync},
    {"get_notes_for_ref_lookup", kSync},
    {"update_note", kSync},
    {"update_note_tags", kSync},
    {"update_note_color", kSync},
    {"update_note_leaf_color", kSync},
    {"update_note_view_position", kSync},
    {"update_note_filters_enabled", kSync},
    {"update_note_filter_state", kSync},
    {"update_note_folds_enabled", kSync},
    {"update_note_fold_state", kSync},
    {"set_note_auto_checkpoint_enabled", kSync},
    {"move_note", kSync},
    {"move_note_as_leaf", kSync},
    {"delete_note", kSync},
    {"delete_note_subtree", kSync},
    {"recover_deleted_note", kSync},
    {"create_note_snapshot", kSync},
    {"set_note_snapshot_label", kSync},
    {"get_latest_snapshot_created_at", kSync},
    {"get_note_snapshots", kSync},
    {"delete_note_snapshot", kSync},
    {"delete_all_note_snapshots", kSync},
    {"delete_history_snapshots", kSync},
    {"history_snapshot_counts", kSync},
    {"get_deleted_note_histories", kSync},
    {"notes_with_conflicts", kSync},
    {"preview_history_cleanup", kSync},
    {"get_image_blob", kSync},
    {"save_image_blob", kSync},
    {"gc_note_blobs", kSync},
    {"create_tag", kSync},
    {"update_tag", kSync},
    {"delete_tag", kSync},
    {"get_tags", kSync},
    {"create_template", kSync},
    {"update_template", kSync},
    {"delete_template", kSync},
    {"get_templates", kSync},
    // Import and export
    {"import_pick_source", kBlocking},
    {"import_preview", kBlocking},
    {"import_commit", kBlocking},
    {"import_progress", kSync},
    {"import_cancel", kSync},
    {"export_markdown", kBlocking},
    // Device pairing and sync
    {"sync_status", kTask},
    {"sync_set_listening", kTask},
    {"sync_start_pairing", kTask},
    {"sync_read_link", kTask},
    {"sync_join", kTask},
    {"sync_finish_join", kTask},
    {"sync_cancel_join", kTask},
    {"sync_reconcile", kTask},
    {"sync_set_peer_address", kTask},
    {"sync_unpair", kTask},
    {"sync_forget_all", kTask},
    // Spell checking
    {"spell_status", kTask},
    {"spell_check", kTask},
    {"spell_suggest", kTask},
    {"spell_add_word", kTask},
    {"spell_remove_word", kTask},
    {"spell_add_dictionary", kTask},
    {"spell_remove_dictionary", kTask},
    {"spell_set_dictionary_active", kTask},
    // Credential bridge
    {"keepass_authenticate", kBlocking},
    {"resolve_secrets", kBlocking},
    {"validate_secret", kBlocking},
    {"write_secret_to_clipboard", kSync},
    {"clear_secret_clipboard", kSync},
}};

// Adds a row after checking it against the catalogue.
void add_row(Dispatcher& dispatcher, cmd::CommandRow row) {
  // A linear search is enough here, since it runs once per row while the backend is being built
  // and not per call. The row is compared by exact name, so a misspelt name falls through the loop
  // to the throw at the end.
  for (const CatalogueEntry& entry : kCatalogue) {
    if (entry.name == row.name) {
      // The place of execution is stated twice, in the catalogue and by the builder of the row,
      // and this check keeps the two equal. For example, registering import_commit with cmd_sync
      // would stop here, because its entry says kBlocking; without the check, a long import would
      // quietly occupy the command thread. The exception leaves through add_command_rows and the
      // BackendImpl constructor, so a mismatch shows when the backend starts and not at the first
      // call.
      if (entry.runs_on != row.runs_on) {
        throw std::logic_error(fmt::format("command table: {} runs elsewhere than its catalogue entry", row.name));
      }
      // The row is given away here, so nothing may read it afterwards; both error texts use
      // row.name while the row is still whole.
      dispatcher.add(std::move(row));
      return;
    }
  }
  // Reached when no entry has the row's name. A new command therefore needs its catalogue entry as
  // well as its row, or the backend does not come up.
  throw std::logic_error(fmt::format("command table: {} is not a command of the page", row.name));
}

// A spelling row's handler: takes the handle, and runs `work` on the registered state's spelling part.
template <class Work>
auto on_spelling(std::string_view command, Work work) {
  // The return type is spelled out because the two return statements yield different types: the
  // value of fail() and whatever `work` returns. The decltype makes the handler return exactly the
  // type of `work`, into which the failure then converts. `command` is kept as a view inside a
  // handler that lives on in the dispatcher, so pass a string literal and not a temporary string.
  return [command, work](const AppHandle& app, auto&&... args)
             -> decltype(work(std::declval<spelling::SpellState&>(), std::forward<decltype(args)>(args)...)) {
    // A row that takes the handle can run without a registered state, so the pointer must be
    // tested before the spelling part is reached. The text names the command, which is why the
    // name is passed to on_spelling in addition to the row; the two have to be kept the same by
    // hand.
    if (app.state() == nullptr) return fail(cmd::detail::missing_state_text(command));
    return work(app.state()->spelling, std::forward<decltype(args)>(args)...);
  };
}

}  // namespace

// The span points into a constant with static storage duration, so callers may keep it for the
// life of the program.
std::span<const CatalogueEntry> command_catalogue() { return kCatalogue; }

// BackendImpl calls this in its constructor, before it posts the first work to the command thread.
// In each row the entries of params(...) stand in the order of the handler's parameters, and the
// quoted names are the JSON keys the page sends. Keys are matched byte for byte, so renaming one
// here without the page makes the argument count as missing.
void add_command_rows(Dispatcher& d) {
  using namespace cmd;
  // Sends the rows through add_row, so that none reaches the dispatcher without the catalogue
  // check. The reference to `d` is fine because this lambda is used only while the function runs;
  // the handlers themselves outlive it and must not capture locals by reference.
  auto add = [&d](CommandRow row) { add_row(d, std::move(row)); };

  // The open vault file and daily backups
  add(cmd_sync("init_database", params(kState), db::init_database));
  add(cmd_sync("get_default_database_path", params(kState),
               [](const AppState& state) { return db::get_default_database_path(state); }));
  add(cmd_sync("get_current_database_path", params(kState), db::get_current_database_path));
  add(cmd_sync("is_current_database_encrypted", params(kState), db::is_current_database_encrypted));
  // Answers a plain bool and needs no state. A path that vault_path_argument refuses gives false
  // instead of an error, and the short circuit keeps vault_exists from being asked about it.
  add(cmd_sync("vault_exists", params(text("path")), [](const std::string& path) {
    auto checked = db::vault_path_argument(path);
    return checked && db::vault_exists(*checked);  // no vault can be at a path no command accepts
  }));
  // The path is checked before the state is touched: a refused path returns its error while the
  // open vault is still as it was. try_switch_database below has the same shape and differs in the
  // function it ends in.
  add(cmd_sync("switch_database", params(kState, text("newPath"), opt_secret("passphrase")),
               [](AppState& state, const std::string& path,
                  std::optional<SecretString> passphrase) -> Result<std::string> {
                 auto checked = db::vault_path_argument(path);
                 if (!checked) return fail(std::move(checked.error()));
                 // The passphrase is moved on, so the handler does not make a second copy of the
                 // secret. It is an empty optional when none was given.
                 return db::switch_to_path(state, *checked, std::move(passphrase));
               }));
  add(cmd_sync("try_switch_database", params(kState, text("newPath"), opt_secret("passphrase")),
               [](AppState& state, const std::string& path,
                  std::optional<SecretString> passphrase) -> Result<std::string> {
                 auto checked = db::vault_path_argument(path);
                 if (!checked) return fail(std::move(checked.error()));
                 return db::try_switch_database(state, *checked, std::move(passphrase));
               }));
  // Both the path and the tier are optional, and their absence is passed on as an empty optional
  // instead of being replaced by a default here. What a missing one means is left to
  // create_new_vault.
  add(cmd_sync("create_new_vault",
               params(kState, kHandle, text("name"), opt_text("path"), opt_secret("passphrase"), opt_text("kdfTier")),
               [](AppState& state, const AppHandle&, const std::string& name, const std::optional<std::string>& path,
                  std::optional<SecretString> passphrase,
                  const std::optional<std::string>& tier) -> Result<std::string> {
                 std::optional<std::filesystem::path> target;
                 // The check applies only to a path that was given. An empty string is still a
                 // given path and goes through vault_path_argument, whereas an absent one skips
                 // the block and leaves `target` empty.
                 if (path) {
                   auto checked = db::vault_path_argument(*path);
                   if (!checked) return fail(std::move(checked.error()));
                   target = std::move(*checked);
                 }
                 std::optional<std::string_view> tier_text;
                 // A view into `tier`, not a copy. It stays valid because `tier` belongs to the
                 // caller of this handler and the call below finishes before the handler returns.
                 if (tier) tier_text.emplace(*tier);
                 return db::create_new_vault(state, name, target, std::move(passphrase), tier_text);
               }));
  add(cmd_sync("save_database_as", params(kState, text("newPath")),
               [](AppState& state, const std::string& path) -> Result<std::string> {
                 auto checked = db::vault_path_argument(path);
                 if (!checked) return fail(std::move(checked.error()));
                 return db::save_database_as(state, *checked);
               }));
  // Without newPath, `target` stays empty and reencrypt_database is called with no target path.
  // The tier is again passed as a view into the argument, and the passphrase is moved.
  add(cmd_sync("reencrypt_database",
               params(kState, opt_text("newPath"), opt_secret("passphrase"), opt_text("kdfTier")),
               [](AppState& state, const std::optional<std::string>& path, std::optional<SecretString> passphrase,
                  const std::optional<std::string>& tier) -> Result<std::string> {
                 std::optional<std::filesystem::path> target;
                 if (path) {
                   auto checked = db::vault_path_argument(*path);
                   if (!checked) return fail(std::move(checked.error()));
                   target = std::move(*checked);
                 }
                 std::optional<std::string_view> tier_text;
                 if (tier) tier_text.emplace(*tier);
                 return db::reencrypt_database(state, target, std::move(passphrase), tier_text);
               }));
  add(cmd_sync("superseded_original_info", params(kState), db::superseded_original_info));
  add(cmd_sync("remove_superseded_original", params(kState), db::remove_superseded_original));
  add(cmd_sync("export_vault_bytes", params(kState), [](AppState& state) { return db::export_vault_bytes(state); }));
  add(cmd_sync("import_vault_bytes", params(kState, kHandle, text("bytesBase64"), opt_text("suggestedName")),
               [](AppState& state, const AppHandle&, const std::string& text,
                  const std::optional<std::string>& suggested_name) {
                 return db::import_vault_bytes(state, text, suggested_name);
               }));
  add(cmd_sync("set_daily_backups", params(kState, boolean("enabled")), backup::set_daily_backups));
  add(cmd_sync("get_backup_settings", params(kState), backup::get_backup_settings));

  // Notes: reading, creation and text updates
  add(cmd_sync("get_note", params(kState, text("id")), notes::get_note));
  // The notes function returns text that is already JSON. Wrapping it in JsonText marks it as
  // such, in contrast to handlers like switch_database, whose std::string result is a value. The
  // text is moved, so a large note list is not copied on its way out, and an error passes through
  // unchanged.
  add(cmd_sync("get_all_notes", params(kState), [](AppState& state) -> Result<JsonText> {
    auto text = notes::get_all_notes_text(state);
    if (!text) return fail(std::move(text.error()));
    return JsonText{std::move(*text)};
  }));
  add(cmd_sync("get_notes_for_ref_lookup", params(kState), [](AppState& state) -> Result<JsonText> {
    auto text = notes::get_notes_for_ref_lookup_text(state);
    if (!text) return fail(std::move(text.error()));
    return JsonText{std::move(*text)};
  }));
  // The parent and the checkpoint flag may be left out, but the title may not. The function is
  // registered directly, so its parameter list has to keep this order and these types.
  add(cmd_sync("create_note",
               params(kState, text("title"), opt_text("parentId"), opt_bool("autoCheckpointEnabled")),
               notes::create_note));
  add(cmd_sync("update_note", params(kState, text("id"), text("title"), text("content")), notes::update_note));

  // Snapshots
  add(cmd_sync("create_note_snapshot", params(kState, text("noteId")), history::create_note_snapshot));
  // Take care with the identifiers: a snapshot is created under the key noteId but listed, and its
  // latest time looked up, under historyId. Sending one in place of the other fails as a missing
  // key.
  add(cmd_sync("get_note_snapshots", params(kState, text("historyId")), history::get_note_snapshots));
  add(cmd_sync("set_note_snapshot_label", params(kState, text("snapshotId"), opt_text("label")),
               history::set_note_snapshot_label));
  add(cmd_sync("get_latest_snapshot_created_at", params(kState, text("historyId")),
               history::get_latest_snapshot_created_at));

  // Image blobs
  add(cmd_sync("save_image_blob", params(kState, text("noteId"), text("bytesBase64"), text("mime")),
               blobs::save_image_blob));
  add(cmd_sync("get_image_blob", params(kState, text("id")), blobs::get_image_blob));
  add(cmd_sync("gc_note_blobs", params(kState, text("historyId")), blobs::gc_note_blobs));

  // Notes: the tree, metadata, deletion, recovery and view state
  add(cmd_sync("update_note_tags", params(kState, text("noteId"), opt_text_list("tags")), notes::update_note_tags));
  add(cmd_sync("update_note_color", params(kState, text("noteId"), opt_text("color"), opt_text("treatment")),
               notes::update_note_color));
  add(cmd_sync("update_note_leaf_color", params(kState, text("noteId"), opt_text("color")),
               notes::update_note_leaf_color));
  // The position is taken as a JSON value of whatever type and not decoded here, so its shape is
  // the business of update_note_view_position. JSON objects handed over this way keep their key
  // order.
  add(cmd_sync("update_note_view_position", params(kState, text("noteId"), json_value("position")),
               notes::update_note_view_position));
  add(cmd_sync("update_note_filters_enabled", params(kState, text("noteId"), boolean("enabled")),
               notes::update_note_filters_enabled));
  // Unlike the position above, the filter may be absent, which is a case the handler has to treat.
  // `key` is required and says which filter is meant.
  add(cmd_sync("update_note_filter_state", params(kState, text("noteId"), text("key"), opt_json_value("filter")),
               notes::update_note_filter_state));
  add(cmd_sync("update_note_folds_enabled", params(kState, text("noteId"), boolean("enabled")),
               notes::update_note_folds_enabled));
  add(cmd_sync("update_note_fold_state", params(kState, text("noteId"), text("key"), boolean("collapsed")),
               notes::update_note_fold_state));
  add(cmd_sync("set_note_auto_checkpoint_enabled", params(kState, text("noteId"), boolean("enabled")),
               notes::set_note_auto_checkpoint_enabled));
  // The sort order must be written as an integer. 2 is accepted, while 2.0 and 2e0 are refused
  // with "invalid type: floating point, expected a signed 64-bit integer", although they are the
  // same number. A missing newParentId reaches the handler as an empty optional.
  add(cmd_sync("move_note", params(kState, text("noteId"), opt_text("newParentId"), integer("newSortOrder")),
               notes::move_note));
  add(cmd_sync("move_note_as_leaf", params(kState, text("noteId"), opt_text("newParentId"), integer("newSortOrder")),
               notes::move_note_as_leaf));
  add(cmd_sync("delete_note", params(kState, text("id")), notes::delete_note));
  add(cmd_sync("delete_note_subtree", params(kState, text("id")), notes::delete_note_subtree));
  add(cmd_sync("recover_deleted_note", params(kState, text("historyId")), notes::recover_deleted_note));

  // History over all notes: deleted notes, conflicts, counts and cleanup
  add(cmd_sync("delete_note_snapshot", params(kState, text("snapshotId")), history::delete_note_snapshot));
  add(cmd_sync("delete_all_note_snapshots", params(kState, text("historyId")), history::delete_all_note_snapshots));
  // A list is decoded as a whole or not at all: ["a", 1] fails with "invalid type: integer,
  // expected a string", and the handler does not run for "a". An empty list is valid and does
  // reach the handler.
  add(cmd_sync("delete_history_snapshots", params(kState, text_list("snapshotIds")),
               history::delete_history_snapshots));
  add(cmd_sync("history_snapshot_counts", params(kState), history::history_snapshot_counts));
  add(cmd_sync("get_deleted_note_histories", params(kState), history::get_deleted_note_histories));
  add(cmd_sync("notes_with_conflicts", params(kState), history::notes_with_conflicts));
  // Only the cutoff is optional. The list of histories must be sent even when it is empty, as [],
  // and includeDeleted must be a real boolean, since neither 0 nor "false" is accepted for one.
  add(cmd_sync("preview_history_cleanup",
               params(kState, opt_text("cutoffBefore"), text_list("historyIds"), boolean("includeDeleted")),
               history::preview_history_cleanup));

  // Tags and templates
  add(cmd_sync("create_tag", params(kState, text("name"), text("color")), tags::create_tag));
  add(cmd_sync("update_tag", params(kState, text("id"), text("name"), text("color")), tags::update_tag));
  add(cmd_sync("delete_tag", params(kState, text("id")), tags::delete_tag));
  add(cmd_sync("get_tags", params(kState), tags::get_tags));
  add(cmd_sync("create_template", params(kState, text("name"), text_list("fields")), templates::create_template));
  add(cmd_sync("update_template", params(kState, text("id"), text("name"), text_list("fields")),
               templates::update_template));
  add(cmd_sync("delete_template", params(kState, text("id")), templates::delete_template));
  add(cmd_sync("get_templates", params(kState), templates::get_templates));

  // Vault maintenance
  add(cmd_sync("verify_vault_now", params(kState), [](AppState& state) {
    // verify_vault works on a Vault and not on the application state, so with_vault stands between
    // them and lends the lambda the vault. The reference is meant for the length of that callback
    // and must not be kept.
    return db::with_vault(state, [](vault::Vault& vault) { return maintenance::verify_vault(vault); });
  }));
  add(cmd_sync("delete_content_blobs", params(kState, text_list("blobIds")), maintenance::delete_content_blobs));
  add(cmd_sync("preview_orphaned_blobs", params(kState), maintenance::preview_orphaned_blobs));

  // Page file access, the page's log lines and the diagnostics report
  add(cmd_sync("allow_fs_path", params(kHandle, text("path")),
               [](const AppHandle&, const std::string& path) { return db::allow_fs_path(std::filesystem::path(path)); }));
  add(cmd_sync("log_frontend", params(text("level"), text("message")), diagnostics::log_frontend));
  add(cmd_sync("get_diagnostics", params(kHandle, kState), [](const AppHandle&, AppState& state) -> Result<JsonText> {
    // The report is a structure at first, and an error has to be returned before it is
    // dereferenced; to_json then turns it into the finished text that JsonText carries.
    auto report = diagnostics::get_diagnostics(state);
    if (!report) return fail(std::move(report.error()));
    return JsonText{diagnostics::to_json(*report)};
  }));

  // Spell checking
  // Device sync
  add(cmd_task("sync_status", params(kState), sync::app::status));
  // This handler is a coroutine and takes the handle by reference, so its frame holds a reference
  // and not a copy: the handle has to stay alive until the coroutine has finished, across its
  // suspension. The lambda captures nothing, which matters too, because captures of a coroutine
  // lambda live in the closure and not in the frame.
  add(cmd_task("sync_set_listening", params(kHandle, boolean("on")),
               [](const AppHandle& app, bool on) -> asio::awaitable<Result<std::optional<std::uint16_t>>> {
                 if (app.state() == nullptr) co_return fail(cmd::detail::missing_state_text("sync_set_listening"));
                 co_return co_await sync::app::set_listening(*app.state(), on);
               }));
  add(cmd_task("sync_start_pairing", params(kHandle, text("deviceName")),
               [](const AppHandle& app, const std::string& name) -> asio::awaitable<Result<args::Json>> {
                 if (app.state() == nullptr) co_return fail(cmd::detail::missing_state_text("sync_start_pairing"));
                 // The shell is taken out of the handle as a pointer so that the event callback
                 // can hold it by value. Capturing `app` by reference would tie the callback to
                 // this command's argument, although pairing can complete after the command has
                 // answered. The shell is required to outlive the backend, so the pointer remains
                 // good.
                 ShellServices* shell = &app.shell();
                 sync::app::PairedEvent paired = [shell](const args::Json& event) {
                   shell->emit("sync://paired", event.dump());
                 };
                 // The callback is given away before the coroutine suspends. The awaitable is a
                 // named local here and cannot be copied, so it must be moved into co_await.
                 auto starting = sync::app::start_pairing(*app.state(), name, std::move(paired));
                 co_return co_await std::move(starting);
               }));
  add(cmd_task("sync_join", params(kState, text("address"), text("code"), text("deviceName")), sync::app::join));
  // The passphrase is required and arrives as a SecretString, by reference. A missing `anyway`
  // counts as false, so the join goes ahead in that mode only when the page asks for it expressly.
  add(cmd_task("sync_finish_join", params(kState, secret("passphrase"), opt_bool("anyway")),
               [](AppState& state, const SecretString& passphrase, std::optional<bool> anyway) {
                 return sync::app::finish_join(state, passphrase, anyway.value_or(false));
               }));
  add(cmd_task("sync_cancel_join", params(kState), sync::app::cancel_pending_join));
  add(cmd_task("sync_reconcile", params(kState), sync::app::reconcile_all));
  add(cmd_task("sync_read_link", params(text("link")), sync::commands::read_link));
  add(cmd_task("sync_set_peer_address", params(kState, text("peer"), text("address")),
               sync::commands::set_peer_address));
  add(cmd_task("sync_unpair", params(kState, text("peer")), sync::commands::unpair));
  add(cmd_task("sync_forget_all", params(kState), sync::commands::forget_all));

  // These rows run as tasks although the spelling rows need not be coroutines: cmd_task takes
  // plain functions too, as the handler of spell_add_dictionary below shows. They ask for the
  // handle instead of the state because on_spelling fetches the state itself and passes on its
  // spelling part.
  add(cmd_task("spell_status", params(kHandle), on_spelling("spell_status", spelling::spell_status)));
  add(cmd_task("spell_check", params(kHandle, text_list("texts"), boolean("markdown")),
               on_spelling("spell_check", spelling::spell_check)));
  add(cmd_task("spell_suggest", params(kHandle, text("word")), on_spelling("spell_suggest", spelling::spell_suggest)));
  add(cmd_task("spell_add_word", params(kHandle, text("word")),
               on_spelling("spell_add_word", spelling::spell_add_word)));
  add(cmd_task("spell_remove_word", params(kHandle, text("word")),
               on_spelling("spell_remove_word", spelling::spell_remove_word)));
  // Written out because spell_add_dictionary needs the shell as well, and on_spelling passes
  // nothing but the spelling part and the decoded arguments. The test for a missing state must
  // therefore be repeated here, before the dereference.
  add(cmd_task("spell_add_dictionary", params(kHandle), [](const AppHandle& app) -> Result<spelling::SpellStatus> {
    if (app.state() == nullptr) return fail(cmd::detail::missing_state_text("spell_add_dictionary"));
    return spelling::spell_add_dictionary(app.state()->spelling, app.shell());
  }));
  add(cmd_task("spell_remove_dictionary", params(kHandle, text("name")),
               on_spelling("spell_remove_dictionary", spelling::spell_remove_dictionary)));
  add(cmd_task("spell_set_dictionary_active", params(kHandle, text("name"), boolean("active")),
               on_spelling("spell_set_dictionary_active", spelling::spell_set_dictionary_active)));

  // The credential bridge. Arguments and answers carry secrets: nothing of them is logged.
  add(cmd_blocking("keepass_authenticate", params(opt_secret("existing")),
                   [](const std::optional<SecretString>& existing) -> Result<JsonText> {
                     // The endpoint is fetched at the time of the call, not when the row is
                     // registered. With the default endpoint the exchange may wait up to 60,000
                     // ms, one minute, which is why this row belongs on the blocking pool.
                     auto outcome = secrets::keepass_authenticate(existing, secrets::command_endpoint());
                     if (!outcome) return fail(std::move(outcome.error()));
                     return JsonText{secrets::to_json_text(*outcome)};
                   }));
  using SecretRefs = std::vector<secrets::SecretRef>;
  // record<T> passes the raw JSON text of the key to the given reader, and T must be the type the
  // handler takes. A reader's failure is thus an argument error, and the handler sees only
  // complete references.
  add(cmd_blocking("resolve_secrets", params(secret("credential"), record<SecretRefs>("refs", secrets::read_secret_refs)),
                   [](const SecretString& credential, const SecretRefs& refs) -> Result<JsonText> {
                     auto resolved = secrets::resolve_secrets(credential, refs, secrets::command_endpoint());
                     if (!resolved) return fail(std::move(resolved.error()));
                     return JsonText{secrets::to_json_text(*resolved)};
                   }));
  add(cmd_blocking("validate_secret", params(secret("credential"), text("entry"), text("field")),
                   [](const SecretString& credential, const std::string& entry, const std::string& field) {
                     return secrets::validate_secret(credential, entry, field, secrets::command_endpoint());
                   }));
  // Although it belongs to the credential group, this row runs on the command thread, as its
  // catalogue entry demands. The text is decoded straight into a wiping buffer because it is
  // declared as secret(...) and not as text(...); changing that would leave a plain copy of it in
  // an ordinary string.
  add(cmd_sync("write_secret_to_clipboard", params(kHandle, kState, secret("text")),
               secure_clipboard::write_secret_to_clipboard));
  add(cmd_sync("clear_secret_clipboard", params(kHandle, kState), secure_clipboard::clear_secret_clipboard));

  // Folder import and Markdown export
  auto state_of = [](const AppHandle& app, std::string_view command) -> Result<AppState*> {
    // On success the result holds a pointer that is not null, so the handlers below write **state:
    // the first star opens the Result, the second follows the pointer. They must test the Result
    // first.
    if (app.state() == nullptr) return fail(detail::missing_state_text(command));
    return app.state();
  };
  // For import and export functions that return finished JSON as a plain string. The error keeps
  // its text; the string is moved into the JsonText.
  auto as_json = [](Result<std::string> r) -> Result<JsonText> {
    if (!r) return fail(std::move(r.error()));
    return JsonText{std::move(*r)};
  };
  // The handler is stored in the dispatcher and runs long after this function has returned, so
  // state_of and as_json are captured by copy with [=]. A capture by reference would refer to
  // locals that are gone.
  add(cmd_blocking("import_pick_source", params(kHandle, text("format")),
                   [=](const AppHandle& app, const std::string& format) -> Result<JsonText> {
                     auto state = state_of(app, "import_pick_source");
                     if (!state) return fail(std::move(state.error()));
                     // The folder picker is passed as a callback, so import_pick_source decides
                     // when, and whether, to open it. It refers to `app` by reference and may
                     // therefore be called during this call but not kept for later.
                     return as_json(import_export::import_pick_source(
                         **state, [&app] { return app.shell().pick_folder(); }, format));
                   }));
  add(cmd_blocking(
      "import_preview",
      params(kHandle, record<import_export::ImportOptions>(
                          "options", [](std::string_view raw) { return import_export::read_import_options(raw); })),
      [=](const AppHandle& app, const import_export::ImportOptions& options) -> Result<JsonText> {
        auto state = state_of(app, "import_preview");
        if (!state) return fail(std::move(state.error()));
        return as_json(import_export::import_preview(**state, options));
      }));
  // The plan is read in full by read_import_plan before the handler starts, so a plan that cannot
  // be read changes nothing in the vault.
  add(cmd_blocking("import_commit",
                   params(kHandle, record<import_export::ImportPlan>("plan", import_export::read_import_plan)),
                   [=](const AppHandle& app, const import_export::ImportPlan& plan) -> Result<JsonText> {
                     auto state = state_of(app, "import_commit");
                     if (!state) return fail(std::move(state.error()));
                     return as_json(import_export::import_commit(**state, plan));
                   }));
  // Progress and cancel run on the command thread while import_commit works on the blocking pool.
  // This separation is what lets the page ask for progress, or cancel, during an import; on the
  // same thread they would wait until it was over.
  add(cmd_sync("import_progress", params(kState),
               [=](AppState& state) { return as_json(import_export::import_progress(state)); }));
  add(cmd_sync("import_cancel", params(kState), import_export::import_cancel));
  add(cmd_blocking("export_markdown", params(kHandle), [=](const AppHandle& app) -> Result<JsonText> {
    auto state = state_of(app, "export_markdown");
    if (!state) return fail(std::move(state.error()));
    return as_json(import_export::export_markdown(**state, [&app] { return app.shell().pick_folder(); }));
  }));

  // Small shell commands
  add(cmd_sync("get_app_features", params(), [] { return JsonText{shell_commands::get_app_features()}; }));
  // The shell commands take the handle and pass on its shell. They do not look at the state, so
  // they need no test for a missing one.
  add(cmd_sync("toggle_devtools", params(kHandle),
               [](const AppHandle& app) { return shell_commands::toggle_devtools(app.shell()); }));
  add(cmd_sync("export_appearance_settings", params(kHandle, text("content")),
               [](const AppHandle& app, const std::string& content) {
                 return shell_commands::export_appearance_settings(app.shell(), content);
               }));
  add(cmd_sync("import_appearance_settings", params(kHandle),
               [](const AppHandle& app) { return shell_commands::import_appearance_settings(app.shell()); }));
}

}  // namespace korvalune
