// The end-to-end tests' seam commands; active only under automation (see lib/e2e_commands.hpp).
#include "lib/e2e_commands.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "db/lock.hpp"
#include "lib/dialog_answers.hpp"
#include "lib/dispatcher.hpp"
#include "notes/update.hpp"
#include "secrets/secrets.hpp"
#include "sync/reconcile/apply_notes.hpp"
#include "sync/records/state.hpp"

namespace korvalune::e2e {

namespace {

// Sleeping holds the single command thread, so every synchronous command posted meanwhile waits;
// the cap bounds that delay to five seconds.
constexpr std::int64_t kMaxSleepMs = 5000;

// Both bounds are inclusive: 0 and 5000 sleep, while -1 and 5001 are answered with the error
// before any waiting.
Status sleep_on_command_thread(std::int64_t ms) {
  if (ms < 0 || ms > kMaxSleepMs) return fail(fmt::format("e2e_sleep: ms must be between 0 and {}", kMaxSleepMs));
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return {};
}

Status use_keepass_port(std::int64_t port) {
  if (port < 0 || port > 65535) return fail(std::string("e2e_keepass_port: port must be between 0 and 65535"));
  // The range check above keeps this cast lossless. Without it 65536 would wrap to 0, which
  // selects the real server instead of failing.
  secrets::use_test_server_port(static_cast<std::uint16_t>(port));
  return {};
}

constexpr std::string_view kNoDialogSeam = "This shell takes no queued dialog answers";

Status queue_dialog_answers(const AppHandle& app, std::vector<std::string> answers) {
  DialogAnswers* seam = app.shell().dialog_answers();
  if (seam == nullptr) return fail(std::string(kNoDialogSeam));
  seam->queue(std::move(answers));
  return {};
}

Result<args::Json> dialog_requests(const AppHandle& app) {
  DialogAnswers* seam = app.shell().dialog_answers();
  if (seam == nullptr) return fail(std::string(kNoDialogSeam));
  // Created explicitly as an array so that an empty result is answered as [] and not null; the
  // filters below follow the same rule.
  args::Json list = args::Json::array();
  for (const auto& request : seam->take_requests()) {
    args::Json filters = args::Json::array();
    for (const auto& f : request.filters) filters.push_back({{"name", f.name}, {"extensions", f.extensions}});
    list.push_back({{"kind", dialog_kind_name(request.kind)},
                    {"title", request.title},
                    {"defaultName", request.default_name},
                    {"filters", std::move(filters)}});
  }
  return list;
}

// No device is paired under this id, so the snapshot is labelled as coming from another device.
constexpr sync::state::DeviceId kUnpairedDevice{};

// A malformed id fails before the vault is touched. The title, the body and the checkpoint then
// share one with_vault call, and the first failure ends it with nothing checkpointed.
Status keep_conflict_snapshot(AppState& state, const std::string& note_id, const std::string& title,
                              const std::string& content) {
  auto id = vault::model::from_hex(note_id);
  if (!id) return fail(std::move(id.error()));
  return db::with_vault(state, [&](vault::Vault& vault) -> Status {
    auto meta = vault.meta<vault::model::NoteMeta>(*id);
    if (!meta) return fail(std::move(meta.error()));
    // The lookup has two layers: the outer result carries a read error, the inner optional is
    // empty when the vault has no such note.
    if (!*meta) return fail(std::string(notes::kNoteNotFound));
    auto body = vault.body_text(*id);
    if (!body) return fail(std::move(body.error()));
    // A note without body text counts as having an empty body, so it can still receive a snapshot.
    const sync::state::NoteText current{(*meta)->title, body->value_or(std::string())};
    return sync::reconcile::checkpoint_text(vault, *id, kUnpairedDevice, {title, content}, current);
  });
}

}  // namespace

// Call this once per dispatcher, since adding a name already in the table throws std::logic_error.
void add_e2e_commands(Dispatcher& d) {
  using namespace cmd;
  d.add_test_seam_row(cmd_sync("e2e_sleep", params(integer("ms")), sleep_on_command_thread));
  d.add_test_seam_row(cmd_task("e2e_echo_async", params(json_value("value")), [](args::Json value) { return value; }));
  // The references in this handler are good for the whole run because the row's job owns the
  // decoded values.
  d.add_test_seam_row(cmd_task("e2e_emit", params(kHandle, text("event"), json_value("payload")),
                               [](const AppHandle& app, const std::string& event, const args::Json& payload) {
                                 app.shell().emit(event, payload.dump());
                               }));
  d.add_test_seam_row(cmd_sync("e2e_keepass_port", params(integer("port")), use_keepass_port));
  d.add_test_seam_row(cmd_sync("e2e_answer_dialogs", params(kHandle, text_list("answers")), queue_dialog_answers));
  d.add_test_seam_row(cmd_sync("e2e_dialog_requests", params(kHandle), dialog_requests));
  // The specs are matched to the handler by position. Title and content are both text, so swapping
  // them would still compile and store each in the other's place.
  d.add_test_seam_row(cmd_sync("e2e_conflict_snapshot", params(kState, text("id"), text("title"), text("content")),
                               keep_conflict_snapshot));
  d.add_test_seam_row(
      cmd_sync("e2e_close_window", params(kHandle), [](const AppHandle& app) { return app.shell().close_main_window(); }));
}

}  // namespace korvalune::e2e
