// Item ids, timestamps and the JSON of the metadata records.
//
// Record keys, in the order they are written:
//   note      v, title, parent, sort, created, updated, auto_checkpoint, blobs, leaf_color, note_color,
//             note_color_treatment, tags
//   snapshot  v, note, created, seq, label, kind, note_title, parent, parent_breadcrumb, bytes, blobs
//   blob      v, mime, bytes, created
//   tag       v, name, color, created, updated
//   template  v, name, fields, created, updated
// Every key is always written (null for an absent optional). On reading, a missing optional key is absent, a missing
// defaulted key (note/snapshot blobs, snapshot seq, parent_breadcrumb and bytes, tag/template updated) takes its
// default, and null is accepted only where a value may be absent.
#include "vault/model.hpp"

#include <cerrno>
#include <ctime>
#include <system_error>
#include <unistd.h>

#include <fmt/format.h>

#include "strict_json.hpp"

namespace korvalune::vault::model {

namespace {

using strict_json::assign;
using strict_json::Field;
using strict_json::read_record;
using strict_json::Value;

constexpr char kHexDigits[] = "0123456789abcdef";

// Takes both letter cases, so 'B' gives 11 just as 'b' does. Any other character gives -1, which
// callers must test before they shift the result into a byte.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Floor division for a positive divisor.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  // C++ division cuts toward zero, so a negative dividend with a remainder needs one less. For -1
  // / 86400, q is 0 and the result is -1, the day before the epoch; -86400 / 86400 is exact and
  // stays -1.
  std::int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

UnixNow read_clock() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // A negative second count would wrap to a huge number in the unsigned cast below, so a clock set
  // before 1970 reads as 0, 0.
  if (ts.tv_sec < 0) {
    return UnixNow{};
  }
  auto secs = static_cast<std::uint64_t>(ts.tv_sec);
  // Both members come from the one reading: 2 s and 5 ns give {2, 2000000005}. The product fits 64
  // bits until about the year 2554.
  return UnixNow{secs, secs * 1'000'000'000ULL + static_cast<std::uint64_t>(ts.tv_nsec)};
}

// Wraps finished text as a success, so the to_json overloads keep a Result signature although none
// of them produces an error itself.
Result<std::string> encoded(std::string json) { return json; }

Result<SnapshotKind> get_snapshot_kind(const Value& value) {
  // The type is tested before string() is called. A number or null thus gets the invalid-type
  // error, while a string with an unknown word gets the error of snapshot_kind_from_text.
  if (value.type() != strict_json::Type::String) {
    return fail(strict_json::invalid_type(value, "enum SnapshotKind"));
  }
  return snapshot_kind_from_text(value.string());
}

}  // namespace

// ----- ids -----

std::string to_hex(const ItemId& id) {
  std::string out;
  out.reserve(32);
  for (std::uint8_t b : id) {
    // The high nibble goes first, as from_hex expects: byte 0xA7 becomes "a7". The mask keeps the
    // second table index within 0 to 15.
    out.push_back(kHexDigits[b >> 4]);
    out.push_back(kHexDigits[b & 0xF]);
  }
  return out;
}

Result<ItemId> from_hex(std::string_view text) {
  // This check keeps the index 2 * i + 1 below within the text, whose last position is 31. The
  // size counts bytes, so a non-ASCII character counts more than once.
  if (text.size() != 32) {
    return fail(fmt::format("item id must be {} hex characters, got {}", 32, text.size()));
  }
  ItemId id{};
  for (std::size_t i = 0; i < id.size(); ++i) {
    int hi = hex_value(text[2 * i]);
    int lo = hex_value(text[2 * i + 1]);
    // Must come before the two halves are joined, since a -1 in either would spoil the byte. With
    // 'a' and '7' the halves are 10 and 7, and 10 << 4 | 7 is 0xA7.
    if (hi < 0 || lo < 0) {
      return fail(fmt::format("item id is not valid hex: {}", text));
    }
    id[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return id;
}

Result<ItemId> generate_id() {
  ItemId id{};
  // The 16 bytes stay under the 256 that getentropy allows per call. The id is not compared with
  // existing ones; uniqueness rests on 128 random bits.
  if (getentropy(id.data(), id.size()) != 0) {
    // Copied at once, because the calls that build the message may change errno.
    int err = errno;
    return fail(fmt::format("failed to generate id: {}", std::error_code(err, std::generic_category()).message()));
  }
  return id;
}

// ----- clocks and timestamps -----

std::string format_iso8601(std::int64_t unix_seconds) {
  // Days since the epoch to a civil date, counting from 0000-03-01 in eras of 400 years (146097 days).
  const std::int64_t days = floor_div(unix_seconds, 86400);
  // The second modulo brings a negative remainder into 0 to 86399. For -1 the remainder is -1,
  // then 86399, which prints as 23:59:59 on the day that floor_div gave.
  const std::int64_t secs_of_day = (unix_seconds % 86400 + 86400) % 86400;  // days * 86400 may not fit
  // Moves day 0 from 1970-01-01 to 0000-03-01. Years that begin in March have the leap day at
  // their very end, so month lengths before it do not depend on leap years.
  const std::int64_t z = days + 719468;
  // Floor division keeps doe within 0 to 146096 for dates before year 0 as well. Unix time 0 gives
  // z = 719468, era 4 and doe 135080.
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  // Takes the leap days out so that 365 divides evenly into years 0 to 399. For doe 135080 this is
  // (135080 - 92 + 3 - 0) / 365 = 369. The last term matters on day 146096 alone, which would
  // otherwise land in year 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, and each run of five from March or August has 153 days. Day 306
  // of the year gives mp = 1532 / 153 = 10, and the next line gives day 306 - 306 + 1 = 1.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they belong to the next civil year. In the
  // example mp 10 is January and 369 + 1600 + 1 is 1970.
  const std::int64_t year = yoe + 400 * era + (month <= 2 ? 1 : 0);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year, month, day, secs_of_day / 3600,
                     (secs_of_day % 3600) / 60, secs_of_day % 60);
}

std::string now_iso8601() { return format_iso8601(static_cast<std::int64_t>(read_clock().seconds)); }

// Checks the shape, not the calendar, so month 99 passes. What follows the seconds is dropped
// without conversion: "2024-05-01 10:00:00+02:00" gives "2024-05-01T10:00:00".
std::optional<std::string> timestamp_key(std::string_view text) {
  // D = digit, S = 'T' or space; everything else literal.
  static constexpr std::string_view kPattern = "DDDD-DD-DDSDD:DD:DD";
  // Keeps text[i] in range for the whole pattern; longer text is accepted.
  if (text.size() < kPattern.size()) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < kPattern.size(); ++i) {
    const char c = text[i];
    const char p = kPattern[i];
    const bool ok = p == 'D' ? (c >= '0' && c <= '9') : p == 'S' ? (c == 'T' || c == ' ') : c == p;
    if (!ok) {
      return std::nullopt;
    }
  }
  std::string key(text.substr(0, kPattern.size()));
  // Position 10 is the S of the pattern. With one separator, keys made from either spelling
  // compare equal and sort by date and time.
  key[10] = 'T';
  return key;
}

// Use this one call when a record needs both the seconds and the stamp; two separate calls could
// fall on either side of a second boundary.
UnixNow unix_now() { return read_clock(); }

// Reads the wall clock, so a later call can return a smaller stamp after the system time is set
// back.
std::uint64_t now_nanos() { return read_clock().nanos; }

// ----- snapshot kinds -----

std::string_view to_text(SnapshotKind kind) {
  switch (kind) {
    case SnapshotKind::Manual: return "manual";
    case SnapshotKind::Automatic: return "automatic";
    case SnapshotKind::Deletion: return "deletion";
    case SnapshotKind::Conflict: return "conflict";
  }
  // Reached just for a value outside the four enumerators, such as one made by a cast.
  return "manual";
}

Result<SnapshotKind> snapshot_kind_from_text(std::string_view text) {
  // Compares against to_text, so reading and writing share one spelling. A new kind must be added
  // to this list, to that switch and to the error text below. Case matters: "Manual" is refused.
  for (auto kind : {SnapshotKind::Manual, SnapshotKind::Automatic, SnapshotKind::Deletion, SnapshotKind::Conflict}) {
    if (text == to_text(kind)) {
      return kind;
    }
  }
  return fail(fmt::format("unknown variant `{}`, expected one of `manual`, `automatic`, `deletion`, `conflict`", text));
}

// ----- writing -----

Result<std::string> to_json(const NoteMeta& m) {
  strict_json::ObjectWriter w;
  // The order of the calls is the key order of the output. The version comes from the record, not
  // from kRecordVersion, and absent tags (null) stay distinct from an empty list.
  w.unsigned_int("v", m.v)
      .text("title", m.title)
      .text_or_null("parent", m.parent)
      .signed_int("sort", m.sort)
      .text("created", m.created)
      .text("updated", m.updated)
      .boolean("auto_checkpoint", m.auto_checkpoint)
      .text_list("blobs", m.blobs)
      .text_or_null("leaf_color", m.leaf_color)
      .text_or_null("note_color", m.note_color)
      .text_or_null("note_color_treatment", m.note_color_treatment)
      .text_list_or_null("tags", m.tags);
  return encoded(w.finish());
}

Result<std::string> to_json(const SnapshotMeta& m) {
  strict_json::ObjectWriter w;
  // seq is a full 64-bit nanosecond stamp, beyond the 2^53 up to which a double holds every
  // integer, so it is written and read back as an unsigned integer.
  w.unsigned_int("v", m.v)
      .text("note", m.note)
      .text("created", m.created)
      .unsigned_int("seq", m.seq)
      .text_or_null("label", m.label)
      .text("kind", to_text(m.kind))
      .text("note_title", m.note_title)
      .text_or_null("parent", m.parent)
      .text("parent_breadcrumb", m.parent_breadcrumb)
      .signed_int("bytes", m.bytes)
      .text_list("blobs", m.blobs);
  return encoded(w.finish());
}

Result<std::string> to_json(const BlobMeta& m) {
  strict_json::ObjectWriter w;
  w.unsigned_int("v", m.v).text("mime", m.mime).signed_int("bytes", m.bytes).text("created", m.created);
  return encoded(w.finish());
}

Result<std::string> to_json(const TagMeta& m) {
  strict_json::ObjectWriter w;
  // The two times differ in form: created is timestamp text, while updated is a nanosecond number.
  w.unsigned_int("v", m.v)
      .text("name", m.name)
      .text("color", m.color)
      .text("created", m.created)
      .unsigned_int("updated", m.updated);
  return encoded(w.finish());
}

Result<std::string> to_json(const TemplateMeta& m) {
  strict_json::ObjectWriter w;
  w.unsigned_int("v", m.v)
      .text("name", m.name)
      .text_list("fields", m.fields)
      .text("created", m.created)
      .unsigned_int("updated", m.updated);
  return encoded(w.finish());
}

// ----- reading -----

Result<NoteMeta> read_note_meta(std::string_view json) {
  // A key's position here is the index that the switch below receives, so table and cases must
  // change together. The flag marks keys that must be present; auto_checkpoint is required even
  // though the struct has a default for it.
  static constexpr Field kFields[] = {
      {"v", true},          {"title", true},      {"parent", false},     {"sort", true},
      {"created", true},    {"updated", true},    {"auto_checkpoint", true}, {"blobs", false},
      {"leaf_color", false}, {"note_color", false}, {"note_color_treatment", false}, {"tags", false}};
  // Starts with the struct's defaults, which remain for any optional key that the JSON leaves out.
  NoteMeta m;
  auto done = read_record(json, "struct NoteMeta", kFields, [&](std::size_t i, const Value& x) -> Status {
    switch (i) {
      // The version is stored as read and is not compared with kRecordVersion here.
      case 0: return assign(m.v, strict_json::get_u32(x));
      case 1: return assign(m.title, strict_json::get_string(x));
      case 2: return assign(m.parent, strict_json::get_optional_string(x));
      case 3: return assign(m.sort, strict_json::get_i64(x));
      case 4: return assign(m.created, strict_json::get_string(x));
      case 5: return assign(m.updated, strict_json::get_string(x));
      case 6: return assign(m.auto_checkpoint, strict_json::get_bool(x));
      case 7: return assign(m.blobs, strict_json::get_string_list(x));
      case 8: return assign(m.leaf_color, strict_json::get_optional_string(x));
      case 9: return assign(m.note_color, strict_json::get_optional_string(x));
      case 10: return assign(m.note_color_treatment, strict_json::get_optional_string(x));
      // Stands for index 11, the last in the table. A key appended to the table needs its own
      // case, or it would be stored as tags.
      default: return assign(m.tags, strict_json::get_optional_string_list(x));
    }
  });
  // Fields may already be set when a later one fails; the half-read record is dropped and just the
  // error leaves.
  if (!done) {
    return fail(std::move(done.error()));
  }
  return m;
}

Result<SnapshotMeta> read_snapshot_meta(std::string_view json) {
  // The optional keys fall into two groups: label and parent become absent when missing, while
  // seq, parent_breadcrumb, bytes and blobs keep their defaults and do not accept null.
  static constexpr Field kFields[] = {
      {"v", true},     {"note", true},       {"created", true}, {"seq", false},
      {"label", false}, {"kind", true},      {"note_title", true}, {"parent", false},
      {"parent_breadcrumb", false}, {"bytes", false}, {"blobs", false}};
  SnapshotMeta m;
  auto done = read_record(json, "struct SnapshotMeta", kFields, [&](std::size_t i, const Value& x) -> Status {
    switch (i) {
      case 0: return assign(m.v, strict_json::get_u32(x));
      case 1: return assign(m.note, strict_json::get_string(x));
      case 2: return assign(m.created, strict_json::get_string(x));
      case 3: return assign(m.seq, strict_json::get_u64(x));
      case 4: return assign(m.label, strict_json::get_optional_string(x));
      case 5: return assign(m.kind, get_snapshot_kind(x));
      case 6: return assign(m.note_title, strict_json::get_string(x));
      case 7: return assign(m.parent, strict_json::get_optional_string(x));
      case 8: return assign(m.parent_breadcrumb, strict_json::get_string(x));
      case 9: return assign(m.bytes, strict_json::get_i64(x));
      default: return assign(m.blobs, strict_json::get_string_list(x));
    }
  });
  if (!done) {
    return fail(std::move(done.error()));
  }
  return m;
}

Result<BlobMeta> read_blob_meta(std::string_view json) {
  // No key is optional here, so a record that lacks one is an error.
  static constexpr Field kFields[] = {{"v", true}, {"mime", true}, {"bytes", true}, {"created", true}};
  BlobMeta m;
  auto done = read_record(json, "struct BlobMeta", kFields, [&](std::size_t i, const Value& x) -> Status {
    switch (i) {
      case 0: return assign(m.v, strict_json::get_u32(x));
      case 1: return assign(m.mime, strict_json::get_string(x));
      case 2: return assign(m.bytes, strict_json::get_i64(x));
      default: return assign(m.created, strict_json::get_string(x));
    }
  });
  if (!done) {
    return fail(std::move(done.error()));
  }
  return m;
}

Result<TagMeta> read_tag_meta(std::string_view json) {
  // A missing updated stays 0, which is older than any stamp taken after 1970.
  static constexpr Field kFields[] = {
      {"v", true}, {"name", true}, {"color", true}, {"created", true}, {"updated", false}};
  TagMeta m;
  auto done = read_record(json, "struct TagMeta", kFields, [&](std::size_t i, const Value& x) -> Status {
    switch (i) {
      case 0: return assign(m.v, strict_json::get_u32(x));
      case 1: return assign(m.name, strict_json::get_string(x));
      case 2: return assign(m.color, strict_json::get_string(x));
      case 3: return assign(m.created, strict_json::get_string(x));
      default: return assign(m.updated, strict_json::get_u64(x));
    }
  });
  if (!done) {
    return fail(std::move(done.error()));
  }
  return m;
}

Result<TemplateMeta> read_template_meta(std::string_view json) {
  // fields is required, unlike the blobs lists of notes and snapshots, so a template without
  // fields must still carry an empty list.
  static constexpr Field kFields[] = {
      {"v", true}, {"name", true}, {"fields", true}, {"created", true}, {"updated", false}};
  TemplateMeta m;
  auto done = read_record(json, "struct TemplateMeta", kFields, [&](std::size_t i, const Value& x) -> Status {
    switch (i) {
      case 0: return assign(m.v, strict_json::get_u32(x));
      case 1: return assign(m.name, strict_json::get_string(x));
      case 2: return assign(m.fields, strict_json::get_string_list(x));
      case 3: return assign(m.created, strict_json::get_string(x));
      default: return assign(m.updated, strict_json::get_u64(x));
    }
  });
  if (!done) {
    return fail(std::move(done.error()));
  }
  return m;
}

Result<JsonValue> read_json_value(std::string_view json) {
  auto root = strict_json::parse(json);
  if (!root) {
    return fail(std::move(root.error()));
  }
  // Repeats are looked for in the parsed tree, before the conversion, and the error carries the
  // position of the repeated key.
  if (auto repeated = strict_json::first_repeated_key(*root)) {
    return fail(strict_json::at("duplicate key in object", *repeated));
  }
  return root->to_ordered_json();
}

}  // namespace korvalune::vault::model
