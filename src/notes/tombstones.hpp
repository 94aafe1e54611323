// Tombstones written by deletions that remove several items in one transaction.
//
// Numbering: the first tombstone of a transaction gets the later of the wall clock in nanoseconds since the Unix
// epoch (0 before it) and the largest stored sequence number + 1 (the clock alone when none is stored); each further
// tombstone of the same transaction gets the next integer. A single note deletion numbers its one tombstone through
// sync::state::record_deletion_in; both take the first number from sync::state::next_tombstone_seq.
#pragma once

#include <cstdint>
#include <span>

#include "result.hpp"
#include "vault/model.hpp"
#include "vault/store.hpp"

namespace korvalune::notes {

// Writes one tombstone of `kind` per id, in the given order, with consecutive sequence numbers, inside the caller's
// open transaction. Nothing is written for an empty list. Returns the first sequence number used.
[[nodiscard]] Result<std::uint64_t> write_tombstones(vault::store::VaultStore& tx,
                                                     std::span<const vault::model::ItemId> items,
                                                     vault::store::Kind kind);

}  // namespace korvalune::notes
