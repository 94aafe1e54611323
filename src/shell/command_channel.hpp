// The page's command channel: the script message handler "kvl" (see page_shim.hpp for the page's side).
//
// Every call passes the gate first (app_context/permission_table.hpp): our own commands go to the backend, granted
// built-ins to the shell's handlers below, everything else is refused. The answer travels back as JSON text
// {"ok": result} or {"err": "text"}, from whatever thread produced it, through the main loop.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app_context/permission_table.hpp"
#include "lib/backend.hpp"

namespace korvalune::shell {

class GtkShell;

class CommandChannel {
 public:
  explicit CommandChannel(GtkShell& shell) : shell_(shell) {}
  CommandChannel(const CommandChannel&) = delete;
  CommandChannel& operator=(const CommandChannel&) = delete;

  // Registers the handler on the content manager that every view of the page shares.
  void attach(WebKitUserContentManager* manager);
  // Runs `done` once every message of the page has had its answer and none came for a moment (an answer may start
  // the page's next command). Main loop only; a later call replaces an earlier `done`.
  void when_quiet(std::function<void()> done);

  // The messages of the page whose answers are still on their way. Main loop only.
  class InFlight : public std::enable_shared_from_this<InFlight> {
   public:
    void started();
    void answered();

   private:
    friend class CommandChannel;
    static constexpr guint kQuietMs = 100;
    void watch_quiet();

    std::size_t count_ = 0;
    std::uint64_t activity_ = 0;  // counts starts and answers: a quiet moment is one without either
    std::function<void()> on_quiet_;
  };

 private:
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer self);
  void handle(std::string name, std::string args_json, CommandReply reply);
  void builtin(const app_context::GateDecision& call, const std::string& args_json, CommandReply reply);

  GtkShell& shell_;
  std::int64_t next_listener_id_ = 1;  // main loop only
  std::shared_ptr<InFlight> in_flight_ = std::make_shared<InFlight>();
};

}  // namespace korvalune::shell
