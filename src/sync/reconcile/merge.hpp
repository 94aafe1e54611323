// Three-way merge of note text.
//
// A line is a piece of text that ends with a line feed and includes it; the last line may lack one; an empty text has
// no lines. Title and content are merged on their own. merge_text, the first rule that applies decides:
//   1. ours == theirs: Same          2. no base (an empty base is a base): Conflict
//   3. ours == base: Theirs          4. theirs == base: Ours
//   5. the line merge of (base, ours, theirs) is clean: Merged
//   6. both sides inserted whole lines at one base position and changed nothing else: Merged, the smaller block
//      (byte order, a prefix before the longer text; ours first when equal) before the larger; otherwise Conflict.
// The line merge applies changes to separate regions of the base, applies a change both sides made once, and calls
// two different changes to one region (adjacent changes included) or two different insertions at one position a
// conflict. It is symmetric: merging (base, x, y) gives what (base, y, x) gives, because both devices merge the same
// pair from their own side and then forget the base. Pure functions: nothing is read or written, nothing fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sync/records/state.hpp"

namespace korvalune::sync::merge {

using state::NoteText;

struct TextMerge {
  enum class Kind { Same, Theirs, Ours, Merged, Conflict };
  Kind kind = Kind::Conflict;
  std::string text;  // Merged only

  friend bool operator==(const TextMerge&, const TextMerge&) = default;
};

struct NoteMerge {
  enum class Kind { Identical, Merged, Conflict };
  Kind kind = Kind::Conflict;
  NoteText text;  // Merged only; may equal ours or theirs

  friend bool operator==(const NoteMerge&, const NoteMerge&) = default;
};

[[nodiscard]] NoteMerge merge_note(const NoteText& ours, const NoteText& theirs, const std::optional<NoteText>& base);
[[nodiscard]] TextMerge merge_text(std::string_view ours, std::string_view theirs,
                                   std::optional<std::string_view> base);
// The text an outcome stands for; none for Conflict.
[[nodiscard]] std::optional<std::string> pick(std::string_view ours, std::string_view theirs, const TextMerge& outcome);
// Two runs of whole lines inserted at the same base position, and nothing else changed: both, the smaller first.
[[nodiscard]] std::optional<std::string> merge_same_spot_insertions(std::string_view base, std::string_view ours,
                                                                    std::string_view theirs);
// The line merge alone: the merged text, or none on a conflict.
[[nodiscard]] std::optional<std::string> line_merge(std::string_view base, std::string_view ours,
                                                    std::string_view theirs);

}  // namespace korvalune::sync::merge
