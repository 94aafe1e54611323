// Edits of a note's metadata that leave its title, text and place alone: its tag list, its note colour with the
// colour's treatment, and its leaf colour (the colour of its entry in the tree).
//
// The stored texts are never interpreted: they are compared byte for byte, and an absent value differs from every
// present one (an empty list or an empty text included). An edit that changes nothing writes nothing. A real change
// first hands the note's current title and text to the sync state, then writes the metadata with `updated` = now as
// one statement; the body stays as stored.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "notes/note.hpp"
#include "result.hpp"
#include "vault/mod.hpp"

namespace korvalune::notes {

// Hands the note's title (as given) and current body text to the sync state.
[[nodiscard]] Status mark_note_meta_changed(vault::Vault& vault, const ItemId& id, std::string_view title);

// Sets the tag list (tag ids as sent; an absent list differs from an empty one, and order counts).
[[nodiscard]] Status update_note_tags_on_vault(vault::Vault& vault, const ItemId& id,
                                               const std::optional<std::vector<std::string>>& tags);
// Sets the note colour and its treatment together.
[[nodiscard]] Status update_note_color_on_vault(vault::Vault& vault, const ItemId& id,
                                                const std::optional<std::string>& color,
                                                const std::optional<std::string>& treatment);
// Sets the leaf colour.
[[nodiscard]] Status update_note_leaf_color_on_vault(vault::Vault& vault, const ItemId& id,
                                                     const std::optional<std::string>& color);

// Sets the automatic-checkpoint flag, changed or not; `updated` and the sync state are left alone.
[[nodiscard]] Status set_auto_checkpoint_on_vault(vault::Vault& vault, const ItemId& id, bool enabled);

}  // namespace korvalune::notes
