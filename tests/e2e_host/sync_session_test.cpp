// Two devices syncing one vault over 127.0.0.1 (two_hosts.hpp): the commands of the sync service end to end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "e2e_host/two_hosts.hpp"

namespace korvalune {
namespace {

using testkit::closed_port;
using testkit::Host;
using testkit::Json;
using testkit::make_seed;
using testkit::Seed;
using testkit::TwoHosts;

TEST_F(TwoHosts, ReconcileSendsNotesAndReportsEveryStep) {
  start();
  const std::string id = create(*a, "Plan", "one\ntwo\nthree\n");
  a->clear_events();
  const Json results = a->ok("sync_reconcile");
  ASSERT_EQ(results.size(), 1u) << results.dump();
  EXPECT_EQ(results[0]["peer"], b_.hex_id());
  EXPECT_EQ(results[0]["name"], "B");
  EXPECT_TRUE(results[0]["error"].is_null()) << results.dump();
  EXPECT_GE(results[0]["sent"].get<int>(), 1);
  settle(*b);
  EXPECT_EQ(b->ok("get_note", {{"id", id}})["content"], "one\ntwo\nthree\n");

  // A moving pass is followed by another; a pass that moves nothing is the last; never more than three.
  const auto events = a->events("sync://activity");
  int started = 0;
  for (const Json& e : events) started += e["kind"] == "started" ? 1 : 0;
  EXPECT_GE(started, 2);
  EXPECT_LE(started, 3);
  ASSERT_FALSE(events.empty());
  const Json& finished = events.back();
  EXPECT_EQ(finished["kind"], "finished");
  EXPECT_EQ(finished["direction"], "outgoing");
  EXPECT_EQ(finished["changed"], true);
  EXPECT_TRUE(finished["error"].is_null());
  EXPECT_EQ(finished["results"], results);
  std::vector<std::string> keys;
  for (auto it = finished.begin(); it != finished.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "direction", "results", "changed", "error", "finishedAt"}));

  // Between exchanges the status lists the peer with the address that was dialled.
  const Json status = a->ok("sync_status");
  EXPECT_EQ(status["reconciling"], false);
  EXPECT_EQ(status["deviceId"], a_.hex_id());
  EXPECT_TRUE(status["activity"].is_null());
  EXPECT_EQ(status["lastRun"], finished);
  ASSERT_EQ(status["peers"].size(), 1u);
  EXPECT_EQ(status["peers"][0]["address"], "127.0.0.1:" + std::to_string(port_b));
  EXPECT_FALSE(status["peers"][0]["lastReconciled"].is_null());
  EXPECT_TRUE(status["listeningPort"].is_null());
  EXPECT_TRUE(status["localAddress"].is_null());

  // The listening side saw one incoming run per pass; its status shows the last of them.
  Json b_status = b->ok("sync_status");
  for (int i = 0; i < 100 && (b_status["lastRun"].is_null() || !b_status["activity"].is_null()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    b_status = b->ok("sync_status");
  }
  EXPECT_EQ(b_status["listeningPort"], port_b);
  EXPECT_EQ(b_status["lastRun"]["direction"], "incoming");
  EXPECT_EQ(b_status["peers"][0]["name"], "A");
}

TEST_F(TwoHosts, EditsOnBothSidesEndMergedOrAsAConflictOnBoth) {
  start();
  const std::string id = create(*a, "Shared", "alpha\nbeta\ngamma\ndelta\nepsilon\n");
  a->ok("sync_reconcile");
  settle(*b);
  a->ok("update_note", {{"id", id}, {"title", "Shared"}, {"content", "ALPHA\nbeta\ngamma\ndelta\nepsilon\n"}});
  b->ok("update_note", {{"id", id}, {"title", "Shared"}, {"content", "alpha\nbeta\ngamma\ndelta\nEPSILON\n"}});
  const std::string c = create(*b, "From B", "x\n");
  a->ok("sync_reconcile");
  settle(*a);
  settle(*b);
  const Json note_a = a->ok("get_note", {{"id", id}});
  const Json note_b = b->ok("get_note", {{"id", id}});
  EXPECT_EQ(note_a["content"], "ALPHA\nbeta\ngamma\ndelta\nEPSILON\n");
  EXPECT_EQ(note_b["content"], note_a["content"]);
  EXPECT_EQ(a->ok("get_note", {{"id", c}})["title"], "From B");

  // The same line changed on both: the text of one side stays and the other is kept as a conflict snapshot.
  a->ok("update_note", {{"id", id}, {"title", "Shared"}, {"content", "from A\n"}});
  b->ok("update_note", {{"id", id}, {"title", "Shared"}, {"content", "from B\n"}});
  EXPECT_TRUE(a->ok("sync_reconcile")[0]["error"].is_null());
  settle(*b);
  EXPECT_EQ(a->ok("get_note", {{"id", id}})["content"], b->ok("get_note", {{"id", id}})["content"]);
  EXPECT_EQ(a->ok("notes_with_conflicts").size(), 1u);
  EXPECT_EQ(b->ok("notes_with_conflicts").size(), 1u);
}

TEST_F(TwoHosts, AnUnreachableFirstPeerDoesNotStopTheSecond) {
  // A device C whose id sorts before B's, at a port where nothing listens.
  Seed c;
  do {
    c = make_seed("C", dir_a_.path());
  } while (c.id() >= b_.id());
  start({&c});
  create(*a, "Note", "text\n");
  const Json results = a->ok("sync_reconcile");
  ASSERT_EQ(results.size(), 2u) << results.dump();
  EXPECT_EQ(results[0]["name"], "C");
  EXPECT_TRUE(results[0]["error"].get<std::string>().starts_with("connection error: ")) << results.dump();
  EXPECT_EQ(sum(results[0]), 0u);
  EXPECT_EQ(results[1]["name"], "B");
  EXPECT_TRUE(results[1]["error"].is_null()) << results.dump();
}

TEST_F(TwoHosts, ListeningOnTwiceOffAndOnAgainAndATakenPort) {
  start();
  // On twice: the same port, announced again.
  b->clear_events();
  EXPECT_EQ(b->ok("sync_set_listening", {{"on", true}}), port_b);
  ASSERT_EQ(b->events("sync://activity").size(), 1u);
  EXPECT_EQ(b->events("sync://activity")[0], (Json{{"kind", "listening"}, {"port", port_b}}));

  // Off, then on right away: the saved port again.
  EXPECT_TRUE(b->ok("sync_set_listening", {{"on", false}}).is_null());
  EXPECT_TRUE(b->ok("sync_status")["listeningPort"].is_null());
  EXPECT_TRUE(b->ok("sync_set_listening", {{"on", false}}).is_null());
  EXPECT_EQ(b->ok("sync_set_listening", {{"on", true}}), port_b);
  EXPECT_TRUE(a->ok("sync_reconcile")[0]["error"].is_null());
  settle(*b);

  // The saved port taken by another program: the system picks one, which becomes the saved port.
  b->ok("sync_set_listening", {{"on", false}});
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the old task lets go of the port
  asio::io_context io;
  asio::ip::tcp::acceptor squatter(io, {asio::ip::make_address("0.0.0.0"), port_b});
  const auto moved = b->ok("sync_set_listening", {{"on", true}}).get<std::uint16_t>();
  EXPECT_NE(moved, port_b);
  squatter.close();
  b->ok("sync_set_listening", {{"on", false}});
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(b->ok("sync_set_listening", {{"on", true}}), moved);
}

TEST_F(TwoHosts, StatusAndNoteCommandsAnswerDuringAnExchange) {
  start();
  for (int i = 0; i < 150; ++i) create(*a, "Note " + std::to_string(i), std::string(2000, 'x') + "\n");
  std::atomic<bool> done{false};
  Json results;
  std::thread run([&] {
    results = a->ok("sync_reconcile");
    done = true;
  });
  // B answers its status while serving (its values come from different moments, so they are only checked to
  // answer), and a note command there either works or names the running sync.
  while (!done) {
    EXPECT_TRUE(b->call("sync_status").contains("ok"));
    const Json notes = b->call("get_all_notes");
    if (notes.contains("err")) EXPECT_EQ(notes["err"], "A sync is running \u2014 it will finish in a moment");
  }
  run.join();
  EXPECT_TRUE(results[0]["error"].is_null()) << results.dump();
  settle(*b);
  EXPECT_EQ(b->ok("get_all_notes").size(), 150u);
  const Json after = b->ok("sync_status");
  EXPECT_EQ(after["reconciling"], false);
  EXPECT_EQ(after["deviceId"], b_.hex_id());
}

// While an incoming run has B's vault on loan, B's vault stays open for the page and nothing switches it away: a
// switch, a save as and an export read either run before or after the loan or are refused with the sync text.
// Whichever it was, the file B names as current is the one its notes go to, also after a restart.
TEST_F(TwoHosts, NoSwitchSaveAsOrExportTakesTheVaultFromARun) {
  start();
  for (int i = 0; i < 150; ++i) create(*a, "Note " + std::to_string(i), std::string(2000, 'x') + "\n");
  const std::string other = dir_b_.file("other.vault").string();
  testkit::make_plain_vault(other);
  const std::string copy = dir_b_.file("copy.vault").string();
  std::atomic<bool> done{false};
  Json results;
  std::thread run([&] {
    results = a->ok("sync_reconcile");
    done = true;
  });
  const std::vector<std::pair<std::string, Json>> moves{{"export_vault_bytes", Json::object()},
                                                        {"save_database_as", {{"newPath", copy}}},
                                                        {"switch_database", {{"newPath", other}}}};
  std::size_t next = 0;
  int refused = 0;
  while (!done && next < moves.size()) {
    EXPECT_EQ(b->ok("init_database")["vaultOpen"], true);
    if (b->ok("sync_status")["reconciling"] != true) continue;
    const Json answer = b->call(moves[next].first, moves[next].second);
    if (answer.contains("err")) {
      EXPECT_EQ(answer["err"], "A sync is running \u2014 it will finish in a moment") << moves[next].first;
      ++refused;
    } else {
      ++next;  // it ran between two loans; the next one is tried
    }
  }
  run.join();
  EXPECT_GT(refused, 0);
  settle(*b);
  const std::string current = b->ok("get_current_database_path").get<std::string>();
  const std::string marker = b->ok("create_note", {{"title", "Marker"}}).get<std::string>();
  EXPECT_EQ(b->close_and_wait(), 0);
  b.emplace(dir_b_.path());
  EXPECT_EQ(b->ok("get_current_database_path"), current);
  EXPECT_EQ(b->ok("get_note", {{"id", marker}})["title"], "Marker");
}

TEST_F(TwoHosts, ADeviceWhoseInputClosesDuringAnExchangeEndsCleanly) {
  start();
  for (int i = 0; i < 300; ++i) create(*a, "Note " + std::to_string(i), std::string(2000, 'x') + "\n");
  Json results;
  std::thread run([&] { results = a->call("sync_reconcile"); });
  // B's session ends while its incoming exchange waits on the network, with the vault on loan and the gate held.
  for (int i = 0; i < 1000 && b->ok("sync_status")["activity"].is_null(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(b->close_and_wait(), 0);
  run.join();
  EXPECT_TRUE(results.contains("ok")) << results.dump();
  EXPECT_EQ(a->close_and_wait(), 0);
}

// Connections that never start their handshake hold up no paired device: each has its own handshake limit, and
// past a small bound the oldest of them is ended.
TEST_F(TwoHosts, IdleConnectionsToTheListenerDoNotHoldUpASync) {
  start();
  create(*a, "Note", "text\n");
  asio::io_context io;
  std::vector<asio::ip::tcp::socket> idle;
  for (int i = 0; i < 20; ++i) {
    idle.emplace_back(io);
    idle.back().connect({asio::ip::make_address("127.0.0.1"), port_b});
  }
  const Json results = a->ok("sync_reconcile");
  ASSERT_EQ(results.size(), 1u) << results.dump();
  EXPECT_TRUE(results[0]["error"].is_null()) << results.dump();
}

TEST_F(TwoHosts, TwoDevicesThatSyncWithEachOtherAtOnceBothComplete) {
  start();
  const auto port_a = a->ok("sync_set_listening", {{"on", true}}).get<std::uint16_t>();
  b->ok("sync_set_peer_address", {{"peer", a_.hex_id()}, {"address", "127.0.0.1:" + std::to_string(port_a)}});
  const std::string from_a = create(*a, "From A", "a\n");
  const std::string from_b = create(*b, "From B", "b\n");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Json results_a, results_b;
    std::thread run_a([&] { results_a = a->ok("sync_reconcile"); });
    std::thread run_b([&] { results_b = b->ok("sync_reconcile"); });
    run_a.join();
    run_b.join();
    ASSERT_EQ(results_a.size(), 1u);
    ASSERT_EQ(results_b.size(), 1u);
    EXPECT_TRUE(results_a[0]["error"].is_null()) << results_a.dump();
    EXPECT_TRUE(results_b[0]["error"].is_null()) << results_b.dump();
  }
  settle(*a);
  settle(*b);
  EXPECT_EQ(a->ok("get_note", {{"id", from_b}})["content"], "b\n");
  EXPECT_EQ(b->ok("get_note", {{"id", from_a}})["content"], "a\n");
}

TEST_F(TwoHosts, SetPeerAddressChecksThePeerAndTheAddress) {
  start();
  EXPECT_EQ(b->err("sync_set_peer_address", {{"peer", "00112233445566778899aabbccddeeff"}, {"address", "1.2.3.4:5"}}),
            "That device is not paired with this vault");
  EXPECT_EQ(b->err("sync_set_peer_address", {{"peer", a_.hex_id()}, {"address", "nowhere"}}),
            "nowhere is not an address and port, like 192.168.1.24:51413");
  EXPECT_EQ(b->err("sync_unpair", {{"peer", "xyz"}}), "item id must be 32 hex characters, got 3");
}

TEST_F(TwoHosts, UnpairForgetAllAndReadingALink) {
  start();
  EXPECT_TRUE(a->ok("sync_unpair", {{"peer", "00112233445566778899aabbccddeeff"}}).is_null());
  EXPECT_EQ(a->ok("sync_status")["peers"].size(), 1u);
  EXPECT_TRUE(a->ok("sync_unpair", {{"peer", b_.hex_id()}}).is_null());
  EXPECT_TRUE(a->ok("sync_status")["peers"].empty());

  EXPECT_TRUE(b->ok("sync_forget_all").is_null());
  const Json status = b->ok("sync_status");
  EXPECT_TRUE(status["listeningPort"].is_null());
  EXPECT_TRUE(status["deviceId"].is_null());
  EXPECT_TRUE(status["peers"].empty());

  EXPECT_EQ(a->ok("sync_read_link", {{"link", "korvalune://pair?a=192.168.1.24&p=51413&c=123456"}}),
            (Json{{"address", "192.168.1.24:51413"}, {"code", "123456"}}));
}

}  // namespace
}  // namespace korvalune
