// The end-to-end tests' seam commands; active only under automation (see lib/e2e_commands.hpp).
#include "lib/e2e_commands.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "lib/dispatcher.hpp"
#include "secrets/secrets.hpp"

namespace korvalune::e2e {

namespace {

constexpr std::int64_t kMaxSleepMs = 5000;

Status sleep_on_command_thread(std::int64_t ms) {
  if (ms < 0 || ms > kMaxSleepMs) return fail(fmt::format("e2e_sleep: ms must be between 0 and {}", kMaxSleepMs));
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return {};
}

std::mutex dialog_mutex;
std::optional<std::optional<std::string>> dialog_answer;

Status queue_dialog_answer(const std::optional<std::string>& path) {
  std::lock_guard lock(dialog_mutex);
  dialog_answer = path;
  return {};
}

Status use_keepass_port(std::int64_t port) {
  if (port < 0 || port > 65535) return fail(std::string("e2e_keepass_port: port must be between 0 and 65535"));
  secrets::use_test_server_port(static_cast<std::uint16_t>(port));
  return {};
}

}  // namespace

std::optional<std::optional<std::string>> take_dialog_answer() {
  std::lock_guard lock(dialog_mutex);
  auto answer = std::move(dialog_answer);
  dialog_answer.reset();
  return answer;
}

void add_e2e_commands(Dispatcher& d) {
  using namespace cmd;
  d.add_test_seam_row(cmd_sync("e2e_sleep", params(integer("ms")), sleep_on_command_thread));
  d.add_test_seam_row(cmd_task("e2e_echo_async", params(json_value("value")), [](args::Json value) { return value; }));
  d.add_test_seam_row(cmd_task("e2e_emit", params(kHandle, text("event"), json_value("payload")),
                               [](const AppHandle& app, const std::string& event, const args::Json& payload) {
                                 app.shell().emit(event, payload.dump());
                               }));
  d.add_test_seam_row(cmd_sync("e2e_keepass_port", params(integer("port")), use_keepass_port));
  d.add_test_seam_row(cmd_sync("e2e_dialog_answer", params(opt_text("path")), queue_dialog_answer));
}

}  // namespace korvalune::e2e
