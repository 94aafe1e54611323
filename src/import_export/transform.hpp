// One import node's note text: its Markdown body rewritten into the vault's note-content syntax.
//
// Output layout: [to-do line, blank line] (joplin "completed?"), [properties block "**key:** values", blank line],
// the body's lines (fenced code and inline code untouched; images each in a paragraph of their own), [blank line,
// tag chips of the front matter]; trailing white space removed and one final line feed (an empty text stays empty).
// A fence opens at a line of three or more backticks or tildes and closes only at a line that begins with the
// opening run (same character, at least as long).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "import_export/links.hpp"

namespace korvalune::import_export::transform {

// The run of backticks or tildes (three or more) that a line opens or closes a fence with.
[[nodiscard]] std::optional<std::string_view> fence_marker(std::string_view line);
// The body with comments between "%%" marks dropped (outside fences).
[[nodiscard]] std::string drop_comments(std::string_view body);
[[nodiscard]] NodeContent rewrite_node(const TransformContext& ctx, const SourceNode& node, const RawNote* note);

}  // namespace korvalune::import_export::transform
