// Recovering a deleted note from its newest deletion snapshot, under the id it had.
//
// The note comes back with the snapshot's title and text, under its old parent when an item with that id still
// exists and at the top level otherwise, after its siblings. It is a fresh record: created = updated = now,
// automatic checkpoints on, no colours, no tags, `blobs` the images its text references. Paired devices learn of it
// as of a newly created note. The note and the removal of its tombstone are written in one transaction, so that a
// failure cannot leave a live note with a tombstone that a later sync would turn into a deletion; the siblings are
// read in that same write transaction, so that no other writer can take the same sort order meanwhile. The snapshot
// stays in the history.
#pragma once

#include <string>
#include <string_view>

#include "notes/note.hpp"
#include "result.hpp"
#include "vault/mod.hpp"

namespace korvalune::notes {

inline constexpr std::string_view kAlreadyRecovered = "This deleted note has already been recovered";
inline constexpr std::string_view kDeletionSnapshotNotFound = "Deletion snapshot not found";

// Restores the note `history_id` and returns its id (hex).
[[nodiscard]] Result<std::string> recover_deleted_note_on_vault(vault::Vault& vault, const ItemId& history_id);

}  // namespace korvalune::notes
