/*
 * Receives the page's command messages, routes each one and returns its answer to WebKit.
 * on_message turns the WebKit reply into a CommandReply, and handle asks the gate whether to
 * refuse the call, pass it to the backend or run it in builtin. An answer may be given on another
 * thread: ReplyOnce wraps it there and posts it to the main loop, where deliver sends it and drops
 * the references taken by make_reply. InFlight counts messages from make_reply to deliver, which
 * lets when_quiet wait for the page to fall silent.
 */
#include "shell/command_channel.hpp"

#include <malloc.h>

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "app_context/webview_guard.hpp"
#include "diagnostics/logging.hpp"
#include "lib/args.hpp"
#include "shell/dialogs.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/main_thread.hpp"
#include "shell/page_shim.hpp"

namespace korvalune::shell {

namespace {

using app_context::GateDecision;
using nlohmann::json;

constexpr std::string_view kBadMessage = "The page sent a malformed command message";
constexpr std::string_view kNoFileName = "The path has no file name";
constexpr std::string_view kNoWindow = "main window not found";
// The page's shim gives the same text for an answer that is not the envelope.
constexpr std::string_view kNoAnswer = "The command channel gave no answer";

// Compact JSON. Bytes that are not valid UTF-8, as a file path may contain, become replacement
// characters; the default handler would throw.
std::string dump(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// An answer at least this long leaves enough freed memory behind to hand back to the system once it is delivered.
constexpr std::size_t kLargeAnswer = 1024 * 1024;

// {"ok": result} with the result's JSON text as it stands, or {"err": "text"}; a result is wrapped in its own
// buffer rather than copied.
std::string envelope(Result<std::string> result) {
  if (!result) return dump(json{{"err", result.error()}});
  std::string& text = *result;
  // An empty result is not JSON text and would leave the envelope without a value.
  if (text.empty()) return "{\"ok\":null}";
  constexpr std::string_view kOpen = "{\"ok\":";
  // Room for the opening and the closing brace, so the text is reallocated at most once: `null`
  // needs 4 + 6 + 1 = 11 characters for {"ok":null}.
  text.reserve(text.size() + kOpen.size() + 1);
  text.insert(0, kOpen);
  text.push_back('}');
  // `text` is a reference into `result`, so without the move the whole answer would be copied.
  return std::move(text);
}

// Where one page message's answer goes: the reply and the context it was received in, both held until it is sent.
struct Delivery {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
  std::shared_ptr<CommandChannel::InFlight> in_flight;
  GtkShell* shell = nullptr;
};

// Main loop only: hands the envelope text to the page and releases what the message held.
void deliver(Delivery delivery, std::string text) {
  JSCValue* value = jsc_value_new_string(delivery.context, text.c_str());
  webkit_script_message_reply_return_value(delivery.reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(delivery.reply);
  g_object_unref(delivery.context);
  // Counted after the reply has been returned, so a count of zero means that no answer is still
  // waiting to be sent.
  delivery.in_flight->answered();
  // A large answer (the note list of a big vault) was built in many pieces across the backend's threads; the
  // allocator keeps the freed pages unless asked to return them.
  const bool large = text.size() >= kLargeAnswer;
  // Swapping with an empty string gives the buffer back at once, where clear() would keep its
  // capacity and malloc_trim would find nothing of it to return. The size is read before this for
  // the same reason.
  std::string().swap(text);
  if (large) {
    malloc_trim(0);
    delivery.shell->collect_script_heap_soon();
  }
}

// A reply that is answered once, from any thread; the answer reaches the page through the main loop. A reply that
// goes away unanswered (work the backend dropped) answers with an error, so the page never waits in vain.
class ReplyOnce {
 public:
  explicit ReplyOnce(Delivery delivery) : delivery_(std::move(delivery)) {}
  ReplyOnce(const ReplyOnce&) = delete;
  ReplyOnce& operator=(const ReplyOnce&) = delete;
  ~ReplyOnce() { answer(fail(std::string(kNoAnswer))); }

  void answer(Result<std::string> result) {
    // The first caller wins, on whatever thread; later answers and the destructor's fallback stop
    // here. The flag is what prevents a second delivery, since moving `delivery_` copies its raw
    // pointers and leaves them set.
    if (answered_.exchange(true)) return;
    // The envelope is built here on the answering thread, which keeps that work off the main loop.
    invoke_on_main([delivery = std::move(delivery_), text = envelope(std::move(result))]() mutable {
      deliver(std::move(delivery), std::move(text));
    });
  }

 private:
  Delivery delivery_;
  std::atomic<bool> answered_ = false;
};

// Main loop only, as it touches the in-flight count. The message's reply and context are borrowed
// from the signal, so both get a reference here that deliver releases. Copies of the returned
// CommandReply share one ReplyOnce; when the last copy goes unanswered, its destructor sends the
// error.
CommandReply make_reply(WebKitScriptMessageReply* reply, JSCContext* context,
                        std::shared_ptr<CommandChannel::InFlight> in_flight, GtkShell& shell) {
  in_flight->started();
  auto once = std::make_shared<ReplyOnce>(Delivery{webkit_script_message_reply_ref(reply),
                                                   JSC_CONTEXT(g_object_ref(context)), std::move(in_flight), &shell});
  return [once](Result<std::string> result) { once->answer(std::move(result)); };
}

// Gives nothing for a missing property too, because JavaScriptCore returns an undefined value for
// it, which is not a string.
std::optional<std::string> string_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::optional<std::string> out;
  if (value != nullptr && jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    out = text;
    g_free(text);
  }
  if (value != nullptr) g_object_unref(value);
  return out;
}

// A value of the wrong type counts as absent: {"title": 5} gets the same missing-key error as {}.
std::optional<std::string> text_arg(const json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string missing(std::string_view command, std::string_view key) {
  return args::invalid_args_text(key, command, args::missing_key_detail(command, key));
}

// Lenient by design of its checks: entries that are not objects and extensions that are not
// strings are skipped, and an entry without a name is kept with an empty one.
std::vector<FileFilter> filters_arg(const json& body) {
  std::vector<FileFilter> filters;
  auto it = body.find("filters");
  if (it == body.end() || !it->is_array()) return filters;
  for (const auto& entry : *it) {
    if (!entry.is_object()) continue;
    FileFilter filter;
    filter.name = text_arg(entry, "name").value_or("");
    if (auto ext = entry.find("extensions"); ext != entry.end() && ext->is_array()) {
      for (const auto& e : *ext) {
        if (e.is_string()) filter.extensions.push_back(e.get<std::string>());
      }
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

// Gives the last path component as a JSON string. "/home/a/note.md/" with ext ".md" loses its
// final slash, is cut to "note.md" and then to "note". "/" keeps its one slash, leaves an empty
// name and fails.
Result<std::string> basename_of(std::string_view path, const std::optional<std::string>& ext) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return fail(std::string(kNoFileName));
  // The name must be longer than the extension, so ".md" with ext ".md" stays ".md" instead of
  // becoming empty.
  if (ext && !ext->empty() && name.size() > ext->size() && name.ends_with(*ext)) {
    name.remove_suffix(ext->size());
  }
  return dump(json(std::string(name)));
}

// Takes back the CommandReply that read_text put on the heap and frees it after answering; a
// clipboard without text answers null.
void on_clipboard_text(GtkClipboard*, const gchar* text, gpointer data) {
  std::unique_ptr<CommandReply> reply(static_cast<CommandReply*>(data));
  (*reply)(text != nullptr ? dump(json(std::string(text))) : std::string("null"));
}

}  // namespace

void CommandChannel::InFlight::started() {
  ++count_;
  ++activity_;
}

void CommandChannel::InFlight::answered() {
  --count_;
  ++activity_;
  if (count_ == 0) watch_quiet();
}

// Starts a one-shot timer that remembers the present activity number and calls `on_quiet_` if
// nothing has moved by then. Say the last answer sets the count to 0 and activity to 6: a command
// arriving 40 ms later makes it 7, so the timer set at 6 does nothing, and that command's answer
// starts a new one at 8. The count alone would miss a command both started and answered within the
// wait.
void CommandChannel::InFlight::watch_quiet() {
  if (!on_quiet_) return;
  // The weak pointer lets the channel go away while a timer is pending.
  auto* check = new std::pair<std::weak_ptr<InFlight>, std::uint64_t>(weak_from_this(), activity_);
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kQuietMs,
      [](gpointer data) -> gboolean {
        auto& [weak, activity] = *static_cast<std::pair<std::weak_ptr<InFlight>, std::uint64_t>*>(data);
        auto self = weak.lock();
        if (self && self->on_quiet_ && self->count_ == 0 && self->activity_ == activity) {
          // Emptied before the call, so another pending timer cannot run it a second time.
          std::exchange(self->on_quiet_, nullptr)();
        }
        return G_SOURCE_REMOVE;
      },
      check, [](gpointer data) { delete static_cast<std::pair<std::weak_ptr<InFlight>, std::uint64_t>*>(data); });
}

void CommandChannel::when_quiet(std::function<void()> done) {
  in_flight_->on_quiet_ = std::move(done);
  // With nothing in flight, no answer would come to start the timer; otherwise answered() starts
  // it.
  if (in_flight_->count_ == 0) in_flight_->watch_quiet();
}

void CommandChannel::attach(WebKitUserContentManager* manager) {
  std::string signal = "script-message-with-reply-received::" + std::string(kMessageHandler);
  // Connected before the handler is registered, so no message can arrive unheard. `this` is passed
  // as a bare pointer, so the channel has to outlive the connection.
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, std::string(kMessageHandler).c_str(),
                                                                         nullptr);
}

gboolean CommandChannel::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                    gpointer self) {
  auto* channel = static_cast<CommandChannel*>(self);
  // Made before the message is checked, so a malformed one is answered as well.
  CommandReply answer = make_reply(reply, jsc_value_get_context(message), channel->in_flight_, channel->shell_);
  auto name = string_property(message, "cmd");
  auto args_json = string_property(message, "args");
  if (!name || !args_json) {
    answer(fail(std::string(kBadMessage)));
    return TRUE;
  }
  channel->handle(std::move(*name), std::move(*args_json), std::move(answer));
  // TRUE tells WebKit that the reply is taken care of, even when the answer comes later.
  return TRUE;
}

void CommandChannel::handle(std::string name, std::string args_json, CommandReply reply) {
  const char* uri = shell_.view() != nullptr ? webkit_web_view_get_uri(shell_.view()) : nullptr;
  // Judged by the address the view shows now, not by anything in the message; without a view or an
  // address the call counts as not local.
  bool local = uri != nullptr && webview_guard::is_app_url(uri);
  GateDecision decision = app_context::gate_call(name, app_context::kMainWindowLabel, local);
  switch (decision.route) {
    case GateDecision::Route::Refused:
      reply(fail(std::move(decision.error)));
      return;
    case GateDecision::Route::Plugin:
      builtin(decision, args_json, std::move(reply));
      return;
    case GateDecision::Route::Own:
      if (shell_.backend() == nullptr) {
        reply(fail(app_context::command_not_found(name)));
        return;
      }
      shell_.backend()->invoke(std::move(name), std::move(args_json), std::move(reply));
      return;
  }
}

void CommandChannel::builtin(const GateDecision& call, const std::string& args_json, CommandReply reply) {
  // Parsing does not throw. Broken JSON and values that are not objects both become {}, so a
  // required argument is then reported as missing.
  json body = json::parse(args_json, nullptr, false);
  if (!body.is_object()) body = json::object();
  const std::string key = call.plugin + "|" + call.command;
  const std::string& command = call.command;

  if (key == "dialog|open" || key == "dialog|save") {
    if (shell_.window() == nullptr) return reply(fail(std::string(kNoWindow)));
    DialogSpec spec;
    spec.title = text_arg(body, "title").value_or("");
    spec.filters = filters_arg(body);
    std::string default_path = text_arg(body, "defaultPath").value_or("");
    if (key == "dialog|save") {
      spec.kind = DialogSpec::Kind::SaveFile;
      auto slash = default_path.rfind('/');
      if (slash == std::string::npos) {
        spec.default_name = default_path;
      } else {
        // Keeps the root's slash: "/x.md" gives folder "/" and name "x.md", while "/home/a/x.md"
        // gives "/home/a" and "x.md". A path without a slash is taken as a name alone.
        spec.default_folder = default_path.substr(0, slash == 0 ? 1 : slash);
        spec.default_name = default_path.substr(slash + 1);
      }
    } else {
      auto directory = body.find("directory");
      bool folder = directory != body.end() && directory->is_boolean() && directory->get<bool>();
      spec.kind = folder ? DialogSpec::Kind::PickFolder : DialogSpec::Kind::OpenFile;
      spec.default_folder = default_path;
    }
    // The callback keeps a copy of `reply`, as the dialog may be answered long after this returns;
    // cancelling answers null.
    show_file_dialog(shell_.window(), spec, shell_.dialog_answers(), [reply](std::optional<std::string> path) {
      reply(path ? dump(json(*path)) : std::string("null"));
    });
    return;
  }
  if (key == "window|set_title") {
    auto title = text_arg(body, "title");
    if (!title) return reply(fail(missing(command, "title")));
    if (shell_.window() == nullptr) return reply(fail(std::string(kNoWindow)));
    gtk_window_set_title(shell_.window(), title->c_str());
    return reply(std::string("null"));
  }
  if (key == "clipboard-manager|write_text") {
    auto text = text_arg(body, "text");
    if (!text) return reply(fail(missing(command, "text")));
    // Ordinary text, offered without the password manager hint. Taking the clipboard over also
    // ends a secret offer still on it.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text->data(), static_cast<gint>(text->size()));
    return reply(std::string("null"));
  }
  if (key == "clipboard-manager|read_text") {
    gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), on_clipboard_text,
                               new CommandReply(std::move(reply)));
    return;
  }
  if (key == "event|listen") {
    if (!text_arg(body, "event")) return reply(fail(missing(command, "event")));
    // Ids run 1, 2, 3 and so on, and are not stored: `event` has to be present, but its value is
    // not used.
    return reply(std::to_string(next_listener_id_++));
  }
  if (key == "event|unlisten" || key == "app|register_listener" || key == "app|remove_listener") {
    // Events reach every handler the page registered; the platform's back button never fires on a desktop.
    return reply(std::string("null"));
  }
  if (key == "path|basename") {
    auto path = text_arg(body, "path");
    if (!path) return reply(fail(missing(command, "path")));
    return reply(basename_of(*path, text_arg(body, "ext")));
  }
  // A built-in that the gate lets through but that has no branch above ends here, so it still gets
  // an answer.
  reply(fail(app_context::command_not_found(command)));
}

}  // namespace korvalune::shell
