// Creating a note: empty, placed after its siblings, under a random id. Its text is set afterwards by an update.
//
// Placement: one more than the largest sort order among the note's siblings (notes whose stored parent text equals
// the new note's, or that are both at the top level), 0 when it has none. Gaps are never filled.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "notes/note.hpp"
#include "result.hpp"
#include "vault/mod.hpp"

namespace korvalune::notes {

inline constexpr std::string_view kParentNotFound = "Parent note not found";
inline constexpr std::string_view kNoRoomAfterSiblings =
    "Cannot place the note: its siblings' sort order is already at the largest possible value";

// The metadata of a new note: the title as given, the parent as given, created = updated = now, no blobs, no
// colours, no tags. Reads the clock.
[[nodiscard]] NoteMeta new_note_meta(std::string title, std::optional<std::string> parent, std::int64_t sort,
                                     bool auto_checkpoint);

// The sort order for a new last child of `parent` among `notes`. Fails with kNoRoomAfterSiblings when the largest
// sibling sort order is the largest signed 64-bit value.
[[nodiscard]] Result<std::int64_t> next_sort_order(std::span<const NoteEntry> notes,
                                                   const std::optional<std::string>& parent);
// The same over the note index.
[[nodiscard]] Result<std::int64_t> next_sort_order_in(const vault::NoteTree& notes,
                                                      const std::optional<std::string>& parent);

// Creates a note with an empty body and returns its id (32 lower-case hex digits). An absent flag means automatic
// checkpoints on. The parent, when given, must name a note ("Parent note not found" otherwise); it is stored in its
// lower-case form. Paired devices first receive an empty sync base for the new note; nothing else is written before
// the note itself. The siblings are read and the note written in one write transaction, so that a writer on another
// connection cannot place a sibling at the same sort order in between.
[[nodiscard]] Result<std::string> insert_new_note(vault::Vault& vault, std::string title,
                                                  const std::optional<std::string>& parent,
                                                  std::optional<bool> auto_checkpoint);

}  // namespace korvalune::notes
