/*
 * Settles whether a command name sent by the page is passed on or refused, using two fixed key
 * lists. gate_call first separates plain names from prefixed ones. Plain names from the local page
 * skip the lists, and everything else goes through resolve_grants. A key that passes is cut into
 * plugin and command, while a refusal carries its finished error text. Nothing here keeps state,
 * so the answer depends on the three arguments alone.
 */
#include "app_context/permission_table.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace korvalune::app_context {

namespace {

// Seven characters long; gate_call strips exactly this many from an admitted key.
constexpr std::string_view kPluginPrefix = "plugin:";

// Every key is granted to the window "main" for our own page only; no grant carries a scope.
constexpr std::string_view kAllowed[] = {
    "plugin:app|bundle_type",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|shell_version",
    "plugin:app|supports_multiple_windows",
    "plugin:app|version",
    "plugin:clipboard-manager|read_text",
    "plugin:clipboard-manager|write_text",
    "plugin:dialog|message",
    "plugin:dialog|open",
    "plugin:dialog|save",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:resources|close",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:wdio|debug_plugin",
    "plugin:wdio|execute",
    "plugin:wdio|get_active_window_label",
    "plugin:wdio|get_window_states",
    "plugin:wdio|list_windows",
    "plugin:wdio|log_frontend",
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|activity_name",
    "plugin:window|available_monitors",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|scene_identifier",
    "plugin:window|set_title",
    "plugin:window|theme",
    "plugin:window|title",
};

// Checked before the allowed list, so a key placed in both lists is refused. Keep it in byte order
// as well.
constexpr std::string_view kDenied[] = {
    "plugin:clipboard-manager|read_image",
    "plugin:clipboard-manager|write_image",
};

// Binary search needs the list sorted bytewise. A key inserted out of order may not be found, and
// neighbouring keys can be missed too. The match is on the whole key, with case significant.
bool contains(std::span<const std::string_view> keys, std::string_view key) {
  return std::binary_search(keys.begin(), keys.end(), key);
}

}  // namespace

// The span views a static constant array, so it stays valid for the whole run and callers need not
// copy it.
std::span<const std::string_view> allowed_command_keys() { return kAllowed; }
std::span<const std::string_view> denied_command_keys() { return kDenied; }

// The name is passed as a format argument and not as part of the format string, so braces inside
// it are printed unchanged.
std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }
std::string command_not_allowed(std::string_view name) { return fmt::format("Command {} not allowed by ACL", name); }

// Both list checks come before the window and origin test, and failing any one of them refuses. An
// unknown key is therefore refused without being listed as denied.
bool resolve_grants(std::string_view key, std::string_view window_label, bool local_origin) {
  if (contains(kDenied, key)) return false;
  if (!contains(kAllowed, key)) return false;
  // Every grant is local and names the one window pattern "main", which holds no wildcard.
  return local_origin && window_label == kMainWindowLabel;
}

// Starts from a decision whose route is Refused and fills in only the fields that belong to the
// route chosen.
GateDecision gate_call(std::string_view name, std::string_view window_label, bool local_origin) {
  GateDecision decision;
  bool plugin_call = name.starts_with(kPluginPrefix);
  // The window label and the lists play no part for plain names. A plain name from another origin
  // falls through to resolve_grants, which refuses it because local_origin is false.
  if (!plugin_call && local_origin) {
    decision.route = GateDecision::Route::Own;
    decision.command = std::string(name);
    return decision;
  }
  // Past this check the name equals an allowed key, so it surely has the prefix and a bar, and the
  // cutting below relies on that.
  if (!resolve_grants(name, window_label, local_origin)) {
    decision.route = GateDecision::Route::Refused;
    decision.error = command_not_allowed(name);
    return decision;
  }
  // For "plugin:menu|set_text" rest is "menu|set_text" and bar is 4, which gives plugin "menu" and
  // command "set_text".
  std::string_view rest = name.substr(kPluginPrefix.size());
  auto bar = rest.find('|');
  std::string_view command = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);
  // Ends the command at a further bar. The listed keys have just one, so find returns npos and the
  // command stays whole.
  command = command.substr(0, command.find('|'));
  decision.route = GateDecision::Route::Plugin;
  decision.plugin = std::string(rest.substr(0, bar));
  decision.command = std::string(command);
  return decision;
}

}  // namespace korvalune::app_context
