// What the sync service tells the page: its events and the result of one run with one device.
//
//   listening  {"kind":"listening","port":N|null}
//   started    {"kind":"started","direction":"outgoing"|"incoming","peer":name}
//   progress   {"kind":"progress","direction":…,"peer":…,"phase":"notes"|"images","received":N,"toReceive":N,
//               "sent":N,"toSend":N}
//   finished   {"kind":"finished","direction":…,"results":[result,…],"changed":bool,"error":text|null,
//               "finishedAt":timestamp}
//   result     {"peer":32 hex,"name":…,"error":text|null,"received":N,"merged":N,"conflicted":N,"deleted":N,"sent":N}
// Keys are written in exactly these orders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sync/reconcile/outcome.hpp"
#include "sync/records/state_records.hpp"

namespace korvalune::sync::app {

struct PeerResult {
  std::string peer;  // the device id in hex
  std::string name;
  std::optional<std::string> error;
  std::uint64_t received = 0;
  std::uint64_t merged = 0;
  std::uint64_t conflicted = 0;
  std::uint64_t deleted = 0;
  std::uint64_t sent = 0;

  [[nodiscard]] static PeerResult from_outcome(const state::DeviceId& peer, std::string name,
                                               const reconcile::ExchangeOutcome& outcome);
  [[nodiscard]] static PeerResult failure(const state::DeviceId& peer, std::string name, std::string error);
  // Takes the later result's error (none included) and adds its counts.
  void absorb(const PeerResult& later);
  [[nodiscard]] std::uint64_t moved() const { return received + merged + conflicted + deleted + sent; }
  [[nodiscard]] nlohmann::ordered_json json() const;
};

// The answer of an outgoing run: its results as a JSON array.
[[nodiscard]] nlohmann::ordered_json results_json(const std::vector<PeerResult>& results);

}  // namespace korvalune::sync::app

namespace korvalune::sync::events {

enum class Direction { Outgoing, Incoming };

struct Progress {
  std::string phase;  // "notes" or "images"
  std::uint64_t received = 0;
  std::uint64_t to_receive = 0;
  std::uint64_t sent = 0;
  std::uint64_t to_send = 0;
};

struct SyncEvent {
  enum class Kind { Listening, Started, Progress, Finished };
  Kind kind = Kind::Listening;
  std::optional<std::uint16_t> port;  // Listening
  Direction direction = Direction::Outgoing;
  std::string peer;  // Started, Progress: the device's name
  Progress progress;
  std::vector<app::PeerResult> results;  // Finished
  bool changed = false;
  std::optional<std::string> error;
  std::string finished_at;

  [[nodiscard]] static SyncEvent listening(std::optional<std::uint16_t> port);
  [[nodiscard]] static SyncEvent started(Direction direction, std::string peer);
  [[nodiscard]] static SyncEvent progressed(Direction direction, std::string peer, Progress progress);
  // finishedAt is now.
  [[nodiscard]] static SyncEvent finished(Direction direction, std::vector<app::PeerResult> results, bool changed,
                                          std::optional<std::string> error);
  [[nodiscard]] nlohmann::ordered_json json() const;
};

}  // namespace korvalune::sync::events
