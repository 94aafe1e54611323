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
// of it (then the next exchange offers it back).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "notes/note.hpp"
#include "result.hpp"
#include "sync/outcome.hpp"
#include "sync/payload.hpp"
#include "sync/state.hpp"
#include "vault/mod.hpp"

namespace korvalune::sync::reconcile {

// Applies one received note. True when the base is forgotten; false when the note keeps a base so that the next
// exchange offers it again (a fast-forward that could not take all of the peer's version).
[[nodiscard]] Result<bool> apply_note(vault::Vault& vault, const state::DeviceId& peer, const NoteBody& body,
                                      bool first_sync, ExchangeOutcome& counts);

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
