// Saving a note's title and text, with its automatic checkpoint.
//
// An unchanged title and text (byte for byte) write nothing at all. Otherwise, in this order: the old title and text
// go to the sync state as the base for every paired device that has none yet (outside the transaction); when the
// note's `auto_checkpoint` flag is on and the caller's policy allows it, a snapshot of kind automatic is built from
// the stored record and old text; then the snapshot (if any) and the note's new record are written in one store
// transaction. The new record keeps every stored field but three: `title`, `updated` (now) and `blobs` (the image
// ids of the new text).
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "notes/note.hpp"
#include "result.hpp"
#include "vault/mod.hpp"
#include "vault/store.hpp"

namespace korvalune::notes {

inline constexpr std::string_view kNoteNotFound = "Note not found";

// Asked only when the note's automatic checkpoints are on: whether one may be taken now.
using CheckpointPolicy = std::function<bool()>;
// For callers that never take one (seeding, sync reconciliation).
inline bool never_checkpoint() { return false; }

// Saves the title and text. True exactly when an automatic checkpoint of the previous text was written.
[[nodiscard]] Result<bool> update_note_on_vault(vault::Vault& vault, const ItemId& id, std::string_view title,
                                                std::string_view content, const CheckpointPolicy& may_checkpoint);

// One transaction: the snapshot record when there is one, then the note record (each an insert or replace).
[[nodiscard]] Status commit_note_update(vault::store::SqliteStore& store,
                                        const std::optional<vault::store::ItemRecord>& snapshot,
                                        const vault::store::ItemRecord& note);

}  // namespace korvalune::notes
