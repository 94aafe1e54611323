/*
 * Tests the KeePassHttp client from the exact request text up to whole exchanges with a fake
 * server on a local port. Most exchange tests first pair, which gives them a session of id and
 * key, and then call test_associate or get_logins while the fake is told to answer wrongly in one
 * particular way. The fake records what it receives, and the pairing counts as its first request.
 * The transport tests cover oversized, missing and late replies, and one test checks that proxies
 * and redirects are not used.
 */
#include "keepasshttp/client.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/fake_keepass.hpp"

namespace korvalune::keepasshttp {
namespace {

using testkit::FakeKeepass;
using Json = nlohmann::ordered_json;

// Bytes 0x00 to 0x1F, the key of the openssl command quoted below, so the fixed texts can be
// reproduced outside the program.
SecretBuffer counting_key() {
  SecretBuffer key(32);
  for (std::size_t i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(i);
  return key;
}

// Serves as the nonce and thereby as the IV of the openssl command; another value would invalidate
// the three texts below.
const std::array<std::uint8_t, 16> kFixedNonce = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7,
                                                  0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};

// Reads the nonce back from a sent request so that the same request can be built again. The body
// must hold a "Nonce" that decodes to at least 16 bytes, because the result is used unchecked.
std::array<std::uint8_t, 16> nonce_of(const std::string& body) {
  auto bytes = decode_b64(Json::parse(body)["Nonce"].get<std::string>());
  std::array<std::uint8_t, 16> nonce{};
  std::copy(bytes->data(), bytes->data() + 16, nonce.begin());
  return nonce;
}

// Values from `openssl enc -aes-256-cbc -K 000102...1f -iv a0a1...af -base64`.
constexpr std::string_view kNonceText = "oKGio6SlpqeoqaqrrK2urw==";
// The nonce text sealed under the nonce itself: 24 characters pad to 32 bytes, which are 44
// characters in base64.
constexpr std::string_view kVerifier = "JVbaRDjYzLk23AyQpEidjjW3Gbxpdu6Xtvv9EgMhuZg=";
constexpr std::string_view kSealedUrl = "0TZejDkZDdj/97djTxQVNItA5WZRkBL4nt4VpLX6f0A=";

// Whole strings are compared, so the order of the keys and the absence of spaces are part of what
// is checked.
TEST(KeepassRequests, AreCompactObjectsWithTheirKeysInOrder) {
  const KeepassHttpSession session{"kvl-id", counting_key()};
  auto associate = associate_request(session.key.span(), kFixedNonce);
  ASSERT_TRUE(associate);
  // Pairing is the one request that carries the key itself; the two below name the pairing by its
  // Id instead.
  EXPECT_EQ(associate->view(),
            fmt::format("{{\"RequestType\":\"associate\",\"Key\":\"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=\","
                        "\"Nonce\":\"{}\",\"Verifier\":\"{}\"}}",
                        kNonceText, kVerifier));
  EXPECT_EQ(*test_associate_request(session, kFixedNonce),
            fmt::format("{{\"RequestType\":\"test-associate\",\"Id\":\"kvl-id\",\"Nonce\":\"{}\",\"Verifier\":\"{}\"}}",
                        kNonceText, kVerifier));
  // SortSelection and TriggerUnlock are the string "true", not JSON booleans. Url and SubmitUrl
  // seal the same address with the same key and nonce, so their texts are equal.
  EXPECT_EQ(*get_logins_request(session, "https://mail.example.com", kFixedNonce),
            fmt::format("{{\"RequestType\":\"get-logins\",\"SortSelection\":\"true\",\"TriggerUnlock\":\"true\","
                        "\"Id\":\"kvl-id\",\"Nonce\":\"{}\",\"Verifier\":\"{}\",\"Url\":\"{}\",\"SubmitUrl\":\"{}\"}}",
                        kNonceText, kVerifier, kSealedUrl, kSealedUrl));
}

TEST(KeepassCredential, ParsesOnlyIdColonCanonicalKey) {
  const std::string key = encode_b64(counting_key().span());
  auto parsed = KeepassHttpSession::from_credential_string("my id:" + key);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->id, "my id");
  EXPECT_EQ(parsed->key, counting_key());
  EXPECT_EQ(parsed->credential_string().view(), "my id:" + key);

  // Keys of 31, 32 and 33 bytes all encode to 44 characters, so counting characters cannot tell
  // them apart; the decoded size has to be checked.
  std::string short_key = encode_b64(std::span(counting_key().data(), 31));
  std::string long_key = encode_b64(std::vector<std::uint8_t>(33, 1));
  // Swapping the final "=" for "A" turns the key into 33 decoded bytes. The id may contain a space
  // but neither be empty nor contain a colon, and white space around the key is not trimmed. Every
  // refusal gives the same message, which does not repeat the credential.
  for (const std::string& text :
       {std::string("no colon"), ":" + key, "id:" + short_key, "id:" + long_key, "id:" + key + " ", " id:" + key + "\n",
        "id:" + key.substr(0, 43) + "A", "a:b:" + key, std::string("id:")}) {
    SCOPED_TRACE(text);
    auto refused = KeepassHttpSession::from_credential_string(text);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Malformed KeePass credential");
  }
}

// Gives each test its own fake server with two logins for one address. The second login has an
// empty password, so the sealing of empty text is covered by the ordinary fetch.
class KeepassExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.add_login("https://mail.example.com",
                    {"Mail", "ada", "s3cret", {{"KPH: otp", "123456"}, {"KPH: pin", "0000"}}});
    fake_.add_login("https://mail.example.com", {"Mail (old)", "ada.old", "", {}});
  }

  // Pairs with the fake so that both sides hold the same key. It uses EXPECT because ASSERT macros
  // cannot be used in a function that returns a value; after a failure the caller goes on with an
  // empty session.
  KeepassHttpSession paired() {
    auto session = associate(fake_.endpoint());
    EXPECT_TRUE(session) << session.error();
    return session ? std::move(*session) : KeepassHttpSession{};
  }

  FakeKeepass fake_;
};

TEST_F(KeepassExchange, PairsTestsThePairingAndFetchesLogins) {
  fake_.set_next_id("pairing-7");
  KeepassHttpSession session = paired();
  // The id comes from the server's reply, not from the client.
  EXPECT_EQ(session.id, "pairing-7");
  EXPECT_EQ(session.key.size(), 32u);

  auto tested = test_associate(session, fake_.endpoint());
  EXPECT_TRUE(tested) << tested.error();

  auto entries = get_logins(session, "https://mail.example.com", fake_.endpoint());
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[0].name.view(), "Mail");
  EXPECT_EQ((*entries)[0].login.view(), "ada");
  EXPECT_EQ((*entries)[0].password.view(), "s3cret");
  ASSERT_EQ((*entries)[0].string_fields.size(), 2u);
  EXPECT_EQ((*entries)[0].string_fields[1].key.view(), "KPH: pin");
  EXPECT_EQ((*entries)[0].string_fields[1].value.view(), "0000");
  EXPECT_EQ((*entries)[1].password.view(), "");  // a sealed empty text opens to the empty text

  // The host differs only in case and finds no login. No match is a success with an empty list,
  // not an error.
  auto none = get_logins(session, "https://MAIL.example.com", fake_.endpoint());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(fake_.request_types(),
            (std::vector<std::string>{"associate", "test-associate", "get-logins", "get-logins"}));
}

TEST_F(KeepassExchange, SendsExactlyTheRequestBytesAsAJsonPost) {
  KeepassHttpSession session = paired();
  ASSERT_TRUE(get_logins(session, "https://mail.example.com", fake_.endpoint()));
  auto requests = fake_.requests();
  // Index 0 is the pairing and index 1 the fetch.
  ASSERT_EQ(requests.size(), 2u);
  const auto& sent = requests[1];
  // The nonce is random, so the expected body is rebuilt with the one that was sent and then
  // compared byte for byte.
  EXPECT_EQ(sent.body, *get_logins_request(session, "https://mail.example.com", nonce_of(sent.body)));
  EXPECT_TRUE(sent.head.starts_with("POST / HTTP/1.1\r\n")) << sent.head;
  EXPECT_NE(sent.head.find(fmt::format("\r\nHost: localhost:{}", fake_.port())), std::string::npos) << sent.head;
  EXPECT_NE(sent.head.find("\r\nContent-Type: application/json"), std::string::npos) << sent.head;
  // An "Expect: 100-continue" header would announce that the client waits for an interim reply
  // before it sends the body.
  EXPECT_EQ(sent.head.find("Expect:"), std::string::npos) << sent.head;
  // Every request draws its own nonce.
  EXPECT_NE(nonce_of(requests[0].body), nonce_of(requests[1].body));
}

TEST_F(KeepassExchange, OpensEntriesWithTheRepliesNonceOnly) {
  KeepassHttpSession session = paired();
  // The fake seals the entries with the request's nonce, while the client opens them with the
  // reply's. In CBC a wrong IV garbles the first block only; texts as short as "Mail" have just
  // that block, so their padding is damaged and opening fails.
  fake_.set_mode(FakeKeepass::Mode::kSealWithRequestNonce);
  auto wrong = get_logins(session, "https://mail.example.com", fake_.endpoint());
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "Padding error");
  fake_.set_mode(FakeKeepass::Mode::kHonest);
  // The same session works again once the fake behaves, so the failure did not spoil the pairing.
  EXPECT_TRUE(get_logins(session, "https://mail.example.com", fake_.endpoint()));
}

TEST_F(KeepassExchange, RefusesARepliesVerifierMadeWithAnotherKey) {
  KeepassHttpSession session = paired();
  fake_.set_mode(FakeKeepass::Mode::kForeignVerifier);
  EXPECT_EQ(get_logins(session, "https://mail.example.com", fake_.endpoint()).error(), kReplyNotVerified);
  EXPECT_EQ(test_associate(session, fake_.endpoint()).error(), kReplyNotVerified);
  // Pairing needs the proof as well: the reply has to show that the server holds the key it was
  // just sent.
  EXPECT_EQ(associate(fake_.endpoint()).error(), kReplyNotVerified);
}

// A server without the key can only repeat the request's own proof; that proves nothing, for any of the three.
TEST_F(KeepassExchange, RefusesAReplyThatEchoesTheRequestsOwnProof) {
  KeepassHttpSession session = paired();
  fake_.set_mode(FakeKeepass::Mode::kEchoRequest);
  // Turns an accepted reply into the text "success", so that a wrong acceptance fails the
  // comparison instead of reading an error that is not there.
  const auto error_of = [](const auto& result) { return result ? std::string("success") : result.error(); };
  // This session was not paired with the fake, so its key is one the server has not been given.
  KeepassHttpSession stranger{"unknown", counting_key()};
  EXPECT_EQ(error_of(test_associate(stranger, fake_.endpoint())), kReplyNotVerified);
  EXPECT_EQ(error_of(test_associate(session, fake_.endpoint())), kReplyNotVerified);
  EXPECT_EQ(error_of(get_logins(session, "https://mail.example.com", fake_.endpoint())), kReplyNotVerified);
  EXPECT_EQ(error_of(associate(fake_.endpoint())), kReplyNotVerified);
}

TEST_F(KeepassExchange, ChecksTheRepliesNonceAndVerifier) {
  KeepassHttpSession session = paired();
  struct Case {
    std::function<void(Json&)> tweak;
    std::string error;
  };
  // Each tweak edits the finished reply. In "not base64!" the space, byte 32, is at offset 3.
  // "QUJD" is valid base64 but only three bytes, too short for a nonce. A nonce copied into
  // Verifier does not open to the nonce text. An empty Password differs from a sealed empty text,
  // which is a full block of padding, so it fails to open.
  for (const Case& c : std::vector<Case>{
           {[](Json& r) { r.erase("Nonce"); }, std::string(kNoNonceToDecrypt)},
           {[](Json& r) { r["Nonce"] = "not base64!"; }, "Invalid symbol 32, offset 3."},
           {[](Json& r) { r["Nonce"] = "QUJD"; }, std::string(kReplyNotVerified)},
           {[](Json& r) { r.erase("Verifier"); }, std::string(kReplyNotVerified)},
           {[](Json& r) { r["Verifier"] = r["Nonce"]; }, std::string(kReplyNotVerified)},
           {[](Json& r) { r["Entries"][0]["Password"] = ""; }, "Padding error"},
       }) {
    SCOPED_TRACE(c.error);
    fake_.set_reply_tweak(c.tweak);
    auto entries = get_logins(session, "https://mail.example.com", fake_.endpoint());
    ASSERT_FALSE(entries);
    EXPECT_EQ(entries.error(), c.error);
  }
}

TEST_F(KeepassExchange, ReadsMissingNullAndUnknownKeysAsAbsent) {
  KeepassHttpSession session = paired();
  // A missing list, a null and an empty array all mean no logins, and keys the client does not
  // know are skipped.
  for (auto tweak : std::vector<std::function<void(Json&)>>{
           [](Json& r) { r.erase("Entries"); },
           [](Json& r) { r["Entries"] = nullptr; },
           [](Json& r) {
             r["Entries"] = Json::array();
             r["Id"] = "ignored";
             r["Count"] = 3;
             r["Error"] = nullptr;
           },
       }) {
    fake_.set_reply_tweak(tweak);
    auto entries = get_logins(session, "https://mail.example.com", fake_.endpoint());
    ASSERT_TRUE(entries) << entries.error();
    EXPECT_TRUE(entries->empty());
  }
  // The other fields of the entry stay sealed as before, so only the null list differs from a
  // normal reply.
  fake_.set_reply_tweak([](Json& r) { r["Entries"][0]["StringFields"] = nullptr; });
  auto entries = get_logins(session, "https://mail.example.com", fake_.endpoint());
  ASSERT_TRUE(entries) << entries.error();
  EXPECT_TRUE((*entries)[0].string_fields.empty());
}

TEST_F(KeepassExchange, RefusalsCarryKeepassErrorOrTheOperationsText) {
  KeepassHttpSession session = paired();
  struct Case {
    int status;
    std::string body;
    std::string associate, test_associate, get_logins;
  };
  // The server's Error text is passed on as it is, even when empty; only a null lets each
  // operation use its own message. The HTTP status does not decide: a 200 with Success false is
  // still a refusal. None of these replies has a nonce or verifier, so a refusal is reported
  // without proof.
  for (const Case& c : std::initializer_list<Case>{
           {500, R"({"Success":false,"Error":"Denied by the user"})", "Denied by the user", "Denied by the user",
            "Denied by the user"},
           {200, R"({"Success":false,"Error":""})", "", "", ""},
           {403, R"({"Success":false,"Error":null})", std::string(kPairingDeclined), std::string(kCredentialRejected),
            std::string(kGetLoginsFailed)},
       }) {
    SCOPED_TRACE(c.body);
    fake_.set_fixed_reply(c.status, c.body);
    EXPECT_EQ(associate(fake_.endpoint()).error(), c.associate);
    EXPECT_EQ(test_associate(session, fake_.endpoint()).error(), c.test_associate);
    EXPECT_EQ(get_logins(session, "x", fake_.endpoint()).error(), c.get_logins);
  }
  // This reply lacks nonce and verifier too, yet the missing Id is what gets reported, so pairing
  // looks for the Id before it checks the proof.
  fake_.set_fixed_reply(200, R"({"Success":true})");
  EXPECT_EQ(associate(fake_.endpoint()).error(), kNoIdAfterAssociate);
}

TEST_F(KeepassExchange, AReplyThatIsNotTheRecordIsAnUnexpectedResponse) {
  KeepassHttpSession session = paired();
  struct Case {
    int status;
    std::string body;
    std::string detail;
  };
  // Columns count from 1 and point to where the parser stopped: the string "true" ends at column
  // 17, the second Success key ends at 25, and the entry without Login closes at 39. An empty body
  // is reported at column 0. The body is parsed whatever the status, so a 502 gets the same
  // treatment as a 200.
  for (const Case& c : std::initializer_list<Case>{
           {200, R"({"Success":"true"})", "invalid type: string, expected a boolean at line 1 column 17"},
           {500, "", "EOF while parsing a value at line 1 column 0"},
           {200, R"({"Success":true,"Success":true})", "duplicate field `Success` at line 1 column 25"},
           {502, R"({"Error":"x"})", "missing field `Success` at line 1 column 13"},
           {200, R"({"Success":false} trailing)", "trailing characters at line 1 column 19"},
           {200, R"({"Success":true,"Entries":[{"Name":"a"}]})", "missing field `Login` at line 1 column 39"},
       }) {
    SCOPED_TRACE(c.body);
    fake_.set_fixed_reply(c.status, c.body);
    auto entries = get_logins(session, "x", fake_.endpoint());
    ASSERT_FALSE(entries);
    EXPECT_EQ(entries.error(),
              fmt::format("Unexpected response (status {}): {}\nBody: {}", status_text(c.status), c.detail, c.body));
  }
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  // A status without a known reason phrase still yields a text.
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

// A reply body past the limit is refused as soon as it says so or grows past it, without waiting for the rest; a
// body that is not the record is quoted only as a short excerpt with its control characters escaped.
TEST(KeepassTransport, RefusesHugeRepliesAndQuotesOnlyAnExcerpt) {
  // An unpaired session will do, since these replies are refused before any proof is looked at.
  KeepassHttpSession some{"id", counting_key()};
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
  struct Case {
    std::string name;
    std::string response;
    bool hold_open;
  };
  for (const Case& c : std::vector<Case>{
           // Announces 1 GiB, then sends nothing more: refused without waiting for the exchange's timeout.
           {"announced", head + "Content-Length: 1073741824\r\n\r\n{", true},
           // No length given: the body grows past the limit until the server closes.
           {"streamed", head + "Connection: close\r\n\r\n" + std::string(kMaxReplyBytes + 1, ' '), false},
       }) {
    SCOPED_TRACE(c.name);
    FakeKeepass huge;
    huge.set_raw_reply(c.response, c.hold_open);
    auto entries = get_logins(some, "x", huge.endpoint(std::chrono::seconds(30)));
    ASSERT_FALSE(entries);
    // The cut keeps a failing comparison from printing a huge quoted body.
    EXPECT_EQ(entries.error().substr(0, 200), kReplyTooLarge);
  }

  FakeKeepass noisy;
  const std::string body = "\x1b[2J" + std::string(100'000, 'x');
  noisy.set_fixed_reply(200, body);
  auto entries = get_logins(some, "x", noisy.endpoint());
  ASSERT_FALSE(entries);
  const std::string prefix = "Unexpected response (status 200 OK): ";
  ASSERT_TRUE(entries.error().starts_with(prefix)) << entries.error().substr(0, 200);
  // The 7 is the length of "\nBody: ", newline included.
  const std::string quoted = entries.error().substr(entries.error().find("\nBody: ") + 7);
  // The excerpt counts characters of the body, not of the escaped text: one escape character,
  // "[2J" and 196 times "x" make 200, followed by an ellipsis.
  EXPECT_EQ(quoted, "\\x1b[2J" + std::string(196, 'x') + "\u2026");
}

TEST(KeepassTransport, NamesTheServerUrlWhenNothingAnswers) {
  EXPECT_EQ(server_url(kServer), "http://localhost:19455/");
  // The default allows a full minute, which is why the tests below pass shorter timeouts.
  EXPECT_EQ(kServer.timeout, std::chrono::seconds(60));

  std::uint16_t closed_port;
  {
    // The fake is destroyed at the end of this block, which leaves a port number on which it no
    // longer listens.
    FakeKeepass gone;
    closed_port = gone.port();
  }
  Endpoint nobody{closed_port, std::chrono::seconds(5)};
  // Only this prefix is compared, because the rest of the message depends on how the connection
  // failed.
  const std::string prefix = fmt::format("Could not reach KeePassHttp at http://localhost:{}/: ", closed_port);
  auto session = associate(nobody);
  ASSERT_FALSE(session);
  EXPECT_TRUE(session.error().starts_with(prefix)) << session.error();
  KeepassHttpSession some{"id", SecretBuffer(32)};
  EXPECT_TRUE(test_associate(some, nobody).error().starts_with(prefix));
  EXPECT_TRUE(get_logins(some, "x", nobody).error().starts_with(prefix));

  // This server exists but gives no answer. The client reports it with the same prefix as an
  // unreachable one, so the words "timed out" tell the two apart.
  FakeKeepass silent;
  silent.set_mode(FakeKeepass::Mode::kSilent);
  auto late = get_logins(some, "x", silent.endpoint(std::chrono::milliseconds(300)));
  ASSERT_FALSE(late);
  EXPECT_TRUE(
      late.error().starts_with(fmt::format("Could not reach KeePassHttp at http://localhost:{}/: ", silent.port())))
      << late.error();
  EXPECT_NE(late.error().find("timed out"), std::string::npos) << late.error();
}

// Sets environment variables for the life of the object.
class ScopedEnvironment {
 public:
  // The old value is copied before setenv runs, because that call may invalidate the pointer from
  // getenv.
  void set(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name, value.c_str(), 1);
  }
  // Clearing a name that was not set is recorded too, and restoring it then simply clears it
  // again.
  void unset(const char* name) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::unsetenv(name);
  }
  // Restores in reverse order so that a name changed twice ends with its first value: after a to b
  // and b to c, it goes back to b and then to a.
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  // Names with their earlier values in the order of the changes; no value means that the variable
  // was not set.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(KeepassExchange, NeverGoesThroughAProxyFromTheEnvironment) {
  // Stands in as the proxy, so a single connection to it shows that the environment was obeyed.
  FakeKeepass trap;
  ScopedEnvironment env;
  const std::string proxy = fmt::format("http://127.0.0.1:{}", trap.port());
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
    env.set(name, proxy);
  }
  // An inherited exception list that covers localhost would bypass the proxy anyway, and the test
  // would pass without proving anything.
  env.unset("no_proxy");
  env.unset("NO_PROXY");

  KeepassHttpSession session = paired();
  auto entries = get_logins(session, "https://mail.example.com", fake_.endpoint());
  ASSERT_TRUE(entries) << entries.error();
  EXPECT_EQ(trap.connections(), 0);
  // The pairing and the fetch both reached the real fake directly.
  EXPECT_EQ(fake_.requests().size(), 2u);

  // A redirect is not followed: its body is the reply.
  fake_.set_fixed_reply(307, R"({"Success":false,"Error":"moved"})",
                        fmt::format("Location: http://127.0.0.1:{}/\r\n", trap.port()));
  EXPECT_EQ(get_logins(session, "x", fake_.endpoint()).error(), "moved");
  // The Location header names the trap as well, so a followed redirect would be counted here.
  EXPECT_EQ(trap.connections(), 0);
}

}  // namespace
}  // namespace korvalune::keepasshttp
