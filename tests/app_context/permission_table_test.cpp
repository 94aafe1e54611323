/*
 * Checks which commands a page may call and where each call is sent. The first test looks at the
 * key lists themselves, the second runs a table of calls through gate_call and compares the route
 * with its plugin, command or refusal text. The last two cover the grant lookup beneath a denied
 * command and the message for a command that a plugin does not have.
 */
#include "app_context/permission_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>

namespace korvalune::app_context {
namespace {

using Route = GateDecision::Route;

TEST(PermissionTable, KeysAreSortedAndCounted) {
  auto allowed = allowed_command_keys();
  auto denied = denied_command_keys();
  // Exact counts: adding or removing a command fails here until the number is changed as well.
  EXPECT_EQ(allowed.size(), 104u);
  EXPECT_EQ(denied.size(), 2u);
  EXPECT_TRUE(std::is_sorted(allowed.begin(), allowed.end()));
  // In a sorted list equal keys are neighbours, so finding no equal pair means there are no
  // duplicates at all.
  EXPECT_EQ(std::adjacent_find(allowed.begin(), allowed.end()), allowed.end());
  EXPECT_TRUE(std::is_sorted(denied.begin(), denied.end()));
}

struct GateCase {
  const char* name;
  const char* window;
  bool local;
  Route route;
  const char* plugin_or_error;  // the plugin for Route::Plugin, the refusal text for Route::Refused
  // The bare command expected for Route::Plugin and Route::Own. Refused rows leave it empty and it
  // is not compared.
  const char* command;
};

// "plugin:window|set_title" is split into plugin "window" and command "set_title", while a refusal
// quotes the full name as it was called. A second "|" does not get through as set_title with
// something after it: the whole name is refused. The refusal text is the same whether the command,
// the window or the page's origin was the reason.
TEST(PermissionTable, GatesEachCall) {
  for (const auto& c : std::initializer_list<GateCase>{
           // Allowed built-ins reach their plugin with the bare command name.
           {"plugin:window|set_title", "main", true, Route::Plugin, "window", "set_title"},
           {"plugin:dialog|open", "main", true, Route::Plugin, "dialog", "open"},
           {"plugin:clipboard-manager|write_text", "main", true, Route::Plugin, "clipboard-manager", "write_text"},
           {"plugin:event|listen", "main", true, Route::Plugin, "event", "listen"},
           {"plugin:app|register_listener", "main", true, Route::Plugin, "app", "register_listener"},
           {"plugin:path|basename", "main", true, Route::Plugin, "path", "basename"},
           {"plugin:wdio|execute", "main", true, Route::Plugin, "wdio", "execute"},
           {"plugin:wdio|log_frontend", "main", true, Route::Plugin, "wdio", "log_frontend"},
           // Not in the table, or denied although the plugin exists.
           {"plugin:window|set_size", "main", true, Route::Refused, "Command plugin:window|set_size not allowed by ACL",
            ""},
           {"plugin:clipboard-manager|read_image", "main", true, Route::Refused,
            "Command plugin:clipboard-manager|read_image not allowed by ACL", ""},
           {"plugin:clipboard-manager|write_image", "main", true, Route::Refused,
            "Command plugin:clipboard-manager|write_image not allowed by ACL", ""},
           {"plugin:fs|read_file", "main", true, Route::Refused, "Command plugin:fs|read_file not allowed by ACL", ""},
           {"plugin:log|log", "main", true, Route::Refused, "Command plugin:log|log not allowed by ACL", ""},
           {"plugin:window|set_title|extra", "main", true, Route::Refused,
            "Command plugin:window|set_title|extra not allowed by ACL", ""},
           // Only the window labelled exactly "main" holds grants.
           {"plugin:window|set_title", "Main", true, Route::Refused,
            "Command plugin:window|set_title not allowed by ACL", ""},
           {"plugin:window|set_title", "main2", true, Route::Refused,
            "Command plugin:window|set_title not allowed by ACL", ""},
           // Own commands pass ungated from our page, from any window.
           {"get_app_features", "main", true, Route::Own, "", "get_app_features"},
           {"log_frontend", "other", true, Route::Own, "", "log_frontend"},
           // A page of another origin may call nothing at all.
           {"get_app_features", "main", false, Route::Refused, "Command get_app_features not allowed by ACL", ""},
           {"plugin:window|set_title", "main", false, Route::Refused,
            "Command plugin:window|set_title not allowed by ACL", ""},
       }) {
    // Four rows call "plugin:window|set_title", so the trace needs window and origin to tell them
    // apart.
    SCOPED_TRACE(testing::Message() << c.name << " from " << c.window << (c.local ? " (local)" : " (remote)"));
    GateDecision d = gate_call(c.name, c.window, c.local);
    EXPECT_EQ(d.route, c.route);
    // Only the fields that belong to the expected route are compared.
    if (c.route == Route::Plugin) {
      EXPECT_EQ(d.plugin, c.plugin_or_error);
      EXPECT_EQ(d.command, c.command);
    } else if (c.route == Route::Refused) {
      EXPECT_EQ(d.error, c.plugin_or_error);
    } else {
      EXPECT_EQ(d.command, c.command);
    }
  }
}

// Takes in the local "main" window, the one caller for which the allowed plugin commands above
// pass; even there the lookup gives nothing.
TEST(PermissionTable, DeniedWinsWhateverTheCaller) {
  for (bool local : {true, false}) {
    for (const char* window : {"main", "other"}) {
      EXPECT_FALSE(resolve_grants("plugin:clipboard-manager|read_image", window, local));
    }
  }
}

TEST(PermissionTable, NotFoundNamesTheBareCommand) {
  GateDecision d = gate_call("plugin:wdio|execute", "main", true);
  // The command is used below, so a wrong route has to stop the test first.
  ASSERT_EQ(d.route, Route::Plugin);
  // The message names "execute" without its plugin prefix; an own command has no prefix to lose.
  EXPECT_EQ(command_not_found(d.command), "Command execute not found");
  EXPECT_EQ(command_not_found("init_database"), "Command init_database not found");
}

}  // namespace
}  // namespace korvalune::app_context
