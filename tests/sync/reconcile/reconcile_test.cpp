// Choosing, applying and the whole exchange between two vaults in one process (the exchange over 127.0.0.1).
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>
#include <sodium.h>

#include <map>
#include <random>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base64.hpp"
#include "history/snapshot.hpp"
#include "notes/create.hpp"
#include "notes/delete.hpp"
#include "notes/metadata.hpp"
#include "notes/move.hpp"
#include "notes/update.hpp"
#include "support/temp_dir.hpp"
#include "support/vault_maker.hpp"
#include "sync/reconcile/apply_items.hpp"
#include "sync/reconcile/apply_notes.hpp"
#include "sync/reconcile/choose.hpp"
#include "sync/reconcile/digest.hpp"
#include "sync/reconcile/exchange.hpp"
#include "tags/catalogue.hpp"
#include "templates/catalogue.hpp"
#include "vault/crypto.hpp"

namespace korvalune::sync::reconcile {
namespace {

using vault::model::from_hex;
using vault::model::ItemId;
using vault::model::NoteMeta;
using vault::model::to_hex;
using vault::store::Kind;
using state::NoteText;

// Unwraps a Result or throws its error text. A thrown error fails the test from inside helpers and
// lambdas that return a value, where gtest's ASSERT macros cannot be used because they need a void
// function.
template <class T>
T must(Result<T> r) {
  if (!r) throw std::runtime_error(r.error());
  // For Result<void> there is no value to move out, so this branch is discarded at compile time
  // and the function just returns.
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

session::Key32 random_secret() {
  session::Key32 k{};
  randombytes_buf(k.data(), k.size());
  return k;
}

std::string hex_of(const session::Key32& key) {
  // Two hex digits for each of 32 key bytes plus the terminating zero make 65. libsodium needs
  // that last byte too, and it ends the string that is returned from the buffer.
  char hex[65];
  sodium_bin2hex(hex, sizeof hex, key.data(), key.size());
  return hex;
}

// One device: its vault and its static key.
struct Device {
  std::string name;
  vault::Vault vault;
  // The fixture initialises a Device with a name and a vault only, so this default runs and gives
  // the device its own random key. Keys and device ids therefore differ from run to run, and no
  // test may count on their order.
  session::Key32 secret = random_secret();
  session::Key32 pub() const { return *session::public_key_of(secret); }
  // Computed from the public key on demand, so the id cannot drift from the key that the link is
  // opened with.
  state::DeviceId id() const { return state::device_id_of(pub()); }
};

// Two devices holding the same vault (one header), paired with each other.
class TwoDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!encrypted()) {
      a_.emplace(Device{"laptop", testkit::make_plain_vault(dir_.file("a.vault"))});
      b_.emplace(Device{"desktop", testkit::make_plain_vault(dir_.file("b.vault"))});
      // b is made with a header of its own and then takes over a's. The two must agree because
      // sync() opens both ends of the link with the one vault id, and image ids are derived from a
      // key in the header.
      must(b().vault.adopt_header(a().vault.header()));
    } else {
      a_.emplace(Device{"laptop", testkit::make_encrypted_vault(dir_.file("a.vault"))});
      // The adopting vault is a temporary that is destroyed at the end of this statement, so it is
      // gone before the same file is opened again below.
      must(testkit::make_plain_vault(dir_.file("b.vault")).adopt_header(a().vault.header()));
      b_.emplace(Device{"desktop", testkit::reopen_vault(dir_.file("b.vault"))});  // adopting leaves no key
    }
    // Pairing is one-sided: each call writes a record about the other device into one vault only.
    // Both are needed here, and a test can take back just one of them.
    pair(a(), b());
    pair(b(), a());
  }
  virtual bool encrypted() const { return false; }
  static void pair(Device& self, const Device& other) {
    state::PeerRecord r;
    r.name = other.name;
    r.static_key = hex_of(other.pub());
    r.paired_at = "2024-01-01T00:00:00Z";
    must(state::put_peer(self.vault, other.id(), r));
  }
  // The devices exist only after SetUp has filled the optionals; neither accessor checks for that.
  Device& a() { return *a_; }
  Device& b() { return *b_; }

  // One exchange over 127.0.0.1, a dialling.
  std::pair<ReconcileResult<ExchangeOutcome>, ReconcileResult<ExchangeOutcome>> sync(
      std::vector<Progress>* a_progress = nullptr) {
    asio::io_context io;
    // Port 0 lets the system choose a free port, which the client then reads from
    // local_endpoint(). Tests running side by side do not collide.
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    asio::ip::tcp::socket client(io), server(io);
    // The blocking connect can come before accept on the same thread because the acceptor is
    // already listening: the system completes the connection and queues it until accept takes it.
    client.connect(acceptor.local_endpoint());
    acceptor.accept(server);
    std::optional<ReconcileResult<ExchangeOutcome>> ra, rb;
    const auto vault_id = a().vault.header().vault_id;
    // The accepting link gets a's key directly, not from b's peer records. Unpairing in b's vault
    // therefore does not stop the link, and it is the exchange itself that has to refuse.
    const std::vector<session::Key32> paired(1, a().pub());
    // Both coroutines run on this one thread and take turns whenever one waits for the socket.
    // They capture locals by reference, which holds because io.run() returns before those locals
    // go out of scope.
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      auto l = co_await link::PeerLink::connect(std::move(client), a().secret, b().pub(), vault_id);
      if (!l) {
        // A link that fails must fill the result as well, since it is dereferenced without a check
        // after the run.
        ra.emplace(std::unexpected(ReconcileError::of(l.error())));
        co_return;
      }
      // The port passed here is what b later reports as its sync_port. b passes none, so a's stays
      // empty.
      ra.emplace(co_await exchange(a().vault, *l, l->peer_id(), 51413, true, [&](const Progress& p) {
        if (a_progress) a_progress->push_back(p);
      }));
    }, asio::detached);
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      auto l = co_await link::PeerLink::accept(std::move(server), b().secret, vault_id, paired);
      if (!l) {
        rb.emplace(std::unexpected(ReconcileError::of(l.error())));
        co_return;
      }
      rb.emplace(co_await exchange(b().vault, *l, l->peer_id(), std::nullopt, false, {}));
    }, asio::detached);
    // Returns once neither coroutine has work left, so the results are read only after both ends
    // are done.
    io.run();
    return {std::move(*ra), std::move(*rb)};
  }

  // Both vaults hold the same notes with the same sync hashes.
  void expect_in_step() {
    // Turns a vault into one line of text per note, keyed by hex id, so the order in which notes
    // are loaded does not matter and a failure prints the two differing lines in full.
    auto describe = [&](Device& d) {
      std::map<std::string, std::string> out;
      for (const auto& [id, meta] : must(notes::load_note_metas(d.vault))) {
        // A missing value prints as "-", while an empty tag list joins to an empty string. No tags
        // set and an empty list are thus told apart, and a vault pair that differs in just that is
        // not in step.
        out[to_hex(id)] = fmt::format("{} parent={} sort={} leaf={} tags={} hash={}", meta.title,
                                      meta.parent.value_or("-"), meta.sort, meta.leaf_color.value_or("-"),
                                      meta.tags ? fmt::format("{}", fmt::join(*meta.tags, ",")) : "-",
                                      must(sync_hash(d.vault, id)).value_or(""));
      }
      return out;
    };
    auto in_a = describe(a()), in_b = describe(b());
    for (const auto& [id, what] : in_a) {
      EXPECT_EQ(what, in_b.contains(id) ? in_b[id] : "<missing in b>") << id;
    }
    // The first loop finds differing notes and those missing in b; notes that only b holds show up
    // only in this one.
    for (const auto& [id, what] : in_b) {
      EXPECT_TRUE(in_a.contains(id)) << id << " missing in a: " << what;
    }
  }

  // Inserts the note and then gives it its text through the ordinary update. These local edits
  // leave a base for the paired peer, so a test that needs the state after an exchange calls
  // forget_base first.
  std::string new_note(Device& d, std::string title, std::string text,
                       const std::optional<std::string>& parent = std::nullopt) {
    auto id = must(notes::insert_new_note(d.vault, std::move(title), parent, false));
    // The title was moved into the insert above, so it is read back from the stored note before
    // the update.
    auto meta = *must(d.vault.meta<NoteMeta>(must(from_hex(id))));
    must(notes::update_note_on_vault(d.vault, must(from_hex(id)), meta.title, text, notes::never_checkpoint));
    return id;
  }

  NoteText text_of(Device& d, const std::string& id) {
    auto meta = must(d.vault.meta<NoteMeta>(must(from_hex(id))));
    auto body = must(d.vault.body_text(must(from_hex(id))));
    // A deleted note gives the title "<gone>" and an empty text, so comparing it with a real note
    // fails readably instead of dereferencing nothing.
    return {meta ? meta->title : "<gone>", body.value_or("")};
  }

  // The note queue of `ids` on a, its texts read ahead batch by batch: the batch sizes, and every note as stored.
  void expect_note_queue(const std::vector<std::string>& ids, const std::vector<std::size_t>& sizes,
                         const TextLengths* known = nullptr) {
    auto box = must(note_outbox(a().vault, ids, known));
    std::vector<std::size_t> got;
    // Drains the queue, noting the size of each batch and comparing every note sent with what a's
    // vault holds now.
    while (!box.empty()) {
      auto batch = must(box.next_batch());
      got.push_back(batch.size());
      for (const auto& note : batch) {
        EXPECT_EQ(NoteText(note.title, note.content), text_of(a(), note.id)) << note.id;
      }
    }
    EXPECT_EQ(got, sizes);
  }
  void expect_note_queues_keep_to_the_batch_rule() {
    std::vector<std::string> large, small;
    // Three texts of 600000 bytes are split by size, as {2, 1}; the 70 short notes below, about
    // 100 bytes each with their titles, are split by count.
    for (int i = 0; i < 3; ++i) large.push_back(new_note(a(), "q" + std::to_string(i), std::string(600000, 'q')));
    for (int i = 0; i < 70; ++i) small.push_back(new_note(a(), "s" + std::to_string(i), std::string(98, 's')));
    expect_note_queue(large, {2, 1});
    // Lengths seen by an offer that are out of date now, too short or too long, change nothing that is sent.
    for (std::size_t guess : {std::size_t{0}, std::size_t{5000000}}) {
      // Both guesses are far from the true 600000. The batches must still be {2, 1} and the full
      // texts must still arrive, so a known length may only help with planning, never decide the
      // outcome.
      TextLengths known;
      for (const auto& id : large) known[must(from_hex(id))] = guess;
      expect_note_queue(large, {2, 1}, &known);
    }
    // A repeated id goes twice, an id of no note not at all.
    small.push_back(to_hex(testkit::id_of(7)));
    // The list now has 72 entries: 70 notes, one id without a note and one repeat. The unknown id
    // drops out, which leaves 71, sent as 64 and 7.
    small.push_back(small.front());
    expect_note_queue(small, {64, 7});
  }

  // Rounds of random edits (operations by number: 0 text, 1 title, 2 leaf colour, 3 tags, 4 move, 5 delete, 6 new
  // note) on both sides, each followed by one exchange and a check.
  void random_rounds(std::uint32_t seed, const std::vector<std::size_t>& ops);

  // Declared before the devices because members are destroyed in reverse order: the vaults go
  // first, and only then the directory that holds their files.
  testkit::TempDir dir_;
  std::optional<Device> a_, b_;
};

// ----- choosing -----

NoteBody note_body(std::string id, std::optional<std::string> parent, std::size_t size = 0) {
  // Sets only what the ordering and batching tests look at. Tests that apply the note add title,
  // sort and timestamps themselves.
  NoteBody n;
  n.id = std::move(id);
  n.parent = std::move(parent);
  n.content.assign(size, 'x');
  return n;
}

TEST(ParentsFirst, OrdersGenerationsAndEndsCycles) {
  auto ids = [](const std::vector<NoteBody>& notes) {
    std::vector<std::string> out;
    for (const auto& n : notes) out.push_back(n.id);
    return out;
  };
  // X is not among the notes, so P counts as a root. C follows its parent P, and G follows C,
  // although P was given second.
  EXPECT_EQ(ids(parents_first({note_body("C", "P"), note_body("P", "X"), note_body("G", "C")})),
            (std::vector<std::string>{"P", "C", "G"}));
  // A cycle has no root to start from. Both notes must still come out, in the order given, or they
  // would never be sent.
  EXPECT_EQ(ids(parents_first({note_body("A", "B"), note_body("B", "A")})), (std::vector<std::string>{"A", "B"}));
}

TEST(Outbox, BatchesByCountAndSize) {
  auto sizes = [](std::size_t count, std::size_t each) {
    std::vector<NoteBody> notes;
    for (std::size_t i = 0; i < count; ++i) notes.push_back(note_body(std::to_string(i), std::nullopt, each));
    Outbox<NoteBody> box(std::move(notes), nullptr);
    std::vector<std::size_t> out;
    while (!box.empty()) out.push_back(box.next_batch()->size());
    return out;
  };
  // 70 notes of 100 bytes are only 7000 bytes, so it is the limit of 64 notes that cuts the first
  // batch.
  EXPECT_EQ(sizes(70, 100), (std::vector<std::size_t>{64, 6}));
  // Two texts, 1200000 bytes together, share a batch; the third would make it 1800000 and waits
  // for the next.
  EXPECT_EQ(sizes(3, 600000), (std::vector<std::size_t>{2, 1}));
  // A text too large to share a batch still goes out alone. Otherwise the queue would never empty.
  EXPECT_EQ(sizes(2, 5 * 1024 * 1024), (std::vector<std::size_t>{1, 1}));
  // An empty queue is empty from the start and yields no batch at all, not one batch of size zero.
  EXPECT_EQ(sizes(0, 1), (std::vector<std::size_t>{}));
}

TEST_F(TwoDevices, ChoosesDeletionsAndSnapshotsAboveThePeersMarks) {
  auto& v = a().vault;
  must(v.store().put_tombstone({testkit::id_of(1), Kind::Note, 5}));
  must(v.store().put_tombstone({testkit::id_of(2), Kind::Blob, 9}));
  must(v.store().put_tombstone({testkit::id_of(3), Kind::Tag, 12}));
  // With the mark at 9, the note's deletion at 5 is already known to the peer and the image's is
  // never sent, which leaves only the tag's at 12.
  auto d = must(deletions_for(v, 9));
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].seq, 12u);
  EXPECT_EQ(must(deletions_for(v, 0)).size(), 2u);  // never the image

  auto note = new_note(a(), "n", "text");
  must(history::snapshot_note(v, must(from_hex(note)), vault::model::SnapshotKind::Manual));
  auto all = must(snapshots_for(v, 0));
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].content, "text");
  // The mark is exclusive: a peer that has seen this very number gets nothing, while a mark one
  // lower gets the snapshot.
  EXPECT_TRUE(must(snapshots_for(v, all[0].meta.seq)).empty());
  EXPECT_EQ(must(snapshots_for(v, all[0].meta.seq - 1)).size(), 1u);
}

// ----- applying -----

TEST_F(TwoDevices, CreatesAReceivedNoteAndBringsBackADeletedOne) {
  NoteBody n = note_body(std::string(32, 'a'), std::string(32, 'b'));
  n.title = "from afar";
  // The image id stands only inside the text. The list in the stored metadata is expected to come
  // from reading the text.
  n.content = "hello kvl-blob:" + std::string(32, 'c');
  n.sort = 7;
  n.created = n.updated = "2024-02-02T00:00:00Z";
  // The note was deleted here earlier. Receiving it again must also remove the deletion record, or
  // this device would go on announcing the deletion of a note it holds.
  must(a().vault.store().put_tombstone({must(from_hex(n.id)), Kind::Note, 3}));
  ExchangeOutcome counts;
  EXPECT_TRUE(must(apply_note(a().vault, b().id(), n, false, counts)));
  EXPECT_EQ(counts.received, 1u);
  auto meta = *must(a().vault.meta<NoteMeta>(must(from_hex(n.id))));
  EXPECT_EQ(meta.parent, std::nullopt);  // the parent is not here: top level, sort kept
  EXPECT_EQ(meta.sort, 7);
  EXPECT_EQ(meta.blobs, std::vector<std::string>{std::string(32, 'c')});
  EXPECT_TRUE(must(a().vault.store().tombstones_after(0)).empty());
  EXPECT_EQ(must(sync_hash(a().vault, must(from_hex(n.id)))).has_value(), true);
}

TEST_F(TwoDevices, NotesOfASendAreCreatedTogetherAsEachAloneWouldBe) {
  auto received = [](int n, std::optional<std::string> parent = std::nullopt) {
    NoteBody body = note_body(to_hex(testkit::id_of(static_cast<std::uint8_t>(n))), std::move(parent));
    body.title = "n" + std::to_string(n);
    body.content = "text " + std::to_string(n);
    body.created = body.updated = "2024-02-02T00:00:00Z";
    return body;
  };
  auto& v = a().vault;
  const ItemId tag_id = testkit::id_of(3);
  vault::model::TagMeta tag;
  tag.name = "kept";
  // Id 3 is taken by a tag before a note with the same id arrives.
  must(v.put(tag_id, Kind::Tag, tag));
  must(v.store().put_tombstone({testkit::id_of(2), Kind::Note, 3}));
  // A base left for id 4 although no such note exists. Were it kept, a note created under that id
  // would be compared with an agreement that was never about it.
  must(v.store().put_sync_base(must(v.sync_base_record(testkit::id_of(4), b().id(), state::BaseRecord{1, "old", "old"}))));
  {
    // A child after its parent, an id of a tag here, a repeated id: the tag stays, the repeat is applied to the note
    // its first copy made, and every note ends as by itself.
    Applying applying;
    ExchangeOutcome counts;
    const std::vector<NoteBody> send = {received(1), received(2, to_hex(testkit::id_of(1))), received(3),
                                        received(4), received(1)};
    EXPECT_TRUE(must(apply_received_notes(v, b().id(), send, true, counts, applying)).empty());
    // Five notes are sent but three count: 1, 2 and 4. Note 3 meets the tag, and the second copy
    // of 1 finds its note already there.
    EXPECT_EQ(counts.received, 3u);
    EXPECT_EQ(must(v.meta<NoteMeta>(testkit::id_of(2)))->parent, to_hex(testkit::id_of(1)));
    EXPECT_EQ(must(v.meta<vault::model::TagMeta>(tag_id))->name, "kept");
    EXPECT_EQ(text_of(a(), to_hex(testkit::id_of(4))), NoteText("n4", "text 4"));
    EXPECT_TRUE(must(v.store().tombstones_after(0)).empty());
    EXPECT_FALSE(must(v.store().sync_base(testkit::id_of(4), b().id())).has_value());  // left from an earlier note
    EXPECT_EQ(must(notes::note_tree(v))->size(), 3u);
  }
  {
    // A note that fails (its parent id is no id) after one that does not: the first stays, the failure is the
    // note's own, and nothing after it is applied.
    Applying applying;
    ExchangeOutcome counts;
    // Note 6 fails because its parent cannot be read as an id. Note 5 stands before it and note 7
    // after it, so both sides of the failure are seen.
    const std::vector<NoteBody> send = {received(5), received(6, "not an id"), received(7)};
    auto applied = apply_received_notes(v, b().id(), send, true, counts, applying);
    ASSERT_FALSE(applied);
    // The error is the one from_hex gives for this string, passed on without added text, just as
    // if the note had been applied alone.
    EXPECT_EQ(applied.error(), from_hex("not an id").error());
    EXPECT_EQ(counts.received, 1u);
    EXPECT_TRUE(must(v.store().exists(testkit::id_of(5))));
    EXPECT_FALSE(must(v.store().exists(testkit::id_of(6))));
    EXPECT_FALSE(must(v.store().exists(testkit::id_of(7))));
  }
}

TEST_F(TwoDevices, FastForwardsAfterTheFirstSyncAndConflictsOnIt) {
  auto id = new_note(a(), "t", "ours\n");
  // The edits in new_note left a base, which would mark the note as changed here. Without it, and
  // outside a first sync, the note counts as unchanged since the last agreement.
  must(state::forget_base(a().vault, must(from_hex(id)), b().id()));
  NoteBody theirs = note_body(id, std::nullopt);
  auto meta = *must(a().vault.meta<NoteMeta>(must(from_hex(id))));
  theirs.title = "t";
  theirs.content = "theirs\n";
  theirs.sort = meta.sort;
  theirs.created = meta.created;
  theirs.updated = meta.updated;

  // Not the first sync, no base: the received text is taken.
  ExchangeOutcome counts;
  // The texts differ, yet there is no conflict: without a base this side has nothing of its own to
  // defend, so the peer's text simply replaces it and counts as merged.
  must(apply_note(a().vault, b().id(), theirs, false, counts));
  EXPECT_EQ(text_of(a(), id).content, "theirs\n");
  EXPECT_EQ(counts.merged, 1u);
  EXPECT_EQ(counts.conflicted, 0u);

  // First sync, no base, both differ: a conflict; the snapshot id is the same on both sides.
  must(notes::update_note_on_vault(a().vault, must(from_hex(id)), "t", "mine\n", notes::never_checkpoint));
  // The update just above made a new base. It is removed again so that only the first-sync flag
  // differs from the case before.
  must(state::forget_base(a().vault, must(from_hex(id)), b().id()));
  ExchangeOutcome first;
  must(apply_note(a().vault, b().id(), theirs, true, first));
  EXPECT_EQ(first.conflicted, 1u);
  const auto hash_mine = content_hash("t", "mine\n"), hash_theirs = content_hash("t", "theirs\n");
  // The smaller content hash wins. Both devices compute the same two hashes, so each reaches the
  // same choice without asking the other.
  const bool mine_wins = hash_mine <= hash_theirs;
  EXPECT_EQ(text_of(a(), id).content, mine_wins ? "mine\n" : "theirs\n");
  // The winner's hash goes first and the loser's second, not "mine" and "theirs". Swapping the
  // roles on the other device gives the same arguments and so the same snapshot id.
  const auto snap = conflict_snapshot_id(must(from_hex(id)), mine_wins ? hash_mine : hash_theirs,
                                         mine_wins ? hash_theirs : hash_mine);
  auto snap_meta = must(a().vault.meta<vault::model::SnapshotMeta>(snap));
  ASSERT_TRUE(snap_meta);
  // The label names the peer as it is stored in a's peer record.
  EXPECT_EQ(snap_meta->label, std::string("conflict \u00b7 desktop"));
  EXPECT_EQ(snap_meta->kind, vault::model::SnapshotKind::Conflict);
  // Applying it again stores no second snapshot.
  const auto before = must(a().vault.store().count_of_kind(Kind::Snapshot));
  ExchangeOutcome again;
  must(apply_note(a().vault, b().id(), theirs, true, again));
  EXPECT_EQ(must(a().vault.store().count_of_kind(Kind::Snapshot)), before);
}

TEST_F(TwoDevices, IgnoresAMoveUnderADescendant) {
  auto parent = new_note(a(), "p", "");
  auto child = new_note(a(), "c", "", parent);
  for (const auto& id : {parent, child}) {
    must(state::forget_base(a().vault, must(from_hex(id)), b().id()));  // as after an exchange
  }
  auto meta = *must(a().vault.meta<NoteMeta>(must(from_hex(parent))));
  // Puts the parent under its own child, which would cut both off from the top level in a loop.
  NoteBody moved = note_body(parent, child);
  moved.title = meta.title;
  moved.sort = meta.sort + 1;
  moved.created = meta.created;
  // A stamp later than any real one, so the move cannot lose for being older. What stops it must
  // be the loop it would create.
  moved.updated = "9999-01-01T00:00:00Z";
  ExchangeOutcome counts;
  must(apply_note(a().vault, b().id(), moved, false, counts));
  EXPECT_EQ(must(a().vault.meta<NoteMeta>(must(from_hex(parent))))->parent, std::nullopt);
}

TEST(TieFavorsTheirs, AValueBeatsNoneThenTheSmaller) {
  using O = std::optional<std::string>;
  // The first argument is theirs. The other device calls with the two swapped, so for unequal
  // values exactly one side may answer true, or the devices would each keep a different value.
  EXPECT_TRUE(tie_favors_theirs(O("red"), O()));
  EXPECT_FALSE(tie_favors_theirs(O(), O("red")));
  // Equal values answer false: keeping ours is the same as taking theirs.
  EXPECT_FALSE(tie_favors_theirs(O(), O()));
  // A prefix is smaller than the longer string, and lists below compare the same way, element by
  // element.
  EXPECT_TRUE(tie_favors_theirs(O("ab"), O("abc")));
  EXPECT_FALSE(tie_favors_theirs(O("b"), O("a")));
  using L = std::optional<std::vector<std::string>>;
  // An empty list is a value and beats none, in line with the two being told apart elsewhere.
  EXPECT_TRUE(tie_favors_theirs(L(std::vector<std::string>{}), L()));
  EXPECT_TRUE(tie_favors_theirs(L({"a"}), L({"a", "b"})));
}

TEST_F(TwoDevices, DeletionsRespectBasesAndKinds) {
  auto edited = new_note(a(), "edited", "x");  // has a base for b
  auto quiet = new_note(a(), "quiet", "y");
  // Without this the note would look edited since the last agreement and would survive its
  // deletion just as the first one does.
  must(state::forget_base(a().vault, must(from_hex(quiet)), b().id()));
  auto tpl = must(templates::create_template_on_vault(a().vault, "T", {"f"}));
  // Each entry is an id, a sequence number and a kind, where 1 is a note and 5 a template. The
  // numbers are deliberately out of order, so taking the last one as the mark would give 2.
  const std::vector<Deletion> deletions = {
      {edited, 7, 1},                 // edited here since the last agreement: stays
      {quiet, 4, 5},                  // a template deletion naming a note: never removes it
      {std::string(32, 'e'), 11, 9},  // unknown kind: ignored, its seq still counts
      {quiet, 3, 1},
      {tpl, 2, 5}};
  ExchangeOutcome counts;
  bool sweep = false;
  // The highest number is 11 and belongs to the entry of unknown kind. It must count, or the peer
  // would offer that entry again in every exchange.
  EXPECT_EQ(must(apply_deletions(a().vault, b().id(), deletions, counts, sweep)), 11u);
  EXPECT_TRUE(must(a().vault.meta<NoteMeta>(must(from_hex(edited)))).has_value());
  EXPECT_FALSE(must(a().vault.meta<NoteMeta>(must(from_hex(quiet)))).has_value());
  EXPECT_FALSE(must(a().vault.store().exists(must(from_hex(tpl)))));
  // The quiet note and the template. The quiet note outlives the entry with the wrong kind and
  // goes with the later one of kind 1.
  EXPECT_EQ(counts.deleted, 2u);
}

TEST_F(TwoDevices, CatalogueRecordsMergeByStampAndNamesCollapse) {
  auto tag = must(tags::create_tag_on_vault(a().vault, "work", "blue"));
  // Taken as plain JSON so that a received record can be made from it by changing just stamp and
  // colour.
  auto ours = must(a().vault.decode_meta<vault::model::JsonValue>(*must(a().vault.store().header(must(from_hex(tag))))));
  auto with_updated = [&](std::uint64_t u, std::string colour) {
    auto v = ours;
    v["updated"] = u;
    v["color"] = colour;
    return v;
  };
  ours["updated"] = 200;
  // Stores a known stamp of 200, so that 100 below is surely older and 300 surely newer.
  must(a().vault.put_meta(must(from_hex(tag)), Kind::Tag, must(vault::model::read_tag_meta(ours.dump()))));

  ExchangeOutcome counts;
  // 100 is older than 200: the colour stays blue and nothing is counted.
  must(apply_catalogue(a().vault, std::vector<CatalogueEntry>{{tag, 4, with_updated(100, "red")}}, counts));
  EXPECT_EQ(must(a().vault.meta<vault::model::TagMeta>(must(from_hex(tag))))->color, "blue");
  EXPECT_EQ(counts.merged, 0u);
  // 300 is newer than 200, so the record is replaced. The same counts object is used again, which
  // takes merged from 0 to 1.
  must(apply_catalogue(a().vault, std::vector<CatalogueEntry>{{tag, 4, with_updated(300, "red")}}, counts));
  EXPECT_EQ(must(a().vault.meta<vault::model::TagMeta>(must(from_hex(tag))))->color, "red");
  EXPECT_EQ(counts.merged, 1u);

  // A record that is no tag is skipped; a second tag of the same name collapses to the smaller id.
  auto bad = vault::model::JsonValue::parse(R"({"nonsense":true})");
  // Picks an id that cannot equal the tag's: all f if the tag's begins with 0, otherwise all 0.
  // Either of the two may be the smaller, so the expected id is worked out with min.
  const std::string other_id(32, tag[0] == '0' ? 'f' : '0');
  // It keeps the name "work", and its stamp of 5 is far older than 300. Which twin survives
  // depends on the id alone, not on the stamp.
  auto twin = with_updated(5, "green");
  must(apply_catalogue(a().vault,
                       std::vector<CatalogueEntry>{{std::string(32, '9'), 4, bad}, {other_id, 4, twin}}, counts));
  EXPECT_FALSE(must(a().vault.store().exists(must(from_hex(std::string(32, '9'))))));
  auto remaining = must(a().vault.metas_of_kind<vault::model::TagMeta>(Kind::Tag));
  ASSERT_EQ(remaining.size(), 1u);
  EXPECT_EQ(to_hex(remaining[0].first), std::min(tag, other_id));
}

TEST_F(TwoDevices, ImagesMustHashToTheirIds) {
  const Bytes png = {0x89, 'P', 'N', 'G'};
  // The id depends on the bytes and on a key from the header, so devices that share the header
  // give the same image the same id.
  const auto id = vault::crypto::blob_id(a().vault.header().addressing_key, png);
  BlobPayload good{to_hex(id), {}, base64::encode(png)};
  good.meta.mime = "image/png";
  // A false size. The stored record must say 4, the length of the decoded bytes, not what the
  // sender claims.
  good.meta.bytes = 999;
  ExchangeOutcome counts;
  must(apply_blobs(a().vault, std::vector<BlobPayload>{good}, counts));
  EXPECT_EQ(counts.images, 1u);
  EXPECT_EQ(must(a().vault.meta<vault::model::BlobMeta>(id))->bytes, 4);

  BlobPayload lying = good;
  // Three other bytes under the id of the good image. The text decodes, so the refusal comes from
  // comparing the hash.
  lying.bytes_base64 = base64::encode(Bytes{1, 2, 3});
  auto refused = apply_blobs(a().vault, std::vector<BlobPayload>{lying}, counts);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "image " + good.id + " does not hash to the id it claims");
  // Three characters are not a whole Base64 group of four. This fails in decoding, with its own
  // message, before there is anything to hash.
  lying.bytes_base64 = "AB=";
  EXPECT_EQ(apply_blobs(a().vault, std::vector<BlobPayload>{lying}, counts).error(),
            "image " + good.id + " is not valid base64: invalid Base64 text");
}

// ----- the exchange -----

TEST_F(TwoDevices, AFirstSyncBringsBothVaultsInStep) {
  auto a1 = new_note(a(), "from a", "one\n");
  new_note(a(), "child of a", "two\n", a1);
  new_note(b(), "from b", "three\n");
  // Read before the exchange, which changes both settings while it runs and has to put them back.
  const auto cache = must(a().vault.store().cache_size());
  const auto temp = must(a().vault.store().temp_store());
  std::vector<Progress> progress;
  auto [ra, rb] = sync(&progress);
  ASSERT_TRUE(ra) << ra.error().text();
  ASSERT_TRUE(rb) << rb.error().text();
  // The exchange's larger page cache and its temporary files in memory are gone.
  EXPECT_EQ(must(a().vault.store().cache_size()), cache);
  EXPECT_EQ(must(a().vault.store().temp_store()), temp);
  EXPECT_EQ(ra->received, 1u);
  EXPECT_EQ(rb->received, 2u);
  EXPECT_EQ(ra->sent, 2u);
  EXPECT_EQ(rb->sync_port, 51413);
  EXPECT_EQ(ra->sync_port, std::nullopt);
  expect_in_step();
  ASSERT_GE(progress.size(), 2u);
  // a expects one note and sends two, so the counts start at 0 of 1 received and 0 of 2 sent and
  // finish at 1 of 1 and 2 of 2.
  EXPECT_EQ(progress.front(), (Progress{"notes", 0, 1, 0, 2}));
  EXPECT_EQ(progress.back(), (Progress{"notes", 1, 1, 2, 2}));

  // Nothing changed: nothing moves, and nothing is offered.
  auto [again_a, again_b] = sync();
  ASSERT_TRUE(again_a && again_b);
  // Every count is zero, which shows that the first exchange recorded the agreement on both sides;
  // without that the notes would be offered again.
  EXPECT_EQ(*again_a, (ExchangeOutcome{0, 0, 0, 0, 0, 0, 0, std::nullopt}));
  EXPECT_TRUE(must(offer(a().vault, b().id(), false)).empty());
}

TEST_F(TwoDevices, NoteQueuesReadTextsAheadAndKeepToTheBatchRule) { expect_note_queues_keep_to_the_batch_rule(); }

// The same vault sealed on both devices: every text and record read in an exchange is opened first.
class TwoEncryptedDevices : public TwoDevices {
 protected:
  // gtest calls SetUp after construction, so the virtual call in it reaches this override and
  // builds sealed vaults.
  bool encrypted() const override { return true; }
};

TEST_F(TwoEncryptedDevices, NoteQueuesReadTextsAheadAndKeepToTheBatchRule) {
  expect_note_queues_keep_to_the_batch_rule();
}

TEST_F(TwoEncryptedDevices, SyncAndConvergeWithEverythingSealed) {
  for (int i = 0; i < 70; ++i) {
    // Every tenth text has 300000 bytes, seven in all, and the rest 30. With 70 notes and at most
    // 64 in a batch, the send takes at least two batches of mixed sizes.
    new_note(a(), "a" + std::to_string(i), std::string(i % 10 == 0 ? 300000 : 30, static_cast<char>('a' + i % 26)));
  }
  new_note(b(), "from b", "b\n");
  auto [ra, rb] = sync();
  ASSERT_TRUE(ra) << ra.error().text();
  ASSERT_TRUE(rb) << rb.error().text();
  EXPECT_EQ(ra->received, 1u);
  EXPECT_EQ(rb->received, 70u);
  expect_in_step();
  // Asks b's file directly with SQL, past the vault's own reading: no item may be stored unsealed,
  // the received ones included.
  EXPECT_EQ(testkit::query_int(dir_.file("b.vault"), "SELECT COUNT(*) FROM items WHERE enc = 0"), 0);
  // Kind 1 is a note: 70 received and one of b's own.
  EXPECT_EQ(testkit::query_int(dir_.file("b.vault"), "SELECT COUNT(*) FROM items WHERE kind = 1"), 71);
  auto [again_a, again_b] = sync();
  ASSERT_TRUE(again_a && again_b);
  EXPECT_EQ(*again_a, (ExchangeOutcome{0, 0, 0, 0, 0, 0, 0, std::nullopt}));
  random_rounds(3, {0, 1, 2, 3, 4, 5, 6});
}

TEST_F(TwoDevices, EditsOnBothSidesMergeOrConflictAlike) {
  auto id = new_note(a(), "shared", "a\nb\nc\nd\ne\n");
  ASSERT_TRUE(sync().first);
  // a changes the first line and b the last. Both edits start from the text just agreed on, so
  // they do not overlap and can be joined into one.
  must(notes::update_note_on_vault(a().vault, must(from_hex(id)), "shared", "A\nb\nc\nd\ne\n", notes::never_checkpoint));
  must(notes::update_note_on_vault(b().vault, must(from_hex(id)), "shared", "a\nb\nc\nd\nE\n", notes::never_checkpoint));
  auto [ra, rb] = sync();
  ASSERT_TRUE(ra && rb);
  EXPECT_EQ(text_of(a(), id).content, "A\nb\nc\nd\nE\n");
  expect_in_step();

  // Now both replace the whole text, which leaves nothing to join. Each side must count one
  // conflict and end with the same text.
  must(notes::update_note_on_vault(a().vault, must(from_hex(id)), "shared", "x\n", notes::never_checkpoint));
  must(notes::update_note_on_vault(b().vault, must(from_hex(id)), "shared", "y\n", notes::never_checkpoint));
  auto [ca, cb] = sync();
  ASSERT_TRUE(ca && cb);
  EXPECT_EQ(ca->conflicted, 1u);
  EXPECT_EQ(cb->conflicted, 1u);
  expect_in_step();
  EXPECT_EQ(must(a().vault.store().count_of_kind(Kind::Snapshot)), must(b().vault.store().count_of_kind(Kind::Snapshot)));
}

TEST_F(TwoDevices, NotesMovedUnderEachOtherSettleAlike) {
  auto x = new_note(a(), "x", "");
  auto y = new_note(a(), "y", "");
  ASSERT_TRUE(sync().first);
  // Each move is valid in its own vault, but together they would make x and y each other's parent.
  // The different sort values 4 and 7 show later whose move was kept.
  must(notes::move_note_on_vault(a().vault, must(from_hex(x)), y, 4));
  must(notes::move_note_on_vault(b().vault, must(from_hex(y)), x, 7));
  auto [ra, rb] = sync();
  ASSERT_TRUE(ra && rb);
  expect_in_step();
  // The move of the smaller id stands; the other note is at the top level with its own move's sort order.
  const bool x_wins = x < y;
  auto loser = *must(a().vault.meta<NoteMeta>(must(from_hex(x_wins ? y : x))));
  auto winner = *must(a().vault.meta<NoteMeta>(must(from_hex(x_wins ? x : y))));
  EXPECT_EQ(loser.parent, std::nullopt);
  // If x is the smaller id, y loses its place under x and keeps 7 from b's move; otherwise x is
  // the one at the top level, with 4 from a's move.
  EXPECT_EQ(loser.sort, x_wins ? 7 : 4);
  EXPECT_EQ(winner.parent, x_wins ? y : x);
}

// One device moves y under x; the other moves x under y and then deletes x, which lifts x's child c under y there.
// Both end alike: x gone, y at the top level with its own move's sort order (its new parent went below it), and c
// where the deleting device lifted it.
TEST_F(TwoDevices, AMoveUnderANoteThatThePeerMovedBelowAndDeletedSettlesAlike) {
  auto x = new_note(a(), "x", "");
  auto y = new_note(a(), "y", "");
  auto c = new_note(a(), "c", "", x);
  ASSERT_TRUE(sync().first);
  must(notes::move_note_on_vault(a().vault, must(from_hex(y)), x, 3));
  must(notes::move_note_on_vault(b().vault, must(from_hex(x)), y, 0));
  // x lies under y by now, so its child c is lifted to y. a still has y under x at this point and
  // learns of both changes in the exchange.
  must(notes::delete_note_on_vault(b().vault, must(from_hex(x))));
  auto [ra, rb] = sync();
  ASSERT_TRUE(ra && rb);
  expect_in_step();
  // Being in step only shows that the vaults are equal. This checks the expected outcome itself on
  // both.
  for (Device* d : {&a(), &b()}) {
    EXPECT_FALSE(must(d->vault.meta<NoteMeta>(must(from_hex(x)))).has_value());
    auto moved = *must(d->vault.meta<NoteMeta>(must(from_hex(y))));
    EXPECT_EQ(moved.parent, std::nullopt);
    EXPECT_EQ(moved.sort, 3);
    EXPECT_EQ(must(d->vault.meta<NoteMeta>(must(from_hex(c))))->parent, y);
  }
}

TEST_F(TwoDevices, AnUnpairedPeerAndAWrongMessageEndTheExchange) {
  // Only b forgets the pairing; a still holds its record of b and starts the exchange as usual.
  must(state::unpair(b().vault, a().id()));
  auto [ra, rb] = sync();
  ASSERT_FALSE(rb);
  EXPECT_EQ(rb.error().text(), "the other device sent something unexpected: this device is not paired with us");
  // a must end with an error too instead of waiting for a peer that has stopped.
  ASSERT_FALSE(ra);
}

// Two fresh devices for each seed of the random rounds.
class RandomRounds : public TwoDevices {
 public:
  void run(std::uint32_t seed, const std::vector<std::size_t>& ops) {
    // gtest does not drive this object, so the devices have to be set up by hand before the first
    // round.
    SetUp();
    random_rounds(seed, ops);
  }

 private:
  // Pure virtual in ::testing::Test; it has to be defined before an object of this class can be
  // created directly.
  void TestBody() override {}
};

// Random edits of text, titles, colours, tags, moves, deletions and new notes on both sides, then one exchange,
// many times. Each seed starts from two fresh devices.
TEST(RandomEdits, OnBothSidesConvergeInOneExchange) {
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    RandomRounds rounds;
    // Operation 4 is listed twice, so moves come up in two of eight picks. Moves on both sides are
    // what can form loops between the vaults.
    rounds.run(seed, {0, 1, 2, 3, 4, 4, 5, 6});
    // An ASSERT inside the rounds only leaves that function, so the failure is checked here to
    // stop at the first bad seed.
    if (::testing::Test::HasFailure()) return;
  }
}

void TwoDevices::random_rounds(std::uint32_t seed, const std::vector<std::size_t>& ops) {
  // The seed fixes the generator's numbers, but how the distribution maps them is left to the
  // standard library, so a seed may lead to other edits on another platform.
  std::mt19937 rng(seed);
  // Gives 0 to n - 1. n must not be 0, since n - 1 would wrap round to the largest value; the loop
  // below therefore ends when there are no notes.
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  for (int i = 0; i < 4; ++i) new_note(a(), "n" + std::to_string(i), "line 1\nline 2\nline 3\n");
  // The four notes are agreed on first, so the later edits have a common text to be merged from.
  ASSERT_TRUE(sync().first);
  const std::vector<std::string> colours = {"red", "blue", "green"};
  for (int round = 0; round < 15; ++round) {
    SCOPED_TRACE(round);
    for (Device* d : {&a(), &b()}) {
      auto all = must(notes::load_note_metas(d->vault));
      for (int edit = 0; edit < 3 && !all.empty(); ++edit) {
        const auto& [id, meta] = all[pick(all.size())];
        switch (ops[pick(ops.size())]) {
          case 0:
            // Only the middle line changes, with five possible texts. Edits of one note on both
            // sides thus often collide, and sometimes turn out equal.
            must(notes::update_note_on_vault(d->vault, id, meta.title, "line 1\nedit " + std::to_string(pick(5)) + "\nline 3\n",
                                             notes::never_checkpoint));
            break;
          case 1:
            must(notes::update_note_on_vault(d->vault, id, "title " + std::to_string(pick(3)), text_of(*d, to_hex(id)).content,
                                             notes::never_checkpoint));
            break;
          case 2:
            must(notes::update_note_leaf_color_on_vault(d->vault, id, colours[pick(3)]));
            break;
          case 3:
            must(notes::update_note_tags_on_vault(d->vault, id, std::vector<std::string>{colours[pick(3)]}));
            break;
          case 4: {
            const auto& target = all[pick(all.size())].first;
            // A note that picks itself as target goes to the top level, so moves back up also
            // happen.
            must(notes::move_note_on_vault(d->vault, id, target == id ? std::nullopt : std::optional(to_hex(target)),
                                           static_cast<std::int64_t>(pick(10))));
            break;
          }
          case 5:
            // Deletes only while more than two notes exist, so later picks still have something to
            // work on. Otherwise this edit does nothing.
            if (all.size() > 2) must(notes::delete_note_on_vault(d->vault, id));
            break;
          default:
            new_note(*d, "new " + std::to_string(round), "fresh\n");
            break;
        }
        // Loaded again after each edit, because the next one passes on the stored title and picks
        // among the notes. An old list could undo a new title or name a deleted note.
        all = must(notes::load_note_metas(d->vault));
      }
    }
    auto [ra, rb] = sync();
    ASSERT_TRUE(ra) << ra.error().text();
    ASSERT_TRUE(rb) << rb.error().text();
    // Checked after a single exchange: the vaults must agree at once, not only after further
    // rounds.
    expect_in_step();
    // The check above uses EXPECT and lets the code run on. Stopping here keeps the report at the
    // first round that went apart, which later rounds would only blur.
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace korvalune::sync::reconcile
