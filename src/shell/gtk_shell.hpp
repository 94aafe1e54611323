// The desktop shell: the main window with its web view, the page's web context, and the services the backend asks
// of the shell (dialogs, developer tools, events to the page). Everything here runs on the GTK main loop unless a
// method says otherwise.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_context/config.hpp"
#include "lib/backend.hpp"
#include "lib/shell_services.hpp"
#include "result.hpp"
#include "shell/clipboard.hpp"
#include "shell/dialogs.hpp"

namespace korvalune::shell {

class CommandChannel;

class GtkShell final : public ShellServices {
 public:
  // `automation`: the end-to-end tests drive this process through WebKitWebDriver.
  GtkShell(app_context::ApplicationContext context, std::vector<std::string> args, bool automation);
  ~GtkShell() override;

  // The setup step: starts the backend, then builds the main window from its entry. An error ends start-up.
  [[nodiscard]] Status setup();

  // ShellServices; callable from any thread but the main loop's (the dialogs block their caller).
  std::optional<std::string> pick_open_file(std::string_view title, const std::vector<FileFilter>& filters) override;
  std::optional<std::string> pick_save_file(std::string_view title, std::string_view default_name,
                                            const std::vector<FileFilter>& filters) override;
  std::optional<std::string> pick_folder() override;
  bool toggle_devtools() override;
  bool has_main_window() override;
  Status close_main_window() override;
  void emit(std::string_view event, std::string payload_json) override;
  // The secret clipboard (shell/clipboard.cpp).
  Status write_secret_clipboard(const SecretString& text) override;
  std::optional<SecretString> clipboard_text() override;
  Status clear_clipboard() override;
  DialogAnswers* dialog_answers() override { return dialog_answers_.get(); }

  const app_context::ApplicationContext& context() const { return context_; }
  Backend* backend() const { return backend_.get(); }
  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }

  // Main loop only: frees, once the loop is idle, what this process's script heap still holds of the answers
  // handed to the page. Meant for after a large answer.
  void collect_script_heap_soon();

 private:
  [[nodiscard]] Status build_main_window(const app_context::WindowEntry& entry);
  [[nodiscard]] Status build_web_context();
  WebKitWebView* make_view(bool controlled_by_automation);
  void show_view(WebKitWebView* view);
  void load_page();
  std::optional<std::string> run_dialog(DialogSpec spec);
  SecretClipboard& secret_clipboard();
  // The window is closing: a secret still on the clipboard leaves with it.
  void release_secret_clipboard();

  // Closing lets the page save what it still holds: it gets a pagehide event and a short time to finish.
  void close_after_page();
  void destroy_window();

  static void on_window_destroy(GtkWidget* widget, gpointer self);
  static gboolean on_window_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void on_view_close(WebKitWebView* view, gpointer self);
  static void on_page_hidden(GObject* view, GAsyncResult* result, gpointer self);
  static gboolean on_page_hide_limit(gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer self);
  static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_create_automation_view(WebKitAutomationSession* session, gpointer self);

  app_context::ApplicationContext context_;
  std::vector<std::string> args_;
  bool automation_;
  // The tests' dialog answers: made at construction under automation only, never otherwise.
  std::unique_ptr<DialogAnswers> dialog_answers_;
  std::string page_url_;
  std::unique_ptr<Backend> backend_;
  std::unique_ptr<CommandChannel> channel_;

  // Main loop only.
  bool closing_ = false;
  bool heap_collection_due_ = false;
  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentManager* content_manager_ = nullptr;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<SecretClipboard> secret_clipboard_;
};

// Writes everything buffered and ends the process at once: background threads are not joined.
[[noreturn]] void end_process(int status);

}  // namespace korvalune::shell
