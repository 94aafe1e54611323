// Applying one received note; the rules are stated in apply_notes.hpp.
#include "sync/reconcile/apply_notes.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include <spdlog/spdlog.h>

#include "diagnostics/logging.hpp"
#include "history/snapshot.hpp"
#include "notes/blob_ids.hpp"
#include "notes/breadcrumb.hpp"
#include "notes/update.hpp"
#include "sync/reconcile/digest.hpp"
#include "sync/reconcile/merge.hpp"

namespace korvalune::sync::reconcile {

namespace {

using state::NoteText;
using vault::model::from_hex;
using vault::model::ItemId;
using vault::model::NoteMeta;
using vault::store::Kind;

constexpr std::string_view kConflictTag = "kvl-conflict-v1";

template <class T>
std::unexpected<std::string> pass(Result<T>& r) {
  return std::unexpected(std::move(r.error()));
}

const std::string& later(const std::string& a, const std::string& b) { return b > a ? b : a; }

// Every write of a note that reconciliation makes itself, not through a notes operation, ends here: the one place
// where whatever keeps derived data about notes is told that this note changed.
void note_written_directly(vault::Vault& /*vault*/, const ItemId& /*note*/) {}

// The note's record and text as stored; "Note not found" when it is gone.
struct Stored {
  NoteMeta meta;
  std::string text;
};

Result<Stored> stored_note(vault::Vault& vault, const ItemId& id) {
  auto meta = vault.meta<NoteMeta>(id);
  if (!meta) {
    return pass(meta);
  }
  if (!*meta) {
    return fail(std::string(notes::kNoteNotFound));
  }
  auto body = vault.body_text(id);
  if (!body) {
    return pass(body);
  }
  return Stored{std::move(**meta), body->value_or(std::string())};
}

// Writes a new title and text (and the later of the two stamps), keeping every other field.
Status write_text(vault::Vault& vault, const ItemId& id, const NoteText& text, const std::string& peer_updated) {
  auto now = stored_note(vault, id);
  if (!now) {
    return pass(now);
  }
  if (now->meta.title == text.title && now->text == text.content) {
    return {};
  }
  if (auto kept = state::note_text_will_change(vault, id, {now->meta.title, now->text}); !kept) {
    return pass(kept);
  }
  NoteMeta meta = now->meta;
  meta.title = text.title;
  meta.updated = later(now->meta.updated, peer_updated);
  meta.blobs = notes::sorted_blob_ids(text.content);
  auto record = vault.record(id, Kind::Note, meta, vault::text_bytes(text.content));
  if (!record) {
    return pass(record);
  }
  auto put = vault.store().transaction([&](vault::store::TxHandle& tx) -> Status { return tx.put(*record); });
  if (put) {
    note_written_directly(vault, id);
  }
  return put;
}

// Changes the note's record (its body stays), after handing its text to the sync state.
template <class Change>
Status change_meta(vault::Vault& vault, const ItemId& id, const std::string& peer_updated, Change change) {
  auto now = stored_note(vault, id);
  if (!now) {
    return pass(now);
  }
  if (auto kept = state::note_text_will_change(vault, id, {now->meta.title, now->text}); !kept) {
    return pass(kept);
  }
  NoteMeta meta = now->meta;
  change(meta);
  meta.updated = later(now->meta.updated, peer_updated);
  auto put = vault.put_meta(id, Kind::Note, meta);
  if (put) {
    note_written_directly(vault, id);
  }
  return put;
}

// Whether the peer's value wins: a later stamp, or an equal stamp and the tie-break.
bool theirs_wins(const std::string& their_stamp, const std::string& our_stamp, bool tie) {
  return their_stamp > our_stamp || (their_stamp == our_stamp && tie);
}

NoteMeta meta_of(const NoteBody& body) {
  NoteMeta m;
  m.title = body.title;
  m.parent = body.parent;
  m.sort = body.sort;
  m.created = body.created;
  m.updated = body.updated;
  m.leaf_color = body.leaf_color;
  m.note_color = body.note_color;
  m.note_color_treatment = body.note_color_treatment;
  m.tags = body.tags;
  return m;
}

// Whether a note is stored under this id (a peer-named parent must be one).
Result<bool> is_note(vault::Vault& vault, const ItemId& id) {
  auto header = vault.store().header(id);
  if (!header) {
    return pass(header);
  }
  return header->has_value() && (*header)->kind == Kind::Note;
}

}  // namespace

Result<Placement> place_under(vault::Vault& vault, const std::string& parent) {
  std::optional<std::string> current = parent;
  std::optional<std::vector<std::pair<ItemId, vault::model::SnapshotMeta>>> snapshots;
  for (int depth = 0; current && depth < 64; ++depth) {
    auto id = from_hex(*current);
    if (!id) {
      return pass(id);
    }
    auto present = is_note(vault, *id);
    if (!present) {
      return pass(present);
    }
    if (*present) {
      return Placement{true, current};
    }
    if (!snapshots) {
      auto all = vault.metas_of_kind<vault::model::SnapshotMeta>(Kind::Snapshot);
      if (!all) {
        return pass(all);
      }
      snapshots = std::move(*all);
    }
    const vault::model::SnapshotMeta* deletion = nullptr;
    for (const auto& [sid, meta] : *snapshots) {
      if (meta.kind == vault::model::SnapshotKind::Deletion && meta.note == *current &&
          (!deletion || meta.seq > deletion->seq)) {
        deletion = &meta;
      }
    }
    if (!deletion) {
      return Placement{depth > 0, depth > 0 ? std::nullopt : current};
    }
    current = deletion->parent;
  }
  return Placement{true, current};
}

namespace {

// A received note that no item here has, as its record and the row that stores it: a parent that was never here
// puts it at the top level.
struct NewNote {
  NoteMeta meta;
  vault::store::ItemRecord row;
};

Result<NewNote> new_note(vault::Vault& vault, const ItemId& id, const NoteBody& body) {
  std::optional<std::string> parent;
  if (body.parent) {
    auto placed = place_under(vault, *body.parent);
    if (!placed) {
      return pass(placed);
    }
    parent = placed->found ? placed->parent : std::nullopt;
  }
  NoteMeta meta = meta_of(body);
  meta.parent = parent;
  meta.auto_checkpoint = true;
  meta.blobs = notes::sorted_blob_ids(body.content);
  auto row = vault.record(id, Kind::Note, meta, vault::text_bytes(body.content));
  if (!row) {
    return pass(row);
  }
  return NewNote{std::move(meta), std::move(*row)};
}

// Creates a run of notes that no item here has, with distinct ids, in one store transaction (a savepoint inside a
// longer one): the paired devices are read once, and a failure undoes the whole run.
Status create_received_notes(vault::Vault& vault, std::span<const NoteBody* const> run,
                             std::span<const ItemId> ids, const state::DeviceId& peer, ExchangeOutcome& counts) {
  ExchangeOutcome counted = counts;
  auto created = vault.store().nesting_transaction([&](vault::store::TxHandle& tx) -> Status {
    auto paired = state::paired_ids(vault);
    if (!paired) {
      return pass(paired);
    }
    // Tombstones of these ids go, and so do bases for the sender left from earlier notes of these ids; nothing in
    // the run writes either.
    auto tombstoned = tx.tombstoned(ids);
    if (!tombstoned) {
      return pass(tombstoned);
    }
    auto based = tx.with_sync_base(peer, ids);
    if (!based) {
      return pass(based);
    }
    std::sort(tombstoned->begin(), tombstoned->end());
    std::sort(based->begin(), based->end());
    for (std::size_t i = 0; i < run.size(); ++i) {
      // Every other paired device gets the empty text as its base; the sender gets none, since it holds the note.
      if (auto given = state::note_text_will_change(vault, ids[i], NoteText{}, *paired, peer); !given) {
        return pass(given);
      }
      auto record = new_note(vault, ids[i], *run[i]);
      if (!record) {
        return pass(record);
      }
      if (auto put = tx.put(record->row); !put) {
        return put;
      }
      vault.note_index().written(std::move(record->meta), std::move(record->row.header), tx.item_writes());
      if (std::binary_search(tombstoned->begin(), tombstoned->end(), ids[i])) {
        if (auto gone = tx.delete_tombstone(ids[i]); !gone) {
          return pass(gone);
        }
      }
      note_written_directly(vault, ids[i]);
      ++counted.received;
      if (std::binary_search(based->begin(), based->end(), ids[i])) {
        if (auto forgot = tx.delete_sync_base(ids[i], peer); !forgot) {
          return pass(forgot);
        }
      }
    }
    return {};
  });
  if (created) {
    counts = counted;
  }
  return created;
}

Status create_received_note(vault::Vault& vault, const ItemId& id, const NoteBody& body, const state::DeviceId& peer,
                            ExchangeOutcome& counts) {
  const NoteBody* const note = &body;
  return create_received_notes(vault, std::span(&note, 1), std::span(&id, 1), peer, counts);
}

// Place in the tree. `stamp` is the local "updated" as it stood before this note was applied.
Status apply_place(vault::Vault& vault, const ItemId& id, const NoteBody& body, const std::string& stamp,
                   const std::optional<PlaceBefore>& before, bool fast_forward, ExchangeOutcome& counts,
                   DeferredMoves* later) {
  auto meta = vault.meta<NoteMeta>(id);
  if (!meta) {
    return pass(meta);
  }
  if (!*meta) {
    return {};
  }
  const auto& ours = **meta;
  // The place the peer compares with: where the note was before this exchange lifted it, else where it is.
  const std::optional<std::string>& our_parent = before ? before->parent : ours.parent;
  const std::int64_t our_sort = before ? before->sort : ours.sort;
  if (our_parent == body.parent && our_sort == body.sort) {
    return {};
  }
  // Absent before present, texts byte by byte, then the sort order.
  const bool smaller = body.parent != our_parent ? (!body.parent || (our_parent && *body.parent < *our_parent))
                                                 : body.sort < our_sort;
  if (!fast_forward && !theirs_wins(body.updated, stamp, smaller)) {
    return {};
  }
  std::optional<std::string> parent;
  if (body.parent) {
    auto placed = place_under(vault, *body.parent);
    if (!placed) {
      return pass(placed);
    }
    if (!placed->found) {
      return {};
    }
    parent = placed->parent;
  }
  if (parent) {
    auto all = notes::load_note_metas(vault);
    if (!all) {
      return pass(all);
    }
    const ItemId parent_id = *from_hex(*parent);
    if (is_descendant_of(*all, parent_id, id)) {
      // Not now: within an exchange, another of the peer's notes may yet take the new parent out of this note's
      // subtree, so the move waits until all of them are in (settle_moves; a note that would be its own parent, as
      // when the new parent was deleted here below this note, goes to the top level there). On its own it is
      // ignored.
      if (later != nullptr) {
        later->push_back(DeferredMove{id, *parent, body.sort, body.updated});
      }
      return {};
    }
  }
  if (later != nullptr) {
    std::erase_if(*later, [&](const DeferredMove& m) { return m.note == id; });  // this place comes later
  }
  if (parent == ours.parent && body.sort == ours.sort) {
    return {};
  }
  auto changed = change_meta(vault, id, body.updated, [&](NoteMeta& m) {
    m.parent = parent;
    m.sort = body.sort;
  });
  if (changed) {
    ++counts.merged;
  }
  return changed;
}

Status apply_colours_and_tags(vault::Vault& vault, const ItemId& id, const NoteBody& body, const std::string& stamp,
                              bool fast_forward, ExchangeOutcome& counts) {
  // Each field reads the record afresh, so that it sees what the step before wrote.
  auto field = [&](auto differs, auto tie, auto take) -> Status {
    auto meta = vault.meta<NoteMeta>(id);
    if (!meta) {
      return pass(meta);
    }
    if (!*meta || !differs(**meta) || (!fast_forward && !theirs_wins(body.updated, stamp, tie(**meta)))) {
      return {};
    }
    auto changed = change_meta(vault, id, body.updated, take);
    if (changed) {
      ++counts.merged;
    }
    return changed;
  };
  auto leaf = field([&](const NoteMeta& m) { return m.leaf_color != body.leaf_color; },
                    [&](const NoteMeta& m) { return tie_favors_theirs(body.leaf_color, m.leaf_color); },
                    [&](NoteMeta& m) { m.leaf_color = body.leaf_color; });
  if (!leaf) {
    return leaf;
  }
  auto colour = field(
      [&](const NoteMeta& m) {
        return m.note_color != body.note_color || m.note_color_treatment != body.note_color_treatment;
      },
      [&](const NoteMeta& m) {
        return m.note_color != body.note_color ? tie_favors_theirs(body.note_color, m.note_color)
                                               : tie_favors_theirs(body.note_color_treatment, m.note_color_treatment);
      },
      [&](NoteMeta& m) {
        m.note_color = body.note_color;
        m.note_color_treatment = body.note_color_treatment;
      });
  if (!colour) {
    return colour;
  }
  return field([&](const NoteMeta& m) { return m.tags != body.tags; },
               [&](const NoteMeta& m) { return tie_favors_theirs(body.tags, m.tags); },
               [&](NoteMeta& m) { m.tags = body.tags; });
}

}  // namespace

ItemId conflict_snapshot_id(const ItemId& note, std::string_view winner_hash, std::string_view loser_hash) {
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char*>(kConflictTag.data()), kConflictTag.size());
  crypto_hash_sha256_update(&st, note.data(), note.size());
  crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char*>(winner_hash.data()), winner_hash.size());
  crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char*>(loser_hash.data()), loser_hash.size());
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256_final(&st, digest.data());
  ItemId id{};
  std::copy_n(digest.begin(), id.size(), id.begin());
  return id;
}

Status checkpoint_text(vault::Vault& vault, const ItemId& note, const state::DeviceId& peer, const NoteText& loser,
                       const NoteText& winner) {
  const ItemId id = conflict_snapshot_id(note, content_hash(winner.title, winner.content),
                                         content_hash(loser.title, loser.content));
  auto exists = vault.store().exists(id);
  if (!exists) {
    return pass(exists);
  }
  if (*exists) {
    return {};
  }
  auto meta = vault.meta<NoteMeta>(note);
  if (!meta) {
    return pass(meta);
  }
  if (!*meta) {
    return fail(std::string(notes::kNoteNotFound));
  }
  auto all = notes::load_note_metas(vault);
  if (!all) {
    return pass(all);
  }
  auto breadcrumb = notes::build_parent_breadcrumb(*all, (*meta)->parent);
  if (!breadcrumb) {
    return pass(breadcrumb);
  }
  auto record = state::peer(vault, peer);
  if (!record) {
    return pass(record);
  }
  const std::string label = *record ? "conflict \u00b7 " + (*record)->name : "conflict \u00b7 another device";
  NoteMeta copy = **meta;
  copy.title = loser.title;
  auto snapshot = history::snapshot_record_with_id(vault, id, note, copy, loser.content, std::move(*breadcrumb),
                                                   vault::model::SnapshotKind::Conflict, label);
  if (!snapshot) {
    return pass(snapshot);
  }
  return vault.store().put(*snapshot);
}

bool is_descendant_of(std::span<const notes::NoteEntry> all, const ItemId& candidate, const ItemId& note) {
  ItemId current = candidate;
  for (std::size_t steps = 0; steps <= all.size(); ++steps) {
    if (current == note) {
      return true;
    }
    auto found = std::find_if(all.begin(), all.end(), [&](const auto& e) { return e.first == current; });
    if (found == all.end() || !found->second.parent) {
      return false;
    }
    auto parent = from_hex(*found->second.parent);
    if (!parent) {
      return false;
    }
    current = *parent;
  }
  return false;
}

bool tie_favors_theirs(const std::optional<std::string>& theirs, const std::optional<std::string>& ours) {
  if (!theirs) {
    return false;
  }
  return !ours || *theirs < *ours;
}

bool tie_favors_theirs(const std::optional<std::vector<std::string>>& theirs,
                       const std::optional<std::vector<std::string>>& ours) {
  if (!theirs) {
    return false;
  }
  return !ours || *theirs < *ours;
}

Result<bool> apply_note(vault::Vault& vault, const state::DeviceId& peer, const NoteBody& body, bool first_sync,
                        ExchangeOutcome& counts, Applying* applying) {
  auto id = from_hex(body.id);
  if (!id) {
    return pass(id);
  }
  auto header = vault.store().header(*id);
  if (!header) {
    return pass(header);
  }
  if (!*header) {
    auto created = create_received_note(vault, *id, body, peer, counts);
    if (!created) {
      return pass(created);
    }
    return true;
  }
  if ((*header)->kind != Kind::Note) {
    log::for_target("korvalune_lib::sync::reconcile")
        ->warn("sync: ignoring a received note whose id names a {} item here", vault::store::kind_text((*header)->kind));
    return true;
  }
  auto local = stored_note(vault, *id);
  if (!local) {
    return pass(local);
  }
  std::string stamp = local->meta.updated;
  std::optional<PlaceBefore> before;
  if (applying != nullptr) {
    if (auto lifted = applying->lifted.find(*id); lifted != applying->lifted.end()) {
      before = lifted->second;
      stamp = lifted->second.updated;
    }
  }
  const NoteText ours{local->meta.title, local->text};
  const NoteText theirs{body.title, body.content};
  auto base = state::base(vault, *id, peer);
  if (!base) {
    return pass(base);
  }

  // Unchanged here since the last agreement: the peer's version is taken whole (text, place, colours, tags).
  const bool fast_forward = !*base && !first_sync;

  // The text.
  std::optional<NoteText> take;
  bool conflict = false;
  if (fast_forward && ours != theirs) {
    take = theirs;  // unchanged here since the last agreement: fast-forward
  } else {
    // A base without title and text is the one a note gets when it is made here: it says only that the peer had
    // not been seen to store the note. A peer that sends the note holds a version of it that went out from here, so
    // the empty text is no common ancestor of the two, and the versions are compared without one.
    std::optional<NoteText> base_text;
    if (*base && !((*base)->title.empty() && (*base)->content.empty())) {
      base_text = NoteText{(*base)->title, (*base)->content};
    }
    auto merged = merge::merge_note(ours, theirs, base_text);
    if (merged.kind == merge::NoteMerge::Kind::Merged) {
      take = std::move(merged.text);
    } else if (merged.kind == merge::NoteMerge::Kind::Conflict) {
      conflict = true;
    }
  }
  if (take) {
    if (auto written = write_text(vault, *id, *take, body.updated); !written) {
      return pass(written);
    }
    ++counts.merged;
  } else if (conflict) {
    const bool ours_wins = content_hash(ours.title, ours.content) <= content_hash(theirs.title, theirs.content);
    const NoteText& winner = ours_wins ? ours : theirs;
    const NoteText& loser = ours_wins ? theirs : ours;
    if (auto kept = checkpoint_text(vault, *id, peer, loser, winner); !kept) {
      return pass(kept);
    }
    if (!ours_wins) {
      if (auto written = write_text(vault, *id, theirs, body.updated); !written) {
        return pass(written);
      }
    }
    ++counts.conflicted;
  }

  // Place, colours and tags, against the stamp as it stood before.
  if (auto placed = apply_place(vault, *id, body, stamp, before, fast_forward, counts,
                                applying ? &applying->later : nullptr);
      !placed) {
    return pass(placed);
  }
  if (auto rest = apply_colours_and_tags(vault, *id, body, stamp, fast_forward, counts); !rest) {
    return pass(rest);
  }

  // A note this device offered keeps its base here: the exchange decides on it once the peer has stored what it
  // sent (see Applying). In a first sync a note without a base that does not now hold the peer's version gets one
  // (this text), since the peer may have merged against a base of its own where this device had none: the next
  // exchange then offers the note again and merges against it instead of guessing.
  // Otherwise the base goes, unless this device fast-forwarded the note and could not take all of it.
  const bool offered_here = applying != nullptr && applying->offered.contains(*id);
  if (offered_here && (!first_sync || *base)) {
    return true;
  }
  bool settled = !fast_forward && !offered_here;
  if (!settled) {
    auto now = sync_hash(vault, *id);
    if (!now) {
      return pass(now);
    }
    settled = *now && **now == sync_hash_of(meta_of(body), body.content);
  }
  if (settled) {
    if (!offered_here) {
      auto forgot = state::forget_base(vault, *id, peer);
      if (!forgot) {
        return pass(forgot);
      }
    }
    return true;
  }
  auto current = stored_note(vault, *id);
  if (!current) {
    return pass(current);
  }
  auto kept = state::note_text_will_change(vault, *id, {current->meta.title, current->text});
  if (!kept) {
    return pass(kept);
  }
  return false;
}

Result<bool> apply_note_alone(vault::Vault& vault, const state::DeviceId& peer, const NoteBody& body, bool first_sync,
                              ExchangeOutcome& counts, Applying& applying) {
  ExchangeOutcome counted = counts;
  const std::size_t deferred = applying.later.size();
  auto applied = vault.store().nesting_transaction(
      [&](vault::store::TxHandle&) { return apply_note(vault, peer, body, first_sync, counted, &applying); });
  if (applied) {
    counts = counted;
  } else {
    applying.later.resize(deferred);
  }
  return applied;
}

Result<std::vector<std::string>> apply_received_notes(vault::Vault& vault, const state::DeviceId& peer,
                                                      std::span<const NoteBody> notes, bool first_sync,
                                                      ExchangeOutcome& counts, Applying& applying) {
  std::vector<std::string> unsettled;
  auto alone = [&](const NoteBody& note) -> Status {
    auto settled = apply_note_alone(vault, peer, note, first_sync, counts, applying);
    if (!settled) {
      return pass(settled);
    }
    if (!*settled) {
      unsettled.push_back(note.id);
    }
    return {};
  };
  for (std::size_t at = 0; at < notes.size();) {
    // Which of the remaining notes no item here has, as the store holds them now: a note applied alone may have
    // written items (a conflict snapshot) whose ids a later note names.
    std::vector<std::optional<ItemId>> ids(notes.size() - at);
    std::vector<ItemId> valid;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (auto id = from_hex(notes[at + i].id)) {
        ids[i] = *id;
        valid.push_back(*id);
      }
    }
    auto present = vault.store().existing(valid);
    if (!present) {
      return pass(present);
    }
    std::sort(present->begin(), present->end());
    auto is_new = [&](std::size_t i) {
      return ids[i] && !std::binary_search(present->begin(), present->end(), *ids[i]);
    };
    // The run of new notes from here, up to an id it holds already; a note whose id is no id goes alone and fails.
    std::vector<const NoteBody*> run;
    std::vector<ItemId> run_ids;
    std::set<ItemId> in_run;
    while (run.size() < ids.size() && is_new(run.size()) && in_run.insert(*ids[run.size()]).second) {
      run_ids.push_back(*ids[run.size()]);
      run.push_back(&notes[at + run.size()]);
    }
    if (!run.empty() && !create_received_notes(vault, run, run_ids, peer, counts)) {
      for (const NoteBody* note : run) {  // one by one, so that the note that fails undoes only itself
        if (auto done = alone(*note); !done) {
          return pass(done);
        }
      }
    }
    std::size_t i = run.size();
    for (; i < ids.size() && (i == run.size() || !is_new(i)); ++i) {
      if (auto done = alone(notes[at + i]); !done) {
        return pass(done);
      }
    }
    at += i;
  }
  return unsettled;
}

Status settle_moves(vault::Vault& vault, std::span<const DeferredMove> moves, ExchangeOutcome& counts) {
  if (moves.empty()) {
    return {};
  }
  auto all = notes::load_note_metas(vault);
  if (!all) {
    return pass(all);
  }
  const std::size_t n = all->size();
  std::map<ItemId, std::size_t> index;
  struct Place {
    std::optional<std::string> parent;
    std::int64_t sort = 0;
    const DeferredMove* move = nullptr;
  };
  std::vector<Place> wanted(n);
  for (std::size_t i = 0; i < n; ++i) {
    index.emplace((*all)[i].first, i);
    wanted[i] = {(*all)[i].second.parent, (*all)[i].second.sort, nullptr};
  }
  for (const auto& move : moves) {
    if (auto at = index.find(move.note); at != index.end()) {
      wanted[at->second] = {move.parent, move.sort, &move};
    }
  }
  auto parent_of = [&](std::size_t i) -> std::optional<std::size_t> {
    if (!wanted[i].parent) {
      return std::nullopt;
    }
    auto id = from_hex(*wanted[i].parent);
    if (!id) {
      return std::nullopt;
    }
    auto at = index.find(*id);
    return at == index.end() ? std::nullopt : std::optional(at->second);
  };
  // Every cycle of the wanted tree loses the parent of its note with the largest id, which goes to the top level
  // with its wanted sort order. Both devices want the same tree, so both break it alike.
  enum class Seen : std::uint8_t { no, on_path, done };
  std::vector<Seen> seen(n, Seen::no);
  for (std::size_t start = 0; start < n; ++start) {
    std::vector<std::size_t> path;
    for (std::optional<std::size_t> at = start; at && seen[*at] != Seen::done; at = parent_of(*at)) {
      if (seen[*at] == Seen::on_path) {
        auto cycle = std::find(path.begin(), path.end(), *at);
        auto top = *std::max_element(cycle, path.end(),
                                     [&](std::size_t a, std::size_t b) { return (*all)[a].first < (*all)[b].first; });
        wanted[top].parent.reset();
        break;
      }
      seen[*at] = Seen::on_path;
      path.push_back(*at);
    }
    for (auto i : path) {
      seen[i] = Seen::done;
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    const auto& [id, meta] = (*all)[i];
    const Place& place = wanted[i];
    if (place.parent == meta.parent && place.sort == meta.sort) {
      continue;
    }
    auto changed = change_meta(vault, id, place.move ? place.move->updated : meta.updated, [&](NoteMeta& m) {
      m.parent = place.parent;
      m.sort = place.sort;
    });
    if (!changed) {
      return changed;
    }
    ++counts.merged;
  }
  return {};
}

}  // namespace korvalune::sync::reconcile
