// A note's view state: what this device shows folded, where the view stands, which filters are set. It lives in the
// view-state table (one row per note, sealed as the note's view-state part in an encrypted vault), never in the
// note's item, and is never synced or snapshotted.
//
// Stored form: compact JSON with the members in this order
//   "folds"            object of booleans, always written (also when empty)
//   "position"         any JSON value, written only when present
//   "filters"          object of any JSON values, written only when it has an entry
//   "filters_enabled"  true, written only when true
//   "folds_enabled"    true, written only when true
// Reading: every member may be missing; a null position is absent; unknown members are ignored. A text that is not
// such an object (not JSON, a member of the wrong type, a member given twice) reads as the default record.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"
#include "vault/mod.hpp"

namespace korvalune::notes {

struct ViewState {
  std::map<std::string, bool> folds;
  std::optional<nlohmann::ordered_json> position;
  std::map<std::string, nlohmann::ordered_json> filters;
  bool filters_enabled = false;
  bool folds_enabled = false;
  bool operator==(const ViewState&) const = default;
};

// The record a stored text holds; the default record for anything unreadable.
[[nodiscard]] ViewState parse_view_state(std::string_view text);
// The stored form.
[[nodiscard]] std::string encode_view_state(const ViewState& state);

// One change of a note's view state: reads the current record, applies `change` and stores the whole record again
// (one statement, outside any transaction). "Note not found" when no item has the id, whatever its kind.
template <class Change>
[[nodiscard]] Status change_view_state(vault::Vault& vault, const vault::ItemId& note, Change&& change);

// The stored step behind change_view_state.
[[nodiscard]] Result<ViewState> load_view_state_for_change(vault::Vault& vault, const vault::ItemId& note);
[[nodiscard]] Status store_view_state(vault::Vault& vault, const vault::ItemId& note, const ViewState& state);

template <class Change>
Status change_view_state(vault::Vault& vault, const vault::ItemId& note, Change&& change) {
  auto current = load_view_state_for_change(vault, note);
  if (!current) return fail(std::move(current.error()));
  change(*current);
  return store_view_state(vault, note, *current);
}

}  // namespace korvalune::notes
