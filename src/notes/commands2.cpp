/*
 * Checks what a command was sent, then hands the work to a function that runs on the open vault.
 * The view-state commands share one helper, which takes a small edit of the ViewState, and the two
 * moves share another, which takes the move to run; the rest parse their ids in place. A malformed
 * id or an overly nested filter is refused before the vault is asked for, so bad input never waits
 * for the lock. Moves and deletions go through with_vault_mut, the other commands through
 * with_vault.
 */
#include "notes/commands2.hpp"

#include <algorithm>

#include "db/lock.hpp"
#include "app_state/app_state.hpp"
#include "notes/delete.hpp"
#include "notes/metadata.hpp"
#include "notes/move.hpp"
#include "notes/recover.hpp"
#include "notes/view_state.hpp"
#include "strict_json.hpp"

namespace korvalune::notes {

namespace {

using vault::model::from_hex;

// Parses the note id, then changes its view state under the lock "vault".
template <class Change>
Status view_state_command(AppState& state, const std::string& note_id, Change change) {
  auto id = from_hex(note_id);
  if (!id) return fail(std::move(id.error()));
  // `change` is passed by reference and captures its command's arguments by reference too, so it
  // must not be kept beyond this call.
  return db::with_vault(state, [&](vault::Vault& vault) { return change_view_state(vault, *id, change); });
}

// Parses the note id and the destination (which travels on as sent), then runs the move.
template <class Move>
Status move_command(AppState& state, const std::string& note_id, const std::optional<std::string>& new_parent_id,
                    std::int64_t new_sort_order, Move move) {
  auto id = from_hex(note_id);
  if (!id) return fail(std::move(id.error()));
  // An absent destination means the top level and needs no check. A present one is parsed only to
  // refuse a malformed id early; the parsed value is dropped and `move` gets the text.
  if (new_parent_id) {
    if (auto parent = from_hex(*new_parent_id); !parent) return fail(std::move(parent.error()));
  }
  return db::with_vault_mut(state,
                            [&](vault::Vault& vault) { return move(vault, *id, new_parent_id, new_sort_order); });
}

// How deep arrays and objects nest in `value` (a scalar is 0).
int nesting_depth(const Json& value) {
  // Counts containers along the deepest path: 5 gives 0, an empty array gives 1, and {"a":[1]}
  // gives 2, one for the object and one for the array inside it. Iterating an object visits its
  // values, so keys add nothing.
  if (!value.is_structured()) return 0;
  int deepest = 0;
  for (const auto& item : value) deepest = std::max(deepest, nesting_depth(item));
  return deepest + 1;
}

// A filter is stored two containers deep ({"filters":{key: filter}}): one nested so deep that the stored state could
// not be read back would lose every fold and filter of the note at the next write.
Status check_filter_depth(const Json& filter) {
  // The 2 stands for the containers around the filter. A filter of depth 2, such as {"a":[1]}, is
  // therefore measured as 4 against the limit, and a total equal to the limit is still accepted.
  if (nesting_depth(filter) + 2 > strict_json::kMaxDepth) return fail(std::string(kFilterTooDeep));
  return {};
}

}  // namespace

Status update_note_fold_state(AppState& state, const std::string& note_id, const std::string& key, bool collapsed) {
  return view_state_command(state, note_id, [&](ViewState& view) {
    // Only collapsed keys are kept, each with the value true. Expanding erases the key instead of
    // storing false, so the map does not grow with folds that were opened again; erasing an
    // unknown key does nothing.
    if (collapsed) {
      view.folds[key] = true;
    } else {
      view.folds.erase(key);
    }
  });
}

Status update_note_filter_state(AppState& state, const std::string& note_id, const std::string& key,
                                const std::optional<Json>& filter) {
  // Runs before the note id is parsed, so a call with both a deep filter and a malformed id
  // reports the filter.
  if (filter) {
    if (auto shallow = check_filter_depth(*filter); !shallow) return shallow;
  }
  return view_state_command(state, note_id, [&](ViewState& view) {
    // An absent filter removes the key. A filter that is present but holds JSON null counts as
    // present and is stored as null.
    if (filter) {
      view.filters[key] = *filter;
    } else {
      view.filters.erase(key);
    }
  });
}

Status update_note_folds_enabled(AppState& state, const std::string& note_id, bool enabled) {
  return view_state_command(state, note_id, [&](ViewState& view) {
    view.folds_enabled = enabled;
    // Switching folds off forgets every stored fold, so switching them on again does not bring the
    // old ones back. Switching on leaves the map as it is.
    if (!enabled) view.folds.clear();
  });
}

Status update_note_view_position(AppState& state, const std::string& note_id, const Json& position) {
  return view_state_command(state, note_id, [&](ViewState& view) { view.position = position; });
}

Status update_note_filters_enabled(AppState& state, const std::string& note_id, bool enabled) {
  return view_state_command(state, note_id, [&](ViewState& view) {
    view.filters_enabled = enabled;
    // As with folds, switching off drops the stored filters for good, while switching on touches
    // only the flag.
    if (!enabled) view.filters.clear();
  });
}

Status move_note(AppState& state, const std::string& note_id, const std::optional<std::string>& new_parent_id,
                 std::int64_t new_sort_order) {
  return move_command(state, note_id, new_parent_id, new_sort_order, move_note_on_vault);
}

Status move_note_as_leaf(AppState& state, const std::string& note_id, const std::optional<std::string>& new_parent_id,
                         std::int64_t new_sort_order) {
  return move_command(state, note_id, new_parent_id, new_sort_order, move_note_as_leaf_on_vault);
}

Status update_note_tags(AppState& state, const std::string& note_id,
                        const std::optional<std::vector<std::string>>& tags) {
  auto id = from_hex(note_id);
  if (!id) return fail(std::move(id.error()));
  // An absent list and an empty list both pass without a check, but they travel on as different
  // values. One malformed tag id refuses the whole list before anything is stored.
  if (tags) {
    for (const auto& tag : *tags) {
      if (auto parsed = from_hex(tag); !parsed) return fail(std::move(parsed.error()));
    }
  }
  return db::with_vault(state, [&](vault::Vault& vault) { return update_note_tags_on_vault(vault, *id, tags); });
}

Status update_note_color(AppState& state, const std::string& note_id, const std::optional<std::string>& color,
                         const std::optional<std::string>& treatment) {
  auto id = from_hex(note_id);
  if (!id) return fail(std::move(id.error()));
  return db::with_vault(state,
                        [&](vault::Vault& vault) { return update_note_color_on_vault(vault, *id, color, treatment); });
}

Status update_note_leaf_color(AppState& state, const std::string& note_id, const std::optional<std::string>& color) {
  auto id = from_hex(note_id);
  if (!id) return fail(std::move(id.error()));
  return db::with_vault(state, [&](vault::Vault& vault) { return update_note_leaf_color_on_vault(vault, *id, color); });
}

Status set_note_auto_checkpoint_enabled(AppState& state, const std::string& note_id, bool enabled) {
  auto id = from_hex(note_id);
  if (!id) return fail(std::move(id.error()));
  return db::with_vault(state, [&](vault::Vault& vault) -> Status {
    // The flag is stored first, so an id that names no note ends here and leaves the
    // automatic-checkpoint set as it was.
    if (auto stored = set_auto_checkpoint_on_vault(vault, *id, enabled); !stored) return stored;
    if (!enabled) return {};
    // Taken while "vault" is already held, the same order as in update_note. Taking the two locks
    // the other way round somewhere could deadlock with these commands.
    auto taken = db::lock(state.auto_checkpointed, "automatic-checkpoint");
    if (!taken) return fail(std::move(taken.error()));
    (*taken)->erase(note_id);
    return {};
  });
}

Status delete_note(AppState& state, const std::string& id) {
  auto parsed = from_hex(id);
  if (!parsed) return fail(std::move(parsed.error()));
  return db::with_vault_mut(state, [&](vault::Vault& vault) { return delete_note_on_vault(vault, *parsed); });
}

Result<std::uint64_t> delete_note_subtree(AppState& state, const std::string& id) {
  auto parsed = from_hex(id);
  if (!parsed) return fail(std::move(parsed.error()));
  return db::with_vault_mut(state, [&](vault::Vault& vault) { return delete_note_subtree_on_vault(vault, *parsed); });
}

Result<std::string> recover_deleted_note(AppState& state, const std::string& history_id) {
  auto parsed = from_hex(history_id);
  if (!parsed) return fail(std::move(parsed.error()));
  return db::with_vault(state, [&](vault::Vault& vault) { return recover_deleted_note_on_vault(vault, *parsed); });
}

}  // namespace korvalune::notes
