/*
 * Tests the holder's side of pairing message by message, without any connection, and then what it
 * stores in a vault. An attempt takes a Hello and returns an offer, then takes an Accept, has the
 * joiner recorded through a callback, and returns the welcome. Attempts belong to one
 * HolderSession and draw on its shared limit of three, while failed() logs a failure and tells
 * whether the offer is over. The second fixture adds a real vault to check the stored peer records
 * and the holder's own identity.
 */
#include "sync/pairing/pairing_holder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnostics/logging.hpp"
#include "support/temp_dir.hpp"
#include "support/vault_maker.hpp"
#include "sync/pairing/pairing_fixtures.hpp"
#include "sync/pairing/pairing_record.hpp"

namespace korvalune::sync::pairing {
namespace {

using fixtures::bytes_of;
using fixtures::identity_named;
using fixtures::kNow;

using ::testing::HasSubstr;
using ::testing::Not;

// Only labels log lines; failed() takes the remote as ready-made text, while accept() takes an
// address without a port.
constexpr std::string_view kRemote = "192.168.1.30:50000";

class HolderSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(diagnostics::start_logging(logs_.path(), false)); }

  std::string log_text() {
    diagnostics::flush_log();
    return testkit::read_file_bytes(logs_.file("korvalune.log"));
  }

  // The callback notes each joiner before it returns adopt_answer, so a test can tell a joiner
  // that was refused here from one that never got this far. By default the answer is success.
  HolderSession session(Status adopt_answer = {}) {
    HeaderClone header;
    header.vault_id = testkit::id_of(9);
    header.addressing_key = Bytes(32, 8);
    auto holder = Holder::create(std::move(header), identity_named("Holder", 1), kNow);
    EXPECT_TRUE(holder);
    return HolderSession(std::move(*holder),
                         [this, adopt_answer](const DeviceIdentity& joiner, const asio::ip::address& remote) -> Status {
                           remotes_.push_back(remote.to_string());
                           adopted_.push_back(joiner.name);
                           return adopt_answer;
                         });
  }

  // One connection from a joiner that types `code`: what the holder ended with, and the joiner's result.
  struct Attempt {
    Result<HolderSession::Paired> holder;
    PairingResult<DeviceIdentity> joiner;
  };
  // Carries the four messages by hand: Hello, offer, Accept, welcome. The first step that fails
  // ends the exchange, and the other side gets an error to match, as if the connection had been
  // dropped. The joiner's stages are consumed by moving, so none of them can be used twice.
  Attempt connect(HolderSession& s, std::string_view code, std::uint64_t now = kNow) {
    auto started = Joiner::hello(code, identity_named("Joiner", 2));
    EXPECT_TRUE(started);
    auto attempt = s.attempt();
    auto offer = attempt.hello(started->hello, now);
    if (!offer) return {fail(offer.error()), std::unexpected(PairingError::malformed("no offer"))};
    auto accepted = std::move(started->joiner).accept(*offer);
    // A wrong code surfaces here: the joiner notices it in the offer and sends no Accept, so all
    // the holder learns is that the connection closed.
    if (!accepted) return {fail("the connection closed"), std::unexpected(accepted.error())};
    auto paired = attempt.accept(accepted->accept, asio::ip::make_address("192.168.1.30"));
    if (!paired) return {fail(paired.error()), std::unexpected(PairingError::malformed("no welcome"))};
    auto welcomed = std::move(accepted->pending).welcome(paired->welcome);
    return {std::move(paired), std::move(welcomed)};
  }

  testkit::TempDir logs_;
  std::vector<std::string> adopted_;
  std::vector<std::string> remotes_;
};

// The holder reports success only after the callback has accepted the joiner, and the joiner
// completes with the holder's identity. The next test shows the opposite case, where a refusing
// callback keeps the welcome back.
TEST_F(HolderSessionTest, RecordsTheJoinerBeforeTheWelcome) {
  HolderSession s = session();
  Attempt attempt = connect(s, s.holder().code());
  ASSERT_TRUE(attempt.holder) << attempt.holder.error();
  EXPECT_EQ(attempt.holder->joiner.name, "Joiner");
  EXPECT_EQ(adopted_, std::vector<std::string>{"Joiner"});
  EXPECT_EQ(remotes_, std::vector<std::string>{"192.168.1.30"});
  ASSERT_TRUE(attempt.joiner) << attempt.joiner.error().text();
  EXPECT_EQ(attempt.joiner->name, "Holder");
}

TEST_F(HolderSessionTest, SendsNoWelcomeWhenTheJoinerCannotBeRecorded) {
  HolderSession s = session(fail("No database is open"));
  Attempt attempt = connect(s, s.holder().code());
  ASSERT_FALSE(attempt.holder);
  EXPECT_EQ(attempt.holder.error(), "No database is open");
  // nullopt means the offer goes on: this attempt used one of three, so two are left.
  EXPECT_EQ(s.failed(kRemote, attempt.holder.error()), std::nullopt);
  EXPECT_THAT(log_text(), HasSubstr("sync: pairing attempt from 192.168.1.30:50000 failed: No database is open"));
}

// A Hello spends an attempt when it is read, whatever becomes of it. The three spent here are
// broken JSON, a wrong code and a code that isn't even digits; calling failed() alone spends none.
TEST_F(HolderSessionTest, ThreeFailedAttemptsEndTheOffer) {
  HolderSession s = session();
  // Silent connections never reach hello(): they spend nothing.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.failed(kRemote, "the connection closed"), std::nullopt);
  EXPECT_EQ(s.holder().attempts_left(), 3);

  auto bad_json = s.attempt().hello(bytes_of("{\"v\":1,"), kNow);
  ASSERT_FALSE(bad_json);
  EXPECT_THAT(bad_json.error(), ::testing::StartsWith("malformed pairing message: "));
  EXPECT_EQ(s.failed(kRemote, bad_json.error()), std::nullopt);

  // Falls back to 000001 in the rare case that the real code is 000000, so this attempt is certain
  // to be wrong.
  Attempt wrong = connect(s, "000000" == s.holder().code() ? "000001" : "000000");
  ASSERT_FALSE(wrong.joiner);
  EXPECT_EQ(wrong.joiner.error().text(), "the codes did not match");
  EXPECT_EQ(s.failed(kRemote, wrong.holder.error()), std::nullopt);

  Attempt third = connect(s, "not the code");
  // The third spent attempt makes failed() return the closing text in place of nullopt, which
  // tells the caller to end the offer.
  EXPECT_EQ(s.failed(kRemote, third.holder.error()), std::string(kTooManyAttempts));
  EXPECT_TRUE(adopted_.empty());

  // A fourth Hello, were it ever read, is refused before any key is made; past the deadline the expiry wins.
  auto fourth = s.attempt().hello(bytes_of("{}"), kNow);
  ASSERT_FALSE(fourth);
  EXPECT_EQ(fourth.error(), "too many attempts for this pairing code");
  // The deadline itself already counts as expired, and expiry is checked before the attempt limit.
  // The empty object is never judged as a message, as both errors show.
  auto late = s.attempt().hello(bytes_of("{}"), s.holder().expires_at());
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "the pairing code has expired");
}

TEST_F(HolderSessionTest, AcceptWithoutAnOfferIsRefused) {
  HolderSession s = session();
  const auto remote = asio::ip::make_address("192.168.1.30");
  auto attempt = s.attempt();
  // No Hello has come yet, so there is no offer this Accept could answer.
  auto early = attempt.accept(bytes_of("{}"), remote);
  ASSERT_FALSE(early);
  // A failed Accept drops the offer: the joiner must start again with a Hello.
  auto started = Joiner::hello(s.holder().code(), identity_named("Joiner", 2));
  ASSERT_TRUE(attempt.hello(started->hello, kNow));
  // The first Accept fails on its content and takes the offer with it; the second fails because no
  // offer is left. Neither costs an attempt: only the single Hello counts, so 3 - 1 = 2 remain.
  EXPECT_FALSE(attempt.accept(bytes_of("{}"), remote));
  EXPECT_FALSE(attempt.accept(bytes_of("{}"), remote));
  EXPECT_EQ(s.holder().attempts_left(), 2);
}

// Attempts on two connections at once each keep their own offer; once one has paired, the other records nothing.
TEST_F(HolderSessionTest, AttemptsSideBySideKeepTheirOwnOffers) {
  HolderSession s = session();
  auto first = Joiner::hello(s.holder().code(), identity_named("First", 2));
  auto second = Joiner::hello(s.holder().code(), identity_named("Second", 3));
  auto one = s.attempt(), two = s.attempt();
  auto offer_one = one.hello(first->hello, kNow);
  auto offer_two = two.hello(second->hello, kNow);
  ASSERT_TRUE(offer_one && offer_two);
  // The offers are answered in the reverse order of the Hellos, which would fail if the session
  // kept just the latest offer or mixed them up.
  auto accepted_two = std::move(second->joiner).accept(*offer_two);
  auto accepted_one = std::move(first->joiner).accept(*offer_one);
  ASSERT_TRUE(accepted_one && accepted_two);
  const auto remote = asio::ip::make_address("192.168.1.30");
  auto paired = two.accept(accepted_two->accept, remote);
  ASSERT_TRUE(paired) << paired.error();
  EXPECT_EQ(paired->joiner.name, "Second");
  // First answered its own offer correctly, but the session has already paired. The refusal comes
  // before the callback, so adopted_ holds only Second.
  auto late = one.accept(accepted_one->accept, remote);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "another device has already paired with this code");
  EXPECT_EQ(adopted_, std::vector<std::string>{"Second"});
}

// Adds a fresh vault in a temporary directory. The base SetUp has to run as well, since it starts
// the log these tests read. vault_ is declared after dir_ and so is destroyed first, while its
// directory still exists.
class RecordPairedDevice : public HolderSessionTest {
 protected:
  void SetUp() override {
    HolderSessionTest::SetUp();
    vault_.emplace(testkit::make_plain_vault(dir_.path() / "notes.vault"));
  }
  testkit::TempDir dir_;
  std::optional<vault::Vault> vault_;
};

TEST_F(RecordPairedDevice, StoresTheAddressItWasReachedAtWithItsSyncPort) {
  DeviceIdentity with_port = identity_named("Laptop", 2);
  with_port.sync_port = 51413;
  ASSERT_TRUE(record_paired_device(*vault_, with_port, asio::ip::make_address("192.168.1.30")));
  auto stored = state::peer(*vault_, with_port.device_id);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->name, "Laptop");
  EXPECT_EQ((*stored)->last_address, "192.168.1.30");
  EXPECT_EQ((*stored)->last_port, 51413);

  DeviceIdentity v6 = identity_named("Phone", 3);
  v6.sync_port = 4000;
  // The zone after the percent sign names a network interface of this machine only, so it is cut
  // off: fe80::1%1 is stored as fe80::1.
  ASSERT_TRUE(record_paired_device(*vault_, v6, asio::ip::make_address("fe80::1%1")));
  auto phone = state::peer(*vault_, v6.device_id);
  ASSERT_TRUE(phone && *phone);
  EXPECT_EQ((*phone)->last_address, "fe80::1");

  // An address without a port is no use for reaching the device later, so neither is stored, even
  // though the address was known.
  DeviceIdentity without_port = identity_named("Desk", 4);
  ASSERT_TRUE(record_paired_device(*vault_, without_port, asio::ip::make_address("10.0.0.9")));
  auto desk = state::peer(*vault_, without_port.device_id);
  ASSERT_TRUE(desk && *desk);
  EXPECT_EQ((*desk)->last_address, std::nullopt);
  EXPECT_EQ((*desk)->last_port, std::nullopt);
}

// A device that comes back with a new key pair has a new id. It names the old id as its
// predecessor, and recording it removes the old record, so the same machine is not listed twice.
TEST_F(RecordPairedDevice, LogsTheRemovalOfAPredecessor) {
  const DeviceIdentity old = identity_named("Old laptop", 2);
  ASSERT_TRUE(record_paired_device(*vault_, old, asio::ip::make_address("10.0.0.2")));
  DeviceIdentity fresh = identity_named("Laptop", 5);
  fresh.predecessor = old.device_id;
  ASSERT_TRUE(record_paired_device(*vault_, fresh, asio::ip::make_address("10.0.0.2")));
  // The outer value says that the lookup worked, the inner one whether a record exists; the old
  // device must give a successful lookup with nothing in it.
  EXPECT_EQ(*state::peer(*vault_, old.device_id), std::nullopt);
  EXPECT_TRUE(*state::peer(*vault_, fresh.device_id));
  EXPECT_THAT(log_text(),
              HasSubstr("sync: Laptop replaces the paired device " + vault::model::to_hex(old.device_id) +
                        " (\"Old laptop\"); its record was removed"));

  // A predecessor that was never paired here removes nothing and logs nothing.
  DeviceIdentity other = identity_named("Tablet", 6);
  other.predecessor = testkit::id_of(7);
  ASSERT_TRUE(record_paired_device(*vault_, other, asio::ip::make_address("10.0.0.3")));
  EXPECT_THAT(log_text(), Not(HasSubstr("Tablet replaces")));
}

// Calls holder_materials() first and announced_identity() with another key afterwards. The second
// result depends on the first call having stored its key in the vault.
TEST_F(RecordPairedDevice, TheHolderOffersItsHeaderAndCurrentIdentity) {
  std::array<std::uint8_t, 32> key{};
  key.fill(0x21);
  auto materials = holder_materials(*vault_, key, "Desk", 51413);
  ASSERT_TRUE(materials) << materials.error();
  EXPECT_EQ(materials->header.vault_id, vault_->vault_id());
  EXPECT_EQ(materials->header.addressing_key, vault_->addressing_key());
  // The header handed to a joiner carries the vault id and the addressing key, but leaves this
  // field empty.
  EXPECT_FALSE(materials->header.key_check_wire);
  EXPECT_EQ(materials->identity.name, "Desk");
  EXPECT_EQ(materials->identity.sync_port, 51413);
  EXPECT_EQ(materials->identity.device_id, state::device_id_of(key));
  EXPECT_EQ(materials->identity.predecessor, std::nullopt);

  // A new key pair for the vault: the identity names the old one as its predecessor.
  std::array<std::uint8_t, 32> next{};
  next.fill(0x22);
  auto announced = announced_identity(*vault_, next, "Desk", std::nullopt);
  ASSERT_TRUE(announced) << announced.error();
  // The predecessor is the id of the key stored by the call above, 0x21 repeated. The vault then
  // holds the new key, 0x22 repeated, so the next change would name that one instead.
  EXPECT_EQ(announced->predecessor, state::device_id_of(key));
  EXPECT_EQ(announced->sync_port, std::nullopt);
  auto stored = state::stored_identity(*vault_);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->public_key, Bytes(next.begin(), next.end()));
}

}  // namespace
}  // namespace korvalune::sync::pairing
