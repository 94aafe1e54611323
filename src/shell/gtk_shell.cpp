#include "shell/gtk_shell.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>

#include "app_context/webview_guard.hpp"
#include "backup/backup.hpp"
#include "db/config.hpp"
#include "diagnostics/logging.hpp"
#include "file_ops.hpp"
#include "shell/command_channel.hpp"
#include "shell/main_thread.hpp"
#include "shell/page_server.hpp"
#include "shell/page_shim.hpp"

namespace korvalune::shell {

namespace {

constexpr std::string_view kNoMainWindowEntry = "The shell's configuration has no main window";
constexpr std::string_view kWebsiteDataFolder = "webview";

// Exported by JavaScriptCore without a public declaration: a full collection of the context's heap, at once.
extern "C" void JSSynchronousGarbageCollectForDebugging(JSContextRef context);

std::shared_ptr<spdlog::logger> guard_log() {
  static auto logger = log::for_target("korvalune_lib");
  return logger;
}

}  // namespace

void end_process(int status) {
  backup::stop();  // a running copy gives up and removes its temporary file
  diagnostics::flush_log();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

GtkShell::GtkShell(app_context::ApplicationContext context, std::vector<std::string> args, bool automation)
    : context_(std::move(context)),
      args_(std::move(args)),
      automation_(automation),
      dialog_answers_(dialog_answers_for(automation)) {}

GtkShell::~GtkShell() = default;

Status GtkShell::setup() {
  // Under automation the backend adds the end-to-end tests' seam commands.
  auto backend = Backend::start(args_, *this, Backend::Options{.e2e_commands = automation_});
  if (!backend) return fail(std::move(backend.error()));
  backend_ = std::move(*backend);

  const app_context::WindowEntry* entry = app_context::find_window(context_, app_context::kMainWindowLabel);
  if (entry == nullptr) return fail(std::string(kNoMainWindowEntry));
  return build_main_window(*entry);
}

Status GtkShell::build_web_context() {
  auto data_dir = db::app_data_dir(args_);
  if (!data_dir) return fail(std::move(data_dir.error()));
  // The page's own storage (local storage above all) lives in one fixed folder of the data folder.
  // Made here for its owner only, before the web view makes it with the file-creation mask.
  std::string base = (*data_dir / kWebsiteDataFolder).string();
  std::string cache = (*data_dir / kWebsiteDataFolder / "cache").string();
  for (const std::string& folder : {base, cache}) {
    if (auto made = files::make_private_folder(folder); !made) return fail(std::move(made.error()));
  }
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                                                   "base-cache-directory", cache.c_str(), nullptr);
  WebKitNetworkProxySettings* proxy =
      webkit_network_proxy_settings_new(std::string(app_context::kProxyUrl).c_str(), nullptr);
  webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
  webkit_network_proxy_settings_free(proxy);

  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_sandbox_enabled(web_context_, TRUE);
  webkit_web_context_set_spell_checking_enabled(web_context_, FALSE);
  register_page_scheme(web_context_, context_);

  content_manager_ = webkit_user_content_manager_new();
  std::string own_pages = std::string(app_context::kPageOrigin) + "/*";
  const char* allow[] = {own_pages.c_str(), nullptr};
  WebKitUserScript* shim = webkit_user_script_new(std::string(kPageShim).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content_manager_, shim);
  webkit_user_script_unref(shim);
  channel_ = std::make_unique<CommandChannel>(*this);
  channel_->attach(content_manager_);

  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
  return {};
}

Status GtkShell::build_main_window(const app_context::WindowEntry& entry) {
  if (auto built = build_web_context(); !built) return built;
  page_url_ = fmt::format("{}/{}", app_context::kPageOrigin, entry.url);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, entry.title.c_str());
  gtk_window_set_default_size(window_, static_cast<gint>(entry.width), static_cast<gint>(entry.height));
  gtk_window_set_resizable(window_, entry.resizable ? TRUE : FALSE);
  // The pixels are compiled in and live as long as the program: the pixbuf only points at them.
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(context_.default_window_icon.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                             app_context::kWindowIconSize, app_context::kWindowIconSize,
                                             app_context::kWindowIconSize * 4, nullptr, nullptr);
  gtk_window_set_icon(window_, icon);
  g_object_unref(icon);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_window_destroy), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_window_delete), this);

  // Under automation the driver asks for the view it controls; until then the window stays empty.
  if (!automation_) {
    show_view(make_view(false));
    load_page();
  }
  gtk_widget_show_all(GTK_WIDGET(window_));
  return {};
}

WebKitWebView* GtkShell::make_view(bool controlled_by_automation) {
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                            content_manager_, "is-controlled-by-automation",
                                            controlled_by_automation ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  // No accelerated compositing: it costs the web process some 60 MiB with a large vault and scrolls no smoother
  // here (bench/page_startup.sh measures both).
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Hyperlink auditing (<a ping>) can no longer be switched off in this WebKitGTK; pings are http requests, which
  // the dead proxy swallows like every other network request of web content.
  // Every window request reaches the new-window callback, which refuses and logs it.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, automation_ ? TRUE : FALSE);
  // No drag-data-received handler: drops are the page's; a drop the page ignores becomes a refused navigation.
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "create", G_CALLBACK(on_create), this);
  // The pairing panel reads QR codes from the camera; see on_permission_request for who gets it.
  webkit_settings_set_enable_media_stream(settings, TRUE);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), this);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), this);
  return view;
}

void GtkShell::show_view(WebKitWebView* view) {
  if (view_ != nullptr) gtk_container_remove(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  view_ = view;
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show_all(GTK_WIDGET(window_));
}

void GtkShell::load_page() { webkit_web_view_load_uri(view_, page_url_.c_str()); }

// Every answer reaches the page through a string in this process's script heap, a UTF-16 copy of the answer's
// text; the copies are garbage at once, but only more allocation in this heap would bring its next collection,
// and this process allocates little there. The note list of a large vault is some 9 MB a copy. The public
// JSGarbageCollect only asks for a collection at some later time, which does not come.
void GtkShell::collect_script_heap_soon() {
  if (heap_collection_due_) return;
  heap_collection_due_ = true;
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer self) -> gboolean {
        auto* shell = static_cast<GtkShell*>(self);
        shell->heap_collection_due_ = false;
        if (shell->view_ == nullptr) return G_SOURCE_REMOVE;
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        JSGlobalContextRef global = webkit_web_view_get_javascript_global_context(shell->view_);
        G_GNUC_END_IGNORE_DEPRECATIONS
        if (global != nullptr) JSSynchronousGarbageCollectForDebugging(global);
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void GtkShell::on_window_destroy(GtkWidget*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  shell->window_ = nullptr;
  shell->view_ = nullptr;
  shell->release_secret_clipboard();
  end_process(0);
}

void GtkShell::on_view_close(WebKitWebView*, gpointer self) { static_cast<GtkShell*>(self)->close_after_page(); }

gboolean GtkShell::on_window_delete(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<GtkShell*>(self)->close_after_page();
  return TRUE;
}

// The page saves what its timers still hold on pagehide; it announces the save it started as
// `window.__kvlPageHidden`, a promise this script waits for. The window goes when the page is done and its commands
// are answered, or after the limit.
void GtkShell::close_after_page() {
  constexpr guint kPageHideLimitMs = 1500;
  constexpr const char* kPageHide =
      "dispatchEvent(new PageTransitionEvent('pagehide', {persisted: false}));"
      "await window.__kvlPageHidden;";
  if (closing_) return;
  closing_ = true;
  if (view_ == nullptr) {
    destroy_window();
    return;
  }
  g_timeout_add(kPageHideLimitMs, on_page_hide_limit, this);
  webkit_web_view_call_async_javascript_function(view_, kPageHide, -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_page_hidden, this);
}

void GtkShell::destroy_window() {
  if (window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(window_));
}

void GtkShell::on_page_hidden(GObject* view, GAsyncResult* result, gpointer self) {
  if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
    g_object_unref(value);
  }
  // A command the page started before or while it hid still gets its answer: the window goes once none is on its
  // way, else the page would see the answer of a program that ended under it.
  auto* shell = static_cast<GtkShell*>(self);
  shell->channel_->when_quiet([shell] { shell->destroy_window(); });
}

gboolean GtkShell::on_page_hide_limit(gpointer self) {
  static_cast<GtkShell*>(self)->destroy_window();
  return G_SOURCE_REMOVE;
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;  // new windows: see on_create
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string_view url = uri != nullptr ? uri : "";
  if (webview_guard::allows_navigation(url, std::nullopt)) return FALSE;
  guard_log()->warn(fmt::runtime(webview_guard::kRefusedNavigation), webview_guard::serialized_origin(url));
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* GtkShell::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  guard_log()->warn(fmt::runtime(webview_guard::kRefusedNewWindow),
                    webview_guard::serialized_origin(uri != nullptr ? uri : ""));
  return nullptr;
}

// The camera, video only, goes to our own page when it asks for it; every other request (microphone, screen,
// location, notifications, device lists, any other origin) is refused.
gboolean GtkShell::on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  const char* uri = webkit_web_view_get_uri(view);
  bool camera = WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) &&
                webkit_user_media_permission_is_for_video_device(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request)) &&
                !webkit_user_media_permission_is_for_audio_device(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request));
  if (camera && uri != nullptr && webview_guard::is_app_url(uri)) {
    webkit_permission_request_allow(request);
  } else {
    guard_log()->warn("Refused a permission request from {}", webview_guard::serialized_origin(uri != nullptr ? uri : ""));
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "korvalune");
  auto version = static_cast<GtkShell*>(self)->context_.package.version;
  webkit_application_info_set_version(info, static_cast<guint64>(version.major), static_cast<guint64>(version.minor),
                                      static_cast<guint64>(version.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_automation_view), self);
}

WebKitWebView* GtkShell::on_create_automation_view(WebKitAutomationSession*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (shell->window_ == nullptr) return nullptr;
  shell->show_view(shell->make_view(true));
  shell->load_page();
  return shell->view_;
}

std::optional<std::string> GtkShell::run_dialog(DialogSpec spec) {
  return wait_on_main<std::optional<std::string>>(
      [this, spec = std::move(spec)](std::function<void(std::optional<std::string>)> done) {
        show_file_dialog(window_, spec, dialog_answers_.get(), std::move(done));
      });
}

std::optional<std::string> GtkShell::pick_open_file(std::string_view title, const std::vector<FileFilter>& filters) {
  DialogSpec spec;
  spec.kind = DialogSpec::Kind::OpenFile;
  spec.title = std::string(title);
  spec.filters = filters;
  return run_dialog(std::move(spec));
}

std::optional<std::string> GtkShell::pick_save_file(std::string_view title, std::string_view default_name,
                                                    const std::vector<FileFilter>& filters) {
  DialogSpec spec;
  spec.kind = DialogSpec::Kind::SaveFile;
  spec.title = std::string(title);
  spec.default_name = std::string(default_name);
  spec.filters = filters;
  return run_dialog(std::move(spec));
}

std::optional<std::string> GtkShell::pick_folder() {
  DialogSpec spec;
  spec.kind = DialogSpec::Kind::PickFolder;
  return run_dialog(std::move(spec));
}

bool GtkShell::has_main_window() {
  return wait_on_main<bool>([this](std::function<void(bool)> done) { done(window_ != nullptr && view_ != nullptr); });
}

// gtk_window_close sends the window the same delete event a click on the window manager's close button does.
Status GtkShell::close_main_window() {
  invoke_on_main([this] {
    if (window_ != nullptr) gtk_window_close(window_);
  });
  return {};
}

bool GtkShell::toggle_devtools() {
  return wait_on_main<bool>([this](std::function<void(bool)> done) {
    if (view_ == nullptr) return done(false);
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
    bool open = webkit_web_inspector_get_web_view(inspector) != nullptr;
    if (open) {
      webkit_web_inspector_close(inspector);
    } else {
      webkit_web_inspector_show(inspector);
    }
    done(!open);
  });
}

void GtkShell::emit(std::string_view event, std::string payload_json) {
  invoke_on_main([this, event = std::string(event), payload = std::move(payload_json)] {
    if (view_ == nullptr) return;
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    // GVariant strings must be valid UTF-8.
    gchar* name = g_utf8_make_valid(event.c_str(), static_cast<gssize>(event.size()));
    gchar* text = g_utf8_make_valid(payload.c_str(), static_cast<gssize>(payload.size()));
    g_variant_dict_insert(&dict, "name", "s", name);
    g_variant_dict_insert(&dict, "payload", "s", text);
    g_free(name);
    g_free(text);
    GVariant* arguments = g_variant_dict_end(&dict);
    // A failed emit (no page, the page not ready) is ignored.
    webkit_web_view_call_async_javascript_function(view_, "window.__kvlEmit(name, payload);", -1, arguments, nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
  });
}

}  // namespace korvalune::shell
