// Running work on the GTK main loop, which owns every GTK and WebKit object, from any thread.
#pragma once

#include <glib.h>

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <utility>

namespace korvalune::shell {

// Records the calling thread as the main loop's; call once before the loop runs.
void mark_main_thread();
bool on_main_thread();

// Runs `work` on the main loop: at once when called there, else queued.
void invoke_on_main(std::function<void()> work);

// Starts an operation on the main loop that reports its value through `done`, and waits for the value. On the main
// thread itself the wait runs a nested loop.
template <class T>
T wait_on_main(std::function<void(std::function<void(T)>)> start) {
  if (on_main_thread()) {
    std::optional<T> result;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    start([&result, loop](T value) {
      result = std::move(value);
      g_main_loop_quit(loop);
    });
    if (!result) g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return std::move(*result);
  }
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  invoke_on_main(
      [start = std::move(start), promise] { start([promise](T value) { promise->set_value(std::move(value)); }); });
  return future.get();
}

}  // namespace korvalune::shell
