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

  struct Options {
    bool log_to_stdout = true;  // kvl-host keeps standard output for its answers
    // Registers the end-to-end tests' seam commands (lib/e2e_commands.hpp). Only the shell sets it, and only when
    // it runs under automation for those tests.
    bool e2e_commands = false;
  };

  // Runs the setup step with the process arguments (args[0] is the program); `shell` must outlive the backend.
  // Destroying the backend stops its threads (work not yet started is dropped, never answered).
  [[nodiscard]] static Result<std::unique_ptr<Backend>> start(const std::vector<std::string>& args,
                                                              ShellServices& shell);
  [[nodiscard]] static Result<std::unique_ptr<Backend>> start(const std::vector<std::string>& args,
                                                              ShellServices& shell, const Options& options);

  // Dispatches one named command with its JSON object of arguments (as text). Never blocks the caller:
  // synchronous commands queue on the command thread, asynchronous ones on the runtime.
  // An unknown name is answered at once, on the caller's thread, with "Command {name} not found".
  virtual void invoke(std::string name, std::string args_json, CommandReply reply) = 0;
  // The same for a call that carries a raw byte body instead of JSON: only commands without JSON arguments accept it.
  virtual void invoke_bytes(std::string name, Bytes body, CommandReply reply) = 0;
};

}  // namespace korvalune
