// The command dispatcher: the one entry point for every command the page calls.
//
// A call is a command name, an argument body (JSON text, normally an object, or a raw byte payload) and a reply that
// is called exactly once. The name is matched against the rows of the table as a whole byte string: exact and
// case-sensitive, no trimming, no prefixes, no aliases. An unknown name is not handled (`dispatch` answers false and
// leaves the call untouched); the caller answers it with "Command {name} not found".
//
// A row names the command, where it runs (see lib/runtime.hpp), its parameters in order and its handler:
//   [state]   kState   -> AppState&          the registered application state
//   [handle]  kHandle  -> const AppHandle&   the shell services and the state
//   text(key)          -> std::string        opt_text(key)      -> std::optional<std::string>
//   secret(key)        -> SecretString       opt_secret(key)    -> std::optional<SecretString>   (passphrases, keys:
//                                               decoded straight into the wiping buffer, never a plain string)
//   boolean(key)       -> bool               opt_bool(key)      -> std::optional<bool>
//   integer(key)       -> std::int64_t       (written without fraction or exponent, in the signed 64-bit range)
//   text_list(key)     -> std::vector<std::string>   opt_text_list(key) -> std::optional<...>
//   json_value(key)    -> args::Json (null passes; only a missing key fails)
//   opt_json_value(key)-> std::optional<args::Json>
//   record<T>(key, read) -> T  where `read` is Result<T>(std::string_view raw_json) (e.g. through strict_json) or
//                               Result<T>(const args::Json&); it sees every value but a missing key (null included)
//                               and its error is the detail.
// For an optional argument a missing key and null both mean absent. Parameters are obtained one after another in
// the row's order; the first that fails answers "invalid args `{key}` for command `{name}`: {detail}" (details in
// lib/args.hpp) and the handler does not run.
//
// The handler is called with the values in that order and may return: Result<T>, Status, a plain T, or void. A value
// is answered as its JSON text (nlohmann conversion to args::Json, so give records a to_json for ordered output;
// std::optional is null when absent; `JsonText` is sent as it is; Status and void answer null). An error text is
// answered unchanged, byte for byte. An exception escaping a handler is an internal fault: it is logged and the call
// is answered with "internal error in command {name}".
//
// Adding a row: one entry in add_command_rows (lib/command_table.cpp), whose `add` checks the name and the run mode
// against the catalogue of the 97 commands there:
//   add(cmd_sync("update_note", params(kState, text("id"), text("title"), text("content")), notes::update_note));
//   add(cmd_sync("get_all_notes", params(kState), [](AppState& s) { return db::with_vault(s, notes::all_notes); }));
//   add(cmd_task("sync_unpair", params(kState, text("peer")), sync::commands::sync_unpair));
//   add(cmd_blocking("export_markdown", params(kHandle), import_export::export_::export_markdown));
//   add(cmd_blocking("import_preview", params(kHandle, record<ImportOptions>("options", read_import_options)), ...));
// A handler of a cmd_task row may also be a coroutine returning asio::awaitable<R>; it is spawned on the task pool.
// A cmd_blocking handler is a plain function: the task obtains the parameters, then runs it on the blocking pool.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "lib/args.hpp"
#include "lib/backend.hpp"
#include "lib/runtime.hpp"
#include "lib/shell_services.hpp"
#include "result.hpp"
#include "secret.hpp"

namespace korvalune {

struct AppState;

// The application handle: how a handler reaches the shell (dialogs, devtools, events) and the registered state.
class AppHandle {
 public:
  AppHandle(ShellServices& shell, AppState* state) : shell_(&shell), state_(state) {}
  ShellServices& shell() const noexcept { return *shell_; }
  // Null only while no state is registered.
  AppState* state() const noexcept { return state_; }

 private:
  ShellServices* shell_;
  AppState* state_;
};

namespace cmd {

// Where a command runs.
enum class RunsOn {
  kCommandThread,  // synchronous: the command thread, one at a time in arrival order
  kTask,           // asynchronous: a task on the task pool
  kBlockingPool,   // asynchronous: a task whose handler runs on the blocking pool
};

// A result that is already JSON text.
struct JsonText {
  std::string text;
};

// What a row's parameters are obtained from.
struct CallInput {
  std::string_view command;
  const args::ArgBody& body;
  const AppHandle& handle;
};

// The call with its parameters obtained: calling it runs the handler and gives the answer.
using Job = std::move_only_function<Result<std::string>()>;
using AsyncJob = asio::awaitable<Result<std::string>>;
using Prepared = std::variant<Job, AsyncJob>;

struct CommandRow {
  std::string name;
  RunsOn runs_on = RunsOn::kCommandThread;
  // In order: "[state]", "[handle]", or an argument as "key: type" / "key: optional type" ("noteId: text").
  std::vector<std::string> parameters;
  // Obtains the parameters (the error is the complete answer text) and binds them to the handler.
  std::function<Result<Prepared>(const CallInput&)> prepare;
};

// ---- Parameter specs ----

struct StateParam {
  using type = std::reference_wrapper<AppState>;
};
struct HandleParam {
  using type = std::reference_wrapper<const AppHandle>;
};
inline constexpr StateParam kState{};
inline constexpr HandleParam kHandle{};

// `kind` names the argument's JSON type as the page sends it ("text", "bool", ...), for the row's description.
template <class T>
struct RequiredArg {
  using type = T;
  std::string key;
  std::function<Result<T>(std::string_view)> decode;
  std::string_view kind;
};

template <class T>
struct OptionalArg {
  using type = std::optional<T>;
  std::string key;
  std::function<Result<T>(std::string_view)> decode;
  std::string_view kind;
};

inline RequiredArg<std::string> text(std::string key) { return {std::move(key), &args::decode_text, "text"}; }
inline OptionalArg<std::string> opt_text(std::string key) { return {std::move(key), &args::decode_text, "text"}; }
inline RequiredArg<SecretString> secret(std::string key) { return {std::move(key), &args::decode_secret, "text"}; }
inline OptionalArg<SecretString> opt_secret(std::string key) {
  return {std::move(key), &args::decode_secret, "text"};
}
inline RequiredArg<bool> boolean(std::string key) { return {std::move(key), &args::decode_bool, "bool"}; }
inline OptionalArg<bool> opt_bool(std::string key) { return {std::move(key), &args::decode_bool, "bool"}; }
inline RequiredArg<std::int64_t> integer(std::string key) {
  return {std::move(key), &args::decode_integer, "integer"};
}
inline RequiredArg<std::vector<std::string>> text_list(std::string key) {
  return {std::move(key), &args::decode_text_list, "list of text"};
}
inline OptionalArg<std::vector<std::string>> opt_text_list(std::string key) {
  return {std::move(key), &args::decode_text_list, "list of text"};
}
inline RequiredArg<args::Json> json_value(std::string key) {
  return {std::move(key), &args::decode_json, "JSON value"};
}
inline OptionalArg<args::Json> opt_json_value(std::string key) {
  return {std::move(key), &args::decode_json, "JSON value"};
}

template <class T, class Read>
RequiredArg<T> record(std::string key, Read read) {
  if constexpr (std::is_invocable_r_v<Result<T>, Read&, std::string_view>) {
    return {std::move(key), std::move(read), "record"};
  } else {
    static_assert(std::is_invocable_r_v<Result<T>, Read&, const args::Json&>,
                  "a record reader takes the raw JSON text or an args::Json and returns Result<T>");
    return {std::move(key),
            [read = std::move(read)](std::string_view raw) -> Result<T> {
              auto value = args::decode_json(raw);
              if (!value) return fail(std::move(value.error()));
              return read(*value);
            },
            "record"};
  }
}

template <class... P>
struct Params {
  std::tuple<P...> specs;
};

template <class... P>
Params<std::decay_t<P>...> params(P&&... specs) {
  return {std::tuple<std::decay_t<P>...>(std::forward<P>(specs)...)};
}

// ---- How a row is built (used by the cmd_* builders below) ----
namespace detail {

std::string missing_state_text(std::string_view command);
std::string unserialisable_text(std::string_view command);

inline Result<StateParam::type> obtain(const StateParam&, const CallInput& in) {
  if (in.handle.state() == nullptr) return fail(missing_state_text(in.command));
  return std::ref(*in.handle.state());
}

inline Result<HandleParam::type> obtain(const HandleParam&, const CallInput& in) { return std::cref(in.handle); }

// The raw value under `key`, or the complete invalid-args text for a raw byte body or a missing key (absent when
// `optional`, in which case null also gives absent).
Result<std::optional<std::string_view>> find_arg(const CallInput& in, const std::string& key, bool optional);
std::string invalid_arg(const CallInput& in, const std::string& key, const std::string& detail);

template <class T>
Result<T> obtain(const RequiredArg<T>& spec, const CallInput& in) {
  auto raw = find_arg(in, spec.key, false);
  if (!raw) return fail(std::move(raw.error()));
  auto value = spec.decode(**raw);
  if (!value) return fail(invalid_arg(in, spec.key, value.error()));
  return value;
}

template <class T>
Result<std::optional<T>> obtain(const OptionalArg<T>& spec, const CallInput& in) {
  auto raw = find_arg(in, spec.key, true);
  if (!raw) return fail(std::move(raw.error()));
  if (!*raw) return std::optional<T>();
  auto value = spec.decode(**raw);
  if (!value) return fail(invalid_arg(in, spec.key, value.error()));
  return std::optional<T>(std::move(*value));
}

inline std::string describe(const StateParam&) { return "[state]"; }
inline std::string describe(const HandleParam&) { return "[handle]"; }
template <class T>
std::string describe(const RequiredArg<T>& spec) {
  return spec.key + ": " + std::string(spec.kind);
}
template <class T>
std::string describe(const OptionalArg<T>& spec) {
  return spec.key + ": optional " + std::string(spec.kind);
}

// Obtains every parameter in order, stopping at the first failure.
template <class... P, std::size_t... I>
Result<std::tuple<typename P::type...>> obtain_all(const std::tuple<P...>& specs, const CallInput& in,
                                                   std::index_sequence<I...>) {
  std::tuple<std::optional<typename P::type>...> slots;
  std::optional<std::string> error;
  auto step = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
    if (error) return;
    auto value = obtain(std::get<K>(specs), in);
    if (!value) {
      error = std::move(value.error());
    } else {
      std::get<K>(slots).emplace(std::move(*value));
    }
  };
  (step(std::integral_constant<std::size_t, I>{}), ...);
  (void)step;  // unused for a row without parameters
  if (error) return fail(std::move(*error));
  return std::tuple<typename P::type...>(std::move(*std::get<I>(slots))...);
}

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<std::expected<T, std::string>> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsAwaitable : std::false_type {};
template <class T, class E>
struct IsAwaitable<asio::awaitable<T, E>> : std::true_type {};

// JSON text of the value; the only failure is a text that is not valid UTF-8.
Result<std::string> dump(const args::Json& value, std::string_view command);

template <class T>
Result<std::string> serialise(T&& value, std::string_view command) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<V, JsonText>) {
    return std::forward<T>(value).text;
  } else if constexpr (IsOptional<V>::value) {
    if (!value) return std::string("null");
    return serialise(std::move(*value), command);
  } else {
    return dump(args::Json(std::forward<T>(value)), command);
  }
}

template <class R>
Result<std::string> to_answer(R&& result, std::string_view command) {
  using V = std::remove_cvref_t<R>;
  if constexpr (IsResult<V>::value) {
    if (!result) return fail(std::move(result.error()));
    if constexpr (std::is_void_v<typename V::value_type>) {
      return std::string("null");
    } else {
      return serialise(std::move(*result), command);
    }
  } else {
    return serialise(std::forward<R>(result), command);
  }
}

template <class H, class Tuple>
Result<std::string> call_handler(H& handler, Tuple& values, std::string_view command) {
  using R = decltype(std::apply(handler, std::move(values)));
  if constexpr (std::is_void_v<R>) {
    std::apply(handler, std::move(values));
    return std::string("null");
  } else {
    return to_answer(std::apply(handler, std::move(values)), command);
  }
}

// The coroutine that awaits a coroutine handler; handler and values live in its frame until it finishes.
template <class H, class Tuple>
AsyncJob await_handler(H handler, Tuple values, std::string command) {
  co_return to_answer(co_await std::apply(handler, std::move(values)), command);
}

template <class H, class... P>
CommandRow make_row(std::string name, RunsOn runs_on, Params<P...> p, H handler) {
  using Values = std::tuple<typename P::type...>;
  static_assert(
      requires(H & h, Values v) { std::apply(h, std::move(v)); },
      "the handler must take the row's parameters in order");
  using R = decltype(std::apply(handler, std::declval<Values>()));
  constexpr bool kCoroutine = IsAwaitable<R>::value;

  CommandRow row;
  row.name = name;
  row.runs_on = runs_on;
  std::apply([&](const auto&... spec) { (row.parameters.push_back(describe(spec)), ...); }, p.specs);
  row.prepare = [handler = std::move(handler), specs = std::move(p.specs),
                 name = std::move(name)](const CallInput& in) -> Result<Prepared> {
    auto values = obtain_all(specs, in, std::index_sequence_for<P...>{});
    if (!values) return fail(std::move(values.error()));
    if constexpr (kCoroutine) {
      return Prepared(await_handler(handler, std::move(*values), name));
    } else {
      return Prepared(
          Job([handler, values = std::move(*values), name]() mutable { return call_handler(handler, values, name); }));
    }
  };
  return row;
}

}  // namespace detail

// A synchronous command: runs on the command thread.
template <class H, class... P>
CommandRow cmd_sync(std::string name, Params<P...> p, H handler) {
  using R = decltype(std::apply(handler, std::declval<std::tuple<typename P::type...>>()));
  static_assert(!detail::IsAwaitable<R>::value, "a synchronous command's handler is a plain function");
  return detail::make_row(std::move(name), RunsOn::kCommandThread, std::move(p), std::move(handler));
}

// An asynchronous command: a task on the task pool; the handler is a plain function or a coroutine.
template <class H, class... P>
CommandRow cmd_task(std::string name, Params<P...> p, H handler) {
  return detail::make_row(std::move(name), RunsOn::kTask, std::move(p), std::move(handler));
}

// An asynchronous command whose handler does long blocking work: it runs on the blocking pool.
template <class H, class... P>
CommandRow cmd_blocking(std::string name, Params<P...> p, H handler) {
  using R = decltype(std::apply(handler, std::declval<std::tuple<typename P::type...>>()));
  static_assert(!detail::IsAwaitable<R>::value, "a blocking command's handler is a plain function");
  return detail::make_row(std::move(name), RunsOn::kBlockingPool, std::move(p), std::move(handler));
}

}  // namespace cmd

// One call as the shell hands it over; the dispatcher (or the task it starts) owns it until it is answered.
struct Call {
  std::string name;
  std::variant<std::string, args::BytesPayload> body;  // JSON text, or a raw byte payload
  CommandReply reply;
};

// "Command {name} not found": the answer to a name that is not in the table.
std::string command_not_found_text(std::string_view name);

// Reports an exception that escaped a handler (the fault log) and gives the answer for it.
std::string command_fault(std::string_view command, std::exception_ptr fault);

class Dispatcher {
 public:
  // `runtime` and `shell` must outlive the dispatcher; `state` may be null (no state registered).
  Dispatcher(Runtime& runtime, ShellServices& shell, AppState* state) : runtime_(runtime), handle_(shell, state) {}
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Adds a row; a name that is already in the table is an internal fault (std::logic_error).
  void add(cmd::CommandRow row);
  // Adds a row of the end-to-end tests' seam (lib/e2e_commands.hpp), which is outside the page's catalogue: its
  // name must start with "e2e_", which no command of the page does (std::logic_error otherwise).
  void add_test_seam_row(cmd::CommandRow row);
  const cmd::CommandRow* find(std::string_view name) const;

  // Starts the call and answers true when the name is in the table; otherwise answers false and leaves `call`
  // untouched. Never waits for the command: its reply is called later, on the thread it runs on.
  bool dispatch(Call&& call);

 private:
  void execute(const cmd::CommandRow& row, Call call);

  Runtime& runtime_;
  AppHandle handle_;
  std::map<std::string, cmd::CommandRow, std::less<>> rows_;
};

// The 97 commands of the page and where each runs, whether or not its handler is in the table yet.
struct CatalogueEntry {
  std::string_view name;
  cmd::RunsOn runs_on;
};
std::span<const CatalogueEntry> command_catalogue();

// Adds every row of the application's command table (lib/command_table.cpp). Each row must be in the catalogue with
// the same run mode (std::logic_error otherwise).
void add_command_rows(Dispatcher& dispatcher);

}  // namespace korvalune
