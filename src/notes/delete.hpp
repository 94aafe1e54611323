// Deleting notes: one note alone, or a note with its whole subtree.
//
// Before a note goes, a deletion snapshot keeps its title, text, parent and breadcrumb, so that it can be recovered
// under the same id. Every deleted note leaves a tombstone of kind note for paired devices, written in the same
// transaction as the deletion.
//
// Single deletion, one transaction in this order: the deletion snapshot; the note's children lifted to its parent
// (they keep their sort orders, `updated` = now); the note's item; its view-state row; its tombstone.
// Subtree deletion, one transaction: the deletion snapshots of the root and all its descendants, breadth first
// (children in note-list order); their items; their tombstones with consecutive sequence numbers in the same order.
// The view-state rows of a deleted subtree stay, so that a recovered note shows its view again.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "notes/note.hpp"
#include "result.hpp"
#include "vault/mod.hpp"

namespace korvalune::notes {

// Deletes one note and lifts its children to its parent. Also applies deletions received by sync.
[[nodiscard]] Status delete_note_on_vault(vault::Vault& vault, const ItemId& id);

// The root (hex) and all its descendants, breadth first; kNoteNotFound when no note has the root id. A circular
// parent chain ends the walk.
[[nodiscard]] Result<std::vector<std::string>> subtree_note_ids(std::span<const NoteEntry> notes,
                                                                const std::string& root);

// Deletes the note and its whole subtree; returns how many notes went, the root included.
[[nodiscard]] Result<std::uint64_t> delete_note_subtree_on_vault(vault::Vault& vault, const ItemId& root);

}  // namespace korvalune::notes
