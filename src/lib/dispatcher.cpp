#include "lib/dispatcher.hpp"

#include <fmt/format.h>

#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <stdexcept>

#include "diagnostics/logging.hpp"

namespace korvalune {

namespace cmd::detail {

std::string missing_state_text(std::string_view command) {
  return fmt::format("state not registered for parameter `state` of command `{}`", command);
}

std::string unserialisable_text(std::string_view command) {
  return fmt::format("the result of command {} could not be written as JSON", command);
}

std::string invalid_arg(const CallInput& in, const std::string& key, const std::string& detail) {
  return args::invalid_args_text(key, in.command, detail);
}

Result<std::optional<std::string_view>> find_arg(const CallInput& in, const std::string& key, bool optional) {
  if (in.body.is_bytes_payload()) return fail(invalid_arg(in, key, args::bytes_payload_detail(in.command, key)));
  if (in.body.is_not_an_object()) return fail(invalid_arg(in, key, std::string(args::kNotAnObjectDetail)));
  auto raw = in.body.find(key);
  if (!raw) {
    if (optional) return std::optional<std::string_view>();
    return fail(invalid_arg(in, key, args::missing_key_detail(in.command, key)));
  }
  if (optional && args::is_null(*raw)) return std::optional<std::string_view>();
  return raw;
}

Result<std::string> dump(const args::Json& value, std::string_view command) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception&) {
    // A text that is not valid UTF-8; the reader's message is not passed on.
    return fail(unserialisable_text(command));
  }
}

}  // namespace cmd::detail

namespace {

constexpr std::string_view kTestSeamPrefix = "e2e_";

void wipe(std::string& text) noexcept {
  secure_wipe(text.data(), text.size());
  text.clear();
}

// Runs one step of a call, turning an exception that escapes it into the fault log and the answer for it.
template <class F>
Result<std::string> guarded(std::string_view command, F&& step) {
  try {
    return step();
  } catch (...) {
    return fail(command_fault(command, std::current_exception()));
  }
}

}  // namespace

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

std::string command_fault(std::string_view command, std::exception_ptr fault) {
  std::string what = "unknown exception";
  try {
    if (fault) std::rethrow_exception(fault);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  diagnostics::log_panic(fmt::format("in command {}: {}", command, what));
  return fmt::format("internal error in command {}", command);
}

void Dispatcher::add(cmd::CommandRow row) {
  std::string name = row.name;
  if (!rows_.emplace(std::move(name), std::move(row)).second) {
    throw std::logic_error("command table: a second row for one command name");
  }
}

void Dispatcher::add_test_seam_row(cmd::CommandRow row) {
  if (!row.name.starts_with(kTestSeamPrefix)) {
    throw std::logic_error(
        fmt::format("command table: the test seam's {} lacks the prefix {}", row.name, kTestSeamPrefix));
  }
  add(std::move(row));
}

const cmd::CommandRow* Dispatcher::find(std::string_view name) const {
  auto it = rows_.find(name);
  return it == rows_.end() ? nullptr : &it->second;
}

bool Dispatcher::dispatch(Call&& call) {
  const cmd::CommandRow* row = find(call.name);
  if (row == nullptr) return false;
  auto work = [this, row, call = std::move(call)]() mutable { execute(*row, std::move(call)); };
  if (row->runs_on == cmd::RunsOn::kCommandThread) {
    runtime_.post_command(std::move(work));
  } else {
    runtime_.post_task(std::move(work));
  }
  return true;
}

// Runs on the command thread or on a task: obtains the parameters, then runs the handler where its row says.
void Dispatcher::execute(const cmd::CommandRow& row, Call call) {
  const std::string& command = row.name;
  Result<cmd::Prepared> prepared = [&]() -> Result<cmd::Prepared> {
    try {
      auto* text = std::get_if<std::string>(&call.body);
      args::ArgBody body = text != nullptr ? args::ArgBody::from_json(*text) : args::ArgBody::from_bytes();
      return row.prepare(cmd::CallInput{command, body, handle_});
    } catch (...) {
      return fail(command_fault(command, std::current_exception()));
    }
  }();
  // The values are decoded: the body text (which may hold a passphrase) is no longer needed.
  if (auto* text = std::get_if<std::string>(&call.body)) wipe(*text);

  if (!prepared) {
    call.reply(fail(std::move(prepared.error())));
    return;
  }
  if (auto* job = std::get_if<cmd::Job>(&*prepared)) {
    if (row.runs_on == cmd::RunsOn::kBlockingPool) {
      runtime_.post_blocking(
          [command, job = std::move(*job), reply = std::move(call.reply)]() mutable { reply(guarded(command, job)); });
    } else {
      call.reply(guarded(command, *job));
    }
    return;
  }
  // Each task runs on a strand of its own over the pool: the coroutines it starts (the parts of a `a || b` wait among
  // them) then never run on two threads at once, which Asio's parallel groups and cancellation slots require.
  asio::co_spawn(asio::make_strand(runtime_.task_executor()), std::move(std::get<cmd::AsyncJob>(*prepared)),
                 [command, reply = std::move(call.reply)](std::exception_ptr fault, Result<std::string> answer) {
                   if (fault) {
                     reply(fail(command_fault(command, fault)));
                   } else {
                     reply(std::move(answer));
                   }
                 });
}

}  // namespace korvalune
