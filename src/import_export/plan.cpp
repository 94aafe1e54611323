/*
 * Turns the JSON text of an import plan into an ImportPlan, taking each record either as an object
 * or as an array of its values in order. read_import_plan parses the text, then passes each field
 * by its position to read_plan_field, which calls the readers for options, keys, overrides and
 * targets. The first error ends the reading and no partial plan is returned. An error gets its
 * place in the text once, from the reader nearest to it, and the outer readers pass it on
 * unchanged.
 */
#include "import_export/plan.hpp"

#include <fmt/format.h>

#include "strict_json.hpp"

namespace korvalune::import_export {

namespace {

using strict_json::Type;
using strict_json::Value;

// Adds the end position of `value` to a failure; a success passes through. It serves the plain
// text fields, whose errors do not yet name a place.
Status at_value(Result<void> status, const Value& value) {
  if (!status) return fail(strict_json::at(status.error(), value.end()));
  return {};
}

// Both forms first fill `kind` and `id`, then share the checks at the end. `kind_value` follows
// whichever value held the kind, so that an unknown kind is reported where it stands and not at
// the end of the whole target.
Result<ImportTarget> read_target(const Value& value) {
  std::optional<std::string> kind;
  std::optional<std::string> id;
  const Value* kind_value = &value;
  if (value.type() == Type::Array) {
    const auto& items = value.array();
    if (items.empty()) return fail(strict_json::at("invalid length 0, expected enum ImportTarget", value.end()));
    auto k = strict_json::get_string(items[0]);
    if (!k) return fail(strict_json::at(k.error(), items[0].end()));
    kind = *k;
    kind_value = &items[0];
    // ["note", "abc"] passes with id "abc". ["note"] is reported as length 0, since the kind
    // itself is not counted. An array with an unknown kind passes here whatever its length and is
    // refused below.
    if (*kind == "note") {
      if (items.size() != 2) {
        return fail(strict_json::at(
            fmt::format("invalid length {}, expected tuple variant ImportTarget::note", items.size() - 1),
            value.end()));
      }
      auto i = strict_json::get_string(items[1]);
      if (!i) return fail(strict_json::at(i.error(), items[1].end()));
      id = *i;
    } else if (*kind == "root" && items.size() != 1) {
      return fail(strict_json::at("invalid length, expected unit variant ImportTarget::root", value.end()));
    }
  } else {
    // This has to run before read_fields, because it is what refuses a repeated key. A value that
    // is not an object passes it and goes on to read_fields.
    if (auto repeated = refuse_repeated_keys(value); !repeated) return fail(std::move(repeated.error()));
    static constexpr strict_json::Field kFields[] = {{"kind", true}, {"id", false}};
    auto seen =
        strict_json::read_fields(value, "enum ImportTarget", kFields, [&](std::size_t i, const Value& x) -> Status {
          if (i == 0) {
            kind_value = &x;
            // The optional is given an empty string first, so that there is a string for the value
            // to be written into.
            return strict_json::assign(*(kind = std::string()), strict_json::get_string(x));
          }
          return strict_json::assign(*(id = std::string()), strict_json::get_string(x));
        });
    if (!seen) return fail(std::move(seen.error()));
  }
  // `kind` is set by now: the array form filled it and the object form requires it. An `id` given
  // with "root" is dropped.
  if (*kind == "root") return ImportTarget{};
  if (*kind != "note") {
    return fail(
        strict_json::at(fmt::format("unknown variant `{}`, expected `root` or `note`", *kind), kind_value->end()));
  }
  // Only the object form can get here without an id, as a "note" array has already been held to
  // two items.
  if (!id) return fail(strict_json::at("missing field `id`", value.end()));
  return ImportTarget{.kind = ImportTarget::Kind::kNote, .id = std::move(*id)};
}

Result<ImportOverride> read_override(const Value& value) {
  ImportOverride out;
  if (value.type() == Type::Array) {
    const auto& items = value.array();
    if (items.size() != 2) {
      return fail(strict_json::at(
          fmt::format("invalid length {}, expected struct ImportOverride with 2 elements", items.size()), value.end()));
    }
    auto key = strict_json::get_u32(items[0]);
    if (!key) return fail(strict_json::at(key.error(), items[0].end()));
    out.key = *key;
    auto target = read_target(items[1]);
    if (!target) return fail(std::move(target.error()));
    out.target = std::move(*target);
    return out;
  }
  if (auto repeated = refuse_repeated_keys(value); !repeated) return fail(std::move(repeated.error()));
  static constexpr strict_json::Field kFields[] = {{"key", true}, {"target", true}};
  // Holds the error of a nested target while read_fields is stopped with an empty one. The text is
  // returned from here, so it does not get a second position. An error for `key` goes the ordinary
  // way, because it still needs one.
  std::string nested_error;
  auto seen =
      strict_json::read_fields(value, "struct ImportOverride", kFields, [&](std::size_t i, const Value& x) -> Status {
        if (i == 0) return strict_json::assign(out.key, strict_json::get_u32(x));
        auto target = read_target(x);
        if (!target) {
          nested_error = target.error();
          return fail("");
        }
        out.target = std::move(*target);
        return {};
      });
  if (!nested_error.empty()) return fail(std::move(nested_error));
  if (!seen) return fail(std::move(seen.error()));
  return out;
}

// Reads the items in order and stops at the first that fails. `read` must put the position into
// its own errors, as they are passed on untouched. An empty array gives an empty list, null is
// refused, and duplicates are kept.
template <class T, class Read>
Result<std::vector<T>> read_list(const Value& value, Read read) {
  if (value.type() != Type::Array) return fail(strict_json::invalid_type(value, "a sequence"));
  std::vector<T> out;
  out.reserve(value.array().size());
  for (const auto& item : value.array()) {
    auto got = read(item);
    if (!got) return fail(std::move(got.error()));
    out.push_back(std::move(*got));
  }
  return out;
}

Result<std::uint32_t> read_key(const Value& value) {
  auto key = strict_json::get_u32(value);
  if (!key) return fail(strict_json::at(key.error(), value.end()));
  return *key;
}

// One field of the plan by its position in the table; nested errors already carry their position.
Status read_plan_field(ImportPlan& plan, std::size_t i, const Value& x) {
  // These numbers must match both the order of kFields in read_import_plan and the order of the
  // array form. Moving a field in one place only would store values under the wrong name.
  switch (i) {
    case 0: {
      auto options = read_import_options(x);
      if (!options) return fail(std::move(options.error()));
      plan.options = *options;
      return {};
    }
    case 1: {
      auto keys = read_list<std::uint32_t>(x, read_key);
      if (!keys) return fail(std::move(keys.error()));
      plan.excluded = std::move(*keys);
      return {};
    }
    case 2: {
      auto overrides = read_list<ImportOverride>(x, read_override);
      if (!overrides) return fail(std::move(overrides.error()));
      plan.overrides = std::move(*overrides);
      return {};
    }
    case 3: {
      // A null leaves default_target unset, which stays distinct from an explicit {"kind":
      // "root"}.
      if (x.is_null()) return {};
      auto target = read_target(x);
      if (!target) return fail(std::move(target.error()));
      plan.default_target = std::move(*target);
      return {};
    }
    case 4:
      return at_value(strict_json::assign(plan.create_import_root, strict_json::get_optional_string(x)), x);
    default:
      return at_value(strict_json::assign(plan.when_local, strict_json::get_optional_string(x)), x);
  }
}

}  // namespace

Result<ImportPlan> read_import_plan(std::string_view json) {
  auto root = strict_json::parse(json);
  if (!root) return fail(std::move(root.error()));
  ImportPlan plan;
  if (root->type() == Type::Array) {
    const auto& items = root->array();
    // The array form cannot leave a field out. The last three may be null instead, as in [options,
    // [], [], null, null, null].
    if (items.size() != 6) {
      return fail(strict_json::at(
          fmt::format("invalid length {}, expected struct ImportPlan with 6 elements", items.size()), root->end()));
    }
    for (std::size_t i = 0; i < 6; ++i) {
      if (auto field = read_plan_field(plan, i, items[i]); !field) return fail(std::move(field.error()));
    }
    return plan;
  }
  if (auto repeated = refuse_repeated_keys(*root); !repeated) return fail(std::move(repeated.error()));
  // No key is required, so {} gives a plan with default options, empty lists and the last three
  // fields unset.
  static constexpr strict_json::Field kFields[] = {{"options", false},          {"excluded", false},
                                                   {"overrides", false},        {"defaultTarget", false},
                                                   {"createImportRoot", false}, {"whenLocal", false}};
  // Errors of nested records carry their own position; read_fields would add a second one.
  std::string nested_error;
  auto seen =
      strict_json::read_fields(*root, "struct ImportPlan", kFields, [&](std::size_t i, const Value& x) -> Status {
        auto field = read_plan_field(plan, i, x);
        if (!field) {
          nested_error = std::move(field.error());
          return fail("");
        }
        return {};
      });
  // Checked before `seen`, which has failed as well by then but only with the empty text returned
  // above.
  if (!nested_error.empty()) return fail(std::move(nested_error));
  if (!seen) return fail(std::move(seen.error()));
  return plan;
}

}  // namespace korvalune::import_export
