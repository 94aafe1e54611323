// Two devices, each a kvl-host with its own data folder, paired over 127.0.0.1: A holds its vault and shows a code,
// B joins with it, and B's next sync pulls A's notes.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <utility>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <sodium.h>

#include "e2e_host/host.hpp"
#include "support/temp_dir.hpp"
#include "support/vault_maker.hpp"
#include "sync/channel/link.hpp"
#include "sync/pairing/pairing_exchange.hpp"
#include "sync/pairing/pairing_peers.hpp"
#include "sync/records/state.hpp"

namespace korvalune {
namespace {

using testkit::Host;
using testkit::Json;

// The "sync://paired" events the host has sent, waiting up to 10 s for the first one.
std::vector<Json> paired_events(Host& host) {
  for (int i = 0; i < 500 && host.events("sync://paired").empty(); ++i) {
    host.ok("sync_status");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return host.events("sync://paired");
}

// A and B, each with an empty plaintext vault of its own.
class PairingSession : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::make_plain_vault(dir_a.file("korvalune.vault"));
    testkit::make_plain_vault(dir_b.file("korvalune.vault"));
    a.emplace(dir_a.path());
    b.emplace(dir_b.path());
  }
  // A starts pairing: the pairing address and the code it shows.
  std::pair<std::string, std::string> hold() {
    const Json offer = a->ok("sync_start_pairing", {{"deviceName", "A"}});
    return {"127.0.0.1:" + std::to_string(offer["port"].get<int>()), offer["code"].get<std::string>()};
  }
  Json join(const std::string& address, const std::string& code) {
    return b->call("sync_join", {{"address", address}, {"code", code}, {"deviceName", "B"}});
  }

  testkit::TempDir dir_a, dir_b;
  std::optional<Host> a, b;
};

TEST_F(PairingSession, AJoinerPairsAndThenPullsTheHoldersNotes) {
  const std::string id = a->ok("create_note", {{"title", "Plan"}}).get<std::string>();
  a->ok("update_note", {{"id", id}, {"title", "Plan"}, {"content", "one\ntwo\n"}});
  a->ok("sync_set_listening", {{"on", true}});

  const auto [address, code] = hold();
  EXPECT_EQ(code.size(), 6u);
  // An address is taken as typed; a blank in front is refused before anything is dialled.
  EXPECT_EQ(join(" " + address, code)["err"], " " + address + " is not an address and port, like 192.168.1.24:51413");
  EXPECT_EQ(join(address, code)["ok"], (Json{{"peer", "A"}, {"joinedDatabase", nullptr}, {"previousDatabase", nullptr}}));
  EXPECT_EQ(paired_events(*a), std::vector<Json>{(Json{{"paired", "B"}})});

  const Json status_a = a->ok("sync_status");
  ASSERT_EQ(status_a["peers"].size(), 1u) << status_a.dump();
  EXPECT_EQ(status_a["peers"][0]["name"], "B");
  const Json results = b->ok("sync_reconcile");
  ASSERT_EQ(results.size(), 1u) << results.dump();
  EXPECT_EQ(results[0]["name"], "A");
  EXPECT_TRUE(results[0]["error"].is_null()) << results.dump();
  EXPECT_EQ(b->ok("get_note", {{"id", id}})["content"], "one\ntwo\n");

  EXPECT_EQ(b->err("sync_finish_join", {{"passphrase", "x"}}), "There is no pairing waiting for a passphrase");
  EXPECT_EQ(b->ok("sync_cancel_join"), false);
}

TEST_F(PairingSession, AJoinerWithNotesGetsANewVaultFile) {
  b->ok("create_note", {{"title", "Mine"}});
  const auto [address, code] = hold();
  const Json joined = join(address, code)["ok"];
  EXPECT_EQ(joined["peer"], "A");
  EXPECT_EQ(joined["previousDatabase"], dir_b.file("korvalune.vault").string());
  EXPECT_EQ(joined["joinedDatabase"], dir_b.file("korvalune-synced.vault").string());
  EXPECT_TRUE(std::filesystem::exists(dir_b.file("korvalune-synced.vault")));
  EXPECT_EQ(paired_events(*a), std::vector<Json>{(Json{{"paired", "B"}})});
}

TEST_F(PairingSession, AWrongCodeSpendsAnAttemptAndTheRightOneStillPairs) {
  const auto [address, code] = hold();
  const std::string wrong = code == "000000" ? "111111" : "000000";
  EXPECT_EQ(join(address, wrong)["err"], "the codes did not match");
  EXPECT_TRUE(a->events("sync://paired").empty());
  EXPECT_EQ(join(address, code)["ok"]["peer"], "A");
  EXPECT_EQ(paired_events(*a), std::vector<Json>{(Json{{"paired", "B"}})});
}

// Connections to the pairing port that never send a Hello hold up no joiner and spend none of the code's attempts.
TEST_F(PairingSession, IdleConnectionsToThePairingPortDoNotHoldUpAJoin) {
  const auto [address, code] = hold();
  asio::io_context io;
  std::vector<asio::ip::tcp::socket> idle;
  for (int i = 0; i < 6; ++i) {
    idle.emplace_back(io);
    idle.back().connect(*sync::pairing::socket_address(address));
  }
  EXPECT_EQ(join(address, code)["ok"]["peer"], "A");
  EXPECT_EQ(paired_events(*a), std::vector<Json>{(Json{{"paired", "B"}})});
}

// Identities that another device may send, none of which may be taken: a key of 31 or 33 bytes (with the id of
// those bytes), a 32-byte key under an id that is not its own, and a new key under the id of a paired device.
struct ForgedIdentity {
  const char* name;
  std::size_t key_length;
  bool id_of_key;  // the id is the key's own; otherwise `other_id` (random when none is given)
  std::string error;
};

std::vector<ForgedIdentity> forged_identities() {
  return {{"short key", 31, true, "malformed pairing message: the device key is 31 bytes long; it must be 32"},
          {"long key", 33, true, "malformed pairing message: the device key is 33 bytes long; it must be 32"},
          {"id of another key", 32, false, "malformed pairing message: the device id does not match the device key"}};
}

sync::state::DeviceIdentity forge(const ForgedIdentity& c, std::optional<sync::state::DeviceId> other_id = {}) {
  sync::state::DeviceIdentity identity;
  identity.v = 1;
  identity.name = "Forger";
  identity.static_key = Bytes(c.key_length);
  randombytes_buf(identity.static_key.data(), identity.static_key.size());
  if (c.id_of_key) {
    identity.device_id = sync::state::device_id_of(identity.static_key);
  } else if (other_id) {
    identity.device_id = *other_id;
  } else {
    randombytes_buf(identity.device_id.data(), identity.device_id.size());
  }
  return identity;
}

// A joiner made here from the pairing steps, announcing `identity` to the holder at `address`.
Result<sync::pairing::Joined> join_as(const std::string& address, const std::string& code,
                                      sync::state::DeviceIdentity identity) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect(*sync::pairing::socket_address(address));
  sync::link::Framed framed(std::move(socket));
  Result<sync::pairing::Joined> joined = fail("not run");
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> { joined = co_await sync::pairing::join_exchange(framed, code, identity); },
      asio::detached);
  io.run();
  return joined;
}

TEST_F(PairingSession, TheHolderTakesNoIdentityThatIsNotMadeFromItsKey) {
  // B pairs as it should; then forged joiners try A's codes.
  const auto [address, code] = hold();
  ASSERT_EQ(join(address, code)["ok"]["peer"], "A");
  const std::string b_id = b->ok("sync_status")["deviceId"].get<std::string>();
  sync::state::DeviceId b_device{};
  ASSERT_EQ(sodium_hex2bin(b_device.data(), b_device.size(), b_id.data(), b_id.size(), nullptr, nullptr, nullptr), 0);

  std::vector<ForgedIdentity> cases = forged_identities();
  cases.push_back({"a paired device's id", 32, false, ""});
  for (const ForgedIdentity& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [forged_address, forged_code] = hold();
    const auto identity = c.error.empty() ? forge(c, b_device) : forge(c);
    auto joined = join_as(forged_address, forged_code, identity);
    // The holder refuses before its Welcome: the forger sees the connection close.
    ASSERT_FALSE(joined);
    EXPECT_EQ(joined.error(), "the connection closed");
    const Json peers = a->ok("sync_status")["peers"];
    ASSERT_EQ(peers.size(), 1u) << peers.dump();
    EXPECT_EQ(peers[0]["id"], b_id);
    EXPECT_EQ(peers[0]["name"], "B");
  }
}

// A holder made here from the pairing steps, announcing `identity` to the one joiner that connects.
class ForgingHolder {
 public:
  ForgingHolder(const vault::Vault& vault, sync::state::DeviceIdentity identity)
      : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    auto holder = sync::pairing::Holder::create(*sync::pairing::HeaderClone::of(vault), std::move(identity), now());
    code_ = std::string(holder->code());
    thread_ = std::thread([this, holder = std::move(*holder)]() mutable {
      asio::ip::tcp::socket socket(io_);
      acceptor_.accept(socket);
      sync::link::Framed framed(std::move(socket));
      asio::co_spawn(io_, serve(framed, holder), asio::detached);
      io_.run();
    });
  }
  ~ForgingHolder() { thread_.join(); }
  std::string address() const { return "127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  const std::string& code() const { return code_; }

 private:
  static std::uint64_t now() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
  }
  static asio::awaitable<void> serve(sync::link::Framed& framed, sync::pairing::Holder& holder) {
    auto hello = co_await framed.recv();
    if (!hello) co_return;
    auto offered = holder.offer(*hello, now());
    if (!offered || !co_await framed.send(offered->offer)) co_return;
    auto accept = co_await framed.recv();
    if (!accept) co_return;
    auto welcomed = std::move(offered->pending).accept(*accept);
    if (welcomed) (void)co_await framed.send(welcomed->welcome);
  }

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::string code_;
  std::thread thread_;
};

TEST_F(PairingSession, TheJoinerTakesNoIdentityThatIsNotMadeFromItsKey) {
  vault::Vault held = testkit::make_plain_vault(dir_a.file("held.vault"));
  const std::string before = b->ok("get_current_database_path").get<std::string>();
  for (const ForgedIdentity& c : forged_identities()) {
    SCOPED_TRACE(c.name);
    ForgingHolder holder(held, forge(c));
    EXPECT_EQ(join(holder.address(), holder.code())["err"], c.error);
    const Json status = b->ok("sync_status");
    EXPECT_TRUE(status["peers"].empty()) << status.dump();
    EXPECT_EQ(b->ok("get_current_database_path"), before);
  }
  // Nothing of the forged holders was taken: B still joins a real one in place.
  const auto [address, code] = hold();
  EXPECT_EQ(join(address, code)["ok"], (Json{{"peer", "A"}, {"joinedDatabase", nullptr}, {"previousDatabase", nullptr}}));
}

class EncryptedPairing : public PairingSession {
 protected:
  void SetUp() override {
    PairingSession::SetUp();
    testkit::make_encrypted_vault(dir_a.file("secret.vault"));
    a->ok("switch_database", {{"newPath", dir_a.file("secret.vault").string()},
                              {"passphrase", std::string(testkit::kTestPassphrase)}});
  }
  // A pairing whose join stops at the passphrase; the holder has already recorded B.
  void join_until_the_passphrase() {
    a->clear_events();
    const auto [address, code] = hold();
    EXPECT_EQ(join(address, code)["err"], "ENCRYPTED: A");
    EXPECT_EQ(paired_events(*a), std::vector<Json>{(Json{{"paired", "B"}})});
  }
};

TEST_F(EncryptedPairing, TheJoinWaitsForTheRightPassphrase) {
  join_until_the_passphrase();
  EXPECT_EQ(b->ok("sync_cancel_join"), true);
  EXPECT_EQ(b->ok("sync_cancel_join"), false);

  join_until_the_passphrase();
  EXPECT_EQ(b->err("sync_finish_join", {{"passphrase", "wrong"}}), "PASSPHRASE_MISMATCH: A");
  // The join still waits: the right passphrase finishes it in the vault file it started from.
  EXPECT_EQ(b->ok("sync_finish_join", {{"passphrase", std::string(testkit::kTestPassphrase)}}),
            (Json{{"peer", "A"}, {"joinedDatabase", nullptr}, {"previousDatabase", nullptr}}));
  EXPECT_EQ(b->err("sync_finish_join", {{"passphrase", "again"}}), "There is no pairing waiting for a passphrase");
  EXPECT_EQ(b->ok("sync_status")["peers"][0]["name"], "A");
}

TEST_F(EncryptedPairing, AnywayTakesAPassphraseThatDoesNotMatch) {
  join_until_the_passphrase();
  EXPECT_EQ(b->ok("sync_finish_join", {{"passphrase", "other"}, {"anyway", true}})["peer"], "A");
}

}  // namespace
}  // namespace korvalune
