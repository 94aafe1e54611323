/*
 * Builds the results and events of a sync run and writes them as JSON for the page. The outcome or
 * the error of a run with one device becomes a PeerResult, later results can be folded into it,
 * and a finished event carries the list. The factories set the kind together with the fields it
 * uses, and SyncEvent::json picks its keys by that kind, so both must be changed together. Keys
 * come out in the order of the assignments, because ordered_json keeps insertion order.
 */
#include "sync/events.hpp"

#include "sync/channel/identity.hpp"
#include "vault/model.hpp"

namespace korvalune::sync::app {

namespace {

nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

PeerResult PeerResult::from_outcome(const state::DeviceId& peer, std::string name,
                                    const reconcile::ExchangeOutcome& outcome) {
  // The fields are filled by position, and the five counts share one type, so reordering the
  // members of PeerResult would swap numbers without an error from the compiler.
  return PeerResult{identity::hex(peer), std::move(name),   std::nullopt,   outcome.received,
                    outcome.merged,      outcome.conflicted, outcome.deleted, outcome.sent};
}

// The counts keep their zero defaults, so a failed run adds nothing when it is absorbed.
PeerResult PeerResult::failure(const state::DeviceId& peer, std::string name, std::string error) {
  PeerResult result;
  result.peer = identity::hex(peer);
  result.name = std::move(name);
  result.error = std::move(error);
  return result;
}

void PeerResult::absorb(const PeerResult& later) {
  // The error is replaced even by an empty one: a failure followed by a success ends without an
  // error, while counts of 3 and 2 add up to 5. The peer and name stay as they were.
  error = later.error;
  received += later.received;
  merged += later.merged;
  conflicted += later.conflicted;
  deleted += later.deleted;
  sent += later.sent;
}

nlohmann::ordered_json PeerResult::json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["peer"] = peer;
  out["name"] = name;
  out["error"] = optional_text(error);
  out["received"] = received;
  out["merged"] = merged;
  out["conflicted"] = conflicted;
  out["deleted"] = deleted;
  out["sent"] = sent;
  return out;
}

nlohmann::ordered_json results_json(const std::vector<PeerResult>& results) {
  // Starting from an explicit array makes an empty list come out as [] and not as null.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const PeerResult& result : results) out.push_back(result.json());
  return out;
}

}  // namespace korvalune::sync::app

namespace korvalune::sync::events {

SyncEvent SyncEvent::listening(std::optional<std::uint16_t> port) {
  SyncEvent event;
  event.kind = Kind::Listening;
  event.port = port;
  return event;
}

SyncEvent SyncEvent::started(Direction direction, std::string peer) {
  SyncEvent event;
  event.kind = Kind::Started;
  event.direction = direction;
  event.peer = std::move(peer);
  return event;
}

SyncEvent SyncEvent::progressed(Direction direction, std::string peer, Progress progress) {
  SyncEvent event = started(direction, std::move(peer));
  // `started` has set the kind to Started, so it must be overwritten here, or json would leave out
  // the progress fields.
  event.kind = Kind::Progress;
  event.progress = std::move(progress);
  return event;
}

SyncEvent SyncEvent::finished(Direction direction, std::vector<app::PeerResult> results, bool changed,
                              std::optional<std::string> error) {
  SyncEvent event;
  event.kind = Kind::Finished;
  event.direction = direction;
  event.results = std::move(results);
  event.changed = changed;
  event.error = std::move(error);
  event.finished_at = vault::model::now_iso8601();
  return event;
}

nlohmann::ordered_json SyncEvent::json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  const char* direction_text = direction == Direction::Outgoing ? "outgoing" : "incoming";
  // Listening has no direction, so direction_text is left unused there. A new kind needs its own
  // case, since without one the page would get an empty object.
  switch (kind) {
    case Kind::Listening:
      out["kind"] = "listening";
      out["port"] = port ? nlohmann::ordered_json(*port) : nlohmann::ordered_json(nullptr);
      break;
    case Kind::Started:
      out["kind"] = "started";
      out["direction"] = direction_text;
      out["peer"] = peer;
      break;
    case Kind::Progress:
      out["kind"] = "progress";
      out["direction"] = direction_text;
      out["peer"] = peer;
      out["phase"] = progress.phase;
      out["received"] = progress.received;
      out["toReceive"] = progress.to_receive;
      out["sent"] = progress.sent;
      out["toSend"] = progress.to_send;
      break;
    case Kind::Finished:
      out["kind"] = "finished";
      out["direction"] = direction_text;
      out["results"] = app::results_json(results);
      out["changed"] = changed;
      out["error"] = error ? nlohmann::ordered_json(*error) : nlohmann::ordered_json(nullptr);
      out["finishedAt"] = finished_at;
      break;
  }
  return out;
}

}  // namespace korvalune::sync::events
