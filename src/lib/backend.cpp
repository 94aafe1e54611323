#include "lib/backend.hpp"

#include "app_state/app_state.hpp"
#include "backup/backup.hpp"
#include "diagnostics/logging.hpp"
#include "lib/dispatcher.hpp"
#include "lib/e2e_commands.hpp"
#include "lib/runtime.hpp"
#include "lib/setup.hpp"
#include "notes/note.hpp"
#include "secret.hpp"

namespace korvalune {

namespace {

// A body short enough for the string's inline buffer would leave its bytes behind in every string it is moved out
// of on its way to the command; on the heap a move only hands the buffer over, and the command wipes it.
std::string on_heap(std::string body) {
  constexpr std::size_t kInline = 15;  // the inline capacity of std::string in libstdc++
  if (body.capacity() > kInline) return body;
  std::string heap;
  heap.reserve(kInline + 1);
  heap.assign(body);
  secure_wipe(body.data(), body.size());
  return heap;
}

// Reads the open vault's notes into its note index while the window and its web processes start, so that the
// page's first note list does not wait for it. A failure here is the first request's failure too: logged, no more.
void fill_note_index(AppState& state) {
  auto slot = db::lock(state.vault, "vault");
  if (!slot || !(**slot).has_value()) return;
  if (auto filled = notes::note_tree(***slot); !filled) {
    log::for_target("korvalune_lib")->warn("Reading the note index ahead failed: {}", filled.error());
  }
}

class BackendImpl final : public Backend {
 public:
  BackendImpl(ShellServices& shell, setup::Started started, const Options& options)
      : folder_lock_(std::move(started.folder_lock)),
        state_(std::move(started.state)),
        dispatcher_(*runtime_, shell, state_.get()) {
    add_command_rows(dispatcher_);
    if (options.e2e_commands) e2e::add_e2e_commands(dispatcher_);
    runtime_->post_command([state = state_.get()] { fill_note_index(*state); });
  }

  // The threads stop, then the runtime goes with every task it still holds (a suspended sync run gives its vault
  // and its gate back as it goes), all before the state and the table they use; a running backup gives up.
  ~BackendImpl() override {
    runtime_.reset();
    backup::stop();
  }

  void invoke(std::string name, std::string args_json, CommandReply reply) override {
    Call call{std::move(name), on_heap(std::move(args_json)), std::move(reply)};
    if (dispatcher_.dispatch(std::move(call))) return;
    auto& text = std::get<std::string>(call.body);
    secure_wipe(text.data(), text.size());
    call.reply(fail(command_not_found_text(call.name)));
  }

  void invoke_bytes(std::string name, Bytes body, CommandReply reply) override {
    Call call{std::move(name), args::BytesPayload{std::move(body)}, std::move(reply)};
    if (dispatcher_.dispatch(std::move(call))) return;
    call.reply(fail(command_not_found_text(call.name)));
  }

 private:
  db::DataFolderLock folder_lock_;
  std::unique_ptr<AppState> state_;
  // Ended first (see the destructor): the tasks it holds reach into the state.
  std::optional<Runtime> runtime_{std::in_place};
  Dispatcher dispatcher_;
};

}  // namespace

Result<std::unique_ptr<Backend>> Backend::start(const std::vector<std::string>& args, ShellServices& shell) {
  return start(args, shell, Options{});
}

Result<std::unique_ptr<Backend>> Backend::start(const std::vector<std::string>& args, ShellServices& shell,
                                                const Options& options) {
  auto started = setup::run_setup(args, shell, setup::Options{options.log_to_stdout});
  if (!started) return fail(std::move(started.error()));
  return std::unique_ptr<Backend>(std::make_unique<BackendImpl>(shell, std::move(*started), options));
}

}  // namespace korvalune
