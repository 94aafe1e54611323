#include "shell/shell.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "app_context/config.hpp"
#include "diagnostics/logging.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/main_thread.hpp"

namespace korvalune::shell {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;
constexpr const char* kAutomationVariable = "KVL_AUTOMATION";

struct ContextJob {
  std::optional<app_context::ApplicationContext> context;
  std::string fault;
};

void* build_context_thread(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->context.emplace(app_context::build_context(app_context::embedded_assets()));
  } catch (const std::exception& e) {
    job->fault = e.what();
  } catch (...) {
    job->fault = "unknown fault";
  }
  return nullptr;
}

// Builds the context on a thread of its own with an 8 MiB stack and waits for it; a fault there ends the process
// with status 101 before the shell exists.
app_context::ApplicationContext build_context_on_own_thread() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "The generated application context failed during its creation: %s\n", job.fault.c_str());
    std::fflush(stderr);
    _exit(101);
  }
  return std::move(*job.context);
}

bool automation_requested() {
  const char* value = std::getenv(kAutomationVariable);
  return value != nullptr && std::string_view(value) == "1";
}

gboolean run_setup(gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  if (auto started = shell->setup(); !started) {
    // A failed setup step is fatal: the fault logger records it first, then the process stops.
    diagnostics::log_panic(fmt::format("the setup step failed: {}", started.error()));
    std::fprintf(stderr, "Korvalune could not start: %s\n", started.error().c_str());
    end_process(1);
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

void run(int argc, char** argv) {
  // The arguments as given, before GTK removes its own options.
  std::vector<std::string> args(argv, argv + argc);

  app_context::ApplicationContext context = build_context_on_own_thread();

  // Nothing of ours draws with OpenGL: the window holds only the web view, whose compositing is off. Without this,
  // GDK's X11 screen loads the GL driver at start to pick visuals, which costs some 80 ms and the driver's memory.
  // A value the user set is kept.
  g_setenv("GDK_GL", "disable", FALSE);

  // The shell cannot run without its display: it says so and ends with status 1, before anything is logged.
  if (!gtk_init_check(&argc, &argv)) {
    const char* display = gdk_get_display_arg_name();
    if (display == nullptr) display = g_getenv("DISPLAY");
    std::fprintf(stderr, "Running the application failed: cannot open display: %s\n",
                 display != nullptr ? display : "");
    std::fflush(stderr);
    _exit(1);
  }
  mark_main_thread();

  // Owned until the process ends; never destroyed (the process ends with _exit).
  auto* shell = new GtkShell(std::move(context), std::move(args), automation_requested());
  g_idle_add_full(G_PRIORITY_HIGH, run_setup, shell, nullptr);
  gtk_main();
  end_process(0);
}

}  // namespace korvalune::shell
