// Snapshots: saved versions of a note. A snapshot is an item of kind snapshot whose metadata is a SnapshotMeta and
// whose body is the note's text at that moment. It belongs to its note through the `note` field (the note's id as 32
// lower-case hex digits, its history id), which stays valid after the note is gone and is compared as text.
//
// A new snapshot's `created` (whole seconds) and `seq` (seconds * 1e9 + sub-second nanoseconds) come from one
// reading of the wall clock. Order of a list (`newest_first`): `created` descending as text, then `seq` descending,
// then the id bytes descending.
//
// `NoteSnapshot`, one snapshot as the page receives it, JSON keys in this order:
//   id, history_id, note_id (both the `note` field), created_at, label (or null), kind ("manual", "automatic",
//   "deletion", "conflict"), title, content ("" without a body), parent_id (or null), parent_breadcrumb
//
// Building a record never writes it; only `snapshot_note` writes (one put, no transaction).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "result.hpp"
#include "vault/mod.hpp"
#include "vault/model.hpp"
#include "vault/store.hpp"

namespace korvalune::history {

using vault::model::ItemId;
using vault::model::NoteMeta;
using vault::model::SnapshotKind;
using vault::model::SnapshotMeta;

struct NoteSnapshot {
  std::string id;
  std::string history_id;
  std::string note_id;
  std::string created_at;
  std::optional<std::string> label;
  std::string kind;
  std::string title;
  std::string content;
  std::optional<std::string> parent_id;
  std::string parent_breadcrumb;
  bool operator==(const NoteSnapshot&) const = default;
};

void to_json(nlohmann::ordered_json& out, const NoteSnapshot& snapshot);

// A snapshot's id and metadata.
using SnapshotEntry = std::pair<ItemId, SnapshotMeta>;

// The metadata of a snapshot of `note` (its record as passed) holding `text`, stamped with the clock reading `now`.
[[nodiscard]] SnapshotMeta snapshot_meta(const ItemId& note_id, const NoteMeta& note, std::string_view text,
                                         std::string breadcrumb, SnapshotKind kind, std::optional<std::string> label,
                                         const vault::model::UnixNow& now);

// The sealed item record of a new snapshot under the given id, ready for ItemStore::put; nothing is written.
[[nodiscard]] Result<vault::store::ItemRecord> snapshot_record_with_id(const vault::Vault& vault,
                                                                       const ItemId& snapshot_id,
                                                                       const ItemId& note_id, const NoteMeta& note,
                                                                       std::string_view text, std::string breadcrumb,
                                                                       SnapshotKind kind,
                                                                       std::optional<std::string> label);
// The same under a new random id ("failed to generate id: {}").
[[nodiscard]] Result<vault::store::ItemRecord> snapshot_record(const vault::Vault& vault, const ItemId& note_id,
                                                               const NoteMeta& note, std::string_view text,
                                                               std::string breadcrumb, SnapshotKind kind,
                                                               std::optional<std::string> label);

// Writes a snapshot of the note's current title and text and returns the snapshot's id. "Note not found" when no
// item has the id; "Cannot checkpoint a note with a circular parent chain" when its ancestors form a cycle.
[[nodiscard]] Result<std::string> snapshot_note(vault::Vault& vault, const ItemId& note_id, SnapshotKind kind);

// True when `a` is listed before `b`.
[[nodiscard]] bool newest_first(const SnapshotEntry& a, const SnapshotEntry& b);

// The snapshots whose `note` field equals `history_id` exactly, newest first.
[[nodiscard]] Result<std::vector<SnapshotEntry>> snapshots_of_note(vault::Vault& vault, std::string_view history_id);

// The page's record of a snapshot, its body read as text.
[[nodiscard]] Result<NoteSnapshot> note_snapshot(vault::Vault& vault, const SnapshotEntry& snapshot);

}  // namespace korvalune::history
