/*
 * Converts import profiles to and from text and reads the import options from JSON. The text
 * overload of read_import_options parses and hands over to the value overload, which takes an
 * object or an array. refuse_repeated_keys is shared with the reader of the import plan.
 */
#include "import_export/profile.hpp"

#include <fmt/format.h>

#include <set>

namespace korvalune::import_export {

Result<ImportProfile> parse_profile(std::string_view text) {
  if (text == "plain") return ImportProfile::kPlain;
  if (text == "obsidian") return ImportProfile::kObsidian;
  if (text == "joplin") return ImportProfile::kJoplin;
  return fail(fmt::format("Unknown import format: {}", text));
}

// Each profile has its own case and there is no default, so a compiler can warn when a new one is
// added. The text is one that parse_profile accepts.
std::string_view profile_text(ImportProfile profile) noexcept {
  switch (profile) {
    case ImportProfile::kObsidian:
      return "obsidian";
    case ImportProfile::kJoplin:
      return "joplin";
    case ImportProfile::kPlain:
      break;
  }
  return "plain";
}

std::string_view profile_display_name(ImportProfile profile) noexcept {
  switch (profile) {
    case ImportProfile::kObsidian:
      return "Obsidian";
    case ImportProfile::kJoplin:
      return "Joplin";
    case ImportProfile::kPlain:
      break;
  }
  return "plain Markdown";
}

// Looks only at the object's own keys, so each nested object needs its own call. In
// {"a":1,"b":2,"a":3} the error points at the end of the second "a". Other kinds of value succeed
// here and are left to the caller.
Status refuse_repeated_keys(const strict_json::Value& object) {
  if (object.type() != strict_json::Type::Object) return {};
  std::set<std::string_view> seen;
  for (const auto& member : object.object()) {
    if (!seen.insert(member.key).second) {
      return fail(strict_json::at(fmt::format("duplicate field `{}`", member.key), member.key_end));
    }
  }
  return {};
}

Result<ImportOptions> read_import_options(const strict_json::Value& value) {
  ImportOptions options;
  if (value.type() == strict_json::Type::Array) {
    const auto& items = value.array();
    if (items.size() != 3) {
      return fail(strict_json::at(
          fmt::format("invalid length {}, expected struct ImportOptions with 3 elements", items.size()), value.end()));
    }
    // The order of these pointers is the order of the array form: [true, false, true] strips
    // numeric prefixes, keeps comments and uses front matter titles.
    bool* slots[] = {&options.strip_numeric_prefixes, &options.drop_comments, &options.frontmatter_title};
    for (std::size_t i = 0; i < 3; ++i) {
      auto got = strict_json::get_bool(items[i]);
      if (!got) return fail(strict_json::at(got.error(), items[i].end()));
      *slots[i] = *got;
    }
    return options;
  }
  if (auto repeated = refuse_repeated_keys(value); !repeated) return fail(std::move(repeated.error()));
  static constexpr strict_json::Field kFields[] = {
      {"stripNumericPrefixes", true}, {"dropComments", true}, {"frontmatterTitle", true}};
  auto seen = strict_json::read_fields(
      value, "struct ImportOptions", kFields, [&](std::size_t i, const strict_json::Value& x) -> Status {
        // Must stay in the order of kFields, because `i` is the position in that table. Errors are
        // returned without a position here, as read_fields adds it.
        bool* slots[] = {&options.strip_numeric_prefixes, &options.drop_comments, &options.frontmatter_title};
        return strict_json::assign(*slots[i], strict_json::get_bool(x));
      });
  if (!seen) return fail(std::move(seen.error()));
  return options;
}

Result<ImportOptions> read_import_options(std::string_view json) {
  auto value = strict_json::parse(json);
  if (!value) return fail(std::move(value.error()));
  return read_import_options(*value);
}

}  // namespace korvalune::import_export
