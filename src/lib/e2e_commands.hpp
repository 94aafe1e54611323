// A test seam for the end-to-end tests: five commands outside the page's catalogue that let the tests drive the
// command thread, the task pool and the event path to the page directly, point the KeePass commands at a fake
// KeePassHTTP server, and answer the next file dialog. The backend registers them only when the
// process runs under automation for those tests (the shell's KVL_AUTOMATION=1, handed in as
// Backend::Options::e2e_commands); otherwise their names are unknown like any other ("Command e2e_sleep not found").
//
//   e2e_sleep       {ms}              command thread: sleeps `ms` milliseconds (0 to 5000), then answers null
//   e2e_echo_async  {value}           a task: answers `value` (any JSON value, key order kept)
//   e2e_emit        {event, payload}  a task: pushes `payload` to the page as event `event` from its task thread,
//                                     then answers null
//   e2e_keepass_port {port}           command thread: the KeePass commands talk to 127.0.0.1:{port} from now on
//                                     (1 to 65535; 0: the real server again), then answers null
//   e2e_dialog_answer {path}          command thread: the next file dialog answers `path` (null: cancelled)
//                                     without showing, then answers null
#pragma once

#include <optional>
#include <string>

namespace korvalune {

class Dispatcher;

namespace e2e {

// Adds the five rows through the dispatcher's seam entry point (Dispatcher::add_test_seam_row).
void add_e2e_commands(Dispatcher& dispatcher);

// The answer queued by e2e_dialog_answer, taken once; absent when none is queued. Callable from any thread; the shell
// asks only under automation.
[[nodiscard]] std::optional<std::optional<std::string>> take_dialog_answer();

}  // namespace e2e
}  // namespace korvalune
