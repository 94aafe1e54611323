// Applying a peer's deletions, tag and template records, history snapshots and images.
//
// Each item is written on its own (no transaction around a list); the first failure ends the operation and what was
// written stays. A peer-named id acts only on an item of the kind the peer names: a stored item of another kind is
// left alone with a warning. A note deletion waits while this device has changes the peer has not seen (a base), and
// gives way when the peer asked for the note in the same exchange (it takes this device's version back).
// Catalogue records merge by their "updated" stamp, equal stamps by the smaller content hash of (id, canonical
// JSON), ours on a tie; a record deleted here is never revived; a peer record that is no tag or template record is
// skipped with a warning. Of tags with equal names only the smallest id stays. Snapshots and images are only added,
// and a snapshot deleted here (a tombstone) is never revived; an image must hash to its id.
#pragma once

#include <cstdint>
#include <span>

#include "result.hpp"
#include "sync/reconcile/apply_notes.hpp"
#include "sync/reconcile/outcome.hpp"
#include "sync/reconcile/payload.hpp"
#include "sync/records/state.hpp"
#include "vault/mod.hpp"

namespace korvalune::sync::reconcile {

// Applies deletions in order; the highest seq among them (0 for none), also of those skipped. Sets `sweep` when a
// snapshot went, so that the caller sweeps unreferenced images once afterwards.
// Within an exchange (`applying` given), the children a note deletion lifts are kept with their place from before,
// and when the peer's deletion snapshot of that note (among `snapshots`, which came with the deletions) names
// another parent than this device had, the children go where the peer lifted them: a deferred move each.
[[nodiscard]] Result<std::uint64_t> apply_deletions(vault::Vault& vault, const state::DeviceId& peer,
                                                    std::span<const Deletion> deletions, ExchangeOutcome& counts,
                                                    bool& sweep, Applying* applying = nullptr,
                                                    std::span<const SnapshotPayload> snapshots = {});
[[nodiscard]] Status apply_catalogue(vault::Vault& vault, std::span<const CatalogueEntry> entries,
                                     ExchangeOutcome& counts);
// Removes every tag whose name an earlier tag (by name, then id) already has.
[[nodiscard]] Status collapse_same_named_tags(vault::Vault& vault, ExchangeOutcome& counts);
// The highest seq among the snapshots (0 for none), also of those skipped.
[[nodiscard]] Result<std::uint64_t> apply_snapshots(vault::Vault& vault, std::span<const SnapshotPayload> snapshots,
                                                    ExchangeOutcome& counts);
[[nodiscard]] Status apply_blobs(vault::Vault& vault, std::span<const BlobPayload> blobs, ExchangeOutcome& counts);

// The JSON text of a catalogue record as both devices write it: compact, object keys in ascending order.
[[nodiscard]] std::string canonical_json(const vault::model::JsonValue& value);

}  // namespace korvalune::sync::reconcile
