// Strict JSON reading and compact writing; the rules are stated in strict_json.hpp.
#include "strict_json.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <unordered_set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fmt/format.h>

#include "utf8.hpp"

namespace korvalune::strict_json {

namespace {

// A failure inside the parser. `code` views a string literal, so it needs no owner; the message
// with its position is put together by `at` when the error leaves the parser.
struct ParseError {
  std::string_view code;
  Position where;
};

// A recursive-descent reader over a text it does not own. `document` reads one whole value; the
// pulling calls let Cursor walk containers piece by piece. Both ways share `pos_` and `where_`,
// which must move together: `advance` does this byte by byte, and `parse_string` does it by hand
// for stretches without a line feed.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}
  // Resumes in the middle of a text. No container counts as open, so depth starts from zero again,
  // and `where` must belong to `offset` or errors name the wrong place.
  Parser(std::string_view text, std::size_t offset, Position where) : text_(text), pos_(offset), where_(where) {}

  Result<Value> document() {
    skip_ws();
    auto value = parse_value(0);
    if (!value) {
      return fail(at(value.error().code, value.error().where));
    }
    skip_ws();
    if (pos_ < text_.size()) {
      auto e = error_at_next("trailing characters");
      return fail(at(e.code, e.where));
    }
    return std::move(*value);
  }

  // ----- pulling, for Cursor -----

  std::size_t offset() const { return pos_; }
  std::string_view text() const { return text_; }
  Position where() const { return where_; }
  // Passes white space but does not consume the byte it returns. '\0' stands for the end of the
  // text; a NUL byte in the text looks the same.
  char next_byte() {
    skip_ws();
    return at_end() ? '\0' : peek();
  }
  std::string fault(const ParseError& e) const { return at(e.code, e.where); }

  Result<Value> whole_value() {
    skip_ws();
    // Depth starts at the number of containers opened by `begin`, so the nesting limit covers
    // pulled and parsed levels together.
    auto v = parse_value(static_cast<int>(open_.size()));
    if (!v) {
      return fail(fault(v.error()));
    }
    return std::move(*v);
  }

  Result<Type> skip_value() {
    skip_ws();
    // A skipped value still goes through the whole grammar and can fail like one that is read. The
    // flag is set back before the result is looked at, so a failure does not leave later reads
    // empty.
    keep_ = false;
    auto v = parse_value(static_cast<int>(open_.size()));
    keep_ = true;
    if (!v) {
      return fail(fault(v.error()));
    }
    // The type is right although the contents were dropped, since an empty string or container of
    // the same type comes back.
    return v->type();
  }

  // Opens a container for pulling. The stack entry starts as true, which tells `next` that no
  // comma is due yet; a failure pushes nothing.
  Status begin(char open) {
    skip_ws();
    if (at_end()) {
      return fail(fault(error_here("EOF while parsing a value")));
    }
    if (peek() != open) {
      return fail(fault(error_at_next(open == '{' ? "expected `{`" : "expected `[`")));
    }
    // The new container is counted in before the test: one at depth `kMaxDepth` is taken, one
    // deeper is refused, as in `parse_array` and `parse_object`.
    if (static_cast<int>(open_.size()) + 1 > kMaxDepth) {
      return fail(fault(error_at_next("recursion limit exceeded")));
    }
    advance();
    open_.push_back(true);
    return {};
  }

  // Moves to the next member or element; false after the closing bracket.
  Result<bool> next(char close) {
    // Needs a container opened by `begin`, as `back()` of an empty vector is undefined. The
    // previous element must have been read or skipped in full, because the next byte has to be a
    // comma or the closing bracket. For "[1,2]" the answers are true, true and false.
    const bool first = open_.back();
    open_.back() = false;
    skip_ws();
    const std::string_view eof = close == '}' ? "EOF while parsing an object" : "EOF while parsing a list";
    if (at_end()) {
      return fail(fault(error_here(eof)));
    }
    if (peek() == close) {
      advance();
      // The container is left together with its bracket, so the following `next` speaks about the
      // one around it.
      open_.pop_back();
      return false;
    }
    if (!first) {
      if (peek() != ',') {
        return fail(fault(error_at_next(close == '}' ? "expected `,` or `}`" : "expected `,` or `]`")));
      }
      advance();
      skip_ws();
      if (at_end()) {
        return fail(fault(error_here(eof)));
      }
      // Without this test a bracket after the comma would be announced to the caller as another
      // element.
      if (peek() == close) {
        return fail(fault(error_at_next("trailing comma")));
      }
    }
    return true;
  }

  // Follows a `next('}')` that gave true. It also consumes the colon, which leaves the parser in
  // front of the member's value.
  Result<std::string> member_key() {
    skip_ws();
    if (at_end()) {
      return fail(fault(error_here("EOF while parsing an object")));
    }
    if (peek() != '"') {
      return fail(fault(error_at_next("key must be a string")));
    }
    auto key = parse_string();
    if (!key) {
      return fail(fault(key.error()));
    }
    skip_ws();
    if (at_end()) {
      return fail(fault(error_here("EOF while parsing an object")));
    }
    if (peek() != ':') {
      return fail(fault(error_at_next("expected `:`")));
    }
    advance();
    return std::move(*key);
  }

  Status end_of_text() {
    skip_ws();
    if (!at_end()) {
      return fail(fault(error_at_next("trailing characters")));
    }
    return {};
  }

 private:
  using Parsed = std::expected<Value, ParseError>;

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  // Must not be called at the end of the text. Columns count bytes, not characters, and start over
  // at 0 after a line feed.
  void advance() {
    if (text_[pos_] == '\n') {
      ++where_.line;
      where_.column = 0;
    } else {
      ++where_.column;
    }
    ++pos_;
  }
  void skip_ws() {
    while (!at_end()) {
      char c = peek();
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
        break;
      }
      advance();
    }
  }
  // The error position includes the offending byte, when there is one.
  ParseError error_at_next(std::string_view code) {
    // Consuming the byte does no harm, as parsing stops at the first error. An offending line feed
    // is therefore reported at column 0 of the next line.
    if (!at_end()) {
      advance();
    }
    return ParseError{code, where_};
  }
  ParseError error_here(std::string_view code) const { return ParseError{code, where_}; }

  // `depth` is the number of containers around the value. Arrays and objects add one for
  // themselves, so a plain value is still taken inside the deepest allowed container. Callers skip
  // the white space before it.
  Parsed parse_value(int depth) {
    if (at_end()) {
      return std::unexpected(error_here("EOF while parsing a value"));
    }
    switch (peek()) {
      case 'n':
        return literal("null", std::monostate{});
      case 't':
        return literal("true", true);
      case 'f':
        return literal("false", false);
      case '"': {
        auto s = parse_string();
        if (!s) {
          return std::unexpected(s.error());
        }
        // `where_` now stands just past the value, so a Value carries its end position, which
        // `read_fields` puts into its errors.
        return Value(std::move(*s), where_);
      }
      case '[':
        return parse_array(depth + 1);
      case '{':
        return parse_object(depth + 1);
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
          return parse_number();
        }
        return std::unexpected(error_at_next("expected value"));
    }
  }

  // Compares byte by byte: "nul" at the end of the text reports the end, "nulx" points at the "x".
  // What comes after the word is left to the caller, so "truex" fails there.
  template <class T>
  Parsed literal(std::string_view word, T value) {
    for (char c : word) {
      if (at_end()) {
        return std::unexpected(error_here("EOF while parsing a value"));
      }
      if (peek() != c) {
        return std::unexpected(error_at_next("expected ident"));
      }
      advance();
    }
    if constexpr (std::is_same_v<T, bool>) {
      return Value(value, where_);
    } else {
      return Value(std::monostate{}, where_);
    }
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  // Walks the JSON number grammar first and picks the type afterwards: unsigned, signed when there
  // is a minus sign, or a double. The walk is needed because `from_chars` alone would take "01"
  // and "1.", which JSON refuses.
  Parsed parse_number() {
    const std::size_t start = pos_;
    bool negative = false;
    if (peek() == '-') {
      negative = true;
      advance();
    }
    if (at_end()) {
      return std::unexpected(error_here("EOF while parsing a value"));
    }
    if (!is_digit(peek())) {
      return std::unexpected(error_at_next("invalid number"));
    }
    std::uint64_t magnitude = 0;
    bool overflow = false;
    // A leading zero must be the whole integer part: "0", "0.5" and "0e1" pass, "01" does not.
    if (peek() == '0') {
      advance();
      if (!at_end() && is_digit(peek())) {
        return std::unexpected(error_at_next("invalid number"));
      }
    } else {
      while (!at_end() && is_digit(peek())) {
        auto d = static_cast<std::uint64_t>(peek() - '0');
        // Tested before multiplying, so the sum cannot wrap. With the last digit 5 the bound is
        // 1844674407370955161, so 18446744073709551615 just fits; with 6 the bound is one less and
        // 18446744073709551616 overflows. The remaining digits are still consumed, as the double
        // needs the whole number.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
          overflow = true;
        } else {
          magnitude = magnitude * 10 + d;
        }
        advance();
      }
    }
    bool is_float = false;
    bool negative_exponent = false;
    if (!at_end() && peek() == '.') {
      is_float = true;
      advance();
      if (at_end()) {
        return std::unexpected(error_here("EOF while parsing a value"));
      }
      if (!is_digit(peek())) {
        return std::unexpected(error_at_next("invalid number"));
      }
      while (!at_end() && is_digit(peek())) {
        advance();
      }
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      advance();
      if (!at_end() && (peek() == '+' || peek() == '-')) {
        negative_exponent = peek() == '-';
        advance();
      }
      if (at_end()) {
        return std::unexpected(error_here("EOF while parsing a value"));
      }
      if (!is_digit(peek())) {
        return std::unexpected(error_at_next("invalid number"));
      }
      while (!at_end() && is_digit(peek())) {
        advance();
      }
    }
    if (!is_float && !overflow) {
      if (!negative) {
        return Value(magnitude, where_);
      }
      // The smallest 64-bit integer is -2^63, and 2^63 itself has no positive signed form, so it
      // is set directly instead of being cast and negated. -9223372036854775809 lies beyond it and
      // goes on as a double.
      constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
      if (magnitude <= kMinMagnitude) {
        auto v = magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                            : -static_cast<std::int64_t>(magnitude);
        return Value(v, where_);
      }
    }
    // A fraction, an exponent, or an integer beyond 64 bits: a floating-point number (locale-independent).
    double d = 0;
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    auto [ptr, ec] = std::from_chars(first, last, d);
    // `from_chars` gives the same error for too large and too small and leaves `d` alone, so the
    // sign of the exponent decides: 1e400 is refused, while -1e-400 becomes -0.0.
    if (ec == std::errc::result_out_of_range) {
      if (!negative_exponent) {
        return std::unexpected(error_here("number out of range"));
      }
      d = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || ptr != last) {
      return std::unexpected(error_here("invalid number"));
    }
    return Value(d, where_);
  }

  // Takes exactly four hex digits of either case and gives 0 to 0xFFFF, so -1 is free to signal a
  // failure described in `err`. "00e9" gives 233.
  int hex4(ParseError& err) {
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) {
        err = error_here("EOF while parsing a string");
        return -1;
      }
      char c = peek();
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) {
        err = error_at_next("invalid escape");
        return -1;
      }
      advance();
      v = v * 16 + d;
    }
    return v;
  }

  // `parse_string` passes no surrogates and nothing above 0x10FFFF, so four bytes are enough. 0xE9
  // becomes 0xC3 0xA9.
  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // The next byte must be the opening quote, which the callers have tested. A turn of the loop
  // takes the closing quote, one multi-byte character, a run of plain ASCII or one escape. Keys
  // and values both come through here.
  std::expected<std::string, ParseError> parse_string() {
    advance();  // the opening quote
    std::string out;
    for (;;) {
      if (at_end()) {
        return std::unexpected(error_here("EOF while parsing a string"));
      }
      auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        advance();
        return out;
      }
      if (c < 0x20) {
        return std::unexpected(error_at_next("control character (\\u0000-\\u001F) found while parsing a string"));
      }
      if (c >= 0x80) {
        // A length of 0 is treated as ill-formed UTF-8. A good sequence is copied unchanged, and
        // the column grows by its number of bytes.
        std::size_t len = utf8::sequence_length(text_, pos_);
        if (len == 0) {
          return std::unexpected(error_at_next("invalid unicode code point"));
        }
        if (keep_) {
          out.append(text_.substr(pos_, len));
        }
        pos_ += len;  // no line feed among them
        where_.column += len;
        continue;
      }
      if (c != '\\') {
        // A run of plain ASCII at once: nothing in it ends a line.
        std::size_t end = pos_ + 1;
        // The current byte has passed the same tests above, so the run holds at least one byte and
        // the outer loop moves on.
        while (end < text_.size()) {
          const auto next = static_cast<unsigned char>(text_[end]);
          if (next < 0x20 || next >= 0x80 || next == '"' || next == '\\') {
            break;
          }
          ++end;
        }
        if (keep_) {
          out.append(text_.substr(pos_, end - pos_));
        }
        where_.column += end - pos_;
        pos_ = end;
        continue;
      }
      advance();
      if (at_end()) {
        return std::unexpected(error_here("EOF while parsing a string"));
      }
      char e = peek();
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          advance();
          ParseError err;
          int first = hex4(err);
          if (first < 0) {
            return std::unexpected(err);
          }
          std::uint32_t cp = static_cast<std::uint32_t>(first);
          // A trailing surrogate with no leading one before it is not a character.
          if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return std::unexpected(error_here("invalid unicode code point"));
          }
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            // Both bytes are tested before either is consumed, so the error stays right behind the
            // first escape.
            if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
              return std::unexpected(error_here("lone leading surrogate in hex escape"));
            }
            advance();
            advance();
            int second = hex4(err);
            if (second < 0) {
              return std::unexpected(err);
            }
            if (second < 0xDC00 || second > 0xDFFF) {
              return std::unexpected(error_here("lone leading surrogate in hex escape"));
            }
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(second) - 0xDC00);
          }
          append_utf8(out, cp);
          continue;  // hex4 consumed the digits
        }
        default:
          return std::unexpected(error_at_next("invalid escape"));
      }
      advance();
    }
  }

  Parsed parse_array(int depth) {
    // `depth` already counts this array. The limit bounds the recursion, and with it the stack
    // that a deeply nested text can use.
    if (depth > kMaxDepth) {
      return std::unexpected(error_at_next("recursion limit exceeded"));
    }
    advance();  // [
    Value::Array items;
    skip_ws();
    // The empty array is settled here, so that inside the loop a "]" either follows an element or
    // is a trailing comma error.
    if (!at_end() && peek() == ']') {
      advance();
      return Value(std::move(items), where_);
    }
    for (;;) {
      skip_ws();
      if (at_end()) {
        return std::unexpected(error_here("EOF while parsing a list"));
      }
      auto item = parse_value(depth);
      if (!item) {
        return item;
      }
      if (keep_) {
        items.push_back(std::move(*item));
      }
      skip_ws();
      if (at_end()) {
        return std::unexpected(error_here("EOF while parsing a list"));
      }
      if (peek() == ']') {
        advance();
        return Value(std::move(items), where_);
      }
      if (peek() != ',') {
        return std::unexpected(error_at_next("expected `,` or `]`"));
      }
      advance();
      skip_ws();
      // When the text ends after the comma this test is passed over, and the top of the loop
      // reports the end.
      if (!at_end() && peek() == ']') {
        return std::unexpected(error_at_next("trailing comma"));
      }
    }
  }

  // Members stay in text order, repeated keys included. Noticing repeats is left to
  // `first_repeated_key` and `read_fields`.
  Parsed parse_object(int depth) {
    if (depth > kMaxDepth) {
      return std::unexpected(error_at_next("recursion limit exceeded"));
    }
    advance();  // {
    Value::Object members;
    skip_ws();
    if (!at_end() && peek() == '}') {
      advance();
      return Value(std::move(members), where_);
    }
    for (;;) {
      skip_ws();
      if (at_end()) {
        return std::unexpected(error_here("EOF while parsing an object"));
      }
      if (peek() != '"') {
        return std::unexpected(error_at_next("key must be a string"));
      }
      auto key = parse_string();
      if (!key) {
        return std::unexpected(key.error());
      }
      // Taken before the colon is passed, so an error about a repeated key points right behind its
      // closing quote.
      Position key_end = where_;
      skip_ws();
      if (at_end()) {
        return std::unexpected(error_here("EOF while parsing an object"));
      }
      if (peek() != ':') {
        return std::unexpected(error_at_next("expected `:`"));
      }
      advance();
      skip_ws();
      auto value = parse_value(depth);
      if (!value) {
        return value;
      }
      if (keep_) {
        members.push_back(Member{std::move(*key), key_end, std::move(*value)});
      }
      skip_ws();
      if (at_end()) {
        return std::unexpected(error_here("EOF while parsing an object"));
      }
      if (peek() == '}') {
        advance();
        return Value(std::move(members), where_);
      }
      if (peek() != ',') {
        return std::unexpected(error_at_next("expected `,` or `}`"));
      }
      advance();
      skip_ws();
      if (!at_end() && peek() == '}') {
        return std::unexpected(error_at_next("trailing comma"));
      }
    }
  }

  // Not owned: the text must outlive the parser and the raw views cut from it.
  std::string_view text_;
  std::size_t pos_ = 0;
  Position where_;
  bool keep_ = true;        // false while skipping: nothing of the value is kept
  std::vector<bool> open_;  // containers opened through the pulling calls: whether no member was read yet
};

// Goes depth first in text order, so the result is the earliest repeat in the text. Keys are
// compared within one object: {"a":{"a":1}} has no repeat, {"a":1,"a":2} gives the end of the
// second key. The recursion is as deep as the value is nested.
std::optional<Position> repeated_key(const Value& value) {
  if (value.type() == Type::Array) {
    for (const auto& item : value.array()) {
      if (auto p = repeated_key(item)) {
        return p;
      }
    }
  } else if (value.type() == Type::Object) {
    // The views point into the keys of `value`, which stays unchanged while the set lives.
    std::unordered_set<std::string_view> keys;
    for (const auto& m : value.object()) {
      if (!keys.insert(m.key).second) {
        return m.key_end;
      }
      if (auto p = repeated_key(m.value)) {
        return p;
      }
    }
  }
  return std::nullopt;
}

// A value that is no integer is refused by its type, an integer out of range with "invalid value".
// There is no rounding: 1.0 was parsed as a float and is refused although it is whole.
template <class T>
Result<T> integer(const Value& value, std::string_view expected) {
  switch (value.type()) {
    case Type::Unsigned:
      // Compared in 64 bits before narrowing, so 4294967296 is refused as a u32 instead of turning
      // into 0.
      if (value.unsigned_int() <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return static_cast<T>(value.unsigned_int());
      }
      break;
    case Type::Signed:
      // The lower bound is enough, because the parser makes a signed value only from a number with
      // a minus sign. For the unsigned types the bound is 0, so -1 is refused.
      if (value.signed_int() >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
        return static_cast<T>(value.signed_int());
      }
      break;
    default:
      return fail(invalid_type(value, expected));
  }
  return fail(fmt::format("invalid value: integer, expected {}", expected));
}

void write_unsigned(std::string& out, std::uint64_t v) { out += fmt::format_int(v).c_str(); }

}  // namespace

// ----- Value -----

const Value* Value::find(std::string_view key) const {
  // A null pointer means no such member, or that this is no object; a member holding JSON null
  // gives a pointer to that value. With a repeated key the first one is found. The search is
  // linear.
  if (type() != Type::Object) {
    return nullptr;
  }
  for (const auto& m : object()) {
    if (m.key == key) {
      return &m.value;
    }
  }
  return nullptr;
}

nlohmann::ordered_json Value::to_ordered_json() const {
  switch (type()) {
    case Type::Null:
      return nullptr;
    case Type::Bool:
      return boolean();
    case Type::Unsigned:
      return unsigned_int();
    case Type::Signed:
      return signed_int();
    case Type::Float:
      return floating();
    case Type::String:
      return string();
    case Type::Array: {
      auto out = nlohmann::ordered_json::array();
      for (const auto& item : array()) {
        out.push_back(item.to_ordered_json());
      }
      return out;
    }
    case Type::Object: {
      auto out = nlohmann::ordered_json::object();
      for (const auto& m : object()) {
        // Assignment by key keeps the place of the first appearance and the value of the last:
        // {"a":1,"b":2,"a":3} becomes {"a":3,"b":2}.
        out[m.key] = m.value.to_ordered_json();
      }
      return out;
    }
  }
  return nullptr;
}

// ----- parsing -----

Result<Value> parse(std::string_view text) { return Parser(text).document(); }

Result<Value> parse(std::span<const std::uint8_t> bytes) {
  return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string at(std::string_view text, Position where) {
  return fmt::format("{} at line {} column {}", text, where.line, where.column);
}

std::optional<Position> first_repeated_key(const Value& value) { return repeated_key(value); }

// ----- typed getters -----

std::string_view describe(const Value& value) {
  switch (value.type()) {
    case Type::Null: return "null";
    case Type::Bool: return "boolean";
    case Type::Unsigned:
    case Type::Signed: return "integer";
    case Type::Float: return "floating point";
    case Type::String: return "string";
    case Type::Array: return "sequence";
    case Type::Object: return "map";
  }
  return "value";
}

std::string invalid_type(const Value& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(found), expected);
}

// The getters convert nothing: a number is not taken as text, nor null as an empty string. Their
// errors carry no position; `read_fields` adds it.
Result<std::string> get_string(const Value& value) {
  if (value.type() != Type::String) {
    return fail(invalid_type(value, "a string"));
  }
  return value.string();
}

Result<bool> get_bool(const Value& value) {
  if (value.type() != Type::Bool) {
    return fail(invalid_type(value, "a boolean"));
  }
  return value.boolean();
}

Result<std::uint32_t> get_u32(const Value& value) { return integer<std::uint32_t>(value, "u32"); }
Result<std::uint64_t> get_u64(const Value& value) { return integer<std::uint64_t>(value, "u64"); }
Result<std::int64_t> get_i64(const Value& value) { return integer<std::int64_t>(value, "i64"); }

// One item of another type fails the whole list, and the error names that item's type, not its
// index.
Result<std::vector<std::string>> get_string_list(const Value& value) {
  if (value.type() != Type::Array) {
    return fail(invalid_type(value, "a sequence"));
  }
  std::vector<std::string> out;
  out.reserve(value.array().size());
  for (const auto& item : value.array()) {
    auto s = get_string(item);
    if (!s) {
      return fail(std::move(s.error()));
    }
    out.push_back(std::move(*s));
  }
  return out;
}

Result<std::optional<std::string>> get_optional_string(const Value& value) {
  if (value.is_null()) {
    return std::optional<std::string>();
  }
  auto s = get_string(value);
  if (!s) {
    return fail(std::move(s.error()));
  }
  return std::optional<std::string>(std::move(*s));
}

// Null gives an empty optional and "[]" a list without items, so the caller can tell the two
// apart.
Result<std::optional<std::vector<std::string>>> get_optional_string_list(const Value& value) {
  if (value.is_null()) {
    return std::optional<std::vector<std::string>>();
  }
  auto list = get_string_list(value);
  if (!list) {
    return fail(std::move(list.error()));
  }
  return std::optional<std::vector<std::string>>(std::move(*list));
}

// ----- record reading -----

Result<std::vector<bool>> read_fields(const Value& object, std::string_view expected, std::span<const Field> fields,
                                      const FieldHandler& on_field) {
  if (object.type() != Type::Object) {
    return fail(at(invalid_type(object, expected), object.end()));
  }
  // The walk follows the members, not `fields`, so of several errors the first in the text is
  // reported; missing fields come up after it. The index handed to `on_field` is the position in
  // `fields`.
  std::vector<bool> seen(fields.size(), false);
  for (const auto& m : object.object()) {
    std::size_t index = 0;
    while (index < fields.size() && fields[index].key != m.key) {
      ++index;
    }
    if (index == fields.size()) {
      continue;  // unknown key: skipped with its value
    }
    // Tested before the handler runs, so a field reaches it at most once.
    if (seen[index]) {
      return fail(at(fmt::format("duplicate field `{}`", fields[index].key), m.key_end));
    }
    seen[index] = true;
    // The handler returns a bare message and the position is added here, at the end of the value
    // it refused.
    if (auto done = on_field(index, m.value); !done) {
      return fail(at(done.error(), m.value.end()));
    }
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // A member that is null counts as given; whether null will do is up to the handler.
    if (fields[i].required && !seen[i]) {
      return fail(at(fmt::format("missing field `{}`", fields[i].key), object.end()));
    }
  }
  // Lets the caller tell an optional field that was left out from one that was given.
  return seen;
}

Status read_record(std::string_view text, std::string_view expected, std::span<const Field> fields,
                   const FieldHandler& on_field) {
  // The whole text is parsed before the first handler call, so malformed JSON anywhere means that
  // no handler ran. A field error can still come after earlier fields were handed over, so what
  // the handler filled in counts only on success.
  auto root = parse(text);
  if (!root) {
    return fail(std::move(root.error()));
  }
  auto seen = read_fields(*root, expected, fields, on_field);
  if (!seen) {
    return fail(std::move(seen.error()));
  }
  return {};
}

Status read_record(std::span<const std::uint8_t> bytes, std::string_view expected, std::span<const Field> fields,
                   const FieldHandler& on_field) {
  return read_record(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), expected, fields,
                     on_field);
}

// ----- writing -----

namespace {

// The escape of each byte: empty for a byte written as it is.
struct EscapeTable {
  // The views point into `controls` or at literals. A copy of the table would still point into the
  // first one's `controls`, which is why `escape_table` hands out a reference.
  std::array<std::string_view, 256> escapes{};
  std::array<char[7], 32> controls{};
  EscapeTable() {
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t c = 0; c < 0x20; ++c) {
      char* u = controls[c];
      u[0] = '\\';
      u[1] = 'u';
      u[2] = '0';
      u[3] = '0';
      u[4] = kHex[c >> 4];
      u[5] = kHex[c & 0xF];
      u[6] = '\0';
      escapes[c] = std::string_view(u, 6);
    }
    escapes['"'] = "\\\"";
    escapes['\\'] = "\\\\";
    escapes[0x08] = "\\b";
    escapes[0x09] = "\\t";
    escapes[0x0a] = "\\n";
    escapes[0x0c] = "\\f";
    escapes[0x0d] = "\\r";
  }
};

const EscapeTable& escape_table() {
  // Built by the first call; the language makes concurrent first calls wait for it.
  static const EscapeTable table;
  return table;
}

}  // namespace

// The bytes of `word` that need an escape (below 0x20, '"' or '\\'), each marked by its high bit. The zero-byte test
// (v - 0x01..) & ~v & 0x80.. may also mark bytes above a marked one, but never one below it: the lowest mark is
// exact, and no mark means no escape. Bytes from 0x80 up are never marked.
std::uint64_t escape_marks(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  // The XOR below turns the sought byte into 0, and 0 - 1 wraps to 0xff, which sets the mark. The
  // borrow explains the false marks: a 0x23 right above a quote becomes 1, loses 1 and the borrow,
  // and is marked as well.
  auto zero_marks = [&](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  // 0x1f - 0x20 wraps to 0xff and is marked; 0x20 gives 0 and is not. `~word` drops bytes such as
  // 0xc3, whose difference 0xa3 has the high bit set too.
  const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHigh;
  return below_space | zero_marks(word ^ (kOnes * '"')) | zero_marks(word ^ (kOnes * '\\'));
}

// The bytes of the 16 at `p` that need an escape, one bit each (bit i for byte i); on targets without SSE2, absent.
#if defined(__SSE2__)
constexpr std::size_t kBlock = 16;
// Exact for all sixteen bytes, unlike `escape_marks`. The load takes any alignment but needs
// sixteen readable bytes at `p`.
unsigned escape_bits(const char* p) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Bytes below 0x20: the unsigned minimum with 0x1f equals the byte.
  const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(bytes, _mm_set1_epi8(0x1f)), bytes);
  const __m128i quote = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'));
  const __m128i backslash = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(low, _mm_or_si128(quote, backslash))));
}
#endif

// Appends `text` in quotes. `text` must not be a view into `out`, whose buffer may move. Bytes
// from 0x80 up are copied as they are, without a check that they form UTF-8.
void write_string(std::string& out, std::string_view text) {
  // One pass into room for the longest result (every byte as \u00xx); the string then takes the length written.
  // Runs without an escape are copied sixteen bytes (or eight) at a time.
  const EscapeTable& table = escape_table();
  const std::size_t at = out.size();
  // An "a" and a line feed get room for 2 * 6 + 2 = 14 bytes and use 5.
  const std::size_t most = at + text.size() * 6 + 2;
  // Growing to at least double keeps many small appends to one string from reallocating each time.
  if (out.capacity() < most) out.reserve(std::max(most, 2 * out.capacity()));
  out.resize_and_overwrite(most, [&](char* p, std::size_t) {
    char* w = p + at;
    *w++ = '"';
    const char* r = text.data();
    const char* const end = r + text.size();
    while (r != end) {
      // A block is copied whole and kept up to its first byte that needs an escape. Within the room: a block still
      // to read leaves at least six times its size to write.
      std::size_t block = 0;
      std::size_t plain = 0;
#if defined(__SSE2__)
      if (end - r >= static_cast<std::ptrdiff_t>(kBlock)) {
        const unsigned bits = escape_bits(r);
        block = kBlock;
        // Bit i stands for byte i, so the count of zero bits below the first set one is the length
        // of the plain part: 0b1000 gives 3.
        plain = bits == 0 ? kBlock : static_cast<std::size_t>(std::countr_zero(bits));
      } else
#endif
      if (end - r >= 8) {
        std::uint64_t word;
        std::memcpy(&word, r, 8);
        const std::uint64_t marks = escape_marks(word);
        block = 8;
        if (marks == 0) {
          plain = 8;
        } else if constexpr (std::endian::native == std::endian::little) {
          // On little-endian targets byte i is marked by bit 8i + 7: byte 3 sets bit 31, and 31 /
          // 8 is 3. Elsewhere the lowest mark need not be the first byte in the text, so `plain`
          // stays 0 and one byte goes through the table.
          plain = static_cast<std::size_t>(std::countr_zero(marks) / 8);
        }
      }
      if (block > 0) {
        std::memcpy(w, r, block);
        w += plain;
        r += plain;
        // The block may have been the last of the text, so the loop test has to come before
        // another byte is read.
        if (plain == block) continue;
      }
      // Takes exactly one byte, so the loop moves on even when `plain` was 0. The tail of fewer
      // than eight bytes also goes this way.
      const auto c = static_cast<unsigned char>(*r++);
      const std::string_view escape = table.escapes[c];
      if (escape.empty()) {
        *w++ = static_cast<char>(c);
      } else {
        std::memcpy(w, escape.data(), escape.size());
        w += escape.size();
      }
    }
    *w++ = '"';
    return static_cast<std::size_t>(w - p);
  });
}

// Builds the object in the writer's own buffer, to be taken with `finish`. `reserve` merely saves
// reallocations.
ObjectWriter::ObjectWriter(std::size_t reserve) : out_(own_) {
  out_.reserve(reserve);
  out_.push_back('{');
}

// Appends to the caller's string after what it already holds. The string must outlive the writer,
// and the object is closed with `end`, because `finish` hands back `own_`.
ObjectWriter::ObjectWriter(std::string& into) : out_(into) { out_.push_back('{'); }

// The member calls all start here, which puts the commas in the right places. One value must
// follow. Repeated keys are not noticed.
void ObjectWriter::key(std::string_view key) {
  if (!first_) {
    out_.push_back(',');
  }
  first_ = false;
  write_string(out_, key);
  out_.push_back(':');
}

ObjectWriter& ObjectWriter::text(std::string_view k, std::string_view value) {
  key(k);
  write_string(out_, value);
  return *this;
}

// A missing value is written as null rather than left out, so the key is present in both cases.
ObjectWriter& ObjectWriter::text_or_null(std::string_view k, const std::optional<std::string>& value) {
  return value ? text(k, *value) : null(k);
}

ObjectWriter& ObjectWriter::unsigned_int(std::string_view k, std::uint64_t value) {
  key(k);
  write_unsigned(out_, value);
  return *this;
}

ObjectWriter& ObjectWriter::signed_int(std::string_view k, std::int64_t value) {
  key(k);
  out_ += fmt::format_int(value).c_str();
  return *this;
}

ObjectWriter& ObjectWriter::boolean(std::string_view k, bool value) {
  key(k);
  out_ += value ? "true" : "false";
  return *this;
}

ObjectWriter& ObjectWriter::null(std::string_view k) {
  key(k);
  out_ += "null";
  return *this;
}

ObjectWriter& ObjectWriter::text_list(std::string_view k, std::span<const std::string> values) {
  key(k);
  out_.push_back('[');
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) {
      out_.push_back(',');
    }
    write_string(out_, values[i]);
  }
  out_.push_back(']');
  return *this;
}

ObjectWriter& ObjectWriter::text_list_or_null(std::string_view k,
                                              const std::optional<std::vector<std::string>>& values) {
  return values ? text_list(k, *values) : null(k);
}

// `json` goes in as it is and must be one complete JSON value, such as the result of another
// writer's `finish`.
ObjectWriter& ObjectWriter::raw(std::string_view k, std::string_view json) {
  key(k);
  out_ += json;
  return *this;
}

std::string ObjectWriter::finish() {
  out_.push_back('}');
  // A moved-from string has no specified content, so it is cleared before the opening brace goes
  // back in. The writer can then build another object.
  std::string done = std::move(own_);
  own_.clear();
  own_.push_back('{');
  first_ = true;
  return done;
}

// Resets nothing, unlike `finish`, so no member may be written after it.
void ObjectWriter::end() { out_.push_back('}'); }

// ----- Cursor -----

struct Cursor::Impl {
  Parser parser;
};

Cursor::Cursor(std::string_view text) : impl_(std::make_unique<Impl>(Impl{Parser(text)})) {}
// `at` must come from a cursor over the same text. The new cursor can read the marked value, but
// the containers around it do not count as open, so it cannot go on to the next sibling.
Cursor::Cursor(std::string_view text, Mark at) : impl_(std::make_unique<Impl>(Impl{Parser(text, at.offset, at.where)})) {}
// Defined here, where `Impl` is complete, as its deletion requires. A moved-from cursor has no
// parser and must be assigned to before it is used again.
Cursor::~Cursor() = default;
Cursor::Cursor(Cursor&&) noexcept = default;
Cursor& Cursor::operator=(Cursor&&) noexcept = default;

char Cursor::peek() { return impl_->parser.next_byte(); }
Cursor::Mark Cursor::mark() {
  // Called for its side effect of passing white space, so the mark stands on the first byte of
  // what follows.
  impl_->parser.next_byte();
  return {impl_->parser.offset(), impl_->parser.where()};
}
Position Cursor::position() const { return impl_->parser.where(); }
std::size_t Cursor::offset() const { return impl_->parser.offset(); }
Result<Value> Cursor::value() { return impl_->parser.whole_value(); }
Result<Type> Cursor::skip() { return impl_->parser.skip_value(); }
Result<Cursor::Raw> Cursor::skip_raw() {
  // `mark` passes the white space first, so the raw text runs from the value's first byte to its
  // last: " [1, 2] ," gives "[1, 2]". It is a view and lives as long as the cursor's text.
  const std::size_t from = mark().offset;
  auto type = impl_->parser.skip_value();
  if (!type) {
    return std::unexpected(std::move(type.error()));
  }
  return Raw{*type, impl_->parser.text().substr(from, impl_->parser.offset() - from)};
}
Status Cursor::begin_object() { return impl_->parser.begin('{'); }
// An empty optional means that the closing brace was consumed, whereas the key "" comes back as an
// optional holding an empty string. The value has to be read or skipped before the next call.
Result<std::optional<std::string>> Cursor::next_key() {
  auto more = impl_->parser.next('}');
  if (!more) {
    return std::unexpected(std::move(more.error()));
  }
  if (!*more) {
    return std::optional<std::string>();
  }
  auto key = impl_->parser.member_key();
  if (!key) {
    return std::unexpected(std::move(key.error()));
  }
  return std::optional<std::string>(std::move(*key));
}
Status Cursor::begin_array() { return impl_->parser.begin('['); }
Result<bool> Cursor::next_element() { return impl_->parser.next(']'); }
Status Cursor::end_of_text() { return impl_->parser.end_of_text(); }

}  // namespace korvalune::strict_json
