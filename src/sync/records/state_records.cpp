/*
 * Turns the four sync records into compact JSON bytes and reads them back. Writing drives an
 * ObjectWriter key by key, with small helpers for null values and byte arrays, and ends in finish,
 * which hands over the bytes and wipes the text. Reading gives read_record a table of keys and a
 * callback: the position of a key in the table picks the case that checks its value and assigns
 * the member. The number and byte helpers return errors as values, so the first bad value ends the
 * read and no half-filled record is returned.
 */
#include "sync/records/state_records.hpp"

#include <fmt/format.h>

#include "secret.hpp"
#include "strict_json.hpp"

namespace korvalune::sync::state {
namespace {

using strict_json::Field;
using strict_json::read_record;
using strict_json::Type;
using strict_json::Value;

// ----- writing -----

strict_json::ObjectWriter& id_or_null(strict_json::ObjectWriter& writer, std::string_view key,
                                      const std::optional<DeviceId>& id) {
  // Hands the writer back in both cases, so a caller can go on chaining keys after the optional
  // one. The key is written even when there is no id.
  return id ? writer.raw(key, byte_array(*id)) : writer.null(key);
}

// Takes an optional rather than a number with a special meaning, so port 0 is written as 0 and
// stays distinct from no port.
strict_json::ObjectWriter& port_or_null(strict_json::ObjectWriter& writer, std::string_view key,
                                        const std::optional<std::uint16_t>& port) {
  return port ? writer.unsigned_int(key, *port) : writer.null(key);
}

// The finished object as bytes; the intermediate text (which may hold note text) is wiped.
Bytes finish(strict_json::ObjectWriter& writer) {
  std::string text = writer.finish();
  Bytes out(text.begin(), text.end());
  // The string's destructor would free this memory with the text still in it, so the wipe has to
  // come after the copy and before the return. The returned bytes hold the same text and are the
  // caller's to look after.
  secure_wipe(text.data(), text.size());
  return out;
}

// ----- reading -----

Result<std::uint16_t> get_u16(const Value& value) {
  // The type is tested first because unsigned_int() is only meaningful for an Unsigned value. The
  // range test must precede the cast: 70000 cast to 16 bits would silently become 4464.
  if (value.type() == Type::Unsigned && value.unsigned_int() <= 0xffff) {
    return static_cast<std::uint16_t>(value.unsigned_int());
  }
  // Still an integer, but out of range: 65536 and a Signed value both end here with "invalid
  // value", while a string or an array gets "invalid type" below.
  if (value.type() == Type::Unsigned || value.type() == Type::Signed) {
    return fail("invalid value: integer, expected u16");
  }
  return fail(strict_json::invalid_type(value, "u16"));
}

Result<std::optional<std::uint16_t>> get_optional_u16(const Value& value) {
  // Null is a success that holds no port, which is different from the failure returned for a value
  // of the wrong kind.
  if (value.is_null()) return std::optional<std::uint16_t>();
  auto port = get_u16(value);
  if (!port) return fail(std::move(port.error()));
  return std::optional<std::uint16_t>(*port);
}

Result<std::uint8_t> get_u8(const Value& value) {
  // Same order of tests as in get_u16: 255 passes, while 256 is refused instead of wrapping to 0.
  if (value.type() == Type::Unsigned && value.unsigned_int() <= 0xff) {
    return static_cast<std::uint8_t>(value.unsigned_int());
  }
  if (value.type() == Type::Unsigned || value.type() == Type::Signed) {
    return fail("invalid value: integer, expected u8");
  }
  return fail(strict_json::invalid_type(value, "u8"));
}

Result<std::optional<DeviceId>> get_optional_id(const Value& value) {
  // Null means no id. An array that is present must still pass the length and range checks of
  // get_id.
  if (value.is_null()) return std::optional<DeviceId>();
  auto id = get_id(value);
  if (!id) return fail(std::move(id.error()));
  return std::optional<DeviceId>(*id);
}

}  // namespace

// ----- byte fields -----

std::string byte_array(std::span<const std::uint8_t> bytes) {
  // An empty span gives "[]", never null. The result is finished JSON, which is why the writers
  // pass it to raw and not to text, where it would become a quoted string.
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ',';
    // fmt prints a std::uint8_t as a number, so byte 65 comes out as 65 and not as the letter A.
    out += fmt::format("{}", bytes[i]);
  }
  out += ']';
  return out;
}

// Sets no length of its own, so a key of the wrong size reads back without error. Code that needs
// 32 bytes has to check for itself, as status in the sync service does.
Result<Bytes> get_bytes(const Value& value) {
  if (value.type() != Type::Array) return fail(strict_json::invalid_type(value, "a sequence"));
  Bytes out;
  out.reserve(value.array().size());
  for (const Value& element : value.array()) {
    auto byte = get_u8(element);
    // One bad element fails the whole field; the bytes gathered so far are dropped.
    if (!byte) return fail(std::move(byte.error()));
    out.push_back(*byte);
  }
  return out;
}

Result<DeviceId> get_id(const Value& value) {
  if (value.type() != Type::Array) return fail(strict_json::invalid_type(value, "an array of length 16"));
  DeviceId id{};
  // Compared before the loop, which indexes the array by the size of the id and would run past the
  // end of a shorter one. So a wrong length is reported even when an element is bad too.
  if (value.array().size() != id.size()) {
    return fail(fmt::format("invalid length {}, expected an array of length 16", value.array().size()));
  }
  for (std::size_t i = 0; i < id.size(); ++i) {
    auto byte = get_u8(value.array()[i]);
    if (!byte) return fail(std::move(byte.error()));
    id[i] = *byte;
  }
  return id;
}

// ----- writers -----

Result<Bytes> to_json(const IdentityRecord& record) {
  strict_json::ObjectWriter writer;
  writer.unsigned_int("v", record.v).raw("public_key", byte_array(record.public_key));
  // The order of these calls is the order of the keys in the output, so moving a call changes the
  // stored bytes though not what a reader accepts.
  id_or_null(writer, "predecessor", record.predecessor).text("created", record.created);
  return finish(writer);
}

Result<Bytes> to_json(const PeerRecord& record) {
  strict_json::ObjectWriter writer;
  writer.unsigned_int("v", record.v)
      .text("name", record.name)
      .text("static_key", record.static_key)
      .text("paired_at", record.paired_at)
      .text_or_null("last_reconciled", record.last_reconciled)
      .unsigned_int("ack_watermark", record.ack_watermark)
      .unsigned_int("applied_watermark", record.applied_watermark)
      .unsigned_int("applied_snapshot_seq", record.applied_snapshot_seq)
      .text_or_null("last_address", record.last_address);
  // A free function cannot sit in the member chain, so the chain stops before it. The port must
  // stay last to keep the documented key order.
  port_or_null(writer, "last_port", record.last_port);
  return finish(writer);
}

Result<Bytes> to_json(const BaseRecord& record) {
  strict_json::ObjectWriter writer;
  writer.unsigned_int("v", record.v).text("title", record.title).text("content", record.content);
  return finish(writer);
}

Result<Bytes> to_json(const DeviceIdentity& identity) {
  strict_json::ObjectWriter writer;
  writer.unsigned_int("v", identity.v)
      .raw("device_id", byte_array(identity.device_id))
      .text("name", identity.name)
      .raw("static_key", byte_array(identity.static_key));
  id_or_null(writer, "predecessor", identity.predecessor);
  port_or_null(writer, "sync_port", identity.sync_port);
  return finish(writer);
}

// ----- readers -----

Result<IdentityRecord> read_identity_record(std::span<const std::uint8_t> json) {
  // The flag says whether the key is required. A key's position here is the number the callback
  // receives, whatever the order in the JSON: "created" arriving first still comes as field 3.
  // Reordering the table without the switch would put values into the wrong members.
  static constexpr Field kFields[] = {{"v", true}, {"public_key", true}, {"predecessor", false}, {"created", true}};
  IdentityRecord record;
  auto read = read_record(json, "struct IdentityRecord", kFields, [&](std::size_t field, const Value& value) {
    switch (field) {
      case 0: return strict_json::assign(record.v, strict_json::get_u32(value));
      case 1: return strict_json::assign(record.public_key, get_bytes(value));
      case 2: return strict_json::assign(record.predecessor, get_optional_id(value));
      // The last key of the table falls to default, so that each path of the lambda returns. A key
      // added to the table needs its own case, or it would be assigned to created.
      default: return strict_json::assign(record.created, strict_json::get_string(value));
    }
  });
  if (!read) return fail(std::move(read.error()));
  return record;
}

Result<PeerRecord> read_peer_record(std::span<const std::uint8_t> json) {
  static constexpr Field kFields[] = {
      {"v", true},
      {"name", true},
      {"static_key", true},
      {"paired_at", true},
      {"last_reconciled", false},
      {"ack_watermark", false},
      {"applied_watermark", false},
      {"applied_snapshot_seq", false},
      {"last_address", false},
      {"last_port", false},
  };
  // Starts from the defaults of the struct. A record without the optional keys therefore keeps
  // watermarks of 0 and empty optionals, as the callback is not run for absent keys.
  PeerRecord record;
  auto read = read_record(json, "struct PeerRecord", kFields, [&](std::size_t field, const Value& value) {
    switch (field) {
      case 0: return strict_json::assign(record.v, strict_json::get_u32(value));
      case 1: return strict_json::assign(record.name, strict_json::get_string(value));
      case 2: return strict_json::assign(record.static_key, strict_json::get_string(value));
      case 3: return strict_json::assign(record.paired_at, strict_json::get_string(value));
      case 4: return strict_json::assign(record.last_reconciled, strict_json::get_optional_string(value));
      // The optional getters accept null; the watermarks below go through get_u64, so they may be
      // missing but are read as plain numbers when present.
      case 5: return strict_json::assign(record.ack_watermark, strict_json::get_u64(value));
      case 6: return strict_json::assign(record.applied_watermark, strict_json::get_u64(value));
      case 7: return strict_json::assign(record.applied_snapshot_seq, strict_json::get_u64(value));
      case 8: return strict_json::assign(record.last_address, strict_json::get_optional_string(value));
      default: return strict_json::assign(record.last_port, get_optional_u16(value));
    }
  });
  if (!read) return fail(std::move(read.error()));
  return record;
}

Result<BaseRecord> read_base_record(std::span<const std::uint8_t> json) {
  static constexpr Field kFields[] = {{"v", true}, {"title", true}, {"content", true}};
  BaseRecord record;
  auto read = read_record(json, "struct BaseRecord", kFields, [&](std::size_t field, const Value& value) {
    switch (field) {
      case 0: return strict_json::assign(record.v, strict_json::get_u32(value));
      case 1: return strict_json::assign(record.title, strict_json::get_string(value));
      default: return strict_json::assign(record.content, strict_json::get_string(value));
    }
  });
  if (!read) return fail(std::move(read.error()));
  return record;
}

Result<DeviceIdentity> read_device_identity(std::span<const std::uint8_t> json) {
  static constexpr Field kFields[] = {{"v", true},          {"device_id", true},   {"name", true},
                                      {"static_key", true}, {"predecessor", false}, {"sync_port", false}};
  DeviceIdentity identity;
  auto read = read_record(json, "struct DeviceIdentity", kFields, [&](std::size_t field, const Value& value) {
    switch (field) {
      case 0: return strict_json::assign(identity.v, strict_json::get_u32(value));
      // get_id insists on 16 numbers, while static_key below takes any length through get_bytes.
      // Nothing here checks that the id belongs to the key.
      case 1: return strict_json::assign(identity.device_id, get_id(value));
      case 2: return strict_json::assign(identity.name, strict_json::get_string(value));
      case 3: return strict_json::assign(identity.static_key, get_bytes(value));
      case 4: return strict_json::assign(identity.predecessor, get_optional_id(value));
      default: return strict_json::assign(identity.sync_port, get_optional_u16(value));
    }
  });
  if (!read) return fail(std::move(read.error()));
  return identity;
}

}  // namespace korvalune::sync::state
