// The credential bridge's commands through the backend: the KeePass commands on the blocking pool against a fake
// KeePassHTTP server (reached through the end-to-end seam), the clipboard commands on the command thread.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "lib/backend.hpp"
#include "secrets/secrets.hpp"
#include "support/command_calls.hpp"
#include "support/memory_clipboard.hpp"
#include "support/fake_keepass.hpp"
#include "support/temp_dir.hpp"

namespace korvalune {
namespace {

using testkit::FakeKeepass;

// Each test gets its own data folder, clipboard, fake KeePass and backend, and starts with the
// backend already pointed at the fake. The tests talk to the backend through call(), with JSON
// text in both directions.
class CredentialCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The end-to-end commands are switched on because point_at needs one of them to redirect the
    // KeePass connection.
    auto backend = Backend::start({"korvalune", "--data-dir", dir_.path().string()}, shell_,
                                  {.log_to_stdout = false, .e2e_commands = true});
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with a null
    // backend_.
    ASSERT_TRUE(backend) << backend.error();
    backend_ = std::move(*backend);
    fake_.add_login("https://mail.example.com", {"Mail", "ada", "s3cret", {{"otp", "123456"}}});
    point_at(fake_.port());
  }
  // The port is set by a free function, outside any backend, so it would outlast this fixture.
  // Setting it directly also works when the backend never started.
  void TearDown() override { secrets::use_test_server_port(0); }

  void point_at(std::uint16_t port) {
    // Doubled braces are literal ones in a fmt pattern, so port 8080 becomes {"port":8080}.
    ASSERT_EQ(call("e2e_keepass_port", fmt::format(R"({{"port":{}}})", port)), "null");
  }
  Result<std::string> call(std::string name, std::string args) {
    return testkit::invoke_and_wait(*backend_, std::move(name), std::move(args));
  }
  // Pairs anew on each call, as no existing credential is passed, and so adds an "associate"
  // request to the fake's record.
  std::string credential() {
    auto answer = call("keepass_authenticate", "{}");
    // An ASSERT cannot be used in a function that returns a value. After a failure the text "{}"
    // is parsed instead, which gives an empty credential.
    EXPECT_TRUE(answer) << answer.error();
    return nlohmann::json::parse(answer.value_or("{}")).value("credential", "");
  }

  // Members are destroyed from the last to the first, so the backend goes before the shell it was
  // started with and the folder it works in.
  testkit::TempDir dir_;
  testkit::MemoryClipboardShell shell_;
  FakeKeepass fake_;
  std::unique_ptr<Backend> backend_;
};

TEST_F(CredentialCommands, AuthenticateAnswersTheOutcomeRecord) {
  auto fresh = call("keepass_authenticate", R"({"existing":null})");
  ASSERT_TRUE(fresh) << fresh.error();
  const std::string given = nlohmann::json::parse(*fresh)["credential"];
  EXPECT_EQ(*fresh, fmt::format(R"({{"credential":"{}","freshlyPaired":true}})", given));
  // The spaces around the credential are dropped: it is recognised as the one just issued, comes
  // back trimmed, and no new pairing is reported.
  EXPECT_EQ(call("keepass_authenticate", nlohmann::json{{"existing", " " + given + " "}}.dump()),
            fmt::format(R"({{"credential":"{}","freshlyPaired":false}})", given));
  // A credential that cannot be read is an error and does not fall back to a fresh pairing.
  EXPECT_EQ(call("keepass_authenticate", R"({"existing":"nope"})").error(), "Malformed KeePass credential");
}

TEST_F(CredentialCommands, ResolveAnswersOneResultPerReferenceFromOneRequestPerEntry) {
  // The references mix both accepted forms: an object with "entry" and "field", and a plain pair
  // of the two strings.
  const std::string args = nlohmann::json{
      {"credential", credential()},
      {"refs",
       {{{"entry", "https://mail.example.com"}, {"field", "login"}},
        {"https://mail.example.com", "password"},
        {{"entry", "https://mail.example.com"},
         {"field", "otp"}}}}}.dump();
  auto answer = call("resolve_secrets", args);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, R"([{"entry":"https://mail.example.com","field":"login","value":"ada","error":null},)"
                     R"({"entry":"https://mail.example.com","field":"password","value":"s3cret","error":null},)"
                     R"({"entry":"https://mail.example.com","field":"otp","value":"123456","error":null}])");
  // "associate" comes from credential() above; the three references share one entry and cause a
  // single "get-logins". This has to be checked before the next call, which pairs again and adds
  // requests.
  EXPECT_EQ(fake_.request_types(), (std::vector<std::string>{"associate", "get-logins"}));

  EXPECT_EQ(
      call(
          "validate_secret",
          nlohmann::json{{"credential", credential()}, {"entry", "https://mail.example.com"}, {"field", "otp"}}.dump()),
      "true");
  // "refs" must be a list, so an object is refused. Only the start of the message is fixed here,
  // not the detail after the colon.
  EXPECT_TRUE(call("resolve_secrets", R"({"credential":"x:y","refs":{}})")
                  .error()
                  .starts_with("invalid args `refs` for command `resolve_secrets`: "));
}

TEST_F(CredentialCommands, KeepassDownGivesPerReferenceErrorsAndTheCallSucceeds) {
  // Fetched while the fake still answers, since pairing itself needs the server.
  const std::string given = credential();
  std::uint16_t closed_port;
  {
    // Lives only long enough to be given a port; the test relies on that port refusing connections
    // once the server is gone.
    FakeKeepass gone;
    closed_port = gone.port();
  }
  point_at(closed_port);
  // The arrays are spelled out on purpose: a braced list made only of pairs that begin with a
  // string would turn into the object {"a":"login","b":"x"}.
  auto answer =
      call("resolve_secrets", nlohmann::json{{"credential", given},
                                             {"refs", nlohmann::json::array({nlohmann::json::array({"a", "login"}),
                                                                             nlohmann::json::array({"b", "x"})})}}
                                  .dump());
  ASSERT_TRUE(answer) << answer.error();
  auto results = nlohmann::json::parse(*answer);
  ASSERT_EQ(results.size(), 2u);
  for (const auto& r : results) {
    EXPECT_TRUE(r["value"].is_null());
    EXPECT_TRUE(r["error"].get<std::string>().starts_with(
        fmt::format("Could not reach KeePassHttp at http://localhost:{}/: ", closed_port)));
  }
}

TEST_F(CredentialCommands, AWaitingKeepassHoldsUpNoOtherCommand) {
  auto waiting = std::make_unique<FakeKeepass>();
  // Set before the backend is pointed here, so the very first request already goes unanswered.
  waiting->set_mode(FakeKeepass::Mode::kSilent);
  point_at(waiting->port());
  auto pending = testkit::start_invoke(*backend_, "keepass_authenticate", "{}");
  EXPECT_EQ(call("clear_secret_clipboard", "{}"), "null");
  // A zero wait only looks: the pairing must still be open after the clipboard command was
  // answered, or the test would not have shown that the two overlap.
  EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  waiting.reset();  // KeePass goes away: the exchange ends
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(pending.get().error().starts_with("Could not reach KeePassHttp at "));
}

TEST_F(CredentialCommands, ClipboardCommandsWriteAndClearTheirSecret) {
  EXPECT_EQ(call("write_secret_to_clipboard", R"({"text":"s3cret"})"), "null");
  EXPECT_EQ(shell_.content, "s3cret");
  EXPECT_EQ(call("clear_secret_clipboard", "{}"), "null");
  // The content is optional, and clearing must leave it absent, not merely empty.
  EXPECT_FALSE(shell_.content);
  EXPECT_EQ(call("write_secret_to_clipboard", "{}").error(),
            "invalid args `text` for command `write_secret_to_clipboard`: command write_secret_to_clipboard missing "
            "required key text");
}

}  // namespace
}  // namespace korvalune
