// The import profile (what kind of folder was picked) and the import options (the page's choices on the preview).
//
// Options arrive as a JSON object {"stripNumericPrefixes": bool, "dropComments": bool, "frontmatterTitle": bool}
// (all three required, other keys ignored, no key twice) or as an array of exactly three booleans in that order.
#pragma once

#include <string>
#include <string_view>

#include "result.hpp"
#include "strict_json.hpp"

namespace korvalune::import_export {

enum class ImportProfile { kPlain, kObsidian, kJoplin };

// Exact, case-sensitive: "plain", "obsidian", "joplin"; anything else gives "Unknown import format: {}".
[[nodiscard]] Result<ImportProfile> parse_profile(std::string_view text);
// "plain", "obsidian", "joplin".
[[nodiscard]] std::string_view profile_text(ImportProfile profile) noexcept;
// "plain Markdown", "Obsidian", "Joplin".
[[nodiscard]] std::string_view profile_display_name(ImportProfile profile) noexcept;

struct ImportOptions {
  bool strip_numeric_prefixes = false;
  bool drop_comments = true;
  bool frontmatter_title = true;
  bool operator==(const ImportOptions&) const = default;
};

// Reads the options from one JSON value (object or array form); the error is the argument detail.
[[nodiscard]] Result<ImportOptions> read_import_options(const strict_json::Value& value);
[[nodiscard]] Result<ImportOptions> read_import_options(std::string_view json);

// "duplicate field `{key}` at line {} column {}" for the first key of `object` that occurs twice, when one does.
[[nodiscard]] Status refuse_repeated_keys(const strict_json::Value& object);

}  // namespace korvalune::import_export
