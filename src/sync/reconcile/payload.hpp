// The records that carry a vault's content between paired devices inside reconciliation messages.
//
// Each is one compact JSON object, every key written once in this order, an absent optional value written as null:
//   NoteBody        {"id","title","content","parent"|null,"sort":i64,"created","updated","leaf_color"|null,
//                    "note_color"|null,"note_color_treatment"|null,"tags":[...]|null}
//   Deletion        {"id","seq":u64,"kind":i64}                    kind 1 note, 2 snapshot, 3 blob, 4 tag, 5 template
//   CatalogueEntry  {"id","kind":i64,"meta":<any JSON, null included>}              kind 4 tag, 5 template
//   SnapshotPayload {"id","meta":<SnapshotMeta as stored>,"content"}
//   BlobPayload     {"id","meta":<BlobMeta as stored>,"bytes_base64":<standard base64 with padding>}
// Ids are 32 hex digits, written in lower case. Readers take keys in any order and skip unknown ones; a key given
// twice, a required key missing (optional ones read missing or null as absent), a value of the wrong type or an
// integer out of its field's range fails. The stored metadata inside a snapshot or blob is read by that record's own
// rules; a catalogue entry's meta is carried without interpretation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "result.hpp"
#include "strict_json.hpp"
#include "vault/model.hpp"

namespace korvalune::sync::reconcile {

struct NoteBody {
  std::string id;
  std::string title;
  std::string content;
  std::optional<std::string> parent;
  std::int64_t sort = 0;
  std::string created;
  std::string updated;
  std::optional<std::string> leaf_color;
  std::optional<std::string> note_color;
  std::optional<std::string> note_color_treatment;
  std::optional<std::vector<std::string>> tags;

  friend bool operator==(const NoteBody&, const NoteBody&) = default;
};

struct Deletion {
  std::string id;
  std::uint64_t seq = 0;
  std::int64_t kind = 0;

  friend bool operator==(const Deletion&, const Deletion&) = default;
};

struct CatalogueEntry {
  std::string id;
  std::int64_t kind = 0;
  vault::model::JsonValue meta;

  friend bool operator==(const CatalogueEntry&, const CatalogueEntry&) = default;
};

struct SnapshotPayload {
  std::string id;
  vault::model::SnapshotMeta meta;
  std::string content;

  friend bool operator==(const SnapshotPayload&, const SnapshotPayload&) = default;
};

struct BlobPayload {
  std::string id;
  vault::model::BlobMeta meta;
  std::string bytes_base64;

  friend bool operator==(const BlobPayload&, const BlobPayload&) = default;
};

// Compact JSON, appended to `out`.
void write_json(std::string& out, const NoteBody& record);
void write_json(std::string& out, const Deletion& record);
void write_json(std::string& out, const CatalogueEntry& record);
void write_json(std::string& out, const SnapshotPayload& record);
void write_json(std::string& out, const BlobPayload& record);

// Reads one record at the cursor.
[[nodiscard]] Result<NoteBody> read_note_body(strict_json::Cursor& c);
[[nodiscard]] Result<Deletion> read_deletion(strict_json::Cursor& c);
[[nodiscard]] Result<CatalogueEntry> read_catalogue_entry(strict_json::Cursor& c);
[[nodiscard]] Result<SnapshotPayload> read_snapshot_payload(strict_json::Cursor& c);
[[nodiscard]] Result<BlobPayload> read_blob_payload(strict_json::Cursor& c);

// One-line forms for logs and errors: the record's name, its integers, and the lengths of its texts and lists only,
// never their contents ("NoteBody { id: 32 bytes, title: 5 bytes, ..., sort: 3, ..., tags: 2 items }").
[[nodiscard]] std::string debug_text(const NoteBody& record);
[[nodiscard]] std::string debug_text(const Deletion& record);
[[nodiscard]] std::string debug_text(const CatalogueEntry& record);
[[nodiscard]] std::string debug_text(const SnapshotPayload& record);
[[nodiscard]] std::string debug_text(const BlobPayload& record);

}  // namespace korvalune::sync::reconcile
