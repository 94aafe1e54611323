// Reconciliation messages; the JSON form and the reading rules are stated in message.hpp.
#include "sync/reconcile/message.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "sync/reconcile/json_fields.hpp"

namespace korvalune::sync::reconcile {

namespace {

using strict_json::Cursor;
using strict_json::Field;
using strict_json::ObjectWriter;

// Indexed by Message::index(), so the order must match the alternatives of Message, and also
// kSchemas and empty_of. Moving a name in one place alone would pair a tag with another variant's
// fields.
constexpr std::array<std::string_view, 8> kNames = {"Begin", "Ready", "Offer", "Want",
                                                    "Send",  "Fetch", "Blobs", "Ack"};

// ----- writing -----

template <class T, class Write>
std::string json_list(const std::vector<T>& items, Write write) {
  // `write` appends one element to `out` itself, so no temporary string is built per element;
  // commas go only between elements and an empty list comes out as [].
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) {
      out.push_back(',');
    }
    write(out, items[i]);
  }
  out.push_back(']');
  return out;
}

std::string records(const auto& items) {
  // The unqualified call picks the write_json overload for the element type, so one helper serves
  // all the record lists.
  return json_list(items, [](std::string& out, const auto& r) { write_json(out, r); });
}

std::string texts(const std::vector<std::string>& items) {
  return json_list(items, [](std::string& out, const std::string& t) { strict_json::write_string(out, t); });
}

// Each pair becomes a two-element array, for example [["id1","h1"],["id2","h2"]], the shape
// offer_pair reads back.
std::string pairs(const std::vector<std::pair<std::string, std::string>>& items) {
  return json_list(items, [](std::string& out, const auto& p) {
    out.push_back('[');
    strict_json::write_string(out, p.first);
    out.push_back(',');
    strict_json::write_string(out, p.second);
    out.push_back(']');
  });
}

// Starts every message with "t" and "v" and hands back the open writer; the caller appends its own
// fields in the documented order and calls finish().
ObjectWriter head(const Message& m, std::size_t reserve = 128) {
  ObjectWriter w(reserve);
  w.text("t", kNames[m.index()]).unsigned_int("v", version_of(m));
  return w;
}

// ----- reading -----

// A member held back until the object ends: its key and where its value begins.
struct Held {
  std::string key;
  // A position in the message text, not a copy of the value. read_message opens a second cursor
  // here once the variant is known.
  Cursor::Mark value;
};

Result<std::pair<std::string, std::string>> offer_pair(Cursor& c) {
  if (c.peek() != '[') {
    // The wrong value is walked to its end first, so a syntax fault inside it is reported rather
    // than its type, and skip() tells which type to name.
    auto skipped = c.skip();
    if (!skipped) {
      return std::unexpected(std::move(skipped.error()));
    }
    return fail(fields::invalid_type(*skipped, "a tuple of size 2"));
  }
  std::vector<std::string> both;
  std::size_t count = 0;
  auto walked = fields::list(c, [&]() -> Status {
    ++count;
    auto t = fields::text(c);
    if (!t) {
      return std::unexpected(std::move(t.error()));
    }
    both.push_back(std::move(*t));
    return {};
  });
  if (!walked) {
    return std::unexpected(std::move(walked.error()));
  }
  // The length is judged after the whole list is read: three strings give "invalid length 3",
  // while an element that is no string fails earlier with its own type error. Past this check
  // `both` holds exactly two texts, since an element that was counted was either stored or ended
  // the call.
  if (count != 2) {
    return fail(fmt::format("invalid length {}, expected a tuple of size 2", count));
  }
  return std::pair{std::move(both[0]), std::move(both[1])};
}

// The fields of each variant, in field order, and how each is read.
struct Schema {
  // A field's position in this span is the number passed to `read`, so the switch cases below
  // depend on the order of the arrays.
  std::span<const Field> fields;
  Status (*read)(Message& m, std::size_t field, Cursor& c);
};

// In these arrays the flag says whether a field must be present. Their order also decides which
// missing field is reported first, so reordering one changes both the error and the case numbers
// in its reader.
constexpr Field kVOnly[] = {{"v", true}};
constexpr Field kOffer[] = {
    {"v", true}, {"notes", true}, {"applied_watermark", true}, {"applied_snapshot_seq", true}, {"sync_port", false},
    {"first_sync", false}};
constexpr Field kWant[] = {{"v", true}, {"ids", true}};
constexpr Field kSend[] = {{"v", true},        {"notes", true},      {"deletions", true},
                           {"snapshots", true}, {"catalogue", false}, {"more", true}};
constexpr Field kFetch[] = {{"v", true}, {"blobs", true}};
constexpr Field kBlobs[] = {{"v", true}, {"blobs", true}, {"more", true}};
constexpr Field kAck[] = {{"v", true}, {"applied_watermark", true}, {"applied_snapshot_seq", true}};

template <class T>
Status read_v(Message& m, Cursor& c) {
  // std::get throws if the message holds another variant; read_message prevents that by building
  // the message with empty_of from the same index that selects the schema.
  return fields::into(std::get<T>(m).v, fields::u32(c));
}

Status read_offer(Message& m, std::size_t i, Cursor& c) {
  auto& o = std::get<Offer>(m);
  // The cases are positions in kOffer. Position 4, sync_port, is the default branch because it
  // alone accepts null.
  switch (i) {
    case 0: return read_v<Offer>(m, c);
    case 1: return fields::into(o.notes, fields::list_of(c, &offer_pair));
    case 2: return fields::into(o.applied_watermark, fields::u64(c));
    case 3: return fields::into(o.applied_snapshot_seq, fields::u64(c));
    case 5: return fields::into(o.first_sync, fields::boolean(c));
    default:
      // The first pass of read_message has already checked the syntax of this value, so a leading
      // 'n' can only be null, and the result of skip() carries no news.
      if (c.peek() == 'n') {
        (void)c.skip();
        o.sync_port.reset();
        return {};
      }
      // The number is wrapped as an optional first, because `into` needs the result to have the
      // same type as the field it fills. An error passes through the wrapping unchanged.
      return fields::into(o.sync_port, Result<std::optional<std::uint16_t>>(fields::u16(c)));
  }
}

Status read_send(Message& m, std::size_t i, Cursor& c) {
  auto& s = std::get<Send>(m);
  // The cases are positions in kSend; the default is position 5, `more`. Each list is handed to
  // list_of with the reader for its record type, and the first element that fails ends the list
  // with its error.
  switch (i) {
    case 0: return read_v<Send>(m, c);
    case 1: return fields::into(s.notes, fields::list_of(c, &read_note_body));
    case 2: return fields::into(s.deletions, fields::list_of(c, &read_deletion));
    case 3: return fields::into(s.snapshots, fields::list_of(c, &read_snapshot_payload));
    case 4: return fields::into(s.catalogue, fields::list_of(c, &read_catalogue_entry));
    default: return fields::into(s.more, fields::boolean(c));
  }
}

Status read_blobs(Message& m, std::size_t i, Cursor& c) {
  auto& b = std::get<Blobs>(m);
  switch (i) {
    case 0: return read_v<Blobs>(m, c);
    case 1: return fields::into(b.blobs, fields::list_of(c, &read_blob_payload));
    default: return fields::into(b.more, fields::boolean(c));
  }
}

Status read_ack(Message& m, std::size_t i, Cursor& c) {
  auto& a = std::get<Ack>(m);
  switch (i) {
    case 0: return read_v<Ack>(m, c);
    case 1: return fields::into(a.applied_watermark, fields::u64(c));
    default: return fields::into(a.applied_snapshot_seq, fields::u64(c));
  }
}

// One entry per variant, in the order of kNames. The lambdas capture nothing, which lets them
// convert to the plain function pointer in Schema; Begin and Ready ignore the field number because
// "v" is their only field.
const std::array<Schema, 8> kSchemas = {{
    {kVOnly, [](Message& m, std::size_t, Cursor& c) { return read_v<Begin>(m, c); }},
    {kVOnly, [](Message& m, std::size_t, Cursor& c) { return read_v<Ready>(m, c); }},
    {kOffer, &read_offer},
    {kWant,
     [](Message& m, std::size_t i, Cursor& c) {
       return i == 0 ? read_v<Want>(m, c) : fields::into(std::get<Want>(m).ids, fields::text_list(c));
     }},
    {kSend, &read_send},
    {kFetch,
     [](Message& m, std::size_t i, Cursor& c) {
       return i == 0 ? read_v<Fetch>(m, c) : fields::into(std::get<Fetch>(m).blobs, fields::text_list(c));
     }},
    {kBlobs, &read_blobs},
    {kAck, &read_ack},
}};

// The defaults set here are what remains when an optional field is not in the text: no sync_port,
// first_sync false, an empty catalogue. The index comes from kNames, so the default branch stands
// for 7, Ack.
Message empty_of(std::size_t index) {
  switch (index) {
    case 0: return Begin{};
    case 1: return Ready{};
    case 2: return Offer{};
    case 3: return Want{};
    case 4: return Send{};
    case 5: return Fetch{};
    case 6: return Blobs{};
    default: return Ack{};
  }
}

// The received tag in an error: a short identifier (what a newer or older peer would send) is named; any other text
// only by its length, so that no excerpt of a garbled message reaches a log.
std::string shown_tag(std::string_view tag) {
  constexpr std::size_t kShown = 16;
  // "Ping" is shown as `Ping`, while "a b" becomes "of 3 bytes" because of the space, and an empty
  // tag "of 0 bytes". The ranges are spelled out so that the locale has no say in what counts as a
  // letter.
  const bool identifier = !tag.empty() && tag.size() <= kShown && std::all_of(tag.begin(), tag.end(), [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_';
  });
  return identifier ? fmt::format("`{}`", tag) : fmt::format("of {} bytes", tag.size());
}

std::string expected_names() {
  std::string out;
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    out += fmt::format("{}`{}`", i == 0 ? "" : ", ", kNames[i]);
  }
  return out;
}

// ----- debugging text -----

std::string count(std::size_t n) { return fmt::format("{} items", n); }

template <class T>
std::string record_texts(const std::vector<T>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The element type selects the debug_text overload, so what a record reveals in a log is
    // decided by that overload and not here.
    out += (i == 0 ? "" : ", ") + debug_text(items[i]);
  }
  return out + "]";
}

}  // namespace

std::string_view kind_name(const Message& message) { return kNames[message.index()]; }

std::uint32_t version_of(const Message& message) {
  // Works for every alternative because each one has a member `v`; a new variant needs one too.
  return std::visit([](const auto& m) { return m.v; }, message);
}

std::string write_message(const Message& message) {
  // The lambda takes the concrete variant for its fields, but head() gets the whole `message`,
  // since the tag name comes from the variant index. The last branch has no type test and serves
  // Ack, so a new variant needs a branch of its own above it.
  return std::visit(
      [&](const auto& m) -> std::string {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, Begin> || std::is_same_v<T, Ready>) {
          return head(message).finish();
        } else if constexpr (std::is_same_v<T, Offer>) {
          // The size hint grows with the list, as an offer can name many notes: ten of them ask
          // for 160 + 1000 = 1160.
          auto w = head(message, 160 + 100 * m.notes.size());
          w.raw("notes", pairs(m.notes))
              .unsigned_int("applied_watermark", m.applied_watermark)
              .unsigned_int("applied_snapshot_seq", m.applied_snapshot_seq);
          if (m.sync_port) {
            w.unsigned_int("sync_port", *m.sync_port);
          } else {
            // An absent port is written out as null; read_offer turns it back into an empty
            // optional.
            w.null("sync_port");
          }
          if (m.first_sync) {
            w.boolean("first_sync", true);
          }
          return w.finish();
        } else if constexpr (std::is_same_v<T, Want>) {
          return head(message).raw("ids", texts(m.ids)).finish();
        } else if constexpr (std::is_same_v<T, Send>) {
          return head(message)
              .raw("notes", records(m.notes))
              .raw("deletions", records(m.deletions))
              .raw("snapshots", records(m.snapshots))
              .raw("catalogue", records(m.catalogue))
              .boolean("more", m.more)
              .finish();
        } else if constexpr (std::is_same_v<T, Fetch>) {
          return head(message).raw("blobs", texts(m.blobs)).finish();
        } else if constexpr (std::is_same_v<T, Blobs>) {
          return head(message).raw("blobs", records(m.blobs)).boolean("more", m.more).finish();
        } else {
          return head(message)
              .unsigned_int("applied_watermark", m.applied_watermark)
              .unsigned_int("applied_snapshot_seq", m.applied_snapshot_seq)
              .finish();
        }
      },
      message);
}

// Works in two passes, because "t" may come after the fields it gives meaning to. The first pass
// checks the syntax of the object, finds the variant and notes where the other values begin; the
// second reads those values by the variant's schema. In {"v":1,"t":"Begin"} the 1 is passed over
// first and read as Begin's version only after the closing brace.
Result<Message> read_message(std::string_view text) {
  Cursor c(text);
  // The value must be an object; anything else is read first, so that a syntax fault inside it wins.
  if (c.peek() != '{') {
    auto skipped = c.skip();
    if (!skipped) {
      return std::unexpected(std::move(skipped.error()));
    }
    return fail(strict_json::at(fields::invalid_type(*skipped, "internally tagged enum Message"), c.position()));
  }
  if (auto begun = c.begin_object(); !begun) {
    return std::unexpected(std::move(begun.error()));
  }
  std::optional<std::size_t> variant;
  std::vector<Held> held;
  for (;;) {
    auto key = c.next_key();
    if (!key) {
      return std::unexpected(std::move(key.error()));
    }
    // An empty optional, as opposed to an error, means the closing brace was reached.
    if (!*key) {
      break;
    }
    if (**key != "t") {
      // The mark must be taken before skip() moves on, or it would point behind the value. Keys
      // that follow "t" are held as well, so fields are treated alike wherever the tag stands.
      held.push_back({std::move(**key), c.mark()});
      if (auto skipped = c.skip(); !skipped) {
        return std::unexpected(std::move(skipped.error()));
      }
      continue;
    }
    if (variant) {
      return fail(strict_json::at("duplicate field `t`", c.position()));
    }
    // A tag of another type is walked through before it is refused, so that a syntax fault inside
    // it is reported first.
    if (c.peek() != '"') {
      auto skipped = c.skip();
      if (!skipped) {
        return std::unexpected(std::move(skipped.error()));
      }
      return fail(strict_json::at(fields::invalid_type(*skipped, "variant identifier"), c.position()));
    }
    auto tag = c.value();
    if (!tag) {
      return std::unexpected(std::move(tag.error()));
    }
    auto found = std::find(kNames.begin(), kNames.end(), tag->string());
    if (found == kNames.end()) {
      return fail(strict_json::at(
          fmt::format("unknown variant {}, expected one of {}", shown_tag(tag->string()), expected_names()),
          c.position()));
    }
    // The position in kNames serves as the variant number for kSchemas and empty_of below.
    variant = static_cast<std::size_t>(found - kNames.begin());
  }
  // Checked before any held member is looked at, since without a variant there is no schema to
  // match them against.
  if (!variant) {
    return fail(strict_json::at("missing field `t`", c.position()));
  }
  const Schema& schema = kSchemas[*variant];
  Message message = empty_of(*variant);
  // One flag per schema field, used both to refuse repeats and to find what is missing afterwards.
  std::vector<bool> seen(schema.fields.size(), false);
  // Members are taken in the order they came, so with two bad values the one standing first in the
  // text is reported.
  for (const auto& member : held) {
    std::size_t i = 0;
    while (i < schema.fields.size() && schema.fields[i].key != member.key) {
      ++i;
    }
    // An unknown key is dropped before the duplicate check, so it may even occur twice without
    // harm to the message.
    if (i == schema.fields.size()) {
      continue;
    }
    if (seen[i]) {
      return fail(fmt::format("duplicate field `{}`", member.key));
    }
    seen[i] = true;
    // A separate cursor goes back to the stored value, leaving `c` behind the closing brace, where
    // the check for trailing bytes needs it.
    Cursor at(text, member.value);
    if (auto read = schema.read(message, i, at); !read) {
      return std::unexpected(std::move(read.error()));
    }
  }
  // Runs only after all present members were read, so a bad value is reported ahead of a missing
  // field. Optional fields that did not come keep their defaults.
  for (std::size_t i = 0; i < schema.fields.size(); ++i) {
    if (schema.fields[i].required && !seen[i]) {
      return fail(fmt::format("missing field `{}`", schema.fields[i].key));
    }
  }
  // Left to the end so that any fault in the fields takes precedence over stray bytes after the
  // object.
  if (auto rest = c.end_of_text(); !rest) {
    return std::unexpected(std::move(rest.error()));
  }
  return message;
}

Result<Message> read_message(std::span<const std::uint8_t> bytes) {
  // Views the bytes as characters without copying them; nothing is decoded here, so the text
  // overload sees exactly the received bytes.
  return read_message(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string debug_text(const Message& message) {
  // Lists of ids, hashes and blob names are given as counts only, while record lists go through
  // record_texts. The doubled braces are fmt's escape for a literal brace. As in write_message,
  // the last branch stands for Ack.
  return std::visit(
      [](const auto& m) -> std::string {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, Begin>) {
          return fmt::format("Begin {{ v: {} }}", m.v);
        } else if constexpr (std::is_same_v<T, Ready>) {
          return fmt::format("Ready {{ v: {} }}", m.v);
        } else if constexpr (std::is_same_v<T, Offer>) {
          return fmt::format("Offer {{ v: {}, notes: {}, applied_watermark: {}, applied_snapshot_seq: {}, sync_port: {} }}",
                             m.v, count(m.notes.size()), m.applied_watermark, m.applied_snapshot_seq,
                             m.sync_port ? std::to_string(*m.sync_port) : std::string("absent"));
        } else if constexpr (std::is_same_v<T, Want>) {
          return fmt::format("Want {{ v: {}, ids: {} }}", m.v, count(m.ids.size()));
        } else if constexpr (std::is_same_v<T, Send>) {
          return fmt::format("Send {{ v: {}, notes: {}, deletions: {}, snapshots: {}, catalogue: {}, more: {} }}", m.v,
                             record_texts(m.notes), record_texts(m.deletions), record_texts(m.snapshots),
                             record_texts(m.catalogue), m.more);
        } else if constexpr (std::is_same_v<T, Fetch>) {
          return fmt::format("Fetch {{ v: {}, blobs: {} }}", m.v, count(m.blobs.size()));
        } else if constexpr (std::is_same_v<T, Blobs>) {
          return fmt::format("Blobs {{ v: {}, blobs: {}, more: {} }}", m.v, record_texts(m.blobs), m.more);
        } else {
          return fmt::format("Ack {{ v: {}, applied_watermark: {}, applied_snapshot_seq: {} }}", m.v,
                             m.applied_watermark, m.applied_snapshot_seq);
        }
      },
      message);
}

}  // namespace korvalune::sync::reconcile
