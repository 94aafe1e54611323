/*
 * Converts between a view state and its JSON text, and supplies the load and store halves of a
 * change. Parsing is all or nothing: a failure in one member discards the partly filled record for
 * a default one. A change loads and parses the record, lets the caller edit it, then encodes the
 * whole of it and writes it back.
 */
#include "notes/view_state.hpp"

#include <array>

#include "notes/note.hpp"
#include "notes/update.hpp"
#include "strict_json.hpp"

namespace korvalune::notes {

namespace {

using strict_json::Type;
using strict_json::Value;

// The map members: an object whose values the reader accepts; the last of repeated keys counts.
template <class T, class Read>
Status read_map(const Value& value, std::map<std::string, T>& out, Read read) {
  // Entries read before a failing one stay in `out`, so the caller must drop the target when this
  // fails.
  if (value.type() != Type::Object) return fail(strict_json::invalid_type(value, "a map"));
  for (const auto& member : value.object()) {
    auto item = read(member.value);
    if (!item) return fail(std::move(item.error()));
    out[member.key] = std::move(*item);
  }
  return {};
}

// An indent of -1 gives text without line breaks; with the replace handler, invalid UTF-8 in a
// string becomes U+FFFD instead of making dump throw.
std::string dump(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

ViewState parse_view_state(std::string_view text) {
  auto root = strict_json::parse(text);
  if (!root) return ViewState{};
  // The position in this table is the index the callback below switches on, so the two must be
  // reordered together.
  static constexpr std::array<strict_json::Field, 5> kFields{{{"folds", false},
                                                              {"position", false},
                                                              {"filters", false},
                                                              {"filters_enabled", false},
                                                              {"folds_enabled", false}}};
  ViewState state;
  auto read =
      strict_json::read_fields(*root, "struct ViewState", kFields, [&](std::size_t i, const Value& x) -> Status {
        switch (i) {
          case 0:
            return read_map(x, state.folds, [](const Value& v) { return strict_json::get_bool(v); });
          case 1:
            if (x.is_null()) {
              state.position.reset();
            } else {
              state.position = x.to_ordered_json();
            }
            return {};
          case 2:
            return read_map(x, state.filters,
                            [](const Value& v) -> Result<nlohmann::ordered_json> { return v.to_ordered_json(); });
          case 3:
            return strict_json::assign(state.filters_enabled, strict_json::get_bool(x));
          default:
            return strict_json::assign(state.folds_enabled, strict_json::get_bool(x));
        }
      });
  if (!read) return ViewState{};
  return state;
}

std::string encode_view_state(const ViewState& state) {
  nlohmann::ordered_json folds = nlohmann::ordered_json::object();
  // The map iterates in key order and the JSON object keeps insertion order, so folds come out
  // sorted by key whatever order they were set in.
  for (const auto& [key, folded] : state.folds) folds[key] = folded;
  strict_json::ObjectWriter out;
  out.raw("folds", dump(folds));
  if (state.position) out.raw("position", dump(*state.position));
  if (!state.filters.empty()) {
    nlohmann::ordered_json filters = nlohmann::ordered_json::object();
    for (const auto& [key, filter] : state.filters) filters[key] = filter;
    out.raw("filters", dump(filters));
  }
  if (state.filters_enabled) out.boolean("filters_enabled", true);
  if (state.folds_enabled) out.boolean("folds_enabled", true);
  return out.finish();
}

Result<ViewState> load_view_state_for_change(vault::Vault& vault, const vault::ItemId& note) {
  // Checked before reading, so that a change for an unknown id ends here and stores no row.
  auto exists = vault.store().exists(note);
  if (!exists) return fail(std::move(exists.error()));
  if (!*exists) return fail(std::string(kNoteNotFound));
  auto text = read_view_state(vault, note);
  if (!text) return fail(std::move(text.error()));
  // A stored text that cannot be parsed becomes the default record here, and the store that
  // follows a change then replaces it.
  return parse_view_state(*text);
}

Status store_view_state(vault::Vault& vault, const vault::ItemId& note, const ViewState& state) {
  const std::string encoded = encode_view_state(state);
  auto row = vault.view_state_record(note, vault::text_bytes(encoded));
  if (!row) return fail(std::move(row.error()));
  return vault.store().put_view_state(*row);
}

}  // namespace korvalune::notes
