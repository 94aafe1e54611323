// The parent breadcrumb that every snapshot keeps: the titles of a note's ancestors from the root down to its parent,
// joined by " › " (space, U+203A, space); empty for a top-level note.
//
// Ancestors are looked up by their id text exactly as stored in `parent`, so a parent id that is not in lower-case
// hex form matches no note. The walk stops quietly at a parent that no note has (the breadcrumb then holds only the
// ancestors below the gap) and fails when it meets an id it has already visited.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "notes/note.hpp"
#include "result.hpp"

namespace korvalune::notes {

inline constexpr std::string_view kBreadcrumbSeparator = " \u203A ";
inline constexpr std::string_view kCircularParentChain = "Cannot checkpoint a note with a circular parent chain";

// The breadcrumb of a note whose parent is `parent`, its ancestors looked up among `notes`.
[[nodiscard]] Result<std::string> build_parent_breadcrumb(std::span<const NoteEntry> notes,
                                                          const std::optional<std::string>& parent);
// The same, its ancestors looked up in the note index.
[[nodiscard]] Result<std::string> build_parent_breadcrumb_in(const vault::NoteTree& notes,
                                                             const std::optional<std::string>& parent);

}  // namespace korvalune::notes
