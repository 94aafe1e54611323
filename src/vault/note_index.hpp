// The note index: the metadata of every note of the open vault, kept in memory beside it, so that an operation that
// needs a note's siblings, children or ancestors (creating, moving, deleting and recovering notes, snapshots and
// checkpoints with their breadcrumbs) or the set of all notes does not open and parse every note of the file.
//
// It never disagrees with the file. It is filled on first use (every item of kind note: its metadata opened and
// decoded) and, before every answer, catches up with what changed since:
//   - the vault's connection lists every item written or deleted through it (store::WrittenItems: put, put_meta,
//     delete_item, by any module: notes, history, tags, maintenance, re-sealing, and the import and sync paths
//     once they exist); those items are read again, and an item that is gone or is no longer a note leaves it;
//   - a rolled-back transaction, or a list too long to follow, makes it read every note again;
//   - so does a change that another connection committed to the file (SQLite's data_version).
// Code that changes the file in any other way (writing to the SQLite connection below the store, replacing the file
// under an open connection) calls `invalidate()`, the one entry point for that; the next use then reads everything.
//
// A writer that has the decoded record of a note it just wrote may hand it over (`written`, with the number of that
// write): catching up then takes it as it is when that write is the last one listed for the note, and a full read
// takes it while the stored record is byte for byte the one handed over; anything else is read and decoded as usual.
// What was handed over is dropped at the next answer. Catching up reads at most kReadOneByOneLimit notes one by one;
// past that it reads everything.
//
// A failure while filling or catching up empties the index and is returned as the store or decoder gave it (the
// first note, in the store's order, whose metadata cannot be opened or decoded); the index never answers from a
// partial state. Titles are wiped from memory when they leave the index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "result.hpp"
#include "vault/model.hpp"
#include "vault/store.hpp"

namespace korvalune::vault {

class Vault;

// The notes as the index holds them; read through NoteIndex::current.
class NoteTree {
 public:
  // Note lists are ordered by sort order (signed), then by id bytes.
  using Place = std::pair<std::int64_t, model::ItemId>;
  using Siblings = std::set<Place>;

  NoteTree() = default;
  NoteTree(NoteTree&&) noexcept = default;
  NoteTree& operator=(NoteTree&&) noexcept = default;
  NoteTree(const NoteTree&) = delete;
  NoteTree& operator=(const NoteTree&) = delete;
  ~NoteTree() { clear(); }

  std::size_t size() const noexcept { return notes_.size(); }
  // The note with this id; null when there is none.
  const model::NoteMeta* find(const model::ItemId& id) const;
  // The note whose id, written as 32 lower-case hex digits, equals `id_text`; null when none does (text in any other
  // form names no note).
  const model::NoteMeta* find_text(std::string_view id_text) const;
  // The notes whose stored parent text equals `parent` byte for byte (both absent: the top level); null when none.
  const Siblings* children(const std::optional<std::string>& parent) const;
  // Every note with its metadata, ordered by sort order, then id.
  std::vector<std::pair<model::ItemId, model::NoteMeta>> entries() const;
  // Every note id, in no particular order.
  std::vector<model::ItemId> ids() const;
  // Calls visit(id, meta) for every note, in no particular order, without copying them.
  template <class Visit>
  void each(Visit&& visit) const {
    for (const auto& [id, meta] : notes_) visit(id, meta);
  }

 private:
  friend class NoteIndex;
  void put(const model::ItemId& id, model::NoteMeta meta);
  void erase(const model::ItemId& id);
  void clear() noexcept;

  std::unordered_map<model::ItemId, model::NoteMeta, model::ItemIdHash> notes_;
  std::unordered_map<std::optional<std::string>, Siblings> children_;
};

class NoteIndex {
 public:
  NoteIndex() = default;
  NoteIndex(NoteIndex&&) noexcept = default;
  NoteIndex& operator=(NoteIndex&&) noexcept = default;
  NoteIndex(const NoteIndex&) = delete;
  NoteIndex& operator=(const NoteIndex&) = delete;

  // The notes of `vault` (the vault that holds this index) as they are in its file now. What it points to stays
  // unchanged until the next call or invalidate(); after a write to the vault, call again for the current notes.
  [[nodiscard]] Result<const NoteTree*> current(Vault& vault);
  // Forgets everything: the next call of current reads every note again.
  void invalidate() noexcept;
  // `meta` is the decoded form of the note record `stored` that the caller has just written (see above). At most
  // kHandedOverLimit records wait at a time (about as much memory again as the index holds for as many notes);
  // further ones are left to be decoded.
  static constexpr std::size_t kHandedOverLimit = 65536;
  static constexpr std::size_t kReadOneByOneLimit = 4096;
  void written(model::NoteMeta meta, store::ItemHeader stored, std::uint64_t write);

 private:
  struct Written {
    model::NoteMeta meta;
    store::ItemHeader stored;
    std::uint64_t write = 0;  // the number of the write (store::ConnectionStore::item_writes)
    bool taken = false;       // meta has gone into the tree
  };

  [[nodiscard]] Status fill(Vault& vault);
  // False, with nothing changed, when more than kReadOneByOneLimit notes would have to be read.
  [[nodiscard]] Result<bool> catch_up(Vault& vault, const store::WrittenItems& written);
  // The record last handed over for `id`; null when none was.
  Written* last_handed_over(const model::ItemId& id);
  // The record of `header`: the one handed over for exactly these bytes, else decoded.
  [[nodiscard]] Result<model::NoteMeta> decode(Vault& vault, const store::ItemHeader& header);
  void drop_handed_over() noexcept;

  NoteTree tree_;
  std::vector<Written> handed_over_;
  std::vector<std::pair<model::ItemId, std::size_t>> handed_over_order_;  // (id, place), sorted when read
  bool filled_ = false;
  std::int64_t data_version_ = 0;
};

}  // namespace korvalune::vault
