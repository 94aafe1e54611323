// kvl-page-floor --data-dir=DIR: the floor under the program's start in bench/page_startup.sh. A GTK window of the
// program's size with one web view under the web view settings the program's shell uses (its own website data in
// DIR, a dead proxy, the sandbox on, no spell checking, no accelerated compositing), showing a trivial page of a
// few rows and nothing else: no backend, no vault. With KVL_AUTOMATION=1 the WebDriver session gets the view, as
// the program's does.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// The literal carries a terminating NUL that the view's length leaves out; make_view hands
// kPage.data() to a C function that reads up to that NUL, so this must stay a view of a whole
// literal.
constexpr std::string_view kPage =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Korvalune</title></head>"
    "<body><div class=\"kvl-floor-row\">Row 1</div><div class=\"kvl-floor-row\">Row 2</div>"
    "<div class=\"kvl-floor-row\">Row 3</div></body></html>";

// Shared by main and the signal handlers, which get its address as their data pointer. It lives on
// main's stack, and gtk_main runs inside main, so the address stays valid for every callback.
struct Floor {
  std::string data_dir;
  GtkWindow* window = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitWebView* view = nullptr;
};

// Needs floor.context and floor.window to be set already. main calls it directly in a plain run;
// in an automation run the session's signal does.
WebKitWebView* make_view(Floor& floor, bool automation) {
  // Both properties can be set only at construction, hence g_object_new with a property list,
  // which the final nullptr ends.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", floor.context,
                                            "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  // The container takes over the new widget's floating reference, so the window owns the view and
  // floor.view merely borrows it.
  gtk_container_add(GTK_CONTAINER(floor.window), GTK_WIDGET(view));
  gtk_widget_show_all(GTK_WIDGET(floor.window));
  // The page comes from memory; the last argument is just the base for relative addresses. Loading
  // comes after the settings, so the page starts under them.
  webkit_web_view_load_html(view, kPage.data(), "kvl-floor://page/");
  floor.view = view;
  return view;
}

WebKitWebView* on_create_automation_view(WebKitAutomationSession*, gpointer data) {
  return make_view(*static_cast<Floor*>(data), true);
}

// Runs when a WebDriver client opens a session. The session then asks for its view through
// "create-web-view", and that view must be built as controlled by automation, which is why the
// handler passes true.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "kvl-page-floor");
  webkit_automation_session_set_application_info(session, info);
  // The session holds its own reference to the info, so the local one is dropped here.
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_automation_view), data);
}

}  // namespace

int main(int argc, char** argv) {
  Floor floor;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // 11 is the length of "--data-dir=", so "--data-dir=/tmp/a" gives "/tmp/a". A repeated option
    // overrides the earlier one, and other arguments are ignored.
    if (arg.starts_with("--data-dir=")) floor.data_dir = std::string(arg.substr(11));
  }
  if (floor.data_dir.empty()) {
    std::fputs("usage: kvl-page-floor --data-dir=DIR\n", stderr);
    return 2;
  }
  const char* automation_env = std::getenv("KVL_AUTOMATION");
  // The null test must come first, since a string_view can't be built from a null pointer. Values
  // other than exactly "1" leave automation off.
  const bool automation = automation_env != nullptr && std::string_view(automation_env) == "1";
  gtk_init(&argc, &argv);

  const std::string base = floor.data_dir + "/webview";
  const std::string cache = base + "/cache";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                                                   "base-cache-directory", cache.c_str(), nullptr);
  // The nullptr means that no host is exempt from the proxy.
  WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new("http://127.0.0.1:9/", nullptr);
  webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
  webkit_network_proxy_settings_free(proxy);
  floor.context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // WebKit demands this before the context has started any web process, so it precedes make_view.
  webkit_web_context_set_sandbox_enabled(floor.context, TRUE);
  webkit_web_context_set_spell_checking_enabled(floor.context, FALSE);

  floor.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(floor.window, "Korvalune");
  gtk_window_set_default_size(floor.window, 800, 600);
  g_signal_connect(floor.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  if (automation) {
    webkit_web_context_set_automation_allowed(floor.context, TRUE);
    g_signal_connect(floor.context, "automation-started", G_CALLBACK(on_automation_started), &floor);
    // No view exists yet: the window appears empty and is filled once the session asks for a view.
    gtk_widget_show_all(GTK_WIDGET(floor.window));
  } else {
    make_view(floor, false);
  }
  gtk_main();
  return 0;
}
