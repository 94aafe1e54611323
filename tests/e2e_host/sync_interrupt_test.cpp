// Exchanges cut off part way: a device killed at each message of an exchange, then one complete sync, after which
// both devices hold the same vault and no edit they acknowledged is lost. The devices talk through a relay
// (sync_proxy.hpp) that picks the moment.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdlib>
#include <map>
#include <random>
#include <set>

#include "base64.hpp"
#include "e2e_host/sync_proxy.hpp"
#include "e2e_host/two_hosts.hpp"
#include "vault/mod.hpp"

namespace korvalune {
namespace {

using testkit::Host;
using testkit::Json;
using testkit::must;
using testkit::SyncProxy;
using vault::model::NoteMeta;
using vault::model::SnapshotKind;
using vault::model::SnapshotMeta;
using vault::model::to_hex;
using vault::store::Kind;

// What a vault holds, as both devices must hold it alike: notes (title, place, colours, tags, text), snapshots (their
// note, kind and text; ids are derived alike on both devices, stamps and labels are each device's own), tag and
// template records, and the images the notes refer to.
struct Contents {
  std::map<std::string, std::string> items;
  std::map<std::string, std::string> note_text;                 // by note id
  std::map<std::string, std::vector<std::string>> conflicts;    // the conflict snapshots' texts, by note id
};

std::string optional_text(const std::optional<std::string>& v) { return v ? "\"" + *v + "\"" : "-"; }

Contents read_contents(const std::filesystem::path& path) {
  vault::Vault v = must(vault::Vault::open(path));
  Contents out;
  for (const auto& [id, m] : must(v.metas_of_kind<NoteMeta>(Kind::Note))) {
    const std::string text = must(v.body_text(id)).value_or("");
    out.note_text[to_hex(id)] = text;
    out.items["note " + to_hex(id)] =
        fmt::format("{} parent={} sort={} leaf={} colour={}/{} tags={} text={}", m.title, optional_text(m.parent),
                    m.sort, optional_text(m.leaf_color), optional_text(m.note_color),
                    optional_text(m.note_color_treatment), m.tags ? fmt::format("{}", fmt::join(*m.tags, ",")) : "-",
                    text);
  }
  for (const auto& [id, m] : must(v.metas_of_kind<SnapshotMeta>(Kind::Snapshot))) {
    const std::string text = must(v.body_text(id)).value_or("");
    if (m.kind == SnapshotKind::Conflict) out.conflicts[m.note].push_back(text);
    out.items["snapshot " + to_hex(id)] = fmt::format("of {} kind {} text={}", m.note, static_cast<int>(m.kind), text);
  }
  for (Kind kind : {Kind::Tag, Kind::Template}) {
    for (const auto& header : must(v.store().headers_of_kind(kind))) {
      out.items[fmt::format("kind {} {}", static_cast<int>(kind), to_hex(header.id))] =
          nlohmann::json::parse(must(v.decode_meta<vault::model::JsonValue>(header)).dump()).dump();
    }
  }
  // The images the notes refer to, and whether each is here (an image no note refers to is each device's own to
  // sweep).
  for (const auto& [id, m] : must(v.metas_of_kind<NoteMeta>(Kind::Note))) {
    for (const auto& image : m.blobs) {
      out.items["image " + image] = must(v.store().exists(must(vault::model::from_hex(image)))) ? "here" : "missing";
    }
  }
  return out;
}

// The notes' text: four lines that the two devices change, one each before and after a cut, with an unchanged line
// between any two, so that the changes of both devices merge.
constexpr int kSlots = 4;
std::string fresh_text() {
  std::string text;
  for (int slot = 0; slot < kSlots; ++slot) text += fmt::format("slot {} -\nkeep {}\n", slot, slot);
  return text;
}
std::string with_slot(const std::string& text, int slot, const std::string& token) {
  const std::string head = fmt::format("slot {} ", slot);
  const auto at = text.find(head);
  if (at == std::string::npos) return text + head + token + "\n";
  const auto end = text.find('\n', at);
  return text.substr(0, at) + head + token + text.substr(end);
}

class Interrupted : public testkit::TwoHosts {
 protected:
  void SetUp() override {
    TwoHosts::SetUp();
    if (const char* given = std::getenv("KVL_SYNC_SEED")) {
      seed_ = static_cast<std::uint32_t>(std::stoul(given));
    } else {
      seed_ = std::random_device{}();
    }
    rng_.seed(seed_);
  }

  // Fresh devices, paired, never synced; A reaches B through the relay.
  void fresh_pair() {
    a.reset();
    b.reset();
    proxy_.reset();
    for (const auto* dir : {&dir_a_, &dir_b_}) {
      for (const auto& entry : std::filesystem::directory_iterator(dir->path())) std::filesystem::remove_all(entry);
    }
    start();
    proxy_.emplace(port_b);
    point_a_at_the_relay();
    shared_.clear();
    owned_[0].clear();
    owned_[1].clear();
    catalogue_[0].clear();
    catalogue_[1].clear();
    snapshots_[0].clear();
    snapshots_[1].clear();
    acknowledged_.clear();
  }
  void point_a_at_the_relay() {
    a->ok("sync_set_peer_address", {{"peer", b_.hex_id()}, {"address", "127.0.0.1:" + std::to_string(proxy_->port())}});
  }
  Host& host(int side) { return side == 0 ? *a : *b; }
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  // Starts again what is not running: kvl-host on the same data folder, B listening again.
  void restart(bool restart_a, bool restart_b) {
    if (restart_a) {
      a.reset();
      a.emplace(dir_a_.path());
    }
    if (restart_b) {
      b.reset();
      b.emplace(dir_b_.path());
      port_b = b->ok("sync_set_listening", {{"on", true}}).get<std::uint16_t>();
      proxy_->set_target(port_b);
    }
  }

  std::string make_note(int side, const std::string& title) {
    const std::string id = host(side).ok("create_note", {{"title", title}}).get<std::string>();
    host(side).ok("update_note", {{"id", id}, {"title", title}, {"content", fresh_text()}});
    return id;
  }
  // Sets one line of a note and remembers the edit once the device acknowledged it; a note this device does not
  // hold (yet) is left alone.
  void edit(int side, const std::string& id, int slot, const std::string& token) {
    const Json note = host(side).ok("get_note", {{"id", id}});
    if (!note.is_object()) return;
    const std::string text = with_slot(note["content"].get<std::string>(), slot, token);
    const Json answer = host(side).call("update_note", {{"id", id}, {"title", note["title"]}, {"content", text}});
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    acknowledged_[{id, slot}] = token;  // a later edit of the line replaces the earlier one
  }

  // What each device does between syncs. `phase` 0 is before the cut, 1 after it. A changes one line of `bulk` of the
  // shared notes, B another line of a few; each device also makes and deletes notes, tags, templates and snapshots of
  // its own (the other device never edits those, so no deletion meets an edit), and A adds an image.
  void edits(int phase, int bulk, const std::string& label) {
    for (int side = 0; side < 2; ++side) {
      const int slot = phase * 2 + side;
      const std::size_t count = side == 0 ? static_cast<std::size_t>(bulk) : 1 + pick(5);
      for (std::size_t i = 0; i < count && !shared_.empty(); ++i) {
        const std::string& id = shared_[side == 0 ? i % shared_.size() : pick(shared_.size())];
        edit(side, id, slot, fmt::format("{}-{}-{}", label, side, i));
      }
      auto& own = owned_[side];
      for (int i = 0; i < 2; ++i) own.push_back(make_note(side, fmt::format("own {} {} {}", label, side, i)));
      edit(side, own[pick(own.size())], 0, fmt::format("{}-{}-own", label, side));
      if (own.size() > 3) {
        const std::size_t at = pick(own.size() - 1);
        host(side).ok("delete_note", {{"id", own[at]}});
        own.erase(own.begin() + static_cast<std::ptrdiff_t>(at));
      }
      auto& catalogue = catalogue_[side];
      catalogue.emplace_back("tag", host(side).ok("create_tag", {{"name", fmt::format("t {} {}", label, side)},
                                                                 {"color", "#123456"}}).get<std::string>());
      catalogue.emplace_back("template",
                             host(side).ok("create_template", {{"name", fmt::format("p {} {}", label, side)},
                                                               {"fields", {"a", "b"}}}).get<std::string>());
      if (catalogue.size() > 4) {
        const std::size_t at = pick(catalogue.size() - 1);
        host(side).ok("delete_" + catalogue[at].first, {{"id", catalogue[at].second}});
        catalogue.erase(catalogue.begin() + static_cast<std::ptrdiff_t>(at));
      }
      auto& snaps = snapshots_[side];
      snaps.push_back(host(side).ok("create_note_snapshot", {{"noteId", own.back()}}).get<std::string>());
      if (snaps.size() > 2) {
        const std::size_t at = pick(snaps.size() - 1);
        host(side).ok("delete_note_snapshot", {{"snapshotId", snaps[at]}});
        snaps.erase(snaps.begin() + static_cast<std::ptrdiff_t>(at));
      }
      if (side == 0 && phase == 0) {
        std::string bytes(96 * 1024, '\0');
        for (auto& c : bytes) c = static_cast<char>(pick(256));
        const std::string image =
            host(0).ok("save_image_blob", {{"noteId", own.back()},
                                          {"bytesBase64", base64::encode(std::span(
                                                              reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                              bytes.size()))},
                                          {"mime", "image/png"}})
                .get<std::string>();
        const Json note = host(0).ok("get_note", {{"id", own.back()}});
        host(0).ok("update_note", {{"id", own.back()},
                                   {"title", note["title"]},
                                   {"content", note["content"].get<std::string>() + "![0.50,left](kvl-blob:" + image +
                                                   ")\n"}});
      }
    }
  }

  // A syncs with B through the relay, which is armed with `trigger`; answers whether it fired.
  bool cut_sync(SyncProxy::Trigger trigger) {
    proxy_->arm(trigger);
    bool a_died = false;
    try {
      a->call("sync_reconcile");
    } catch (const std::runtime_error&) {
      a_died = true;  // A was the one killed
    }
    const bool fired = proxy_->fired();
    proxy_->disarm();
    const bool b_died = fired && trigger.action != SyncProxy::Action::Cut && trigger.side == SyncProxy::Side::Listener;
    if (!b_died) settle(*b);
    restart(a_died, b_died);
    return fired;
  }

  // One complete sync, then both vaults compared, and every acknowledged edit found in its note or in one of the
  // note's conflict snapshots.
  void complete_sync_and_compare(const std::string& what) {
    SCOPED_TRACE(what);
    const Json results = a->ok("sync_reconcile");
    ASSERT_EQ(results.size(), 1u) << results.dump();
    ASSERT_TRUE(results[0]["error"].is_null()) << results.dump();
    settle(*b);
    a.reset();
    b.reset();
    const Contents in_a = read_contents(a_.vault_path()), in_b = read_contents(b_.vault_path());
    for (const auto& [key, value] : in_a.items) {
      EXPECT_EQ(value, in_b.items.contains(key) ? in_b.items.at(key) : "<missing on B>") << key;
    }
    for (const auto& [key, value] : in_b.items) EXPECT_TRUE(in_a.items.contains(key)) << key << " missing on A: " << value;
    for (const auto& [where, token] : acknowledged_) {
      const std::string& id = where.first;
      if (!in_a.note_text.contains(id)) continue;  // deleted by its own device since
      bool kept = in_a.note_text.at(id).find(token) != std::string::npos;
      if (in_a.conflicts.contains(id)) {
        for (const auto& text : in_a.conflicts.at(id)) kept = kept || text.find(token) != std::string::npos;
      }
      EXPECT_TRUE(kept) << "the edit " << token << " of note " << id << " is lost: " << in_a.note_text.at(id);
    }
    restart(true, true);
    acknowledged_.clear();
  }

  SyncProxy::Trigger random_trigger(std::size_t index) {
    SyncProxy::Trigger t;
    t.side = pick(2) == 0 ? SyncProxy::Side::Dialler : SyncProxy::Side::Listener;
    t.index = index;
    t.action = pick(2) == 0 ? SyncProxy::Action::Stop : SyncProxy::Action::Delay;
    t.victim = t.side == SyncProxy::Side::Dialler ? a->pid() : b->pid();
    t.delay = std::chrono::milliseconds(pick(30));
    return t;
  }
  static std::string describe(const SyncProxy::Trigger& t) {
    return fmt::format("{} killed at its message {} of the exchange ({})",
                       t.side == SyncProxy::Side::Dialler ? "A (dialling)" : "B (listening)", t.index,
                       t.action == SyncProxy::Action::Stop ? "stopped at once" : fmt::format("after {} ms", t.delay.count()));
  }

  // The content of a first sync: shared notes made by A (more than one Send's worth), and each device's own things.
  void first_content() {
    for (int i = 0; i < 80; ++i) shared_.push_back(make_note(0, fmt::format("shared {}", i)));
    edits(0, 10, "first");
  }

  std::uint32_t seed_ = 0;
  std::mt19937 rng_;
  std::optional<SyncProxy> proxy_;
  std::vector<std::string> shared_;
  std::vector<std::string> owned_[2];
  std::vector<std::pair<std::string, std::string>> catalogue_[2];  // kind, id
  std::vector<std::string> snapshots_[2];
  std::map<std::pair<std::string, int>, std::string> acknowledged_;  // the last token of each (note id, slot)
};

// At every message of a first sync and of an ordinary one, one device (chosen by the seed) dies; edits on both sides
// follow, then one complete sync leaves both devices alike with every acknowledged edit kept.
TEST_F(Interrupted, AKillAtAnyMessageLosesNothingAndTheNextSyncConverges) {
  SCOPED_TRACE(fmt::format("seed {} (run again with KVL_SYNC_SEED={})", seed_, seed_));
  // First syncs, each with fresh devices.
  for (std::size_t index = 0;; ++index) {
    fresh_pair();
    first_content();
    const auto trigger = random_trigger(index);
    const bool fired = cut_sync(trigger);
    edits(1, 5, fmt::format("f{}", index));
    complete_sync_and_compare("first sync, " + describe(trigger));
    if (HasFailure() || !fired) break;
  }
  // Ordinary syncs between the same two devices; A changes enough shared notes for two Sends.
  for (std::size_t index = 0; !HasFailure(); ++index) {
    edits(0, 70, fmt::format("o{}", index));
    const auto trigger = random_trigger(index);
    const bool fired = cut_sync(trigger);
    edits(1, 5, fmt::format("o{}b", index));
    complete_sync_and_compare("ordinary sync, " + describe(trigger));
    if (!fired) break;
  }
}

}  // namespace
}  // namespace korvalune

namespace korvalune {
namespace {

// A's notes the peer receives, a first sync cut after its Send phase each round, so that the next is a first sync
// again and B offers every note it holds; meanwhile A deletes some of them. The deletions win on both devices.
TEST_F(Interrupted, NotesDeletedHereStayDeletedWhileThePeerStillOffersThem) {
  fresh_pair();
  std::vector<std::string> notes;
  for (int i = 0; i < 24; ++i) notes.push_back(make_note(0, fmt::format("note {}", i)));
  std::set<std::string> deleted;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    // Cut when A says its Fetch: B has stored A's Send by then.
    SyncProxy::Trigger cut{SyncProxy::Side::Dialler, 3, SyncProxy::Action::Cut, -1, {}};
    ASSERT_TRUE(cut_sync(cut));
    for (int i = 0; i < 3; ++i) {
      const std::string id = notes.back();
      notes.pop_back();
      a->ok("delete_note", {{"id", id}});
      deleted.insert(id);
    }
  }
  // The deletion snapshots that B makes as it applies A's deletions reach A with the sync after.
  a->ok("sync_reconcile");
  settle(*b);
  complete_sync_and_compare("after the rounds");
  const Contents in_a = read_contents(a_.vault_path()), in_b = read_contents(b_.vault_path());
  for (const auto& id : deleted) {
    EXPECT_FALSE(in_a.note_text.contains(id)) << id << " is back on A";
    EXPECT_FALSE(in_b.note_text.contains(id)) << id << " is back on B";
  }
}

// A snapshot that B received and A then deleted does not come back to A from B. B sends it back to A in the pass
// after the one that brought it (A has not yet seen it among B's snapshots); that pass is cut off, A deletes the
// snapshot, and the next sync brings it to A again, where it stays deleted.
TEST_F(Interrupted, ASnapshotDeletedHereDoesNotComeBackFromThePeer) {
  fresh_pair();
  const std::string note = make_note(0, "with history");
  const std::string snapshot = a->ok("create_note_snapshot", {{"noteId", note}}).get<std::string>();
  SyncProxy::Trigger second_pass{SyncProxy::Side::Dialler, 0, SyncProxy::Action::Cut, -1, {}, 1};
  ASSERT_TRUE(cut_sync(second_pass));
  a->ok("delete_note_snapshot", {{"snapshotId", snapshot}});
  complete_sync_and_compare("after the deletion");
  EXPECT_FALSE(read_contents(a_.vault_path()).items.contains("snapshot " + snapshot));
  EXPECT_FALSE(read_contents(b_.vault_path()).items.contains("snapshot " + snapshot));
}

// A's notes come in two Sends. B changes the notes of A's second Send (the same line A changed, so each is a
// conflict): A applies B's versions before its second Send goes out. A note goes out as one version or not at all,
// and one complete sync leaves both devices alike.
TEST_F(Interrupted, NotesThePeerChangesBeforeALaterSendEndAlikeOnBoth) {
  fresh_pair();
  std::vector<std::string> ids;
  for (int i = 0; i < 100; ++i) ids.push_back(make_note(0, fmt::format("note {}", i)));
  complete_sync_and_compare("first sync");
  std::sort(ids.begin(), ids.end());  // the order in which A offers and sends them
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const Json note = a->ok("get_note", {{"id", ids[i]}});
    a->ok("update_note", {{"id", ids[i]},
                          {"title", fmt::format("A's title {}", i)},
                          {"content", with_slot(note["content"].get<std::string>(), 0, "from A")}});
    if (i >= 64) edit(1, ids[i], 0, fmt::format("from B {}", i));
  }
  complete_sync_and_compare("after the edits");
}

}  // namespace
}  // namespace korvalune

namespace korvalune {
namespace {

// A first sync cut off after one device has recorded it and before the other has: the next sync is a first sync on
// the second device only, which offers every note it holds. The first device then deletes a note that both hold and
// that the second did not change: the deletion wins on both, and the note does not come back from the offer.
TEST_F(Interrupted, ADeletionAfterAFirstSyncOnlyOneSideRecordedStaysDeleted) {
  struct Case {
    const char* what;
    SyncProxy::Side stopped;  // the side stopped as it says its Ack: it never records the exchange
  };
  const Case cases[] = {
      {"the dialler has not recorded it, the listener deletes", SyncProxy::Side::Dialler},
      {"the listener has not recorded it, the dialler deletes", SyncProxy::Side::Listener},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_pair();
    const std::string from_a = make_note(0, "made on A"), from_b = make_note(1, "made on B");
    // Offer, Want, one Send, Fetch, Blobs, Ack: the Ack is message 5.
    const bool dialler_stopped = c.stopped == SyncProxy::Side::Dialler;
    SyncProxy::Trigger at_ack{c.stopped, 5, SyncProxy::Action::Stop, dialler_stopped ? a->pid() : b->pid(), {}};
    ASSERT_TRUE(cut_sync(at_ack));
    const int recorded = dialler_stopped ? 1 : 0;
    ASSERT_FALSE(host(recorded).ok("sync_status")["peers"][0]["lastReconciled"].is_null());
    ASSERT_TRUE(host(1 - recorded).ok("sync_status")["peers"][0]["lastReconciled"].is_null());
    for (const auto& id : {from_a, from_b}) host(recorded).ok("delete_note", {{"id", id}});
    // The deletion snapshots that the other device makes as it applies the deletions reach this one with the sync
    // after.
    a->ok("sync_reconcile");
    settle(*b);
    complete_sync_and_compare(c.what);
    for (const auto& id : {from_a, from_b}) {
      EXPECT_FALSE(read_contents(a_.vault_path()).note_text.contains(id)) << id << " is back on A";
      EXPECT_FALSE(read_contents(b_.vault_path()).note_text.contains(id)) << id << " is back on B";
    }
  }
}

}  // namespace
}  // namespace korvalune
