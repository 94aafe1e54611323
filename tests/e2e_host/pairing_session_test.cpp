// Two devices, each a kvl-host with its own data folder, paired over 127.0.0.1: A holds its vault and shows a code,
// B joins with it, and B's next sync pulls A's notes.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <utility>
#include <thread>

#include "e2e_host/host.hpp"
#include "support/temp_dir.hpp"
#include "support/vault_maker.hpp"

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
