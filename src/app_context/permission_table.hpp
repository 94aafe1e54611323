// Which of the shell's built-in commands the page may call.
//
// The page sends two families of names on its command channel: the program's own commands by plain name, and the
// shell's built-ins as "plugin:" + plugin name + "|" + command name. A built-in passes only when its key, exactly as
// sent, is not denied and is allowed, and the call comes from the window "main" while it shows our own page. Own
// commands pass ungated from our page; from any other page nothing passes. Refusals read
// "Command {name as sent} not allowed by ACL"; a passing built-in that nothing answers reads "Command {bare} not
// found".
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace korvalune::app_context {

inline constexpr std::string_view kMainWindowLabel = "main";

// Sorted bytewise; 104 allowed keys and 2 denied keys.
[[nodiscard]] std::span<const std::string_view> allowed_command_keys();
[[nodiscard]] std::span<const std::string_view> denied_command_keys();

// True when at least one grant admits the key for this window and origin: denied keys never pass.
[[nodiscard]] bool resolve_grants(std::string_view key, std::string_view window_label, bool local_origin);

struct GateDecision {
  enum class Route { Own, Plugin, Refused };
  Route route = Route::Refused;
  std::string plugin;   // Route::Plugin: the plugin name
  std::string command;  // Route::Plugin: the bare command name; Route::Own: the whole name
  std::string error;    // Route::Refused: the refusal text
};

// Decides where one incoming call goes.
[[nodiscard]] GateDecision gate_call(std::string_view name, std::string_view window_label, bool local_origin);

[[nodiscard]] std::string command_not_found(std::string_view name);
[[nodiscard]] std::string command_not_allowed(std::string_view name);

}  // namespace korvalune::app_context
