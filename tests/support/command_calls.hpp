// Calling commands from tests: a shell without a window, and calls to a dispatcher or a backend that wait for their
// answer (at most kAnswerWait each).
#pragma once

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/backend.hpp"
#include "lib/dispatcher.hpp"
#include "lib/shell_services.hpp"
#include "result.hpp"

namespace korvalune::testkit {

// A shell with no window: every dialog is cancelled, the developer tools stay closed and events go nowhere. A test
// that watches the events derives from it and overrides emit.
class NullShell : public ShellServices {
 public:
  std::optional<std::string> pick_open_file(std::string_view, const std::vector<FileFilter>&) override {
    return std::nullopt;
  }
  std::optional<std::string> pick_save_file(std::string_view, std::string_view,
                                            const std::vector<FileFilter>&) override {
    return std::nullopt;
  }
  std::optional<std::string> pick_folder() override { return std::nullopt; }
  bool toggle_devtools() override { return false; }
  void emit(std::string_view, std::string) override {}
};

// How long a test waits for one answer before it counts as lost.
inline constexpr std::chrono::seconds kAnswerWait{20};

// A dispatcher's answer and the thread that gave it.
struct Answer {
  Result<std::string> result;
  std::thread::id thread;
};

// Dispatches `call` (its reply is replaced) and waits for the answer. Absent when no command has the name; when no
// answer comes in time, the test fails and the answer is the error "no answer".
std::optional<Answer> dispatch_and_wait(Dispatcher& dispatcher, Call call);

// The same for a JSON body, as one text: the JSON result, "ERR:" and the error text, or "NOT FOUND".
std::string answer_text(Dispatcher& dispatcher, std::string name, std::string body);

// Backend::invoke with its answer delivered to a future.
std::future<Result<std::string>> start_invoke(Backend& backend, std::string name, std::string args_json);

// The same, waiting for the answer: the error "no answer" when none comes in time.
Result<std::string> invoke_and_wait(Backend& backend, std::string name, std::string args_json);

}  // namespace korvalune::testkit
