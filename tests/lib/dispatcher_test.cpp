// The dispatcher with a small table of fake commands, so that nothing here depends on the other subsystems.
#include "lib/dispatcher.hpp"

#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "app_state/app_state.hpp"
#include "support/command_calls.hpp"
#include "support/temp_dir.hpp"

namespace korvalune {
namespace {

using namespace cmd;
using args::Json;

using testkit::Answer;
using testkit::NullShell;

// A dispatcher whose commands return or count what they were given, so that a test can read from
// the answer how the arguments were decoded. handler_runs_ shows whether a handler ran at all;
// only some of the commands raise it.
class DispatcherTest : public ::testing::Test {
 protected:
  // The dispatcher is handed the runtime, the shell and the address of the state, so all three are
  // declared before it and are built first. They also outlive it, as members are destroyed in
  // reverse order.
  DispatcherTest() : state_(dir_.path()), dispatcher_(runtime_, shell_, &state_) {
    dispatcher_.add(cmd_sync("update_note", params(kState, text("id"), text("title"), text("content")),
                             [this](AppState&, std::string, std::string, std::string) {
                               ++handler_runs_;
                               return Result<bool>(true);
                             }));
    dispatcher_.add(cmd_sync("update_note_tags", params(kState, text("noteId"), opt_text_list("tags")),
                             [this](AppState&, const std::string&, std::optional<std::vector<std::string>> tags) {
                               ++handler_runs_;
                               // Gives an absent list a text of its own, so that it can be told
                               // from an empty one, which answers [].
                               return tags ? Json(*tags) : Json("absent");
                             }));
    dispatcher_.add(
        cmd_sync("move_note", params(kState, text("noteId"), opt_text("newParentId"), integer("newSortOrder")),
                 [this](AppState&, const std::string&, const std::optional<std::string>&, std::int64_t sort) {
                   ++handler_runs_;
                   // The number goes back as it was decoded, which lets the range test compare the
                   // extremes digit by digit.
                   return sort;
                 }));
    dispatcher_.add(cmd_sync("set_enabled", params(boolean("enabled"), opt_bool("quiet")),
                             [](bool enabled, std::optional<bool> quiet) {
                               return Json::array({enabled, quiet ? Json(*quiet) : Json("absent")});
                             }));
    dispatcher_.add(cmd_sync("store_position", params(json_value("position"), opt_json_value("filter")),
                             [](Json position, std::optional<Json> filter) {
                               return Json::array({position, filter ? *filter : Json("absent")});
                             }));
    // Answers only whether the decoded bytes match, so the comparison happens on the secret type
    // itself. The expected text is written as UTF-8 bytes: C3 A4 is U+00E4 and F0 9F 94 91 is
    // U+1F511.
    dispatcher_.add(cmd_sync("unlock", params(secret("passphrase"), opt_secret("other")),
                             [](const SecretString& passphrase, const std::optional<SecretString>& other) {
                               return passphrase == SecretString("p\xC3\xA4ss \"w\xF0\x9F\x94\x91") && !other;
                             }));
    // JsonText is passed on as finished JSON; a plain string would be answered in quotes with its
    // own quotes escaped.
    dispatcher_.add(cmd_sync("get_app_features", params(), [] { return JsonText{R"({"importExport":true})"}; }));
    // Takes optional arguments only and returns nothing. The first makes it the row where a
    // damaged body could pass for one without arguments, the second makes its success answer
    // "null".
    dispatcher_.add(cmd_sync("reencrypt_database", params(opt_text("newPath"), opt_secret("passphrase")),
                             [this](const std::optional<std::string>&, const std::optional<SecretString>&) {
                               ++handler_runs_;
                             }));
    dispatcher_.add(cmd_sync("open_vault", params(kState), [](AppState&) -> Status { return fail("ENCRYPTED"); }));
    dispatcher_.add(cmd_sync("log_it", params(text("message")), [](const std::string&) {}));
    dispatcher_.add(cmd_sync("breaks", params(), []() -> Status { throw std::runtime_error("broken invariant"); }));
    // A lone FF byte is not UTF-8, so the handler succeeds and it is the writing of the result
    // that fails.
    dispatcher_.add(cmd_sync("bad_utf8", params(), [] { return std::string("\xFF"); }));
    dispatcher_.add(cmd_sync("order", params(integer("n")), [this](std::int64_t n) {
      // The counter is above one only if another call has entered and not yet left, which records
      // any overlap for the test to check later.
      if (++in_flight_ > 1) overlapped_ = true;
      // Sleeps of 0, 1 and 2 milliseconds in turn: if calls ran side by side, a short one would
      // overtake the longer one before it and spoil the order.
      std::this_thread::sleep_for(std::chrono::milliseconds(n % 3));
      {
        std::lock_guard lock(order_mutex_);
        order_.push_back(n);
        order_threads_.insert(std::this_thread::get_id());
      }
      --in_flight_;
    }));
    // A task command whose handler is an ordinary function and not a coroutine; both kinds go
    // through cmd_task.
    dispatcher_.add(
        cmd_task("sync_unpair", params(kState, text("peer")), [this](AppState&, const std::string&) -> Status {
          ++handler_runs_;
          return {};
        }));
    // The word is taken by value so that it is kept in the coroutine's own frame and is still
    // valid after the wait. A reference could dangle by then.
    dispatcher_.add(cmd_task("spell_suggest", params(text("word")),
                             [](std::string word) -> asio::awaitable<Result<std::vector<std::string>>> {
                               asio::steady_timer timer(co_await asio::this_coro::executor,
                                                        std::chrono::milliseconds(1));
                               // Really suspends, so the answer, or the exception below, comes
                               // from a resumed coroutine and not from its first run.
                               co_await timer.async_wait(asio::use_awaitable);
                               if (word == "throw") throw std::runtime_error("coroutine fault");
                               co_return std::vector<std::string>{word, word + "s"};
                             }));
    // Answers true only if the handle leads to a state, which checks that a handler on the
    // blocking pool can reach it that way.
    dispatcher_.add(
        cmd_blocking("export_markdown", params(kHandle), [](const AppHandle& app) { return app.state() != nullptr; }));
  }

  // Dispatches and waits for the answer; an unknown name gives nullopt.
  std::optional<Answer> call(std::string name, std::string body) {
    // The third member of a Call is the callback for the answer. It stays empty here, as
    // dispatch_and_wait is the one that waits for the answer.
    return call(Call{std::move(name), std::move(body), {}});
  }
  // The same call with a binary payload in place of JSON text; the three bytes have no meaning.
  std::optional<Answer> call_bytes(std::string name) {
    return call(Call{std::move(name), args::BytesPayload{Bytes{1, 2, 3}}, {}});
  }
  std::optional<Answer> call(Call c) { return testkit::dispatch_and_wait(dispatcher_, std::move(c)); }
  // The answer text: the JSON result, or "ERR:" and the error text.
  std::string answer(std::string name, std::string body) {
    return testkit::answer_text(dispatcher_, std::move(name), std::move(body));
  }

  testkit::TempDir dir_;
  NullShell shell_;
  // Two task threads, but a single one for blocking work; the commands made with cmd_sync run on
  // neither number's account but one at a time.
  Runtime runtime_{Runtime::Threads{.tasks = 2, .blocking = 1}};
  // Works in the temporary folder, which is declared first and so is removed only after the state
  // is gone.
  AppState state_;
  Dispatcher dispatcher_;
  std::atomic<int> handler_runs_{0};
  std::mutex order_mutex_;
  std::vector<std::int64_t> order_;
  std::set<std::thread::id> order_threads_;
  std::atomic<int> in_flight_{0};
  std::atomic<bool> overlapped_{false};
};

TEST_F(DispatcherTest, NamesMatchExactlyOrNotAtAll) {
  // Near misses in case, surrounding spaces and length, and the empty name. The arguments sent
  // with them are valid, so only the name can be the reason that no answer comes.
  for (const char* name :
       {"Update_note", "UPDATE_NOTE", "update_note ", " update_note", "update_not", "update_notes", ""}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(call(name, R"({"id":"a","title":"b","content":"c"})"));
  }
  EXPECT_EQ(handler_runs_, 0);
  // The name is put into the text unchanged: its trailing space and the one before "not" give two
  // spaces in a row.
  EXPECT_EQ(command_not_found_text("update_note "), "Command update_note  not found");
  EXPECT_EQ(command_not_found_text(""), "Command  not found");
  EXPECT_EQ(answer("update_note", R"({"id":"a","title":"b","content":"c"})"), "true");
}

TEST_F(DispatcherTest, MissingAndNullOptionalArgumentsAreBothAbsent) {
  EXPECT_EQ(answer("update_note_tags", R"({"noteId":"n"})"), R"("absent")");
  EXPECT_EQ(answer("update_note_tags", R"({"noteId":"n","tags":null})"), R"("absent")");
  // An empty list is a value and must reach the handler as one, or a request to remove all tags
  // would look like one without tags.
  EXPECT_EQ(answer("update_note_tags", R"({"noteId":"n","tags":[]})"), "[]");
  EXPECT_EQ(answer("update_note_tags", R"({"noteId":"n","tags":["a","b"]})"), R"(["a","b"])");
  EXPECT_EQ(answer("set_enabled", R"({"enabled":true,"quiet":null})"), R"([true,"absent"])");
  // A JSON value passes null on unchanged; only its optional form turns null into absent.
  EXPECT_EQ(answer("store_position", R"({"position":null,"filter":null})"), R"([null,"absent"])");
  // "b" stays in front of "a" in the answer: JSON values keep the order of their keys on the way
  // through.
  EXPECT_EQ(answer("store_position", R"({"position":{"b":1,"a":[2]},"filter":{"x":true}})"),
            R"([{"b":1,"a":[2]},{"x":true}])");
  // The key itself is required even though null would be a valid value for it.
  EXPECT_EQ(answer("store_position", R"({"filter":1})"),
            "ERR:invalid args `position` for command `store_position`: command store_position missing required key "
            "position");
}

TEST_F(DispatcherTest, MissingRequiredKeyIsReportedAndTheHandlerDoesNotRun) {
  EXPECT_EQ(answer("update_note", R"({"id":"a","title":"b"})"),
            "ERR:invalid args `content` for command `update_note`: command update_note missing required key content");
  // null is not a missing key: it is a value of the wrong type.
  EXPECT_EQ(answer("update_note", R"({"id":"a","title":"b","content":null})"),
            "ERR:invalid args `content` for command `update_note`: invalid type: null, expected a string");
  // Covers both calls above: the values that were fine did not get the handler started.
  EXPECT_EQ(handler_runs_, 0);
}

TEST_F(DispatcherTest, IntegersAreWholeNumbersInTheSigned64BitRange) {
  struct Case {
    std::string sort;
    std::string answer;
  };
  const std::string refused = "ERR:invalid args `newSortOrder` for command `move_note`: ";
  const std::string fraction = refused + "invalid type: floating point, expected a signed 64-bit integer";
  const std::string range = refused + "invalid value: integer out of range, expected a signed 64-bit integer";
  // The limits are 2^63 - 1 and -2^63, and the next number beyond each is refused.
  // 18446744073709551616 is 2^64, too big for an unsigned 64-bit integer as well, and must still
  // count as out of range, not as floating point. The spelling decides too: 2.0 and 1e3 are whole
  // in value but are refused for their point or exponent.
  const std::vector<Case> cases{
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"0", "0"},
      {"-0", "0"},
      {"2.5", fraction},
      {"2.0", fraction},
      {"1e3", fraction},
      {"9223372036854775808", range},
      {"-9223372036854775809", range},
      {"18446744073709551616", range},
      {"\"3\"", refused + "invalid type: string, expected a signed 64-bit integer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sort);
    // The number is spliced in as text, so that the decoder sees exactly this spelling; a JSON
    // library might write it differently.
    EXPECT_EQ(answer("move_note", std::string(R"({"noteId":"n","newParentId":null,"newSortOrder":)") + c.sort + "}"),
              c.answer);
  }
}

TEST_F(DispatcherTest, WrongJsonTypesAreRefused) {
  EXPECT_EQ(answer("update_note", R"({"id":5,"title":"b","content":"c"})"),
            "ERR:invalid args `id` for command `update_note`: invalid type: integer, expected a string");
  EXPECT_EQ(answer("set_enabled", R"({"enabled":"true"})"),
            "ERR:invalid args `enabled` for command `set_enabled`: invalid type: string, expected a boolean");
  // Optional means that null or no key is accepted; a value that is there must still have the
  // right type, and 0 is not taken for false.
  EXPECT_EQ(answer("set_enabled", R"({"enabled":true,"quiet":0})"),
            "ERR:invalid args `quiet` for command `set_enabled`: invalid type: integer, expected a boolean");
  // For a bad element the message speaks of that element, "expected a string"; for a value that is
  // no list at all, as in the next call, it asks for "a list of strings".
  EXPECT_EQ(answer("update_note_tags", R"({"noteId":"n","tags":["a",1]})"),
            "ERR:invalid args `tags` for command `update_note_tags`: invalid type: integer, expected a string");
  EXPECT_EQ(answer("update_note_tags", R"({"noteId":"n","tags":"a"})"),
            "ERR:invalid args `tags` for command `update_note_tags`: invalid type: string, expected a list of strings");
  EXPECT_EQ(handler_runs_, 0);
}

TEST_F(DispatcherTest, KeysMatchExactlyAndUnknownKeysAreIgnored) {
  // "noteid" is just an unknown key, so the complaint is about the missing "noteId" and not about
  // the misspelt one.
  EXPECT_EQ(answer("update_note_tags", R"({"noteid":"n","tags":null})"),
            "ERR:invalid args `noteId` for command `update_note_tags`: command update_note_tags missing required key "
            "noteId");
  EXPECT_EQ(answer("update_note_tags", R"({"noteId":"n","tags":["t"],"extra":{"deep":[1,2]}})"), R"(["t"])");
  // A key written with an escape is the same key; of two equal keys the last one counts.
  EXPECT_EQ(answer("update_note_tags", R"({"\u006eoteId":"n","tags":["t"]})"), R"(["t"])");
  EXPECT_EQ(answer("update_note_tags", R"({"noteId":"n","tags":["first"],"tags":["last"]})"), R"(["last"])");
}

TEST_F(DispatcherTest, OnlyTheFirstBadArgumentInRowOrderIsReported) {
  // noteId and newSortOrder are both wrong; newSortOrder comes first in the body but later in the row.
  EXPECT_EQ(answer("move_note", R"({"newSortOrder":2.5,"noteId":7,"newParentId":null})"),
            "ERR:invalid args `noteId` for command `move_note`: invalid type: integer, expected a string");
  // The count stays at zero, so arguments are decoded before the handler is entered and the first
  // failure stops the call.
  EXPECT_EQ(handler_runs_, 0);
}

// An empty body is an object without keys; any other body that is not a JSON object (one cut short included) fails
// the first JSON argument, so that no handler runs on arguments it was never given. A row without JSON arguments
// takes any body.
TEST_F(DispatcherTest, BodiesThatAreNotObjectsAreRefused) {
  for (const char* body : {"", " \n"}) {
    SCOPED_TRACE(body);
    // This row reads nothing from the body, so no body can be wrong for it.
    EXPECT_EQ(answer("get_app_features", body), R"({"importExport":true})");
    EXPECT_EQ(answer("log_it", body),
              "ERR:invalid args `message` for command `log_it`: command log_it missing required key message");
    // The complaint names "noteId", the first key the row reads; the optional "tags" after it is
    // never reached.
    EXPECT_EQ(answer("update_note_tags", body),
              "ERR:invalid args `noteId` for command `update_note_tags`: command update_note_tags missing required "
              "key noteId");
  }
  // Besides other JSON types there are bodies cut short, and two that begin well: a closed object
  // with a character behind it, and one whose keys are complete but whose last brace is missing.
  for (const char* body :
       {"[1,2]", "null", "\"x\"", "{", R"({"newPath":null,"passphrase":null)", "{\"a\":1}x", "not json"}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(answer("get_app_features", body), R"({"importExport":true})");
    EXPECT_EQ(answer("log_it", body),
              "ERR:invalid args `message` for command `log_it`: the arguments are not a JSON object");
    // Only optional arguments: a body cut short must not read as "every one of them absent".
    EXPECT_EQ(answer("reencrypt_database", body),
              "ERR:invalid args `newPath` for command `reencrypt_database`: the arguments are not a JSON object");
  }
  // Has to come before the next call, which does run the handler and would raise the count.
  EXPECT_EQ(handler_runs_, 0);
  // The counterpart to the refused bodies: a proper empty object does mean that every optional
  // argument is absent, and a handler without a result answers "null".
  EXPECT_EQ(answer("reencrypt_database", "{}"), "null");
  // A bytes payload is no obstacle for a command without arguments.
  auto features = call_bytes("get_app_features");
  ASSERT_TRUE(features && features->result);
  EXPECT_EQ(*features->result, R"({"importExport":true})");
  auto bytes = call_bytes("log_it");
  ASSERT_TRUE(bytes);
  // A payload of bytes gets a message of its own, different from the one for text that is not an
  // object.
  EXPECT_EQ(bytes->result.error(),
            "invalid args `message` for command `log_it`: command log_it expected a value for key message but the IPC "
            "call used a bytes payload");
}

TEST_F(DispatcherTest, AsynchronousArgumentErrorsAreAnsweredFromTheTask) {
  auto a = call("sync_unpair", "{}");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->result.error(),
            "invalid args `peer` for command `sync_unpair`: command sync_unpair missing required key peer");
  // The error was delivered on another thread than the caller's, so even a failure found while
  // reading the arguments is not answered from inside dispatch.
  EXPECT_NE(a->thread, std::this_thread::get_id());
  EXPECT_EQ(handler_runs_, 0);
  EXPECT_EQ(answer("sync_unpair", R"({"peer":"p"})"), "null");
  // One run in all: the failed call before it did not count.
  EXPECT_EQ(handler_runs_, 1);
}

TEST_F(DispatcherTest, HandlerErrorsPassUnchanged) {
  // "ERR:" is added by the test helper; the handler's own text follows with nothing in front, so a
  // caller can compare it as a code.
  EXPECT_EQ(answer("open_vault", "{}"), "ERR:ENCRYPTED");
  EXPECT_EQ(answer("log_it", R"({"message":"m"})"), "null");
}

TEST_F(DispatcherTest, FaultsAreAnsweredAsErrors) {
  // The answer names the command but not the exception text, "broken invariant", which stays out
  // of what the page sees.
  EXPECT_EQ(answer("breaks", "{}"), "ERR:internal error in command breaks");
  // The same holds for an exception thrown after a suspension, where no caller is left on the
  // stack to catch it.
  EXPECT_EQ(answer("spell_suggest", R"({"word":"throw"})"), "ERR:internal error in command spell_suggest");
  EXPECT_EQ(answer("bad_utf8", "{}"), "ERR:the result of command bad_utf8 could not be written as JSON");
}

TEST_F(DispatcherTest, SecretsAreDecodedWithTheirEscapes) {
  EXPECT_EQ(answer("unlock", R"({"passphrase":"p\u00e4ss \"w\ud83d\udd11","other":null})"), "true");
  EXPECT_EQ(answer("unlock", R"({"passphrase":"p\u00e4ss \"w\ud83d\udd11"})"), "true");
  // The message gives the type that was found and not the value, so a mistyped passphrase is not
  // repeated in an error text.
  EXPECT_EQ(answer("unlock", R"({"passphrase":7})"),
            "ERR:invalid args `passphrase` for command `unlock`: invalid type: integer, expected a string");
}

TEST_F(DispatcherTest, SynchronousCommandsRunOneAtATimeInArrivalOrderOnTheirOwnThread) {
  constexpr int kCalls = 40;
  std::vector<std::future<void>> done;
  for (int i = 0; i < kCalls; ++i) {
    // Shared with the callback, because this variable ends with each turn of the loop, long before
    // the call is answered.
    auto promise = std::make_shared<std::promise<void>>();
    done.push_back(promise->get_future());
    ASSERT_TRUE(dispatcher_.dispatch(
        Call{"order", R"({"n":)" + std::to_string(i) + "}", [promise](Result<std::string>) { promise->set_value(); }}));
  }
  // Waiting for every answer first is what allows order_ and order_threads_ to be read below
  // without the mutex: no handler is running any more.
  for (auto& f : done) ASSERT_EQ(f.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  std::vector<std::int64_t> expected;
  for (int i = 0; i < kCalls; ++i) expected.push_back(i);
  EXPECT_EQ(order_, expected);
  EXPECT_FALSE(overlapped_);
  // Forty calls left a single thread id, and the next line shows that it is not the thread that
  // dispatched them.
  ASSERT_EQ(order_threads_.size(), 1u);
  EXPECT_NE(*order_threads_.begin(), std::this_thread::get_id());
}

TEST_F(DispatcherTest, DispatchNeverWaitsForTheCommand) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The handler waits for a release that the test gives only after dispatch has returned. If
  // dispatch waited for the command, the 20 seconds would run out and the answer would be "false":
  // a failed test, not one that hangs.
  dispatcher_.add(cmd_sync("long_vault_operation", params(), [released] {
    return released.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  }));
  std::promise<Result<std::string>> answered;
  ASSERT_TRUE(dispatcher_.dispatch(
      Call{"long_vault_operation", "{}", [&answered](Result<std::string> r) { answered.set_value(std::move(r)); }}));
  release.set_value();  // only reached because dispatch returned while the command still waits
  EXPECT_EQ(answered.get_future().get(), "true");
}

TEST_F(DispatcherTest, TaskCoroutineAndBlockingHandlersAnswer) {
  // A coroutine's list of strings is written as a JSON array, just like the result of an ordinary
  // handler.
  EXPECT_EQ(answer("spell_suggest", R"({"word":"cat"})"), R"(["cat","cats"])");
  EXPECT_EQ(answer("spell_suggest", "{}"),
            "ERR:invalid args `word` for command `spell_suggest`: command spell_suggest missing required key word");
  EXPECT_EQ(answer("export_markdown", "{}"), "true");
}

TEST(DispatcherState, MissingStateIsAnsweredWithoutRunningTheHandler) {
  NullShell shell;
  Runtime runtime(Runtime::Threads{.tasks = 1, .blocking = 1});
  // No state is given, which is allowed as long as a command does not ask for it.
  Dispatcher dispatcher(runtime, shell, nullptr);
  bool ran = false;
  dispatcher.add(cmd_sync("needs_state", params(kState), [&ran](AppState&) { ran = true; }));
  std::promise<Result<std::string>> answer;
  ASSERT_TRUE(
      dispatcher.dispatch(Call{"needs_state", "{}", [&answer](Result<std::string> r) { answer.set_value(r); }}));
  // A row that needs the state is found and accepted as usual; the lack of it comes back as the
  // answer and names the parameter.
  EXPECT_EQ(answer.get_future().get().error(), "state not registered for parameter `state` of command `needs_state`");
  EXPECT_FALSE(ran);
}

TEST(CommandTable, RowsAgreeWithTheCatalogue) {
  std::set<std::string_view> names;
  int sync = 0, blocking = 0;
  for (const CatalogueEntry& e : command_catalogue()) {
    // insert reports false for a name that is already there, so a duplicate in the catalogue fails
    // here with its name.
    EXPECT_TRUE(names.insert(e.name).second) << e.name;
    // A comparison adds 1 or 0, so this counts the entries that run on the command thread.
    sync += e.runs_on == RunsOn::kCommandThread;
    blocking += e.runs_on == RunsOn::kBlockingPool;
  }
  // The totals are fixed numbers, so adding, removing or moving a command means changing them
  // here: 97 less 71 and 7 leaves 19 that run on neither the command thread nor the blocking pool.
  EXPECT_EQ(names.size(), 97u);
  EXPECT_EQ(sync, 71);
  EXPECT_EQ(blocking, 7);

  NullShell shell;
  Runtime runtime(Runtime::Threads{.tasks = 1, .blocking = 1});
  Dispatcher dispatcher(runtime, shell, nullptr);
  // Building the table needs no state, since the handlers only ask for it when they run; hence the
  // null pointer above.
  EXPECT_NO_THROW(add_command_rows(dispatcher));
  // A second row under a name that is taken throws. This also shows that add_command_rows had
  // already added that command.
  EXPECT_THROW(dispatcher.add(cmd_sync("get_app_features", params(), [] {})), std::logic_error);
}

// The page's side of the contract: every command's parameters in the order they are obtained, with each argument's
// key and type. A row that is added must take exactly these.
TEST(CommandTable, RowsTakeThePagesParametersInOrder) {
  // Entries in square brackets are supplied by the dispatcher and are not keys of the body; the
  // others read "key: type". Order counts: get_diagnostics takes the handle before the state,
  // import_vault_bytes the state before the handle. Secrets have no type of their own here, so a
  // passphrase is listed as text.
  const std::map<std::string_view, std::vector<std::string>> expected{
      {"verify_vault_now", {"[state]"}},
      {"delete_content_blobs", {"[state]", "blobIds: list of text"}},
      {"preview_orphaned_blobs", {"[state]"}},
      {"init_database", {"[state]"}},
      {"get_default_database_path", {"[state]"}},
      {"get_current_database_path", {"[state]"}},
      {"is_current_database_encrypted", {"[state]"}},
      {"vault_exists", {"path: text"}},
      {"switch_database", {"[state]", "newPath: text", "passphrase: optional text"}},
      {"try_switch_database", {"[state]", "newPath: text", "passphrase: optional text"}},
      {"create_new_vault",
       {"[state]", "[handle]", "name: text", "path: optional text", "passphrase: optional text",
        "kdfTier: optional text"}},
      {"allow_fs_path", {"[handle]", "path: text"}},
      {"save_database_as", {"[state]", "newPath: text"}},
      {"reencrypt_database",
       {"[state]", "newPath: optional text", "passphrase: optional text", "kdfTier: optional text"}},
      {"superseded_original_info", {"[state]"}},
      {"remove_superseded_original", {"[state]"}},
      {"export_vault_bytes", {"[state]"}},
      {"import_vault_bytes", {"[state]", "[handle]", "bytesBase64: text", "suggestedName: optional text"}},
      {"set_daily_backups", {"[state]", "enabled: bool"}},
      {"get_backup_settings", {"[state]"}},
      {"log_frontend", {"level: text", "message: text"}},
      {"get_diagnostics", {"[handle]", "[state]"}},
      {"get_app_features", {}},
      {"toggle_devtools", {"[handle]"}},
      {"export_appearance_settings", {"[handle]", "content: text"}},
      {"import_appearance_settings", {"[handle]"}},
      {"create_note", {"[state]", "title: text", "parentId: optional text", "autoCheckpointEnabled: optional bool"}},
      {"get_note", {"[state]", "id: text"}},
      {"get_all_notes", {"[state]"}},
      {"get_notes_for_ref_lookup", {"[state]"}},
      {"update_note", {"[state]", "id: text", "title: text", "content: text"}},
      {"update_note_tags", {"[state]", "noteId: text", "tags: optional list of text"}},
      {"update_note_color", {"[state]", "noteId: text", "color: optional text", "treatment: optional text"}},
      {"update_note_leaf_color", {"[state]", "noteId: text", "color: optional text"}},
      {"update_note_view_position", {"[state]", "noteId: text", "position: JSON value"}},
      {"update_note_filters_enabled", {"[state]", "noteId: text", "enabled: bool"}},
      {"update_note_filter_state", {"[state]", "noteId: text", "key: text", "filter: optional JSON value"}},
      {"update_note_folds_enabled", {"[state]", "noteId: text", "enabled: bool"}},
      {"update_note_fold_state", {"[state]", "noteId: text", "key: text", "collapsed: bool"}},
      {"set_note_auto_checkpoint_enabled", {"[state]", "noteId: text", "enabled: bool"}},
      {"move_note", {"[state]", "noteId: text", "newParentId: optional text", "newSortOrder: integer"}},
      {"move_note_as_leaf", {"[state]", "noteId: text", "newParentId: optional text", "newSortOrder: integer"}},
      {"delete_note", {"[state]", "id: text"}},
      {"delete_note_subtree", {"[state]", "id: text"}},
      {"recover_deleted_note", {"[state]", "historyId: text"}},
      {"create_note_snapshot", {"[state]", "noteId: text"}},
      {"set_note_snapshot_label", {"[state]", "snapshotId: text", "label: optional text"}},
      {"get_latest_snapshot_created_at", {"[state]", "historyId: text"}},
      {"get_note_snapshots", {"[state]", "historyId: text"}},
      {"delete_note_snapshot", {"[state]", "snapshotId: text"}},
      {"delete_all_note_snapshots", {"[state]", "historyId: text"}},
      {"delete_history_snapshots", {"[state]", "snapshotIds: list of text"}},
      {"history_snapshot_counts", {"[state]"}},
      {"get_deleted_note_histories", {"[state]"}},
      {"notes_with_conflicts", {"[state]"}},
      {"preview_history_cleanup",
       {"[state]", "cutoffBefore: optional text", "historyIds: list of text", "includeDeleted: bool"}},
      {"get_image_blob", {"[state]", "id: text"}},
      {"save_image_blob", {"[state]", "noteId: text", "bytesBase64: text", "mime: text"}},
      {"gc_note_blobs", {"[state]", "historyId: text"}},
      {"create_tag", {"[state]", "name: text", "color: text"}},
      {"update_tag", {"[state]", "id: text", "name: text", "color: text"}},
      {"delete_tag", {"[state]", "id: text"}},
      {"get_tags", {"[state]"}},
      {"create_template", {"[state]", "name: text", "fields: list of text"}},
      {"update_template", {"[state]", "id: text", "name: text", "fields: list of text"}},
      {"delete_template", {"[state]", "id: text"}},
      {"get_templates", {"[state]"}},
      {"import_pick_source", {"[handle]", "format: text"}},
      {"import_preview", {"[handle]", "options: record"}},
      {"import_commit", {"[handle]", "plan: record"}},
      {"import_progress", {"[state]"}},
      {"import_cancel", {"[state]"}},
      {"export_markdown", {"[handle]"}},
      {"sync_status", {"[state]"}},
      {"sync_set_listening", {"[handle]", "on: bool"}},
      {"sync_start_pairing", {"[handle]", "deviceName: text"}},
      {"sync_read_link", {"link: text"}},
      {"sync_join", {"[state]", "address: text", "code: text", "deviceName: text"}},
      {"sync_finish_join", {"[state]", "passphrase: text", "anyway: optional bool"}},
      {"sync_cancel_join", {"[state]"}},
      {"sync_reconcile", {"[state]"}},
      {"sync_set_peer_address", {"[state]", "peer: text", "address: text"}},
      {"sync_unpair", {"[state]", "peer: text"}},
      {"sync_forget_all", {"[state]"}},
      {"spell_status", {"[handle]"}},
      {"spell_check", {"[handle]", "texts: list of text", "markdown: bool"}},
      {"spell_suggest", {"[handle]", "word: text"}},
      {"spell_add_word", {"[handle]", "word: text"}},
      {"spell_remove_word", {"[handle]", "word: text"}},
      {"spell_add_dictionary", {"[handle]"}},
      {"spell_remove_dictionary", {"[handle]", "name: text"}},
      {"spell_set_dictionary_active", {"[handle]", "name: text", "active: bool"}},
      {"keepass_authenticate", {"existing: optional text"}},
      {"resolve_secrets", {"credential: text", "refs: record"}},
      {"validate_secret", {"credential: text", "entry: text", "field: text"}},
      {"write_secret_to_clipboard", {"[handle]", "[state]", "text: text"}},
      {"clear_secret_clipboard", {"[handle]", "[state]"}},
  };
  // With equal sizes and, as the test above checks, no name twice in the catalogue, finding each
  // catalogue entry in the map means that the map holds no stale names either.
  ASSERT_EQ(expected.size(), command_catalogue().size());

  NullShell shell;
  Runtime runtime(Runtime::Threads{.tasks = 1, .blocking = 1});
  Dispatcher dispatcher(runtime, shell, nullptr);
  add_command_rows(dispatcher);
  for (const CatalogueEntry& entry : command_catalogue()) {
    SCOPED_TRACE(entry.name);
    auto it = expected.find(entry.name);
    ASSERT_NE(it, expected.end());
    // A catalogue entry without a row is passed over, so this test compares the rows that exist
    // and does not demand one for each command.
    if (const cmd::CommandRow* row = dispatcher.find(entry.name)) {
      // Compares the whole list, so a renamed key, a changed type, an extra argument or two
      // swapped ones all fail under the name of the command.
      EXPECT_EQ(row->parameters, it->second);
    }
  }
}

}  // namespace
}  // namespace korvalune
