// Applying one note received from a peer.
//
// A note missing here is created (a tombstone of its id goes, a missing parent puts it at the top level). An existing
// note takes the peer's text when only the peer changed it (no base here after the first sync), else the three-way
// merge decides; a conflict keeps the version with the smaller content hash (ours on equal hashes) and stores the
// other as a conflict snapshot whose id both devices derive alike:
//   id = SHA-256("kvl-conflict-v1" | note id (16 bytes) | winner's content hash (64 hex) | loser's (64 hex))[0..16]
// labelled "conflict · {peer name}" ("another device" without a peer record). Place, colours and tags then go field
// by field: the later "updated" wins, equal stamps by a tie-break both devices order alike (a value beats none, else
// the smaller value). Both devices compare the two stamps as they stood before the exchange wrote anything, and a
// note that takes anything from the peer ends with the later of the two stamps, so the two devices decide alike.
// The note's base for the peer goes at the end, unless this device fast-forwarded the note and could not take all
// of it, or, in a first sync, does not now hold the peer's version: then the note keeps a base (its text, when it
// had none), so that the next exchange offers it back and merges against it. Within an exchange, the base of a note
// this device offered is left to the exchange, which decides on it once the peer has stored what it was sent.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "notes/note.hpp"
#include "result.hpp"
#include "sync/reconcile/outcome.hpp"
#include "sync/reconcile/payload.hpp"
#include "sync/records/state.hpp"
#include "vault/mod.hpp"

namespace korvalune::sync::reconcile {

// A move of the peer that would have put a note below itself when it came. Within an exchange such moves wait until
// all of the peer's notes are applied; then settle_moves decides them.
struct DeferredMove {
  vault::model::ItemId note;
  std::optional<std::string> parent;  // the new parent as it is found here; none for the top level
  std::int64_t sort = 0;
  std::string updated;  // the peer's stamp
};
using DeferredMoves = std::vector<DeferredMove>;

// A note's place and stamp from before the peer's deletions in this exchange lifted it out of a deleted parent. The
// peer decides against these values (it never saw the lift), so this device decides against them too.
struct PlaceBefore {
  std::optional<std::string> parent;
  std::int64_t sort = 0;
  std::string updated;
};
using LiftedNotes = std::map<vault::model::ItemId, PlaceBefore>;

// Where a note goes whose peer-named parent is `parent`: that note when it is here; when it was deleted here, where
// its deletion lifted its children (its parent as its deletion snapshot recorded it, followed up the same way);
// `found` false when the parent was never here.
struct Placement {
  bool found = false;
  std::optional<std::string> parent;
};
[[nodiscard]] Result<Placement> place_under(vault::Vault& vault, const std::string& parent);

// What applying one exchange keeps from note to note.
struct Applying {
  LiftedNotes lifted;
  DeferredMoves later;
  // Notes whose deletion by the peer this device did not apply, since it changed them after it last agreed with the
  // peer: they keep their base, so that the next exchange offers them to the peer again.
  std::set<vault::model::ItemId> kept;
  // The notes the peer asked for in its Want. A deletion of one of them by the peer gives way: the peer takes this
  // device's version back in the same exchange.
  std::set<vault::model::ItemId> taken_back;
  // The notes this device offered. The peer may hear of them from this device in this exchange, and may not have
  // stored what it heard when the exchange ends: their bases are decided once the peer has said it stored everything
  // (the exchange's Fetch), not when the peer's version is applied.
  std::set<vault::model::ItemId> offered;
};

// Applies one received note. True when the base is forgotten; false when the note keeps a base so that the next
// exchange offers it again (see above). Within an exchange
// (`applying` given) a note lifted by the peer's deletions is decided against its place before the lift, and a move
// below the note itself is deferred; on its own such a move is ignored.
[[nodiscard]] Result<bool> apply_note(vault::Vault& vault, const state::DeviceId& peer, const NoteBody& body,
                                      bool first_sync, ExchangeOutcome& counts, Applying* applying = nullptr);

// apply_note as one unit: in a store transaction of its own (a savepoint inside a longer one), so that a note that
// fails leaves nothing of itself behind.
[[nodiscard]] Result<bool> apply_note_alone(vault::Vault& vault, const state::DeviceId& peer, const NoteBody& body,
                                            bool first_sync, ExchangeOutcome& counts, Applying& applying);

// The notes of one Send, in order, each applied as by apply_note_alone; answers the ids of the notes that keep a base.
// A run of notes that no item here has is created in one store transaction instead of one each; should any of them
// fail, that transaction is undone and the run goes note by note, so that the failure is the one a note alone meets.
[[nodiscard]] Result<std::vector<std::string>> apply_received_notes(vault::Vault& vault, const state::DeviceId& peer,
                                                                    std::span<const NoteBody> notes, bool first_sync,
                                                                    ExchangeOutcome& counts, Applying& applying);

// Decides the deferred moves once every note of the exchange is applied: each note goes where it was wanted (its
// deferred move, or where it is now), except that every cycle this would make loses the parent of its note with the
// largest id, which goes to the top level with its wanted sort order. The two devices of an exchange want the same
// places, so both end with the same tree.
[[nodiscard]] Status settle_moves(vault::Vault& vault, std::span<const DeferredMove> moves, ExchangeOutcome& counts);

// The id of the conflict snapshot of a note between two versions.
[[nodiscard]] vault::model::ItemId conflict_snapshot_id(const vault::model::ItemId& note, std::string_view winner_hash,
                                                        std::string_view loser_hash);
// Keeps `loser` as the note's conflict snapshot, unless it is stored already.
[[nodiscard]] Status checkpoint_text(vault::Vault& vault, const vault::model::ItemId& note,
                                     const state::DeviceId& peer, const state::NoteText& loser,
                                     const state::NoteText& winner);
// Whether `candidate` is `note` itself or lies below it.
[[nodiscard]] bool is_descendant_of(std::span<const notes::NoteEntry> all, const vault::model::ItemId& candidate,
                                    const vault::model::ItemId& note);
// The tie-break on equal stamps: a value beats none, else the smaller (bytes; lists element by element) wins.
[[nodiscard]] bool tie_favors_theirs(const std::optional<std::string>& theirs, const std::optional<std::string>& ours);
[[nodiscard]] bool tie_favors_theirs(const std::optional<std::vector<std::string>>& theirs,
                                     const std::optional<std::vector<std::string>>& ours);

}  // namespace korvalune::sync::reconcile
