/*
 * Pairs with a fake KeePassHTTP server and resolves references, each an entry and a field, to
 * secret values. The fixture pairs once and keeps the credential from keepass_authenticate, which
 * resolve_secrets and validate_secret then need. The tests count the requests the fake recorded as
 * well as checking results, because references to one entry have to share a lookup. In
 * resolve_secrets a malformed credential fails the whole call, while a failed lookup is reported
 * in the results of the references it concerns.
 */
#include "secrets/secrets.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_keepass.hpp"

namespace korvalune::secrets {
namespace {

using testkit::FakeKeepass;

class SecretCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The logins are chosen to overlap. Two share one URL, and the second has no login name but
    // holds the one "pin". The third URL differs in case alone. The custom field "Login" stands
    // beside the built-in login "ada", so a lookup that ignored case would return the wrong value.
    fake_.add_login("https://mail.example.com", {"Mail", "ada", "s3cret", {{"otp", "123456"}, {"Login", "ADA"}}});
    fake_.add_login("https://mail.example.com", {"Mail 2", "", "other", {{"pin", "4321"}}});
    fake_.add_login("https://MAIL.example.com", {"Upper", "bob", "pw", {}});
    auto outcome = keepass_authenticate(std::nullopt, fake_.endpoint());
    ASSERT_TRUE(outcome) << outcome.error();
    credential_ = std::move(outcome->credential);
  }

  // Counts by type, since the pairing requests from SetUp are in the same log.
  std::size_t get_logins_count() const {
    std::size_t n = 0;
    for (const auto& type : fake_.request_types()) n += type == "get-logins";
    return n;
  }

  FakeKeepass fake_;
  SecretString credential_;
};

TEST_F(SecretCommands, AuthenticatePairsAnewWithoutAnExistingCredential) {
  EXPECT_TRUE(credential_.view().starts_with("fake-pairing:"));
  EXPECT_EQ(credential_.size(), std::string_view("fake-pairing:").size() + 44);
  // No credential, an empty one and one of white space all lead to a new pairing. The last
  // includes U+3000, so trimming has to know more than the ASCII spaces.
  for (const std::optional<SecretString>& existing :
       {std::optional<SecretString>(), std::optional(SecretString("")), std::optional(SecretString(" \t\n\u3000"))}) {
    auto outcome = keepass_authenticate(existing, fake_.endpoint());
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_TRUE(outcome->freshly_paired);
    // The expected text is built from the credential just received, as a new pairing's key is not
    // known beforehand.
    EXPECT_EQ(to_json_text(*outcome),
              fmt::format("{{\"credential\":\"{}\",\"freshlyPaired\":true}}", outcome->credential.view()));
  }
}

TEST_F(SecretCommands, AuthenticateConfirmsAGivenCredentialTrimmedOfWhiteSpace) {
  // The credential stands between a no-break space, a space, a line end and an em space. The
  // outcome has to hold it without them, so that what the caller stores works in the other
  // commands.
  const std::string surrounded = fmt::format("\u00a0 {}\r\n\u2003", credential_.view());
  auto outcome = keepass_authenticate(SecretString(surrounded), fake_.endpoint());
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_FALSE(outcome->freshly_paired);
  EXPECT_EQ(outcome->credential, credential_);
  EXPECT_EQ(fake_.request_types().back(), "test-associate");

  // The other commands take the credential as it stands.
  EXPECT_EQ(resolve_secrets(SecretString(surrounded), {}, fake_.endpoint()).error(), "Malformed KeePass credential");
  EXPECT_EQ(validate_secret(SecretString(surrounded), "x", "login", fake_.endpoint()).error(),
            "Malformed KeePass credential");
}

TEST_F(SecretCommands, AuthenticateNeverPairsAnewWhenTheGivenCredentialFails) {
  // A credential without a colon is refused before anything is sent, so the number of requests
  // stays the same.
  const std::size_t before = fake_.requests().size();
  EXPECT_EQ(keepass_authenticate(SecretString("no-colon"), fake_.endpoint()).error(), "Malformed KeePass credential");
  EXPECT_EQ(fake_.requests().size(), before);

  fake_.forget_pairings();
  EXPECT_EQ(keepass_authenticate(credential_, fake_.endpoint()).error(), "KeePass rejected this credential");
  // This is the whole log: the pairing from SetUp and the one rejected test. A second "associate"
  // would mean that the failure had led to a new pairing.
  EXPECT_EQ(fake_.request_types(), (std::vector<std::string>{"associate", "test-associate"}));
}

TEST_F(SecretCommands, ResolveAsksOncePerDistinctEntryAndKeepsTheOrder) {
  // Seven references name three distinct entry texts, the first URL five times, its upper-case
  // form once and the unknown one once.
  const std::vector<SecretRef> refs = {
      {"https://mail.example.com", "login"},    {"https://MAIL.example.com", "login"},
      {"https://mail.example.com", "password"}, {"https://mail.example.com", "pin"},
      {"https://mail.example.com", "Login"},    {"https://mail.example.com", "Password"},
      {"https://nowhere.example", "password"}};
  auto results = resolve_secrets(credential_, refs, fake_.endpoint());
  ASSERT_TRUE(results) << results.error();
  EXPECT_EQ(get_logins_count(), 3u);  // entry texts differing in case are asked for apart
  // Results stand in the order of the references. Field names match by exact case: "login" gives
  // the built-in "ada", "Login" the custom "ADA", and "Password" finds nothing. The "pin" comes
  // from the second login, as the first has none. An unknown entry gets the same message as an
  // unknown field, and neither fails the call.
  EXPECT_EQ(to_json_text(*results),
            "[{\"entry\":\"https://mail.example.com\",\"field\":\"login\",\"value\":\"ada\",\"error\":null},"
            "{\"entry\":\"https://MAIL.example.com\",\"field\":\"login\",\"value\":\"bob\",\"error\":null},"
            "{\"entry\":\"https://mail.example.com\",\"field\":\"password\",\"value\":\"s3cret\",\"error\":null},"
            "{\"entry\":\"https://mail.example.com\",\"field\":\"pin\",\"value\":\"4321\",\"error\":null},"
            "{\"entry\":\"https://mail.example.com\",\"field\":\"Login\",\"value\":\"ADA\",\"error\":null},"
            "{\"entry\":\"https://mail.example.com\",\"field\":\"Password\",\"value\":null,"
            "\"error\":\"Field \\\"Password\\\" not found on entry \\\"https://mail.example.com\\\"\"},"
            "{\"entry\":\"https://nowhere.example\",\"field\":\"password\",\"value\":null,"
            "\"error\":\"Field \\\"password\\\" not found on entry \\\"https://nowhere.example\\\"\"}]");
}

TEST_F(SecretCommands, ThreeReferencesToOneEntryMakeOneRequest) {
  // The three fields come from one reply: two built-in ones and the custom "otp".
  auto results = resolve_secrets(credential_,
                                 {{"https://mail.example.com", "login"},
                                  {"https://mail.example.com", "password"},
                                  {"https://mail.example.com", "otp"}},
                                 fake_.endpoint());
  ASSERT_TRUE(results) << results.error();
  EXPECT_EQ(get_logins_count(), 1u);
  ASSERT_EQ(results->size(), 3u);
  EXPECT_EQ((*results)[2].value->view(), "123456");
}

TEST_F(SecretCommands, LoginComesFromTheFirstEntryEvenWhenEmpty) {
  // A second server keeps these two logins apart from the fixture's, and the test pairs with it
  // for a credential of its own.
  FakeKeepass other;
  other.add_login("site", {"A", "", "pa", {}});
  other.add_login("site", {"B", "second", "pb", {{"pin", "9"}}});
  auto credential = keepass_authenticate(std::nullopt, other.endpoint());
  ASSERT_TRUE(credential);
  auto results = resolve_secrets(credential->credential, {{"site", "login"}, {"site", "pin"}}, other.endpoint());
  ASSERT_TRUE(results);
  // The first login answers "login" even with an empty text, and "second" is not used in its
  // place. A custom field is searched for further, so "pin" comes from the second login.
  EXPECT_EQ((*results)[0].value->view(), "");
  EXPECT_EQ((*results)[1].value->view(), "9");
}

TEST_F(SecretCommands, KeepassFailuresGoIntoTheResultsOfTheirEntries) {
  // Set after SetUp has paired, as this reply would make the pairing fail too. The HTTP status is
  // 200, so the failure has to be read from the body.
  fake_.set_fixed_reply(200, R"({"Success":false,"Error":"Database locked"})");
  // Entry "a" is named twice, and its one failed lookup fills both of its results.
  auto results = resolve_secrets(credential_, {{"a", "login"}, {"b", "login"}, {"a", "password"}}, fake_.endpoint());
  ASSERT_TRUE(results) << results.error();
  EXPECT_EQ(get_logins_count(), 2u);  // a failed entry is not asked for again
  for (const ResolvedSecret& r : *results) {
    EXPECT_FALSE(r.value);
    EXPECT_EQ(r.error.value_or(""), "Database locked");
  }

  // The inner block destroys the server before its port is used, so the port number stays known
  // while the server behind it is gone.
  std::uint16_t closed_port;
  {
    FakeKeepass gone;
    closed_port = gone.port();
  }
  keepasshttp::Endpoint down{closed_port, std::chrono::seconds(5)};
  auto unreachable = resolve_secrets(credential_, {{"a", "login"}, {"b", "password"}}, down);
  ASSERT_TRUE(unreachable) << unreachable.error();
  ASSERT_EQ(unreachable->size(), 2u);
  for (const ResolvedSecret& r : *unreachable) {
    // Just the start is compared, since the transport's own error text follows it.
    EXPECT_TRUE(r.error->starts_with(fmt::format("Could not reach KeePassHttp at http://localhost:{}/: ", closed_port)))
        << *r.error;
  }
  // A single check has no list of results to put the failure in, so here it is the error of the
  // call.
  EXPECT_TRUE(validate_secret(credential_, "a", "login", down).error().starts_with("Could not reach KeePassHttp"));
}

TEST_F(SecretCommands, ResolveWithoutReferencesAsksNothing) {
  auto results = resolve_secrets(credential_, {}, fake_.endpoint());
  ASSERT_TRUE(results);
  EXPECT_TRUE(results->empty());
  EXPECT_EQ(to_json_text(*results), "[]");
  EXPECT_EQ(get_logins_count(), 0u);
  // The credential is checked even when there is nothing to look up.
  EXPECT_EQ(resolve_secrets(SecretString("x"), {}, fake_.endpoint()).error(), "Malformed KeePass credential");
}

TEST_F(SecretCommands, ValidateTellsWhetherAReferenceResolves) {
  struct Case {
    std::string entry, field;
    bool valid;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"https://mail.example.com", "login", true},
           {"https://mail.example.com", "password", true},
           {"https://mail.example.com", "pin", true},
           {"https://mail.example.com", "PIN", false},
           {"https://nowhere.example", "password", false},
       }) {
    SCOPED_TRACE(c.entry + " " + c.field);
    // The call succeeds in all five cases: a reference that does not resolve is the answer false,
    // and an error is kept for lookups that fail.
    auto valid = validate_secret(credential_, c.entry, c.field, fake_.endpoint());
    ASSERT_TRUE(valid) << valid.error();
    EXPECT_EQ(*valid, c.valid);
  }
}

TEST(SecretRefs, ReadAsObjectsOrPairs) {
  // The object form goes by member name, in any order and with extra members ignored. The pair
  // form goes by position, entry first and field second.
  auto refs = read_secret_refs(R"([{"field":"password","entry":"a","extra":1},["b","login"]])");
  ASSERT_TRUE(refs) << refs.error();
  ASSERT_EQ(refs->size(), 2u);
  EXPECT_EQ((*refs)[0].entry, "a");
  EXPECT_EQ((*refs)[0].field, "password");
  EXPECT_EQ((*refs)[1].entry, "b");
  EXPECT_EQ((*refs)[1].field, "login");

  // Refused are a list that is not an array, a repeated, missing or differently cased member,
  // values that are not strings, arrays of one or three items, and elements that are neither
  // object nor array.
  for (const char* bad : {R"({"entry":"a","field":"b"})", R"([{"entry":"a","entry":"b","field":"c"}])",
                          R"([{"entry":"a"}])", R"([{"Entry":"a","field":"b"}])", R"([{"entry":1,"field":"b"}])",
                          R"([["a"]])", R"([["a","b","c"]])", R"([["a",2]])", R"(["a"])", "null"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(read_secret_refs(bad));
  }
}

}  // namespace
}  // namespace korvalune::secrets
