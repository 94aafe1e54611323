// The sync service's shared state: publishing events, the current activity and last run, folding quick passes.
#include "app_state/app_state.hpp"

namespace korvalune::sync::app {

using events::SyncEvent;

// Installs a new shared callback object instead of changing the old one. A publish that has
// already copied the old pointer can finish with it, so the old callback may still run shortly
// after this returns.
void SyncState::set_notifier(Notifier callback) {
  auto slot = notifier.acquire();
  if (!slot) return;  // poisoned: the old callback stays
  **slot = std::make_shared<const Notifier>(std::move(callback));
}

void SyncState::publish(SyncEvent event) {
  if (event.kind == SyncEvent::Kind::Started || event.kind == SyncEvent::Kind::Progress) {
    if (auto slot = activity.acquire()) **slot = event;
  } else if (event.kind == SyncEvent::Kind::Finished) {
    if (auto slot = activity.acquire()) (*slot)->reset();
    if (auto slot = last_run.acquire()) **slot = event;
  }
  // The pointer is copied under the slot and the callback runs after the slot is released. Called
  // while the slot was held, a callback that itself reaches the notifier would wait on its own
  // caller.
  std::shared_ptr<const Notifier> callback;
  if (auto slot = notifier.acquire()) callback = **slot;
  if (callback && *callback) (*callback)(event);
}

std::optional<SyncEvent> SyncState::current_activity() {
  if (auto slot = activity.acquire()) return **slot;
  return std::nullopt;
}

std::optional<SyncEvent> SyncState::latest_run() {
  if (auto slot = last_run.acquire()) return **slot;
  return std::nullopt;
}

std::optional<std::uint16_t> SyncState::port() {
  if (auto slot = listening_port.acquire()) return **slot;
  return std::nullopt;
}

// Merges an incoming pass into the previous one when the same peer returns quickly. It only
// computes the merged result; last_run changes when a Finished event is published.
PeerResult SyncState::fold_passes(const state::DeviceId& peer, PeerResult result,
                                  std::chrono::steady_clock::time_point now) {
  std::optional<std::pair<state::DeviceId, std::chrono::steady_clock::time_point>> previous;
  {
    auto slot = last_incoming.acquire();
    if (!slot) return result;
    // The time is replaced on every call, folded or not, so the window runs from the peer's latest
    // pass and a chain of quick passes keeps folding. A pass from another peer breaks the chain.
    previous = std::exchange(**slot, std::pair{peer, now});
  }
  if (!previous || previous->first != peer) return result;
  // The cast drops fractions: a gap of 4.9 seconds counts as 4 and still folds, while 5.0 does
  // not.
  if (std::chrono::duration_cast<std::chrono::seconds>(now - previous->second).count() > 4) return result;
  const auto last = latest_run();
  if (!last || last->kind != SyncEvent::Kind::Finished || last->direction == events::Direction::Outgoing) {
    return result;
  }
  for (const PeerResult& entry : last->results) {
    if (entry.peer == result.peer) {
      PeerResult folded = entry;
      folded.absorb(result);
      return folded;
    }
  }
  return result;
}

}  // namespace korvalune::sync::app
