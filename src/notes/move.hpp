// Moving a note in the tree: a new parent and a new sort order among its new siblings.
//
// `move_note` moves the note with its subtree; `move_note_as_leaf` first lifts the note's children into its old
// place (they take its old parent and keep their sort orders), then moves the note alone. Room is made at the
// destination by raising by one the sort order of every sibling at or after the new position; those siblings keep
// their `updated`, while the moved note (and each lifted child) gets `updated` = now. Sort orders are never
// renumbered or compacted. A sibling already at the largest signed 64-bit sort order cannot be raised: the move is
// refused with kNoRoomToShift and nothing is written.
//
// Every changed note's current title and text go to the sync state before anything is written; then all changed
// records of one move are written in one store transaction (metadata only, bodies untouched).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "notes/note.hpp"
#include "result.hpp"
#include "vault/mod.hpp"

namespace korvalune::notes {

inline constexpr std::string_view kDestinationNotFound = "Destination note not found";
inline constexpr std::string_view kNoRoomToShift =
    "Cannot move the note: a sibling's sort order is already at the largest possible value";

// Hands the title and current body text of every entry of `changes` to the sync state, in order; stops at the first
// failure.
[[nodiscard]] Status mark_placement_changed(vault::Vault& vault, std::span<const NoteEntry> changes);

// The records a move of `id` under `destination` (a note id as lower-case hex; absent for the top level) at
// `new_sort` changes, over the notes of `notes` as `lifted` changes them (entries that replace the index's record of
// the same note): the shifted siblings in list order, then the moved note. Fails with kNoteNotFound,
// kDestinationNotFound or kNoRoomToShift; hands the records to the sync state; writes no item.
[[nodiscard]] Result<std::vector<NoteEntry>> move_note_records(vault::Vault& vault, const vault::NoteTree& notes,
                                                               std::span<const NoteEntry> lifted, const ItemId& id,
                                                               const std::optional<std::string>& destination,
                                                               std::int64_t new_sort);

// Moves the note with its subtree. A destination that is the note itself or lies in its subtree changes nothing
// and is no error.
[[nodiscard]] Status move_note_on_vault(vault::Vault& vault, const ItemId& id,
                                        const std::optional<std::string>& destination, std::int64_t new_sort);

// Lifts the note's children to its old parent, then moves the note alone (into a former child too). A destination
// equal to the note itself changes nothing and is no error.
[[nodiscard]] Status move_note_as_leaf_on_vault(vault::Vault& vault, const ItemId& id,
                                                const std::optional<std::string>& destination, std::int64_t new_sort);

}  // namespace korvalune::notes
