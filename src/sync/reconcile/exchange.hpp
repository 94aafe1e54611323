// One reconciliation with one paired device, after the secure channel stands and Begin/Ready were traded.
//
// The swaps, the dialling side's message first in each:
//   Offer (note ids with sync hashes, how far each side applied the other's tombstones and snapshots, its port,
//          whether it is in a first sync: every note it holds, not only those it changed)
//   Want (the offered notes this side lacks or holds otherwise)
//   Send+ (notes parents first, snapshots, in batches; the first Send also every deletion and the whole catalogue)
//         until neither side has more
//   Fetch (the images this side lacks)  Blobs+ until neither side has more  Ack (the applied positions)
// Each side applies what it receives in between, item by item; the first error ends the exchange and what was
// applied stays. Each side commits what it applied of the peer's Sends before it says its Fetch, and forgets the bases
// of the notes it offered only once it has heard the peer's Fetch, so neither side forgets a base for something the
// other has not durably stored; a base stays while the two sides may hold different versions of its note. The peer's record is written only at the end: last reconciled, the applied positions and the
// acknowledged tombstones (the tombstones this side made while applying the peer's Sends count as acknowledged when
// the peer acknowledged all that existed before), then acknowledged tombstones are purged.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include <asio/awaitable.hpp>

#include "sync/channel/link.hpp"
#include "sync/reconcile/outcome.hpp"
#include "sync/reconcile/transfer.hpp"
#include "vault/mod.hpp"

namespace korvalune::sync::reconcile {

// Where an exchange stands: the phase "notes" or "images" and its counts.
struct Progress {
  std::string_view phase;
  std::uint64_t received = 0;
  std::uint64_t to_receive = 0;
  std::uint64_t sent = 0;
  std::uint64_t to_send = 0;

  friend bool operator==(const Progress&, const Progress&) = default;
};

using ProgressReporter = std::function<void(const Progress&)>;

inline constexpr std::string_view kNotPairedWithUs = "this device is not paired with us";

[[nodiscard]] asio::awaitable<ReconcileResult<ExchangeOutcome>> exchange(vault::Vault& vault, link::PeerLink& link,
                                                                        state::DeviceId peer,
                                                                        std::optional<std::uint16_t> sync_port,
                                                                        bool speaks_first, ProgressReporter progress);

}  // namespace korvalune::sync::reconcile
