// The page's commands for the tree, note metadata, deletion, recovery and view state. Each parses its ids before
// taking any lock, then runs on the open vault under the lock "vault" (the no-vault message when none is usable).
// Errors travel as text, unchanged.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace korvalune {
struct AppState;
}

namespace korvalune::notes {

using Json = nlohmann::ordered_json;

// Refusal of a filter nested so deeply that the stored view state could not be read back.
inline constexpr std::string_view kFilterTooDeep = "This filter is nested too deeply to be stored";

// View state (nothing is stored for an id that names no item: "Note not found"; a filter too deep: kFilterTooDeep).
[[nodiscard]] Status update_note_fold_state(AppState& state, const std::string& note_id, const std::string& key,
                                            bool collapsed);
[[nodiscard]] Status update_note_filter_state(AppState& state, const std::string& note_id, const std::string& key,
                                              const std::optional<Json>& filter);
[[nodiscard]] Status update_note_folds_enabled(AppState& state, const std::string& note_id, bool enabled);
[[nodiscard]] Status update_note_view_position(AppState& state, const std::string& note_id, const Json& position);
[[nodiscard]] Status update_note_filters_enabled(AppState& state, const std::string& note_id, bool enabled);

// Moves.
[[nodiscard]] Status move_note(AppState& state, const std::string& note_id,
                               const std::optional<std::string>& new_parent_id, std::int64_t new_sort_order);
[[nodiscard]] Status move_note_as_leaf(AppState& state, const std::string& note_id,
                                       const std::optional<std::string>& new_parent_id, std::int64_t new_sort_order);

// Metadata. Every tag id is parsed (as a check only) before the vault is taken.
[[nodiscard]] Status update_note_tags(AppState& state, const std::string& note_id,
                                      const std::optional<std::vector<std::string>>& tags);
[[nodiscard]] Status update_note_color(AppState& state, const std::string& note_id,
                                       const std::optional<std::string>& color,
                                       const std::optional<std::string>& treatment);
[[nodiscard]] Status update_note_leaf_color(AppState& state, const std::string& note_id,
                                            const std::optional<std::string>& color);
// Stores the flag; switching it on also lets the note take a new automatic checkpoint (its id leaves the
// automatic-checkpoint set, "automatic-checkpoint" taken inside "vault").
[[nodiscard]] Status set_note_auto_checkpoint_enabled(AppState& state, const std::string& note_id, bool enabled);

// Deletion and recovery.
[[nodiscard]] Status delete_note(AppState& state, const std::string& id);
[[nodiscard]] Result<std::uint64_t> delete_note_subtree(AppState& state, const std::string& id);
[[nodiscard]] Result<std::string> recover_deleted_note(AppState& state, const std::string& history_id);

}  // namespace korvalune::notes
