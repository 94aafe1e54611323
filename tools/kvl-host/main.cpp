// kvl-host: the backend without a window, for tests and for trying commands by hand. It runs the same setup step as
// the application and sends every request through the real command dispatcher.
//
// Usage: kvl-host [--data-dir=DIR | --data-dir DIR]
//
// Line protocol, one JSON text per line (UTF-8):
//   request (standard input):  {"id": ID, "cmd": "name", "args": {...}}
//                              ID is any JSON value and is echoed back; "args" may be left out (an empty object).
//   answer (standard output):  {"id":ID,"ok":RESULT}  or  {"id":ID,"err":"text"}
//   event (standard output):   {"event":"name","payload":PAYLOAD}
// Answers come in the order the commands finish, not the order of the requests. A blank line is skipped; a line
// that is not a request is answered {"id":ID,"err":"invalid request line"} (ID null when it cannot be read).
// At the end of input kvl-host waits for every answer, then exits with status 0. A failed setup exits with status 1
// and its text on standard error.
//
// Native dialogs answer the path in the environment variable KVL_HOST_DIALOG_ANSWER, or cancelled when it is unset
// or empty; the developer tools are never open. The clipboard is a text held in memory for the life of the process.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "diagnostics/logging.hpp"
#include "lib/backend.hpp"
#include "lib/shell_services.hpp"

namespace {

using Json = nlohmann::ordered_json;

std::string json_string(std::string_view text) {
  return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Standard output, one whole line at a time from any thread.
class Output {
 public:
  void line(const std::string& text) {
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

class HeadlessShell final : public korvalune::ShellServices {
 public:
  explicit HeadlessShell(Output& out) : out_(out) {}

  std::optional<std::string> pick_open_file(std::string_view, const std::vector<korvalune::FileFilter>&) override {
    return dialog_answer();
  }
  std::optional<std::string> pick_save_file(std::string_view, std::string_view,
                                            const std::vector<korvalune::FileFilter>&) override {
    return dialog_answer();
  }
  std::optional<std::string> pick_folder() override { return dialog_answer(); }
  bool toggle_devtools() override { return false; }

  korvalune::Status write_secret_clipboard(const korvalune::SecretString& text) override {
    std::lock_guard lock(clipboard_mutex_);
    clipboard_ = text;
    return {};
  }
  std::optional<korvalune::SecretString> clipboard_text() override {
    std::lock_guard lock(clipboard_mutex_);
    return clipboard_;
  }
  korvalune::Status clear_clipboard() override {
    std::lock_guard lock(clipboard_mutex_);
    clipboard_.reset();
    return {};
  }

  void emit(std::string_view event, std::string payload_json) override { out_.line(fmt_event(event, payload_json)); }

 private:
  static std::optional<std::string> dialog_answer() {
    const char* answer = std::getenv("KVL_HOST_DIALOG_ANSWER");
    if (answer == nullptr || *answer == '\0') return std::nullopt;
    return std::string(answer);
  }

  static std::string fmt_event(std::string_view event, const std::string& payload_json) {
    return "{\"event\":" + json_string(event) + ",\"payload\":" + payload_json + "}";
  }

  Output& out_;
  std::mutex clipboard_mutex_;
  std::optional<korvalune::SecretString> clipboard_;
};

// Counts the requests that still wait for their answer.
class Pending {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void done() {
    std::lock_guard lock(mutex_);
    if (--count_ == 0) idle_.notify_all();
  }
  void wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t count_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  Output out;
  HeadlessShell shell(out);

  auto backend = korvalune::Backend::start(args, shell, korvalune::Backend::Options{.log_to_stdout = false});
  if (!backend) {
    std::fprintf(stderr, "kvl-host: setup failed: %s\n", backend.error().c_str());
    return 1;
  }

  Pending pending;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    Json request = Json::parse(line, nullptr, false);
    std::string id = "null";
    if (request.is_object() && request.contains("id")) id = request["id"].dump();
    if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
      out.line("{\"id\":" + id + ",\"err\":" + json_string("invalid request line") + "}");
      continue;
    }
    std::string name = request["cmd"].get<std::string>();
    std::string args_json = request.contains("args") ? request["args"].dump() : "{}";
    pending.add();
    (*backend)->invoke(std::move(name), std::move(args_json), [&out, &pending, id](korvalune::Result<std::string> r) {
      if (r) {
        out.line("{\"id\":" + id + ",\"ok\":" + *r + "}");
      } else {
        out.line("{\"id\":" + id + ",\"err\":" + json_string(r.error()) + "}");
      }
      pending.done();
    });
  }

  pending.wait_idle();
  backend->reset();
  korvalune::diagnostics::flush_log();
  return 0;
}
