/*
 * Keeps the main loop's thread id for comparison and passes closures to GLib as heap copies.
 */
#include "shell/main_thread.hpp"

#include <atomic>
#include <thread>

namespace korvalune::shell {

namespace {

// Matches no running thread until mark_main_thread stores an id, so on_main_thread is false before
// that.
std::thread::id g_main_thread;

gboolean run_work(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_work(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void mark_main_thread() { g_main_thread = std::this_thread::get_id(); }

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

void invoke_on_main(std::function<void()> work) {
  // GLib calls free_work after run_work, so run_work must not delete its data.
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_work, new std::function<void()>(std::move(work)),
                             free_work);
}

}  // namespace korvalune::shell
