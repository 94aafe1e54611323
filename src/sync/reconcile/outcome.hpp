// What one exchange with a peer did: the counts that the applying steps add to.
#pragma once

#include <cstdint>
#include <optional>

namespace korvalune::sync::reconcile {

struct ExchangeOutcome {
  std::uint64_t received = 0;    // notes created from the peer's version
  std::uint64_t merged = 0;      // changes taken into existing notes, catalogue records written, duplicate tags removed
  std::uint64_t conflicted = 0;  // text conflicts kept as conflict snapshots
  std::uint64_t deleted = 0;     // the peer's deletions applied here
  std::uint64_t sent = 0;        // notes queued for the peer
  std::uint64_t snapshots = 0;   // history snapshots stored from the peer
  std::uint64_t images = 0;      // images stored from the peer
  std::optional<std::uint16_t> sync_port;  // the port the peer announced

  friend bool operator==(const ExchangeOutcome&, const ExchangeOutcome&) = default;
};

}  // namespace korvalune::sync::reconcile
