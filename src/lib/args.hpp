// The argument body of a command call and the decoding of one argument.
//
// A call carries either JSON text (normally an object) or a raw byte payload. The body is checked against the JSON
// grammar (RFC 8259, strings in valid UTF-8, no lone surrogate escapes) without copying any string value. An empty
// body (or one of white space only) is an object without keys; any other body that is not a well-formed JSON object
// (cut short, an array, null, ...) fails every JSON argument, so that no handler runs on arguments it was not given. Only its top-level keys are kept, each with the
// raw text of its value; of two equal keys the last one counts. Keys compare exactly (byte for byte, after escapes
// are decoded).
//
// Argument errors are detail texts; the dispatcher puts each into the frame
// "invalid args `{key}` for command `{name}`: {detail}". The details:
//   missing key:          "command {name} missing required key {key}"
//   raw byte payload:     "command {name} expected a value for key {key} but the IPC call used a bytes payload"
//   not an object:        "the arguments are not a JSON object"
//   wrong JSON type:      "invalid type: {found}, expected {wanted}"   (found: null, boolean, integer,
//                         floating point, string, array, object; values are never quoted)
//   integer out of range: "invalid value: integer out of range, expected a signed 64-bit integer"
// A number is an integer only when written without a fraction and without an exponent.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"
#include "secret.hpp"

namespace korvalune::args {

// JSON values handed to handlers keep the key order in which they arrived.
using Json = nlohmann::ordered_json;

// The body as the shell hands it over: JSON text, or a raw byte payload.
struct BytesPayload {
  Bytes bytes;
};

// The parsed top level of an argument body. Views into the text it was built from, which must outlive it.
class ArgBody {
 public:
  // Parses JSON text. Never fails: an empty text gives a body without keys, anything else but a well-formed
  // object a body that is not an object.
  static ArgBody from_json(std::string_view text);
  // A raw byte payload: every JSON argument fails with the bytes-payload detail.
  static ArgBody from_bytes();

  bool is_bytes_payload() const noexcept { return bytes_payload_; }
  // The text was neither empty nor a well-formed JSON object.
  bool is_not_an_object() const noexcept { return not_an_object_; }
  // The raw JSON text of the value under `key` (exact match; the last of equal keys), absent when there is none.
  std::optional<std::string_view> find(std::string_view key) const;

 private:
  struct Entry {
    std::string key;
    std::string_view value;
  };
  static ArgBody refused();

  bool bytes_payload_ = false;
  bool not_an_object_ = false;
  std::vector<Entry> entries_;
};

// The JSON type of a well-formed value's text, as named in the wrong-type detail.
std::string_view json_type_name(std::string_view value);

// The detail for a body that is not a JSON object.
inline constexpr std::string_view kNotAnObjectDetail = "the arguments are not a JSON object";

// The detail texts that name the command and the key.
std::string missing_key_detail(std::string_view command, std::string_view key);
std::string bytes_payload_detail(std::string_view command, std::string_view key);
// "invalid args `{key}` for command `{command}`: {detail}"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail);

// Decoders of one well-formed value's text; the error is the detail text.
[[nodiscard]] Result<std::string> decode_text(std::string_view value);
[[nodiscard]] Result<SecretString> decode_secret(std::string_view value);  // no plain copy is made
[[nodiscard]] Result<bool> decode_bool(std::string_view value);
[[nodiscard]] Result<std::int64_t> decode_integer(std::string_view value);
[[nodiscard]] Result<std::vector<std::string>> decode_text_list(std::string_view value);
[[nodiscard]] Result<Json> decode_json(std::string_view value);

inline bool is_null(std::string_view value) noexcept { return value == "null"; }

}  // namespace korvalune::args
