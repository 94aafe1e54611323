// Strict JSON: a reader for stored records, peer messages and command arguments, and a compact writer.
//
// Reading. `parse` accepts exactly one JSON value (RFC 8259) with optional whitespace around it and builds a tree:
// objects keep their members in document order (repeated keys included, so a record reader can refuse them),
// numbers keep their exact form (an integer without fraction or exponent is Unsigned when >= 0 and fits u64, Signed
// when < 0 and fits i64; every other number is Float), and every value remembers the position just after its last
// byte. Positions are 1-based lines and the count of bytes read on that line. Nesting deeper than 128 levels is
// refused. Error texts never quote the input; each ends with " at line {} column {}".
//
// Record readers go field by field: `read_fields` walks an object's members in document order, calls the handler for
// each known key (unknown keys are skipped, whatever their value), refuses a known key seen twice
// ("duplicate field `{key}`"), and after the closing brace names the first missing required key in declared order
// ("missing field `{key}`"). The typed getters (`get_string`, `get_u32`, ...) produce the conversion texts
// ("invalid type: {found}, expected {what}", "invalid value: integer, expected u32"); `read_fields` appends the
// position of the offending value. A typical reader:
//
//   Foo foo;
//   static constexpr strict_json::Field kFields[] = {{"v", true}, {"name", true}, {"size", false}};
//   auto root = strict_json::parse(text);                     // errors already carry a position
//   if (!root) return fail(root.error());
//   auto seen = strict_json::read_fields(*root, "struct Foo", kFields, [&](std::size_t i, const Value& x) -> Status {
//     switch (i) {
//       case 0: return strict_json::assign(foo.v, strict_json::get_u32(x));
//       case 1: return strict_json::assign(foo.name, strict_json::get_string(x));
//       default: return strict_json::assign(foo.size, strict_json::get_u64(x));
//     }
//   });
//   if (!seen) return fail(seen.error());
//
// Writing. `ObjectWriter` builds a compact object ("{", "key":value joined by ",", "}", no spaces, no final line
// feed). Strings escape '"' and '\\', 0x08 0x09 0x0a 0x0c 0x0d as \b \t \n \f \r, every other byte below 0x20 as
// \u00xx with lower-case hex digits; every other byte (non-ASCII UTF-8 included) is written unchanged. Integers are
// plain decimal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "result.hpp"

namespace korvalune::strict_json {

// The deepest nesting of arrays and objects `parse` reads (the outermost container counts as 1).
inline constexpr int kMaxDepth = 128;

struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
  bool operator==(const Position&) const = default;
};

enum class Type { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

struct Member;

class Value {
 public:
  using Array = std::vector<Value>;
  using Object = std::vector<Member>;

  Value() = default;
  Value(std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> data,
        Position end)
      : data_(std::move(data)), end_(end) {}

  [[nodiscard]] Type type() const { return static_cast<Type>(data_.index()); }
  [[nodiscard]] bool is_null() const { return type() == Type::Null; }
  // The position just after the value's last byte.
  [[nodiscard]] Position end() const { return end_; }

  // Accessors for a value of the matching type (checked by the caller; a wrong type is an internal fault).
  [[nodiscard]] bool boolean() const { return std::get<bool>(data_); }
  [[nodiscard]] std::uint64_t unsigned_int() const { return std::get<std::uint64_t>(data_); }
  [[nodiscard]] std::int64_t signed_int() const { return std::get<std::int64_t>(data_); }
  [[nodiscard]] double floating() const { return std::get<double>(data_); }
  [[nodiscard]] const std::string& string() const { return std::get<std::string>(data_); }
  [[nodiscard]] const Array& array() const { return std::get<Array>(data_); }
  [[nodiscard]] const Object& object() const { return std::get<Object>(data_); }
  [[nodiscard]] std::string&& take_string() { return std::move(std::get<std::string>(data_)); }

  // The first member named `key` of an object (nullptr when absent or not an object).
  [[nodiscard]] const Value* find(std::string_view key) const;
  // The value as an nlohmann::ordered_json (members in document order, the last of repeated keys wins).
  [[nodiscard]] nlohmann::ordered_json to_ordered_json() const;

 private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> data_;
  Position end_;
};

struct Member {
  std::string key;
  Position key_end;  // just after the key's closing quote
  Value value;
};

// Parses one JSON value. Errors (each followed by " at line {} column {}"): "EOF while parsing a value",
// "EOF while parsing a string", "EOF while parsing a list", "EOF while parsing an object", "expected value",
// "expected `:`", "expected `,` or `]`", "expected `,` or `}`", "key must be a string", "trailing comma",
// "trailing characters", "expected ident", "invalid number", "number out of range", "invalid escape", "invalid unicode code point",
// "lone leading surrogate in hex escape", "control character (\u0000-\u001F) found while parsing a string",
// "recursion limit exceeded".
[[nodiscard]] Result<Value> parse(std::string_view text);
[[nodiscard]] Result<Value> parse(std::span<const std::uint8_t> bytes);

// "{text} at line {line} column {column}".
[[nodiscard]] std::string at(std::string_view text, Position where);
// Whether two or more members of an object (at any depth) share a key; the first such repeated member's key end.
[[nodiscard]] std::optional<Position> first_repeated_key(const Value& value);

// ----- typed getters (errors without position) -----

// What a value is, in error texts: "null", "boolean", "integer", "floating point", "string", "sequence", "map".
[[nodiscard]] std::string_view describe(const Value& value);
// "invalid type: {describe(found)}, expected {expected}".
[[nodiscard]] std::string invalid_type(const Value& found, std::string_view expected);

[[nodiscard]] Result<std::string> get_string(const Value& value);                          // "a string"
[[nodiscard]] Result<bool> get_bool(const Value& value);                                   // "a boolean"
[[nodiscard]] Result<std::uint32_t> get_u32(const Value& value);                           // "u32"
[[nodiscard]] Result<std::uint64_t> get_u64(const Value& value);                           // "u64"
[[nodiscard]] Result<std::int64_t> get_i64(const Value& value);                            // "i64"
[[nodiscard]] Result<std::vector<std::string>> get_string_list(const Value& value);        // "a sequence"
// null reads as absent.
[[nodiscard]] Result<std::optional<std::string>> get_optional_string(const Value& value);
[[nodiscard]] Result<std::optional<std::vector<std::string>>> get_optional_string_list(const Value& value);

// Moves a getter's value into `out`, or passes its error on.
template <class T>
[[nodiscard]] Status assign(T& out, Result<T> got) {
  if (!got) {
    return std::unexpected(std::move(got.error()));
  }
  out = std::move(*got);
  return {};
}

// ----- record reading -----

struct Field {
  std::string_view key;
  bool required = false;
};

// Called for each known member: the index into the field list and the member's value. An error text returned here
// gets the value's position appended.
using FieldHandler = std::function<Status(std::size_t field, const Value& value)>;

// Reads `object` as the record `expected` (e.g. "struct NoteMeta"): not an object -> invalid type; then, in document
// order, a repeated known key -> "duplicate field `{}`" at the key, a handler error at the value; finally the first
// missing required field -> "missing field `{}`" at the closing brace. Returns which fields were present.
[[nodiscard]] Result<std::vector<bool>> read_fields(const Value& object, std::string_view expected,
                                                    std::span<const Field> fields, const FieldHandler& on_field);

// A whole record from its text: `parse`, then `read_fields` on the root; either one's error is passed on unchanged.
[[nodiscard]] Status read_record(std::string_view text, std::string_view expected, std::span<const Field> fields,
                                 const FieldHandler& on_field);
[[nodiscard]] Status read_record(std::span<const std::uint8_t> bytes, std::string_view expected,
                                 std::span<const Field> fields, const FieldHandler& on_field);

// ----- pulling -----

// Walks one JSON text value by value without building a tree (the rules of `parse`; errors end with
// " at line {} column {}"). A container is entered with begin_object / begin_array and walked with next_key /
// next_element until they answer that it ended; any value can be read whole (`value`) or skipped (`skip`, which
// keeps nothing of it). A Mark remembers where a value begins, so that a second Cursor can read it later.
class Cursor {
 public:
  struct Mark {
    std::size_t offset = 0;
    Position where;
  };

  explicit Cursor(std::string_view text);
  // Resumes reading `text` at a mark taken on it.
  Cursor(std::string_view text, Mark at);
  ~Cursor();
  Cursor(Cursor&&) noexcept;
  Cursor& operator=(Cursor&&) noexcept;

  // The first byte of the next token after white space; '\0' at the end of the text.
  [[nodiscard]] char peek();
  // Where the next value begins (after white space).
  [[nodiscard]] Mark mark();
  [[nodiscard]] Position position() const;
  [[nodiscard]] std::size_t offset() const;

  [[nodiscard]] Result<Value> value();
  // Skips one value; its type.
  [[nodiscard]] Result<Type> skip();
  // Skips one value; its type and its exact text.
  struct Raw {
    Type type = Type::Null;
    std::string_view text;
  };
  [[nodiscard]] Result<Raw> skip_raw();
  [[nodiscard]] Status begin_object();
  // The next member's key (the cursor then stands before its value), or none after the closing brace.
  [[nodiscard]] Result<std::optional<std::string>> next_key();
  [[nodiscard]] Status begin_array();
  // Whether another element follows (the cursor then stands before it); false after the closing bracket.
  [[nodiscard]] Result<bool> next_element();
  // Only white space may follow: otherwise "trailing characters".
  [[nodiscard]] Status end_of_text();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// ----- writing -----

// Appends `text` as a JSON string (see the escaping rules above).
void write_string(std::string& out, std::string_view text);

class ObjectWriter {
 public:
  // Builds the object in a string of its own.
  explicit ObjectWriter(std::size_t reserve = 128);
  // Appends the object to `into` (a list's text built in one string); end() closes it there.
  explicit ObjectWriter(std::string& into);
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;
  // A moved writer keeps writing where the source did: into its own string (moved along) or the shared one.
  ObjectWriter(ObjectWriter&& other) noexcept
      : own_(std::move(other.own_)), out_(&other.out_ == &other.own_ ? own_ : other.out_), first_(other.first_) {}

  ObjectWriter& text(std::string_view key, std::string_view value);
  ObjectWriter& text_or_null(std::string_view key, const std::optional<std::string>& value);
  ObjectWriter& unsigned_int(std::string_view key, std::uint64_t value);
  ObjectWriter& signed_int(std::string_view key, std::int64_t value);
  ObjectWriter& boolean(std::string_view key, bool value);
  ObjectWriter& null(std::string_view key);
  ObjectWriter& text_list(std::string_view key, std::span<const std::string> values);
  ObjectWriter& text_list_or_null(std::string_view key, const std::optional<std::vector<std::string>>& values);
  // An already encoded JSON value, written as it is.
  ObjectWriter& raw(std::string_view key, std::string_view json);

  // The finished object; the writer is empty afterwards. Only for a writer with a string of its own.
  [[nodiscard]] std::string finish();
  // Closes the object in the string it is written into.
  void end();

 private:
  void key(std::string_view key);
  std::string own_;
  std::string& out_;
  bool first_ = true;
};

}  // namespace korvalune::strict_json
