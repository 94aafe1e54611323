// The sync service's events: their JSON, what publishing keeps, and folding quick incoming passes.
#include <gtest/gtest.h>

#include "app_state/app_state.hpp"

namespace korvalune::sync::app {
namespace {

using events::Direction;
using events::SyncEvent;
using Clock = std::chrono::steady_clock;

// Repeats one byte through the whole id, so its hex form is easy to predict: device(1) prints as
// 01 sixteen times.
state::DeviceId device(std::uint8_t n) {
  state::DeviceId id{};
  id.fill(n);
  return id;
}

// Builds a successful pass in which only the received count is set, so a folded total can be read
// off that one number.
PeerResult received(std::uint8_t n, std::uint64_t count) {
  reconcile::ExchangeOutcome outcome;
  outcome.received = count;
  return PeerResult::from_outcome(device(n), "dev", outcome);
}

// Takes ordered_json because it iterates in insertion order; the plain json type sorts its keys
// and would hide a wrong order.
std::vector<std::string> keys(const nlohmann::ordered_json& object) {
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

// Checks key order as well as content. Absent values stay in the object as null, as the error and
// the port show, so a reader finds the same keys whether or not they are set.
TEST(SyncEvents, KeysComeInTheirFixedOrder) {
  const SyncEvent finished = SyncEvent::finished(Direction::Outgoing, {received(1, 2)}, true, std::nullopt);
  const auto json = finished.json();
  EXPECT_EQ(keys(json), (std::vector<std::string>{"kind", "direction", "results", "changed", "error", "finishedAt"}));
  EXPECT_TRUE(json["error"].is_null());
  EXPECT_EQ(keys(json["results"][0]),
            (std::vector<std::string>{"peer", "name", "error", "received", "merged", "conflicted", "deleted", "sent"}));
  EXPECT_EQ(json["results"][0]["peer"], "01010101010101010101010101010101");

  // The four counts all differ, so two swapped fields would show up in the text below.
  const SyncEvent progress =
      SyncEvent::progressed(Direction::Incoming, "laptop", events::Progress{"images", 1, 2, 3, 4});
  EXPECT_EQ(progress.json().dump(),
            R"({"kind":"progress","direction":"incoming","peer":"laptop","phase":"images","received":1,)"
            R"("toReceive":2,"sent":3,"toSend":4})");
  EXPECT_EQ(SyncEvent::listening(std::nullopt).json().dump(), R"({"kind":"listening","port":null})");
  EXPECT_EQ(SyncEvent::started(Direction::Outgoing, "B").json().dump(),
            R"({"kind":"started","direction":"outgoing","peer":"B"})");
}

// Follows one run through publish(). Listening events touch neither the activity nor the last run,
// progress takes the place of the started event as current activity, and finished clears the
// activity and becomes the last run. The notifier sees all five events in the order they were
// published.
TEST(SyncEvents, PublishKeepsActivityAndLastRunAndReachesTheNotifier) {
  SyncState sync;
  std::vector<std::string> seen;
  sync.set_notifier([&](const SyncEvent& e) { seen.push_back(e.json()["kind"].get<std::string>()); });
  sync.publish(SyncEvent::listening(51413));
  sync.publish(SyncEvent::listening(std::nullopt));
  EXPECT_FALSE(sync.current_activity());
  EXPECT_FALSE(sync.latest_run());
  sync.publish(SyncEvent::started(Direction::Outgoing, "B"));
  sync.publish(SyncEvent::progressed(Direction::Outgoing, "B", {"notes", 1, 2, 0, 0}));
  ASSERT_TRUE(sync.current_activity());
  EXPECT_EQ(sync.current_activity()->kind, SyncEvent::Kind::Progress);
  sync.publish(SyncEvent::finished(Direction::Outgoing, {}, false, std::nullopt));
  EXPECT_FALSE(sync.current_activity());
  ASSERT_TRUE(sync.latest_run());
  EXPECT_EQ(sync.latest_run()->kind, SyncEvent::Kind::Finished);
  EXPECT_EQ(seen, (std::vector<std::string>{"listening", "listening", "started", "progress", "finished"}));
}

// A second incoming pass is added to the first only if it comes less than five seconds later, no
// other device passed in between, and the last published run was incoming. Each later case breaks
// one of these conditions.
TEST(SyncEvents, IncomingPassesOfOneDeviceWithinFiveSecondsFold) {
  struct Case {
    const char* name;
    std::chrono::milliseconds gap;
    bool via_other;          // a pass of another device in between
    Direction last_run;      // the direction of the run published before the second pass
    std::uint64_t expected;  // received in the second pass's result
  };
  // The first pass received 3 and the second 2, so a fold gives 3 + 2 = 5, while 2 means the
  // second pass stands alone. The window excludes its end: 4900 ms folds, 5000 ms does not.
  const Case cases[] = {
      {"4.9 s apart", std::chrono::milliseconds(4900), false, Direction::Incoming, 5},
      {"5 s apart", std::chrono::milliseconds(5000), false, Direction::Incoming, 2},
      {"another device between", std::chrono::milliseconds(100), true, Direction::Incoming, 2},
      {"after an outgoing run", std::chrono::milliseconds(100), false, Direction::Outgoing, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncState sync;
    // Times are handed in as arguments, so the gaps are exact and the test never sleeps.
    const auto t0 = Clock::now();
    const PeerResult first = sync.fold_passes(device(1), received(1, 3), t0);
    // Publishing between the two passes matters, because the next fold_passes() call takes the
    // direction of the last run into account.
    sync.publish(SyncEvent::finished(c.last_run, {first}, true, std::nullopt));
    // The other device's pass lands halfway through the gap, at 50 ms of 100, so the second pass
    // would still be in time without it.
    if (c.via_other) (void)sync.fold_passes(device(2), received(2, 1), t0 + c.gap / 2);
    EXPECT_EQ(sync.fold_passes(device(1), received(1, 2), t0 + c.gap).received, c.expected);
  }
}

TEST(SyncEvents, AFailedPassFollowedByASuccessFoldsWithoutError) {
  SyncState sync;
  const auto t0 = Clock::now();
  const PeerResult failed = sync.fold_passes(device(1), PeerResult::failure(device(1), "dev", "broken"), t0);
  sync.publish(SyncEvent::finished(Direction::Incoming, {failed}, false, std::nullopt));
  // One second later is well inside the window. The earlier failure must not cling to the result:
  // the error is gone and the count is 0 + 4 = 4.
  const PeerResult folded = sync.fold_passes(device(1), received(1, 4), t0 + std::chrono::seconds(1));
  EXPECT_FALSE(folded.error);
  EXPECT_EQ(folded.received, 4u);
}

}  // namespace
}  // namespace korvalune::sync::app
