// Item ids, timestamps and the metadata records of the five item kinds.
//
// Item id: 16 bytes inside the store; everywhere else exactly 32 lower-case hex digits, byte 0 first, high nibble first.
// Timestamp text: UTC whole seconds, "YYYY-MM-DDTHH:MM:SSZ" (the year zero-padded to at least four digits, proleptic
// Gregorian calendar, truncated, never rounded). Nanosecond stamp: seconds * 1e9 + sub-second nanoseconds, u64.
//
// Metadata records are compact JSON objects: every key of the record in the declared order, no spaces, null for an
// absent optional value, integers in plain decimal. Readers take exactly one JSON object; known keys are matched
// case-sensitively, unknown keys are skipped, a known key may appear once, null is accepted only for optional values,
// and each error ends with " at line {} column {}".
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "result.hpp"

namespace korvalune::vault::model {

// An item id: 16 bytes inside the store, 32 lower-case hex digits everywhere else.
using ItemId = std::array<std::uint8_t, 16>;

// Hashes an id for unordered containers (ids are random, so their bytes mixed once will do).
struct ItemIdHash {
  std::size_t operator()(const ItemId& id) const noexcept {
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, id.data(), 8);
    std::memcpy(&b, id.data() + 8, 8);
    return static_cast<std::size_t>(a ^ (b * 0x9e3779b97f4a7c15ULL));
  }
};

// A JSON value of any shape, members in document order (for records carried without interpretation).
using JsonValue = nlohmann::ordered_json;

// ----- ids -----

// 32 lower-case hex digits.
[[nodiscard]] std::string to_hex(const ItemId& id);
// Accepts upper and lower case. Errors: "item id must be 32 hex characters, got {byte length}",
// "item id is not valid hex: {whole input}".
[[nodiscard]] Result<ItemId> from_hex(std::string_view text);
// 16 bytes from getentropy; error "failed to generate id: {system error text}".
[[nodiscard]] Result<ItemId> generate_id();

// ----- clocks and timestamps -----

// Timestamp text of the current time (1970-01-01T00:00:00Z when the clock reads earlier than the epoch).
[[nodiscard]] std::string now_iso8601();
// Timestamp text of a Unix time in seconds; negative times and years past 9999 are fine.
[[nodiscard]] std::string format_iso8601(std::int64_t unix_seconds);
// The first 19 bytes of a timestamp-like text with byte 10 set to 'T', when they read
// DDDD-DD-DD(T| )DD:DD:DD (digit classes only); absent otherwise.
[[nodiscard]] std::optional<std::string> timestamp_key(std::string_view text);

// One clock reading: whole seconds since the epoch and the nanosecond stamp of the same reading (0, 0 before 1970).
struct UnixNow {
  std::uint64_t seconds = 0;
  std::uint64_t nanos = 0;
};
[[nodiscard]] UnixNow unix_now();
// The current nanosecond stamp (0 before 1970).
[[nodiscard]] std::uint64_t now_nanos();

// ----- metadata records -----

inline constexpr std::uint32_t kRecordVersion = 1;

struct NoteMeta {
  std::uint32_t v = kRecordVersion;
  std::string title;
  std::optional<std::string> parent;  // parent note id (hex); absent at the top of the tree
  std::int64_t sort = 0;
  std::string created;  // timestamp text
  std::string updated;  // timestamp text
  bool auto_checkpoint = true;
  std::vector<std::string> blobs;  // referenced blob ids (hex), sorted
  std::optional<std::string> leaf_color;
  std::optional<std::string> note_color;
  std::optional<std::string> note_color_treatment;
  std::optional<std::vector<std::string>> tags;  // absent until a tag list is set
  bool operator==(const NoteMeta&) const = default;
};

enum class SnapshotKind { Manual, Automatic, Deletion, Conflict };

// "manual", "automatic", "deletion", "conflict".
[[nodiscard]] std::string_view to_text(SnapshotKind kind);
// Exactly one of the four lower-case texts; otherwise
// "unknown variant `{text}`, expected one of `manual`, `automatic`, `deletion`, `conflict`".
[[nodiscard]] Result<SnapshotKind> snapshot_kind_from_text(std::string_view text);

struct SnapshotMeta {
  std::uint32_t v = kRecordVersion;
  std::string note;  // the note's id (hex)
  std::string created;  // timestamp text of the whole seconds of the clock reading
  std::uint64_t seq = 0;  // nanosecond stamp of the same reading
  std::optional<std::string> label;
  SnapshotKind kind = SnapshotKind::Manual;
  std::string note_title;
  std::optional<std::string> parent;
  std::string parent_breadcrumb;
  std::int64_t bytes = 0;
  std::vector<std::string> blobs;
  bool operator==(const SnapshotMeta&) const = default;
};

struct BlobMeta {
  std::uint32_t v = kRecordVersion;
  std::string mime;
  std::int64_t bytes = 0;
  std::string created;
  bool operator==(const BlobMeta&) const = default;
};

struct TagMeta {
  std::uint32_t v = kRecordVersion;
  std::string name;
  std::string color;
  std::string created;  // timestamp text
  std::uint64_t updated = 0;  // nanosecond stamp
  bool operator==(const TagMeta&) const = default;
};

struct TemplateMeta {
  std::uint32_t v = kRecordVersion;
  std::string name;
  std::vector<std::string> fields;
  std::string created;  // timestamp text
  std::uint64_t updated = 0;  // nanosecond stamp
  bool operator==(const TemplateMeta&) const = default;
};

// Compact JSON of a record. The error side would read "failed to encode item payload: {}", but nothing in these
// records can make the writer fail.
[[nodiscard]] Result<std::string> to_json(const NoteMeta& meta);
[[nodiscard]] Result<std::string> to_json(const SnapshotMeta& meta);
[[nodiscard]] Result<std::string> to_json(const BlobMeta& meta);
[[nodiscard]] Result<std::string> to_json(const TagMeta& meta);
[[nodiscard]] Result<std::string> to_json(const TemplateMeta& meta);

// Readers of the stored JSON; errors such as "missing field `title` at line 1 column 57".
[[nodiscard]] Result<NoteMeta> read_note_meta(std::string_view json);
[[nodiscard]] Result<SnapshotMeta> read_snapshot_meta(std::string_view json);
[[nodiscard]] Result<BlobMeta> read_blob_meta(std::string_view json);
[[nodiscard]] Result<TagMeta> read_tag_meta(std::string_view json);
[[nodiscard]] Result<TemplateMeta> read_template_meta(std::string_view json);
// Any well-formed JSON value (duplicate keys refused), members kept in document order.
[[nodiscard]] Result<JsonValue> read_json_value(std::string_view json);

// The same readers over bytes (for opened buffers), and one template for generic callers:
// from_json<NoteMeta>(bytes), ..., from_json<JsonValue>(bytes).
template <class T>
[[nodiscard]] Result<T> from_json(std::string_view json);
template <class T>
[[nodiscard]] Result<T> from_json(std::span<const std::uint8_t> bytes) {
  return from_json<T>(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

template <>
inline Result<NoteMeta> from_json<NoteMeta>(std::string_view json) { return read_note_meta(json); }
template <>
inline Result<SnapshotMeta> from_json<SnapshotMeta>(std::string_view json) { return read_snapshot_meta(json); }
template <>
inline Result<BlobMeta> from_json<BlobMeta>(std::string_view json) { return read_blob_meta(json); }
template <>
inline Result<TagMeta> from_json<TagMeta>(std::string_view json) { return read_tag_meta(json); }
template <>
inline Result<TemplateMeta> from_json<TemplateMeta>(std::string_view json) { return read_template_meta(json); }
template <>
inline Result<JsonValue> from_json<JsonValue>(std::string_view json) { return read_json_value(json); }

}  // namespace korvalune::vault::model
