/*
 * Exercises the sync state kept in a vault: base texts per note and device, numbered tombstones
 * and their purge, this device's identity and the records of paired devices. The fixture gives a
 * test its own plain vault, which use_encrypted_vault() can replace. pair() and tombstone() set
 * the scene, and results are read back through the state functions or as raw rows from the store.
 * The parts act on one another: the paired devices decide which bases a change writes, and their
 * ack_watermark values limit what the purge may remove.
 */
#include "sync/records/state.hpp"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/vault_maker.hpp"
#include "vault/mod.hpp"
#include "vault/model.hpp"
#include "vault/store.hpp"

namespace korvalune::sync::state {
namespace {

using vault::store::Kind;
using vault::store::SyncPeerRow;
using vault::store::TxHandle;
using vault::store::ViewStateRow;

ItemId id_of(std::uint8_t first, std::uint8_t fill = 0) {
  ItemId id{};
  id.fill(fill);
  id[0] = first;
  return id;
}

std::array<std::uint8_t, 32> key_of(std::uint8_t fill) {
  std::array<std::uint8_t, 32> key{};
  key.fill(fill);
  return key;
}

std::uint64_t now_nanos() { return vault::model::now_nanos(); }

PeerRecord peer_with_ack(std::uint64_t ack) {
  PeerRecord record;
  record.name = "laptop";
  record.static_key = std::string(64, 'a');
  record.paired_at = "2024-03-05T14:07:09Z";
  record.ack_watermark = ack;
  return record;
}

class SyncStateTest : public ::testing::Test {
 protected:
  void SetUp() override { vault_.emplace(testkit::make_plain_vault(dir_.file("plain.vault"))); }
  // Replaces the plain vault with a new, empty one, so peers, bases and tombstones have to be set
  // up after this call.
  void use_encrypted_vault() { vault_.emplace(testkit::make_encrypted_vault(dir_.file("sealed.vault"))); }

  vault::Vault& v() { return *vault_; }

  void pair(const DeviceId& id, std::uint64_t ack = 0) {
    auto put = put_peer(v(), id, peer_with_ack(ack));
    ASSERT_TRUE(put) << put.error();
  }

  void tombstone(std::uint8_t item, std::uint64_t seq) {
    auto put = v().store().put_tombstone({id_of(item), Kind::Note, seq});
    ASSERT_TRUE(put) << put.error();
  }

  // Reads back the numbers of the tombstones that remain. A failed read records a failure and
  // gives an empty list, which alone could pass for a fully purged store.
  std::vector<std::uint64_t> tombstone_seqs() {
    auto rows = v().store().tombstones_after(0);
    EXPECT_TRUE(rows) << rows.error();
    std::vector<std::uint64_t> out;
    if (rows) {
      for (const auto& row : *rows) out.push_back(row.seq);
    }
    return out;
  }

  // Declared before the vault so that the vault is destroyed first, while its directory still
  // exists.
  testkit::TempDir dir_;
  std::optional<vault::Vault> vault_;
};

// ----- Bases before a local change -----

TEST_F(SyncStateTest, ChangeWithNoPairedDeviceWritesNoBase) {
  // The returned count is the number of bases written. A base belongs to a note and a device, so
  // without a paired device there is nothing to write.
  auto written = note_text_will_change(v(), id_of(7), {"Title", "Body"});
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, 0u);
  auto notes = v().store().sync_base_notes_for_peer(id_of(1));
  ASSERT_TRUE(notes);
  EXPECT_TRUE(notes->empty());
}

TEST_F(SyncStateTest, ChangeWritesBaseOnlyForDevicesWithoutOne) {
  // The second pass starts on an empty vault, so the same ids can be paired again and the counts
  // start over.
  for (bool sealed : {false, true}) {
    SCOPED_TRACE(sealed ? "encrypted vault" : "plaintext vault");
    if (sealed) use_encrypted_vault();
    const DeviceId a = id_of(1), b = id_of(2);
    const ItemId note = id_of(9);
    pair(a);
    pair(b);
    auto first = note_text_will_change(v(), note, {"Old title", "agreed with a"});
    ASSERT_TRUE(first) << first.error();
    ASSERT_EQ(*first, 2u);
    // Leaves the note with a base for a but none for b, so the next change has one to keep and one
    // to write: 2 written first, then 1.
    ASSERT_TRUE(forget_base(v(), note, b).value());

    auto second = note_text_will_change(v(), note, {"Newer", "text before the change"});
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, 1u);

    auto kept = base(v(), note, a);
    ASSERT_TRUE(kept) << kept.error();
    // The base for a must stay at the text before the first change. Overwriting it with the newer
    // text would lose the state that the two devices last had in common.
    EXPECT_EQ(*kept, (BaseRecord{1, "Old title", "agreed with a"}));
    auto fresh = base(v(), note, b);
    ASSERT_TRUE(fresh) << fresh.error();
    EXPECT_EQ(*fresh, (BaseRecord{1, "Newer", "text before the change"}));

    auto row = v().store().sync_base(note, b);
    ASSERT_TRUE(row && row->has_value());
    auto json = to_json(BaseRecord{1, "Newer", "text before the change"});
    ASSERT_TRUE(json);
    // The raw row shows what base() hides: in the encrypted vault the flag is set and the payload
    // differs from the plain JSON, and in the plain vault it is that JSON.
    EXPECT_EQ((*row)->enc, sealed);
    EXPECT_EQ((*row)->payload == *json, !sealed);
  }
}

TEST_F(SyncStateTest, NewNoteGetsTheEmptyTextAsBase) {
  pair(id_of(1));
  ASSERT_EQ(note_text_will_change(v(), id_of(5), {}).value(), 1u);
  EXPECT_EQ(base(v(), id_of(5), id_of(1)).value(), (BaseRecord{1, "", ""}));
}

TEST_F(SyncStateTest, UndecodablePeerRecordNeverBlocksAChangeButStopsThePurge) {
  pair(id_of(1));
  auto raw = v().store().put_sync_peer(SyncPeerRow{id_of(2), false, std::nullopt, Bytes{'n', 'o'}});
  ASSERT_TRUE(raw) << raw.error();
  tombstone(3, 10);
  tombstone(4, 11);

  auto changed = note_text_will_change(v(), id_of(9), {"t", "c"});
  ASSERT_TRUE(changed) << changed.error();
  // Both devices count, the unreadable one included: writing a base takes the device's id but
  // nothing from its record.
  EXPECT_EQ(*changed, 2u);
  EXPECT_TRUE(v().store().sync_base(id_of(9), id_of(1)).value().has_value());

  // The purge needs the watermark in each record, so one it cannot read ends it with an error and
  // both tombstones stay.
  auto purged = purge_acknowledged_deletions(v());
  ASSERT_FALSE(purged);
  EXPECT_TRUE(purged.error().starts_with("sync peer payload is not valid JSON: ")) << purged.error();
  EXPECT_EQ(tombstone_seqs(), (std::vector<std::uint64_t>{10, 11}));
}

// ----- Tombstone numbers -----

TEST_F(SyncStateTest, FirstTombstoneTakesTheClock) {
  const std::uint64_t before = now_nanos();
  auto seq = v().store().transaction([&](TxHandle& tx) { return record_deletion_in(tx, id_of(1), Kind::Note); });
  const std::uint64_t after = now_nanos();
  ASSERT_TRUE(seq) << seq.error();
  EXPECT_GE(*seq, before);
  EXPECT_LE(*seq, after);
  EXPECT_EQ(tombstone_seqs(), (std::vector<std::uint64_t>{*seq}));
}

TEST_F(SyncStateTest, TombstonesAheadOfTheClockCountOnFromTheLargest) {
  // The offset is 10^15 ns, or a million seconds (about eleven and a half days), far more than the
  // test can take, so the clock cannot catch up.
  const std::uint64_t ahead = now_nanos() + 1'000'000'000'000'000ull;  // about 31 years ahead
  tombstone(50, ahead);
  auto seqs = v().store().transaction([&](TxHandle& tx) -> Result<std::vector<std::uint64_t>> {
    std::vector<std::uint64_t> out;
    // The calls share one transaction, and each has to see the tombstone the one before it wrote,
    // though it is not committed yet; otherwise the three would get the same number.
    for (std::uint8_t item : {1, 2, 3}) {
      auto seq = record_deletion_in(tx, id_of(item), Kind::Note);
      if (!seq) return fail(seq.error());
      out.push_back(*seq);
    }
    return out;
  });
  ASSERT_TRUE(seqs) << seqs.error();
  EXPECT_EQ(*seqs, (std::vector<std::uint64_t>{ahead + 1, ahead + 2, ahead + 3}));
}

TEST_F(SyncStateTest, TombstonesBehindTheClockFollowItStrictlyIncreasing) {
  // A largest number of 1000 is far below the clock, so the first new one comes from the clock.
  // The next two must still rise, even if the clock returns the same reading twice.
  tombstone(50, 1000);
  const std::uint64_t before = now_nanos();
  auto seqs = v().store().transaction([&](TxHandle& tx) -> Result<std::vector<std::uint64_t>> {
    std::vector<std::uint64_t> out;
    for (std::uint8_t item : {1, 2, 3}) {
      auto seq = record_deletion_in(tx, id_of(item), Kind::Snapshot);
      if (!seq) return fail(seq.error());
      out.push_back(*seq);
    }
    return out;
  });
  ASSERT_TRUE(seqs) << seqs.error();
  EXPECT_GE((*seqs)[0], before);
  EXPECT_LT((*seqs)[0], (*seqs)[1]);
  EXPECT_LT((*seqs)[1], (*seqs)[2]);
}

TEST_F(SyncStateTest, DeletingAgainReplacesTheTombstone) {
  auto first = v().store().transaction([&](TxHandle& tx) { return record_deletion_in(tx, id_of(1), Kind::Note); });
  ASSERT_TRUE(first) << first.error();
  // Uses the same id with another kind: tombstones are kept by item id alone, so the second
  // replaces the first, kind included.
  auto second = v().store().transaction([&](TxHandle& tx) { return record_deletion_in(tx, id_of(1), Kind::Tag); });
  ASSERT_TRUE(second) << second.error();
  // The replacement needs a higher number so that a device whose watermark already covers the
  // first one still has it ahead.
  EXPECT_GT(*second, *first);
  auto rows = v().store().tombstones_after(0);
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].kind, Kind::Tag);
  EXPECT_EQ((*rows)[0].seq, *second);
}

TEST_F(SyncStateTest, RolledBackDeletionLeavesNoTombstone) {
  auto failed = v().store().transaction([&](TxHandle& tx) -> Status {
    if (auto seq = record_deletion_in(tx, id_of(1), Kind::Note); !seq) return fail(seq.error());
    // The tombstone was written without error; returning a failure here is what makes the
    // transaction roll it back.
    return fail("deletion failed later");
  });
  ASSERT_FALSE(failed);
  EXPECT_TRUE(tombstone_seqs().empty());
}

// ----- Purge -----

TEST_F(SyncStateTest, PurgeKeepsWhatSomePeerHasNotAcknowledged) {
  // The lowest watermark, 100, sets the limit, and the limit itself counts as acknowledged. So 50
  // and 100 go, while 101 and 250 stay although the second device has acknowledged them.
  pair(id_of(1), 100);
  pair(id_of(2), 250);
  for (auto [item, seq] : std::initializer_list<std::pair<std::uint8_t, std::uint64_t>>{
           {1, 50}, {2, 100}, {3, 101}, {4, 250}, {5, 300}}) {
    tombstone(item, seq);
  }
  auto purged = purge_acknowledged_deletions(v());
  ASSERT_TRUE(purged) << purged.error();
  EXPECT_EQ(*purged, 2u);
  EXPECT_EQ(tombstone_seqs(), (std::vector<std::uint64_t>{101, 250, 300}));
}

TEST_F(SyncStateTest, PurgeWithNoPeerKeepsOnlyTheHighestTombstone) {
  tombstone(1, 5);
  tombstone(2, 9'000'000'000'000'000'000ull);
  tombstone(3, 50);
  // Without a device nothing holds tombstones back, so 5 and 50 go. The largest stays as a mark,
  // for without it numbering would fall back to the clock and could run below numbers already
  // used.
  auto purged = purge_acknowledged_deletions(v());
  ASSERT_TRUE(purged) << purged.error();
  EXPECT_EQ(*purged, 2u);
  EXPECT_EQ(tombstone_seqs(), (std::vector<std::uint64_t>{9'000'000'000'000'000'000ull}));
  // Numbers go on above the mark, although the clock reads far less.
  auto next = v().store().transaction([](vault::store::TxHandle& tx) { return next_tombstone_seq(tx); });
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(*next, 9'000'000'000'000'000'001ull);
}

// ----- Identity -----

TEST_F(SyncStateTest, EstablishIdentityCreatesKeepsAndReplaces) {
  const auto old_key = key_of(0x11), new_key = key_of(0x22);
  auto created = establish_identity(v(), old_key);
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(created->kind, IdentityOutcome::Kind::Created);
  auto first = stored_identity(v()).value();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->public_key, Bytes(old_key.begin(), old_key.end()));
  EXPECT_FALSE(first->predecessor.has_value());

  auto kept = establish_identity(v(), old_key);
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->kind, IdentityOutcome::Kind::Kept);
  // Compares the whole record, its creation time included, so a kept key leaves the stored record
  // as it was.
  EXPECT_EQ(stored_identity(v()).value(), first);

  auto replaced = establish_identity(v(), new_key);
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(replaced->kind, IdentityOutcome::Kind::Replaced);
  // The predecessor is the id worked out from the key stored before, which lets a paired device
  // recognise and drop the old entry, as adopt_peer does.
  EXPECT_EQ(replaced->predecessor, device_id_of(old_key));
  auto second = stored_identity(v()).value();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->public_key, Bytes(new_key.begin(), new_key.end()));
  EXPECT_EQ(second->predecessor, device_id_of(old_key));

  // The record names one step back only.
  auto third = establish_identity(v(), key_of(0x33));
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(stored_identity(v()).value()->predecessor, device_id_of(new_key));
}

TEST_F(SyncStateTest, EstablishIdentityRefusesAStoredKeyOfAnotherLength) {
  // 31 bytes is one short of a key. The outcome is an error and not Replaced, and the stored
  // record stays as it was.
  IdentityRecord odd{1, Bytes(31, 0x11), std::nullopt, "2024-03-05T14:07:09Z"};
  ASSERT_TRUE(put_identity(v(), odd));
  auto outcome = establish_identity(v(), key_of(0x11));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "stored public key has the wrong length");
  EXPECT_EQ(stored_identity(v()).value(), odd);
}

TEST_F(SyncStateTest, MyIdentityCarriesTheStoredPredecessor) {
  const auto key = key_of(0x22);
  auto plain = my_identity(v(), key, "Desk", std::nullopt);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->v, 1u);
  EXPECT_EQ(plain->device_id, device_id_of(key));
  EXPECT_EQ(plain->name, "Desk");
  EXPECT_EQ(plain->static_key, Bytes(key.begin(), key.end()));
  EXPECT_FALSE(plain->predecessor.has_value());
  EXPECT_FALSE(plain->sync_port.has_value());

  ASSERT_TRUE(establish_identity(v(), key_of(0x11)));
  ASSERT_TRUE(establish_identity(v(), key));
  auto after = my_identity(v(), key, "Desk", 51413);
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(after->predecessor, device_id_of(key_of(0x11)));
  EXPECT_EQ(after->sync_port, 51413);
}

TEST(DeviceId, IsTheDigestPrefixOfTheKey) {
  // SHA-256 of 32 zero bytes begins 66687aadf862bd776c8fc18b8e9f8e20.
  const DeviceId expected = {0x66, 0x68, 0x7a, 0xad, 0xf8, 0x62, 0xbd, 0x77,
                             0x6c, 0x8f, 0xc1, 0x8b, 0x8e, 0x9f, 0x8e, 0x20};
  // Peers and bases are stored under this id, so another hash or another part of the digest would
  // leave them out of reach.
  EXPECT_EQ(device_id_of(key_of(0)), expected);
}

// ----- Peers -----

TEST_F(SyncStateTest, AdoptPeerStoresAFreshRecord) {
  DeviceIdentity identity;
  identity.device_id = id_of(4);
  identity.name = "Phone";
  identity.static_key = Bytes{0x00, 0x0f, 0xa0, 0xff};
  identity.sync_port = 5000;
  ASSERT_TRUE(adopt_peer(v(), identity));
  auto record = peer(v(), id_of(4));
  ASSERT_TRUE(record && record->has_value());
  const PeerRecord& r = **record;
  EXPECT_EQ(r.v, 1u);
  EXPECT_EQ(r.name, "Phone");
  EXPECT_EQ(r.static_key, "000fa0ff");
  ASSERT_EQ(r.paired_at.size(), 20u);
  EXPECT_EQ(r.paired_at[10], 'T');
  EXPECT_EQ(r.paired_at.back(), 'Z');
  EXPECT_FALSE(r.last_reconciled || r.last_address || r.last_port);
  EXPECT_EQ(r.ack_watermark + r.applied_watermark + r.applied_snapshot_seq, 0u);
}

TEST_F(SyncStateTest, AdoptPeerRemovesItsPredecessorAndPurges) {
  const DeviceId old_id = id_of(1), other = id_of(2), new_id = id_of(3);
  // The predecessor's watermark of 10 would hold the purge at 10. It has to be removed first,
  // which leaves 500 as the limit: 10 and 400 go and 600 stays.
  pair(old_id, 10);
  pair(other, 500);
  ASSERT_TRUE(note_text_will_change(v(), id_of(9), {"t", "c"}));
  tombstone(7, 10);
  tombstone(8, 400);
  tombstone(9, 600);

  DeviceIdentity identity;
  identity.device_id = new_id;
  identity.name = "Laptop";
  identity.static_key = Bytes(32, 0x44);
  identity.predecessor = old_id;
  ASSERT_TRUE(adopt_peer(v(), identity));

  EXPECT_FALSE(peer(v(), old_id).value().has_value());
  EXPECT_FALSE(base(v(), id_of(9), old_id).value().has_value());
  EXPECT_TRUE(base(v(), id_of(9), other).value().has_value());
  // The new device starts at 0, so the purge that ran before it was stored went up to the other device's 500.
  EXPECT_EQ(tombstone_seqs(), (std::vector<std::uint64_t>{600}));
  EXPECT_TRUE(peer(v(), new_id).value().has_value());
}

TEST_F(SyncStateTest, ReadoptingADeviceResetsItsRecordButKeepsItsBases) {
  const DeviceId id = id_of(1);
  pair(id, 99);
  ASSERT_TRUE(note_text_will_change(v(), id_of(9), {"t", "c"}));
  DeviceIdentity identity;
  identity.device_id = id;
  identity.name = "Again";
  identity.static_key = Bytes(32, 0x01);
  // Bases are kept by device id, not inside the record, so writing a fresh record drops the
  // watermark from 99 to 0 and leaves them in place.
  ASSERT_TRUE(adopt_peer(v(), identity));
  EXPECT_EQ(peer(v(), id).value()->ack_watermark, 0u);
  EXPECT_TRUE(base(v(), id_of(9), id).value().has_value());
}

TEST_F(SyncStateTest, PeersComeInAscendingIdOrder) {
  for (std::uint8_t first : {0x30, 0x01, 0xff, 0x10}) pair(id_of(first));
  auto listed = peers(v());
  ASSERT_TRUE(listed) << listed.error();
  std::vector<std::uint8_t> order;
  for (const auto& [id, record] : *listed) order.push_back(id[0]);
  EXPECT_EQ(order, (std::vector<std::uint8_t>{0x01, 0x10, 0x30, 0xff}));
}

TEST_F(SyncStateTest, RememberedAddressesReadBack) {
  const DeviceId id = id_of(1);
  pair(id);
  struct Case {
    const char* given;
    const char* stored;
  };
  // The scope id after % has a meaning on this machine alone and is not stored, and a long IPv6
  // text is stored in its short form.
  for (const Case c : {Case{"192.168.1.24", "192.168.1.24"}, Case{"fe80::1%1", "fe80::1"},
                       Case{"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"}}) {
    SCOPED_TRACE(c.given);
    const asio::ip::tcp::endpoint reached(asio::ip::make_address(c.given), 51413);
    ASSERT_TRUE(remember_peer_address(v(), id, reached));
    auto record = peer(v(), id).value();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->last_address, c.stored);
    EXPECT_EQ(record->last_port, 51413);
    EXPECT_EQ(record->name, "laptop");
    auto back = peer_address(*record);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->address(), asio::ip::make_address(c.stored));
    EXPECT_EQ(back->port(), 51413);
  }
}

TEST_F(SyncStateTest, RememberingAnUnpairedDeviceWritesNothing) {
  const asio::ip::tcp::endpoint reached(asio::ip::make_address("10.0.0.2"), 4000);
  auto remembered = remember_peer_address(v(), id_of(1), reached);
  ASSERT_TRUE(remembered) << remembered.error();
  EXPECT_TRUE(peers(v()).value().empty());
}

TEST(PeerAddress, NeedsAnAddressTextAndAPort) {
  struct Case {
    std::optional<std::string> address;
    std::optional<std::uint16_t> port;
    bool readable;
  };
  // Only numeric addresses without brackets or an interface name are read; a host name is refused,
  // and a missing half makes the pair unusable.
  for (const auto& c : std::initializer_list<Case>{{"192.168.1.24", 51413, true},
                                                   {"::1", 1, true},
                                                   {"192.168.1.24", std::nullopt, false},
                                                   {std::nullopt, 51413, false},
                                                   {"laptop.local", 51413, false},
                                                   {"192.168.1", 51413, false},
                                                   {"[::1]", 51413, false},
                                                   {"fe80::1%eth0", 51413, false},
                                                   {"", 51413, false}}) {
    SCOPED_TRACE(c.address.value_or("(none)"));
    PeerRecord record = peer_with_ack(0);
    record.last_address = c.address;
    record.last_port = c.port;
    EXPECT_EQ(peer_address(record).has_value(), c.readable);
  }
}

TEST_F(SyncStateTest, UnpairRemovesOnlyThatDevice) {
  const DeviceId gone = id_of(1), stays = id_of(2);
  pair(gone);
  pair(stays);
  // Two notes for two devices make four bases; unpairing one device must remove its two and leave
  // the other two.
  ASSERT_TRUE(note_text_will_change(v(), id_of(8), {"t", "c"}));
  ASSERT_TRUE(note_text_will_change(v(), id_of(9), {"t", "c"}));
  tombstone(5, 10);

  auto missing = unpair(v(), id_of(3));
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_FALSE(*missing);
  EXPECT_EQ(peers(v()).value().size(), 2u);

  auto removed = unpair(v(), gone);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_TRUE(*removed);
  EXPECT_FALSE(peer(v(), gone).value().has_value());
  EXPECT_TRUE(v().store().sync_base_notes_for_peer(gone).value().empty());
  EXPECT_EQ(v().store().sync_base_notes_for_peer(stays).value().size(), 2u);
  // The device that stays has acknowledged nothing, so the tombstone must still be there for it.
  EXPECT_EQ(tombstone_seqs(), (std::vector<std::uint64_t>{10}));
}

TEST_F(SyncStateTest, UnpairAllClearsSyncStateButNotViewStates) {
  pair(id_of(1));
  ASSERT_TRUE(note_text_will_change(v(), id_of(9), {"t", "c"}));
  ASSERT_TRUE(establish_identity(v(), key_of(1)));
  tombstone(5, 10);
  // A view state lies in the same store but is not sync state, so it has to survive the clearing.
  ASSERT_TRUE(v().store().put_view_state(ViewStateRow{id_of(9), false, std::nullopt, Bytes{'{', '}'}}));

  ASSERT_TRUE(unpair_all(v()));
  EXPECT_TRUE(peers(v()).value().empty());
  EXPECT_FALSE(base(v(), id_of(9), id_of(1)).value().has_value());
  EXPECT_FALSE(stored_identity(v()).value().has_value());
  // Unlike the purge, this removes the highest tombstone too, so no mark for the numbering is
  // left.
  EXPECT_TRUE(tombstone_seqs().empty());
  EXPECT_TRUE(v().store().view_state(id_of(9)).value().has_value());
}

TEST_F(SyncStateTest, ForgetBaseSaysWhetherThereWasOne) {
  pair(id_of(1));
  ASSERT_TRUE(note_text_will_change(v(), id_of(9), {"t", "c"}));
  EXPECT_TRUE(forget_base(v(), id_of(9), id_of(1)).value());
  EXPECT_FALSE(forget_base(v(), id_of(9), id_of(1)).value());
}

TEST_F(SyncStateTest, SealedRecordsNeedTheKey) {
  use_encrypted_vault();
  pair(id_of(1));
  ASSERT_TRUE(establish_identity(v(), key_of(1)));
  auto row = v().store().sync_peer(id_of(1)).value();
  ASSERT_TRUE(row.has_value());
  EXPECT_TRUE(row->enc);
  auto json = to_json(peer_with_ack(0));
  ASSERT_TRUE(json);
  EXPECT_NE(row->payload, *json);
  // peer() opens the sealed row again, so encryption stays hidden from its callers.
  EXPECT_EQ(peer(v(), id_of(1)).value(), peer_with_ack(0));
}

}  // namespace
}  // namespace korvalune::sync::state
