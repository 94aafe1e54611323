// A test seam for the end-to-end tests: eight commands outside the page's catalogue that let the tests drive the
// command thread, the task pool and the event path to the page directly, answer the native dialogs, point the
// KeePass commands at a fake KeePassHTTP server, close the main window as its user would, and leave a note a conflict snapshot as a sync would. The backend registers them only when the
// process runs under automation for those tests (the shell's KVL_AUTOMATION=1, handed in as
// Backend::Options::e2e_commands); otherwise their names are unknown like any other ("Command e2e_sleep not found").
//
//   e2e_sleep       {ms}              command thread: sleeps `ms` milliseconds (0 to 5000), then answers null
//   e2e_echo_async  {value}           a task: answers `value` (any JSON value, key order kept)
//   e2e_emit        {event, payload}  a task: pushes `payload` to the page as event `event` from its task thread,
//                                     then answers null
//   e2e_keepass_port {port}           command thread: the KeePass commands talk to 127.0.0.1:{port} from now on
//                                     (1 to 65535; 0: the real server again), then answers null
//   e2e_answer_dialogs  {answers}     command thread: queues answers (a path or "cancelled") for the next native
//                                     file dialogs, the page's and the backend's alike (lib/dialog_answers.hpp)
//   e2e_dialog_requests {}            command thread: the dialogs asked for since the last call, oldest first:
//                                     [{kind: "open"|"save"|"folder", title, defaultName, filters: [{name,
//                                     extensions}]}]
//   e2e_conflict_snapshot {id, title, content}
//                                     command thread: keeps `title` and `content` as note `id`'s conflict snapshot
//                                     against its current version, through the reconciliation's own step for the
//                                     version that lost a conflict with a device not paired here (labelled
//                                     "conflict · another device"; a second call with the same texts adds nothing);
//                                     the note itself is left as it is; answers null
//   e2e_close_window {}               command thread: asks the shell to close the main window as the window
//                                     manager's close button does (the page saves what it holds, then the process
//                                     ends); answers null before the window goes
#pragma once

namespace korvalune {

class Dispatcher;

namespace e2e {

// Adds the eight rows through the dispatcher's seam entry point (Dispatcher::add_test_seam_row).
void add_e2e_commands(Dispatcher& dispatcher);

}  // namespace e2e
}  // namespace korvalune
