// Payload records; their JSON forms are stated in payload.hpp.
#include "sync/reconcile/payload.hpp"

#include <fmt/format.h>

#include "sync/reconcile/json_fields.hpp"

namespace korvalune::sync::reconcile {

namespace {

using strict_json::Cursor;
using strict_json::Field;
using strict_json::ObjectWriter;

// Counts bytes, not characters, so "é" in UTF-8 shows as "2 bytes". An empty string gives "0
// bytes", which keeps it apart from the "none" of an absent optional.
std::string length(const std::string& text) { return fmt::format("{} bytes", text.size()); }
std::string length(const std::optional<std::string>& text) { return text ? length(*text) : "none"; }
std::string items(const std::optional<std::vector<std::string>>& list) {
  return list ? fmt::format("{} items", list->size()) : "none";
}

// The stored metadata record at the cursor, read by that record's own reader.
template <class T>
Result<T> stored_meta(Cursor& c, std::string_view expected) {
  // Only an object can be a metadata record. Another value is skipped first, because the type
  // error is built from what skip returns; if skip itself fails, its error is returned in place of
  // the type error.
  if (c.peek() != '{') {
    auto skipped = c.skip();
    if (!skipped) {
      return std::unexpected(std::move(skipped.error()));
    }
    return fail(fields::invalid_type(*skipped, expected));
  }
  // The cursor passes the whole object here and its text goes to from_json by itself, so an error
  // in a metadata field comes from from_json and not from the field readers used for the outer
  // record.
  auto raw = c.skip_raw();
  if (!raw) {
    return std::unexpected(std::move(raw.error()));
  }
  return vault::model::from_json<T>(raw->text);
}

// The record once its reading went well.
template <class T>
Result<T> finished(Status read, T record) {
  // A failed read drops the record, which may be half filled by then, so no caller gets one with
  // only some of its fields set.
  if (!read) {
    return std::unexpected(std::move(read.error()));
  }
  return record;
}

}  // namespace

void write_json(std::string& out, const NoteBody& r) {
  // The order of these calls is the order of the keys. The number passed is an estimate and no
  // exact length: a title of 5 bytes and a content of 1000 give 1069, and the finished object is
  // longer.
  out += ObjectWriter(64 + r.title.size() + r.content.size())
             .text("id", r.id)
             .text("title", r.title)
             .text("content", r.content)
             .text_or_null("parent", r.parent)
             .signed_int("sort", r.sort)
             .text("created", r.created)
             .text("updated", r.updated)
             .text_or_null("leaf_color", r.leaf_color)
             .text_or_null("note_color", r.note_color)
             .text_or_null("note_color_treatment", r.note_color_treatment)
             .text_list_or_null("tags", r.tags)
             .finish();
}

void write_json(std::string& out, const Deletion& r) {
  // seq needs the unsigned writer: its range goes up to 2^64 - 1, past what signed_int can take
  // for kind.
  out += ObjectWriter().text("id", r.id).unsigned_int("seq", r.seq).signed_int("kind", r.kind).finish();
}

void write_json(std::string& out, const CatalogueEntry& r) {
  // The dump goes in as raw JSON and so becomes a nested value; written with text it would arrive
  // as a quoted string.
  out += ObjectWriter().text("id", r.id).signed_int("kind", r.kind).raw("meta", r.meta.dump()).finish();
}

void write_json(std::string& out, const SnapshotPayload& r) {
  // When to_json gives no text, meta is written as null, which keeps the object well formed;
  // read_snapshot_payload accepts only an object there and answers null with a type error.
  out += ObjectWriter(64 + r.content.size())
             .text("id", r.id)
             .raw("meta", vault::model::to_json(r.meta).value_or("null"))
             .text("content", r.content)
             .finish();
}

void write_json(std::string& out, const BlobPayload& r) {
  // bytes_base64 is copied as it stands: the encoding is done by whoever fills the record, and
  // read_blob_payload likewise hands the text on undecoded.
  out += ObjectWriter(64 + r.bytes_base64.size())
             .text("id", r.id)
             .raw("meta", vault::model::to_json(r.meta).value_or("null"))
             .text("bytes_base64", r.bytes_base64)
             .finish();
}

Result<NoteBody> read_note_body(Cursor& c) {
  // The position in this table is the index the switch below receives: "parent" stands at 3 and is
  // read by case 3. Moving or inserting an entry means renumbering the cases. The flag says
  // whether the key is required; an optional one that is missing leaves its member at the empty
  // optional it starts with.
  static constexpr Field kFields[] = {{"id", true},         {"title", true},      {"content", true},
                                      {"parent", false},    {"sort", true},       {"created", true},
                                      {"updated", true},    {"leaf_color", false}, {"note_color", false},
                                      {"note_color_treatment", false}, {"tags", false}};
  NoteBody r;
  auto read = fields::record(c, "struct NoteBody", kFields, [&](std::size_t i) -> Status {
    switch (i) {
      case 0: return fields::into(r.id, fields::text(c));
      case 1: return fields::into(r.title, fields::text(c));
      case 2: return fields::into(r.content, fields::text(c));
      case 3: return fields::into(r.parent, fields::optional_text(c));
      case 4: return fields::into(r.sort, fields::i64(c));
      case 5: return fields::into(r.created, fields::text(c));
      case 6: return fields::into(r.updated, fields::text(c));
      case 7: return fields::into(r.leaf_color, fields::optional_text(c));
      case 8: return fields::into(r.note_color, fields::optional_text(c));
      case 9: return fields::into(r.note_color_treatment, fields::optional_text(c));
      // Stands for index 10, "tags". A field added to the table without a case of its own would
      // land here and be read into tags.
      default: return fields::into(r.tags, fields::optional_text_list(c));
    }
  });
  return finished(std::move(read), std::move(r));
}

Result<Deletion> read_deletion(Cursor& c) {
  static constexpr Field kFields[] = {{"id", true}, {"seq", true}, {"kind", true}};
  Deletion r;
  auto read = fields::record(c, "struct Deletion", kFields, [&](std::size_t i) -> Status {
    switch (i) {
      case 0: return fields::into(r.id, fields::text(c));
      case 1: return fields::into(r.seq, fields::u64(c));
      // Takes any i64; whether the number is one of the known kinds is left to the code that uses
      // the record.
      default: return fields::into(r.kind, fields::i64(c));
    }
  });
  return finished(std::move(read), std::move(r));
}

Result<CatalogueEntry> read_catalogue_entry(Cursor& c) {
  static constexpr Field kFields[] = {{"id", true}, {"kind", true}, {"meta", true}};
  CatalogueEntry r;
  auto read = fields::record(c, "struct CatalogueEntry", kFields, [&](std::size_t i) -> Status {
    switch (i) {
      case 0: return fields::into(r.id, fields::text(c));
      case 1: return fields::into(r.kind, fields::i64(c));
      // The value's text is cut out first and then parsed into a JsonValue, so an object, a number
      // or null all pass. The key itself is required: "meta":null is read, a missing meta fails.
      default: {
        auto raw = c.skip_raw();
        if (!raw) {
          return std::unexpected(std::move(raw.error()));
        }
        return fields::into(r.meta, vault::model::read_json_value(raw->text));
      }
    }
  });
  return finished(std::move(read), std::move(r));
}

Result<SnapshotPayload> read_snapshot_payload(Cursor& c) {
  static constexpr Field kFields[] = {{"id", true}, {"meta", true}, {"content", true}};
  SnapshotPayload r;
  auto read = fields::record(c, "struct SnapshotPayload", kFields, [&](std::size_t i) -> Status {
    switch (i) {
      case 0: return fields::into(r.id, fields::text(c));
      // Reads from the same cursor as the other cases, and must leave it just past the value so
      // that the next key can be read.
      case 1: return fields::into(r.meta, stored_meta<vault::model::SnapshotMeta>(c, "struct SnapshotMeta"));
      default: return fields::into(r.content, fields::text(c));
    }
  });
  return finished(std::move(read), std::move(r));
}

Result<BlobPayload> read_blob_payload(Cursor& c) {
  static constexpr Field kFields[] = {{"id", true}, {"meta", true}, {"bytes_base64", true}};
  BlobPayload r;
  auto read = fields::record(c, "struct BlobPayload", kFields, [&](std::size_t i) -> Status {
    switch (i) {
      case 0: return fields::into(r.id, fields::text(c));
      case 1: return fields::into(r.meta, stored_meta<vault::model::BlobMeta>(c, "struct BlobMeta"));
      default: return fields::into(r.bytes_base64, fields::text(c));
    }
  });
  return finished(std::move(read), std::move(r));
}

std::string debug_text(const NoteBody& r) {
  return fmt::format(
      "NoteBody {{ id: {}, title: {}, content: {}, parent: {}, sort: {}, created: {}, updated: {}, leaf_color: {}, "
      "note_color: {}, note_color_treatment: {}, tags: {} }}",
      length(r.id), length(r.title), length(r.content), length(r.parent), r.sort, length(r.created), length(r.updated),
      length(r.leaf_color), length(r.note_color), length(r.note_color_treatment), items(r.tags));
}

std::string debug_text(const Deletion& r) {
  return fmt::format("Deletion {{ id: {}, seq: {}, kind: {} }}", length(r.id), r.seq, r.kind);
}

std::string debug_text(const CatalogueEntry& r) {
  // Serialises meta only to measure it: {"a":1} shows as "7 bytes". Null is named as such, so it
  // is not mistaken for a value of four bytes.
  return fmt::format("CatalogueEntry {{ id: {}, kind: {}, meta: {} }}", length(r.id), r.kind,
                     r.meta.is_null() ? std::string("null") : fmt::format("{} bytes", r.meta.dump().size()));
}

std::string debug_text(const SnapshotPayload& r) {
  // Shows the size recorded in the metadata beside the size of the content carried, so a log line
  // reveals when the two differ.
  return fmt::format("SnapshotPayload {{ id: {}, meta: SnapshotMeta {{ seq: {}, bytes: {} }}, content: {} }}",
                     length(r.id), r.meta.seq, r.meta.bytes, length(r.content));
}

std::string debug_text(const BlobPayload& r) {
  // The last length is that of the encoded text: 10 raw bytes show as 16.
  return fmt::format("BlobPayload {{ id: {}, meta: BlobMeta {{ bytes: {} }}, bytes_base64: {} }}", length(r.id),
                     r.meta.bytes, length(r.bytes_base64));
}

}  // namespace korvalune::sync::reconcile
