/*
 * Works out where a new note belongs and writes it with an empty body. insert_new_note runs the
 * whole sequence inside one write transaction: it checks the parent, reads the note index, picks
 * the sort order, builds the metadata, draws an id, informs the sync state and stores the note.
 * Any step that fails ends the sequence with its error.
 */
#include "notes/create.hpp"

#include <limits>

#include "sync/records/state.hpp"

namespace korvalune::notes {

namespace {

using vault::model::from_hex;
using vault::model::to_hex;
using vault::store::Kind;

// The parent's id in its stored (lower-case) form, once it is known to name a note.
Result<std::optional<std::string>> checked_parent(vault::Vault& vault, const std::optional<std::string>& parent) {
  // No parent is a valid answer, the top level, and is kept apart from a parent that cannot be
  // found.
  if (!parent) return std::optional<std::string>();
  auto id = from_hex(*parent);
  if (!id) return fail(std::move(id.error()));
  auto header = vault.store().header(*id);
  if (!header) return fail(std::move(header.error()));
  // An item of another kind gets the same answer as an id that names nothing, so a note cannot end
  // up below something that is not a note.
  if (!*header || (*header)->kind != Kind::Note) return fail(std::string(kParentNotFound));
  return std::optional<std::string>(to_hex(*id));
}

// One past the largest sibling sort order, 0 without siblings.
Result<std::int64_t> after(std::optional<std::int64_t> largest) {
  if (!largest) return 0;
  // Checked before adding, because overflow of a signed integer is undefined behaviour.
  if (*largest == std::numeric_limits<std::int64_t>::max()) return fail(std::string(kNoRoomAfterSiblings));
  return *largest + 1;
}

}  // namespace

NoteMeta new_note_meta(std::string title, std::optional<std::string> parent, std::int64_t sort,
                       bool auto_checkpoint) {
  NoteMeta meta;
  meta.title = std::move(title);
  meta.parent = std::move(parent);
  meta.sort = sort;
  meta.created = vault::model::now_iso8601();
  // Copied rather than read from the clock again, so that a new note has exactly equal times.
  meta.updated = meta.created;
  meta.auto_checkpoint = auto_checkpoint;
  return meta;
}

Result<std::int64_t> next_sort_order(std::span<const NoteEntry> notes, const std::optional<std::string>& parent) {
  // Starts empty rather than at 0, so that negative orders count: a single sibling at -5 gives -4,
  // where a start at 0 would give 1. Siblings at 0 and 7 give 8.
  std::optional<std::int64_t> largest;
  for (const auto& [id, meta] : notes) {
    if (meta.parent != parent) continue;
    if (!largest || meta.sort > *largest) largest = meta.sort;
  }
  return after(largest);
}

Result<std::int64_t> next_sort_order_in(const vault::NoteTree& notes, const std::optional<std::string>& parent) {
  const vault::NoteTree::Siblings* siblings = notes.children(parent);
  if (siblings == nullptr) return after(std::nullopt);
  // Places are ordered by sort order first, so the last one holds the largest. This needs a
  // non-empty set; a parent without children must come back as null.
  return after(siblings->rbegin()->first);
}

Result<std::string> insert_new_note(vault::Vault& vault, std::string title, const std::optional<std::string>& parent,
                                    std::optional<bool> auto_checkpoint) {
  return vault.store().write_transaction([&](vault::store::TxHandle&) -> Result<std::string> {
    auto parent_id = checked_parent(vault, parent);
    if (!parent_id) return fail(std::move(parent_id.error()));
    auto notes = note_tree(vault);
    if (!notes) return fail(std::move(notes.error()));
    auto sort = next_sort_order_in(**notes, *parent_id);
    if (!sort) return fail(std::move(sort.error()));
    NoteMeta meta = new_note_meta(std::move(title), std::move(*parent_id), *sort, auto_checkpoint.value_or(true));
    auto id = vault::model::generate_id();
    if (!id) return fail(std::move(id.error()));

    // The sync bases go first: a paired device learns of the note as changed from empty.
    auto based = sync::state::note_text_will_change(vault, *id, sync::state::NoteText{});
    if (!based) return fail(std::move(based.error()));
    const std::span<const std::uint8_t> empty_body;
    if (auto stored = vault.put(*id, Kind::Note, meta, empty_body); !stored) return fail(std::move(stored.error()));
    return to_hex(*id);
  });
}

}  // namespace korvalune::notes
