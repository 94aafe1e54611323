/*
 * Turns the pairing messages and the records sealed inside them into compact JSON and back.
 * Writing builds each object with ObjectWriter; a vault header copy or a device identity ends up
 * in a SecretBuffer, the rest in plain Bytes. Reading a message or header copy goes through
 * read_root, which parses the bytes, lets a RecordReader walk the fields and hands each one to a
 * handler that stores it by its index in the field table. Reading faults travel as text, while
 * encode, decode and the version check answer with a PairingError.
 */
#include "sync/pairing/pairing_messages.hpp"

#include <fmt/format.h>

#include "strict_json.hpp"

namespace korvalune::sync::pairing {
namespace {

using state::byte_array;
using state::get_bytes;
using state::get_id;
using strict_json::Field;
using strict_json::ObjectWriter;
using strict_json::Type;
using strict_json::Value;

// ----- writing -----

std::string sealed_json(const Sealed& sealed) {
  // The result stays a string instead of Bytes because the message writers embed it as a raw value
  // inside their own object.
  return ObjectWriter()
      .raw("nonce", byte_array(sealed.nonce))
      .raw("ciphertext", byte_array(sealed.ciphertext))
      .finish();
}

Bytes bytes_of(std::string text) { return Bytes(text.begin(), text.end()); }

// ----- reading -----

// Reads one record whose fields may be records themselves. A nested record's fault already names its position,
// so it passes out as it is instead of getting the outer value's position appended a second time.
class RecordReader {
 public:
  // Chooses which fault to report: the one a nested record left in inner_, if there is one,
  // otherwise the fault of this record itself. The error from read_fields alone is not enough,
  // since a failing nested record hands it nothing but a placeholder word.
  Status read(const Value& object, std::string_view expected, std::span<const Field> fields,
              const strict_json::FieldHandler& on_field) {
    auto seen = strict_json::read_fields(object, expected, fields, on_field);
    if (!seen) return fail(inner_ ? std::move(*inner_) : std::move(seen.error()));
    return {};
  }
  // For a field handler: reads a nested record through this reader.
  Status nested(const Value& object, std::string_view expected, std::span<const Field> fields,
                const strict_json::FieldHandler& on_field) {
    // This is the same read on the same reader, so records may nest more than one level deep. A
    // fault from further down is taken out of inner_ by this call and stored there again below,
    // ready for the next level up.
    auto done = read(object, expected, fields, on_field);
    if (!done) {
      inner_ = std::move(done.error());
      // Only signals failure to the outer read_fields. The outer read then returns inner_ in its
      // place, so inner_ must be set before this line.
      return fail("nested");
    }
    return {};
  }

 private:
  std::optional<std::string> inner_;
};

Status read_sealed(RecordReader& reader, const Value& value, Sealed& out) {
  // The handler receives a field's index in this table, so the order here and the test for 0 below
  // have to change together. The lengths of both byte strings are left to open, which refuses a
  // wrong nonce length and a ciphertext too short to hold its tag.
  static constexpr Field kFields[] = {{"nonce", true}, {"ciphertext", true}};
  return reader.nested(value, "struct Sealed", kFields, [&](std::size_t field, const Value& x) {
    return strict_json::assign(field == 0 ? out.nonce : out.ciphertext, get_bytes(x));
  });
}

// Common path of the message and header clone readers. The handler fills the caller's record
// through its own captures, so `record` must be the same object those captures refer to and must
// outlive the call. On success it is left moved-from; on a fault only the text comes back and the
// half-filled record is dropped with the caller.
template <class T>
Result<T> read_root(std::span<const std::uint8_t> json, std::string_view expected, std::span<const Field> fields,
                    T& record, const std::function<Status(RecordReader&, std::size_t, const Value&)>& on_field) {
  auto root = strict_json::parse(json);
  if (!root) return fail(std::move(root.error()));
  // One reader serves the whole document. A handler that made a reader of its own for a nested
  // record would leave the fault in that reader's inner_, and the outer read would report the
  // placeholder instead.
  RecordReader reader;
  auto read = reader.read(*root, expected, fields,
                          [&](std::size_t field, const Value& value) { return on_field(reader, field, value); });
  if (!read) return fail(std::move(read.error()));
  // `record` is a reference, so without the explicit move the whole message would be copied into
  // the result.
  return std::move(record);
}

// Accept and Welcome have the same shape.
template <class T>
Result<T> read_identity_message(std::span<const std::uint8_t> json, std::string_view expected) {
  static constexpr Field kFields[] = {{"v", true}, {"identity", true}};
  T message;
  return read_root<T>(json, expected, kFields, message, [&](RecordReader& reader, std::size_t field, const Value& x) {
    return field == 0 ? strict_json::assign(message.v, strict_json::get_u32(x))
                      : read_sealed(reader, x, message.identity);
  });
}

}  // namespace

std::string PairingError::text() const {
  switch (kind) {
    case Kind::Expired:
      return "the pairing code has expired";
    case Kind::TooManyAttempts:
      return "too many attempts for this pairing code";
    case Kind::CodesDidNotMatch:
      return "the codes did not match";
    case Kind::Malformed:
      // Leaves the switch for the one text that carries a detail: "sealing failed" becomes
      // "malformed pairing message: sealing failed".
      break;
  }
  return fmt::format("malformed pairing message: {}", detail);
}

PairingError version_mismatch(std::uint32_t received) {
  // Uses the Malformed kind, so callers can tell a version difference from a reading fault only by
  // the detail. For a received 2 while kVersion is 1, the text says the other protocol is 2 and
  // this one uses 1.
  return PairingError::malformed(
      fmt::format("the other device runs a different Korvalune version (its sync protocol is {}, this one uses {}); "
                  "update both to the same version",
                  received, kVersion));
}

std::expected<void, PairingError> check_version(std::uint32_t v) {
  // Only an equal version passes; an older one is refused just like a newer one.
  if (v != kVersion) return std::unexpected(version_mismatch(v));
  return {};
}

// ----- HeaderClone -----

Result<HeaderClone> HeaderClone::of(const vault::Vault& vault) {
  const vault::VaultHeader& header = vault.header();
  HeaderClone clone;
  clone.format_version = header.format_version;
  clone.vault_id = header.vault_id;
  clone.addressing_key = header.addressing_key;
  clone.encrypted = header.encrypted;
  clone.kdf_salt = header.kdf_salt;
  clone.kdf_params = header.kdf_params;
  // The answer has two layers: the outer one says whether making the check failed, the inner one
  // whether there is a check at all. Only an outer failure stops the copy; an empty inner value
  // leaves key_check_wire absent.
  auto check = vault.key_check();
  if (!check) return fail(std::move(check.error()));
  if (*check) clone.key_check_wire = KeyCheckWire{std::move((*check)->nonce), std::move((*check)->bytes)};
  return clone;
}

vault::VaultHeader HeaderClone::into_header() && {
  // Consumes the clone, as the addressing key is moved out and not copied. The key check has no
  // place in a VaultHeader and stays behind in key_check_wire, so it has to be fetched separately
  // through key_check().
  return vault::VaultHeader{format_version, vault_id, std::move(addressing_key), encrypted, kdf_salt, kdf_params};
}

std::optional<vault::KeyCheck> HeaderClone::key_check() const {
  if (!key_check_wire) return std::nullopt;
  // Copies the bytes, so the clone keeps its key check and this can be called repeatedly.
  return vault::KeyCheck{key_check_wire->nonce, key_check_wire->bytes};
}

// ----- writers -----

Bytes write(const Hello& message) {
  return bytes_of(ObjectWriter().unsigned_int("v", message.v).raw("spake", byte_array(message.spake)).finish());
}

Bytes write(const Offer& message) {
  return bytes_of(ObjectWriter()
                      .unsigned_int("v", message.v)
                      .raw("spake", byte_array(message.spake))
                      .raw("header", sealed_json(message.header))
                      .finish());
}

Bytes write(const Accept& message) {
  return bytes_of(ObjectWriter().unsigned_int("v", message.v).raw("identity", sealed_json(message.identity)).finish());
}

Bytes write(const Welcome& message) {
  return bytes_of(ObjectWriter().unsigned_int("v", message.v).raw("identity", sealed_json(message.identity)).finish());
}

SecretBuffer write(const HeaderClone& header) {
  ObjectWriter writer(512);
  // Writes the clone's own `v` and not kVersion, as the message writers do with theirs. A record
  // holding another version is therefore written faithfully and refused only by the receiver's
  // check_version.
  writer.unsigned_int("v", header.v)
      .signed_int("format_version", header.format_version)
      .raw("vault_id", byte_array(header.vault_id))
      .raw("addressing_key", byte_array(header.addressing_key))
      .boolean("encrypted", header.encrypted);
  // An absent value still gets its key, with null. The reader maps null and a missing key to the
  // same empty optional, so a clone keeps its absent parts through writing and reading.
  if (header.kdf_salt) {
    writer.raw("kdf_salt", byte_array(*header.kdf_salt));
  } else {
    writer.null("kdf_salt");
  }
  if (header.kdf_params) {
    writer.raw("kdf_params", ObjectWriter()
                                 .unsigned_int("m_cost_kib", header.kdf_params->m_cost_kib)
                                 .unsigned_int("t_cost", header.kdf_params->t_cost)
                                 .unsigned_int("p_cost", header.kdf_params->p_cost)
                                 .finish());
  } else {
    writer.null("kdf_params");
  }
  if (header.key_check_wire) {
    writer.raw("key_check", ObjectWriter()
                                .raw("nonce", byte_array(header.key_check_wire->nonce))
                                .raw("bytes", byte_array(header.key_check_wire->bytes))
                                .finish());
  } else {
    writer.null("key_check");
  }
  std::string text = writer.finish();
  // The buffer must take its copy before the next line runs, because the wipe clears the very text
  // it is copied from.
  SecretBuffer out(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  secure_wipe(text.data(), text.size());
  return out;
}

// ----- readers -----

Result<Hello> read_hello(std::span<const std::uint8_t> json) {
  // Index 0 is `v` and index 1 is `spake`; the handler tells them apart by that index alone, so a
  // new field needs both an entry here and a branch below.
  static constexpr Field kFields[] = {{"v", true}, {"spake", true}};
  Hello message;
  return read_root<Hello>(json, "struct Hello", kFields, message,
                          [&](RecordReader&, std::size_t field, const Value& x) {
                            return field == 0 ? strict_json::assign(message.v, strict_json::get_u32(x))
                                              : strict_json::assign(message.spake, get_bytes(x));
                          });
}

Result<Offer> read_offer(std::span<const std::uint8_t> json) {
  static constexpr Field kFields[] = {{"v", true}, {"spake", true}, {"header", true}};
  Offer message;
  return read_root<Offer>(json, "struct Offer", kFields, message,
                          [&](RecordReader& reader, std::size_t field, const Value& x) -> Status {
                            switch (field) {
                              case 0:
                                return strict_json::assign(message.v, strict_json::get_u32(x));
                              case 1:
                                return strict_json::assign(message.spake, get_bytes(x));
                              // Index 2, the sealed header. It stays sealed here, since opening it
                              // needs the key that the joiner derives from this same message's
                              // `spake`.
                              default:
                                return read_sealed(reader, x, message.header);
                            }
                          });
}

Result<Accept> read_accept(std::span<const std::uint8_t> json) {
  return read_identity_message<Accept>(json, "struct Accept");
}

Result<Welcome> read_welcome(std::span<const std::uint8_t> json) {
  return read_identity_message<Welcome>(json, "struct Welcome");
}

Result<HeaderClone> read_header_clone(std::span<const std::uint8_t> json) {
  // The case numbers below are positions in this table, so inserting a field in the middle shifts
  // every case after it. The flag marks a required key; the three entries with false may be left
  // out by the sender.
  static constexpr Field kFields[] = {
      {"v", true},         {"format_version", true}, {"vault_id", true},    {"addressing_key", true},
      {"encrypted", true}, {"kdf_salt", false},      {"kdf_params", false}, {"key_check", false}};
  static constexpr Field kParams[] = {{"m_cost_kib", true}, {"t_cost", true}, {"p_cost", true}};
  static constexpr Field kCheck[] = {{"nonce", true}, {"bytes", true}};
  HeaderClone header;
  return read_root<HeaderClone>(
      json, "struct HeaderClone", kFields, header,
      [&](RecordReader& reader, std::size_t field, const Value& x) -> Status {
        switch (field) {
          case 0:
            return strict_json::assign(header.v, strict_json::get_u32(x));
          case 1:
            return strict_json::assign(header.format_version, strict_json::get_i64(x));
          case 2:
            return strict_json::assign(header.vault_id, get_id(x));
          case 3:
            return strict_json::assign(header.addressing_key, get_bytes(x));
          case 4:
            return strict_json::assign(header.encrypted, strict_json::get_bool(x));
          case 5: {
            // Returning success without storing anything leaves the optional empty, which is also
            // its state when the key never came.
            if (x.is_null()) return {};
            // Read like vault_id, so a salt that is not exactly 16 numbers is refused here and not
            // later during key derivation.
            auto salt = get_id(x);
            if (!salt) return fail(std::move(salt.error()));
            header.kdf_salt = *salt;
            return {};
          }
          case 6: {
            if (x.is_null()) return {};
            // Filled apart from the header and stored only after the whole nested record has been
            // read, so kdf_params is either absent or complete, never partly set.
            vault::crypto::KdfParams params;
            auto read = reader.nested(x, "struct KdfParams", kParams, [&](std::size_t i, const Value& n) {
              return strict_json::assign(i == 0   ? params.m_cost_kib
                                         : i == 1 ? params.t_cost
                                                  : params.p_cost,
                                         strict_json::get_u32(n));
            });
            if (read) header.kdf_params = params;
            return read;
          }
          default: {
            if (x.is_null()) return {};
            // Kept local for the same reason as the KDF parameters: a fault in either byte field
            // leaves key_check_wire absent.
            KeyCheckWire check;
            auto read = reader.nested(x, "struct KeyCheckWire", kCheck, [&](std::size_t i, const Value& b) {
              return strict_json::assign(i == 0 ? check.nonce : check.bytes, get_bytes(b));
            });
            if (read) header.key_check_wire = std::move(check);
            return read;
          }
        }
      });
}

PairingResult<SecretBuffer> encode(const DeviceIdentity& identity) {
  auto json = state::to_json(identity);
  if (!json) return std::unexpected(PairingError::malformed(std::move(json.error())));
  // Takes a copy because `*json` is still needed below: the plain JSON has to be wiped in place
  // once its contents are in the buffer.
  SecretBuffer out(*json);
  secure_wipe(json->data(), json->size());
  return out;
}

PairingResult<DeviceIdentity> decode(std::span<const std::uint8_t> json) {
  auto identity = state::read_device_identity(json);
  if (!identity) return std::unexpected(PairingError::malformed(std::move(identity.error())));
  // The identity carries a version of its own, separate from the one of the message around it, and
  // both must match. Whether the identity's contents make sense is not judged here; the protocol
  // steps ask identity_fault after decoding.
  if (auto version = check_version(identity->v); !version) return std::unexpected(std::move(version.error()));
  return std::move(*identity);
}

}  // namespace korvalune::sync::pairing
