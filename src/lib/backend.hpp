// The backend as the shell and kvl-host see it: the setup step (everything but the window) and the command channel.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/shell_services.hpp"
#include "result.hpp"

namespace korvalune {

// Answer of one command: its JSON result text, or the handler's error text unchanged. May be called on any thread.
using CommandReply = std::function<void(Result<std::string>)>;

class Backend {
 public:
  virtual ~Backend() = default;

  // Runs the setup step with the process arguments; `shell` must outlive the backend.
  [[nodiscard]] static Result<std::unique_ptr<Backend>> start(const std::vector<std::string>& args,
                                                              ShellServices& shell);

  // Dispatches one named command with its JSON object of arguments (as text). Never blocks the caller:
  // synchronous commands queue on the command thread, asynchronous ones on the runtime.
  virtual void invoke(std::string name, std::string args_json, CommandReply reply) = 0;
};

}  // namespace korvalune
