/*
 * Checks the commands that act on paired devices: reading a typed address and port, printing a
 * parsed invite as JSON, changing a stored peer's address, and unpairing. The first two tests work
 * on text alone. The fixture tests record a device in a plain vault, run a command on it and read
 * the peer back through the state functions. Deletion records are counted by SQL on the vault's
 * file, to see what unpairing purges.
 */
#include "sync/pairing/pairing_peers.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "support/vault_maker.hpp"
#include "sync/pairing/pairing_fixtures.hpp"
#include "sync/pairing/pairing_record.hpp"

namespace korvalune::sync::pairing {
namespace {

using fixtures::identity_named;

TEST(SocketAddress, ReadsIpv4AndBracketedIpv6WithAPort) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> address;  // as the endpoint writes it back
    std::uint16_t port = 0;
  };
  // The whole text has to match, so a space at either end is refused. IPv6 needs brackets, because
  // in "::1:80" the port cannot be told from the address, and brackets around IPv4 are refused.
  // Host names are not looked up. Unlike the port in a pairing link, 0 is accepted here and "+80"
  // is not.
  for (const auto& c : std::initializer_list<Case>{
           {"192.168.1.24:51413", "192.168.1.24", 51413},
           {"127.0.0.1:0", "127.0.0.1", 0},
           {"[::1]:80", "::1", 80},
           {"[fe80::1]:65535", "fe80::1", 65535},
           {" 192.168.1.24:51413", std::nullopt},
           {"192.168.1.24:51413 ", std::nullopt},
           {"192.168.1.24", std::nullopt},
           {"192.168.1.24:", std::nullopt},
           {"192.168.1.24:65536", std::nullopt},
           {"192.168.1.24:+80", std::nullopt},
           {"::1:80", std::nullopt},
           {"[192.168.1.24]:80", std::nullopt},
           {"[]:80", std::nullopt},
           {"desk.local:80", std::nullopt},
           {"", std::nullopt},
       }) {
    SCOPED_TRACE(c.text);
    auto read = socket_address(c.text);
    if (!c.address) {
      ASSERT_FALSE(read);
      // The message repeats the input unchanged, spaces included.
      EXPECT_EQ(read.error(), std::string(c.text) + " is not an address and port, like 192.168.1.24:51413");
      continue;
    }
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->address().to_string(), *c.address);
    EXPECT_EQ(read->port(), c.port);
  }
}

TEST(ParsedInvite, JoinsAddressAndPort) {
  auto invite = invite::Invite::parse("korvalune://pair?a=fe80::1&p=080&c=012345");
  ASSERT_TRUE(invite) << invite.error();
  // The port was read as a number, so "080" is printed as 80, while the code is text and keeps its
  // leading zero.
  EXPECT_EQ(parsed_invite_json(*invite), R"({"address":"fe80::1:80","code":"012345"})");
}

class PeerCommands : public ::testing::Test {
 protected:
  PeerCommands() : vault_(testkit::make_plain_vault(dir_.file("notes.vault"))) {}

  // Whether the deletion of the item whose id bytes all hold `n` is still recorded.
  bool tombstone_of(std::uint8_t n) {
    return testkit::query_int(dir_.file("notes.vault"),
                              fmt::format("SELECT COUNT(*) FROM sync_tombstones WHERE item = x'{}'",
                                          vault::model::to_hex(testkit::id_of(n)))) == 1;
  }

  // Must stay above vault_, whose initialiser asks this directory for its path.
  testkit::TempDir dir_;
  vault::Vault vault_;
};

TEST_F(PeerCommands, SetsTheAddressOfAPairedDeviceOnly) {
  const DeviceIdentity laptop = identity_named("Laptop", 2);
  // Records a different address first, so the later check shows that the command replaced it.
  ASSERT_TRUE(record_paired_device(vault_, laptop, asio::ip::make_address("10.0.0.2")));
  auto moved = socket_address("192.168.1.24:51413");
  ASSERT_TRUE(set_peer_address(vault_, laptop.device_id, *moved));
  auto stored = state::peer(vault_, laptop.device_id);
  EXPECT_EQ((*stored)->last_address, "192.168.1.24");
  EXPECT_EQ((*stored)->last_port, 51413);

  // Nothing was paired under this id; the command must answer with an error.
  auto unknown = set_peer_address(vault_, testkit::id_of(3), *moved);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "That device is not paired with this vault");
}

TEST_F(PeerCommands, UnpairingAnUnknownDeviceSucceedsAndStillPurges) {
  // Records two deletions while no device is paired; the checks below look at the first.
  for (std::uint8_t item : {1, 2}) {
    auto seq = vault_.store().transaction([&](vault::store::TxHandle& tx) {
      return state::record_deletion_in(tx, testkit::id_of(item), vault::store::Kind::Note);
    });
    ASSERT_TRUE(seq) << seq.error();
  }
  ASSERT_TRUE(tombstone_of(1));
  // This id was never paired. The call still succeeds and purges, so repeating an unpairing does
  // no harm.
  ASSERT_TRUE(unpair_and_purge(vault_, testkit::id_of(7)));
  EXPECT_FALSE(tombstone_of(1));  // no device is left to wait for

  const DeviceIdentity laptop = identity_named("Laptop", 2);
  ASSERT_TRUE(record_paired_device(vault_, laptop, asio::ip::make_address("10.0.0.2")));
  ASSERT_TRUE(unpair_and_purge(vault_, laptop.device_id));
  // The outer dereference opens the result of the read, and the empty optional inside means the
  // peer is gone.
  EXPECT_EQ(*state::peer(vault_, laptop.device_id), std::nullopt);
}

}  // namespace
}  // namespace korvalune::sync::pairing
