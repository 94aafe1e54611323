/*
 * Turns the sync records into JSON bytes. Each to_json fills an ordered object field by field and
 * hands it to dump, which yields the bytes or a failure. Raw byte fields and optional values pass
 * through byte_array and or_null on the way. Nothing here touches the vault or keeps state between
 * calls.
 */
#include "sync/state_records.hpp"

#include <nlohmann/json.hpp>

namespace korvalune::sync::state {
namespace {

using Json = nlohmann::ordered_json;

// Writes bytes as a JSON array of numbers, so the bytes 0x00 0xff become [0,255]. Raw bytes are
// seldom valid UTF-8, and as a string they could make dump refuse the record.
Json byte_array(std::span<const std::uint8_t> bytes) {
  Json out = Json::array();
  for (std::uint8_t b : bytes) out.push_back(b);
  return out;
}

template <class T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// For a device id this overload wins over the template, which keeps present ids in the same
// number-array form as byte_array gives elsewhere.
Json or_null(const std::optional<DeviceId>& id) { return id ? byte_array(*id) : Json(nullptr); }

// Compact, keys in insertion order, UTF-8 as is (control characters escaped). Text that is not valid UTF-8 is
// refused; the description names no content.
Result<Bytes> dump(const Json& json) {
  try {
    // The strict handler throws on invalid UTF-8 instead of replacing or dropping bytes; the catch
    // below turns that into an ordinary failure, so no JSON exception leaves this function.
    std::string text = json.dump(-1, ' ', false, Json::error_handler_t::strict);
    return Bytes(text.begin(), text.end());
  } catch (const Json::exception&) {
    return fail("a text field is not valid UTF-8");
  }
}

}  // namespace

// The order of the assignments is the order of the keys in the output, here and in the other
// writers. Moving a line changes the bytes produced for the same record.
Result<Bytes> to_json(const IdentityRecord& record) {
  Json json;
  json["v"] = record.v;
  json["public_key"] = byte_array(record.public_key);
  json["predecessor"] = or_null(record.predecessor);
  json["created"] = record.created;
  return dump(json);
}

Result<Bytes> to_json(const PeerRecord& record) {
  Json json;
  json["v"] = record.v;
  json["name"] = record.name;
  json["static_key"] = record.static_key;
  json["paired_at"] = record.paired_at;
  // An absent value is written as null and its key stays, so a peer never reconciled still has the
  // full set of keys.
  json["last_reconciled"] = or_null(record.last_reconciled);
  json["ack_watermark"] = record.ack_watermark;
  json["applied_watermark"] = record.applied_watermark;
  json["applied_snapshot_seq"] = record.applied_snapshot_seq;
  json["last_address"] = or_null(record.last_address);
  json["last_port"] = or_null(record.last_port);
  return dump(json);
}

Result<Bytes> to_json(const BaseRecord& record) {
  Json json;
  json["v"] = record.v;
  json["title"] = record.title;
  json["content"] = record.content;
  return dump(json);
}

Result<Bytes> to_json(const DeviceIdentity& identity) {
  Json json;
  json["v"] = identity.v;
  json["device_id"] = byte_array(identity.device_id);
  json["name"] = identity.name;
  json["static_key"] = byte_array(identity.static_key);
  json["predecessor"] = or_null(identity.predecessor);
  json["sync_port"] = or_null(identity.sync_port);
  return dump(json);
}

Result<IdentityRecord> read_identity_record(std::span<const std::uint8_t>) { return fail("reader not built yet"); }
Result<PeerRecord> read_peer_record(std::span<const std::uint8_t>) { return fail("reader not built yet"); }
Result<BaseRecord> read_base_record(std::span<const std::uint8_t>) { return fail("reader not built yet"); }
Result<DeviceIdentity> read_device_identity(std::span<const std::uint8_t>) { return fail("reader not built yet"); }

}  // namespace korvalune::sync::state
