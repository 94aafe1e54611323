#include "lib/args.hpp"

#include <fmt/format.h>

#include <charconv>
#include <exception>

#include "utf8.hpp"

namespace korvalune::args {

namespace {

// Containers (the body's own object included) nested deeper than this make the body malformed (the JSON reader of the
// web-view shell refuses them too), so that no later recursive walk over an argument value can run out of stack.
constexpr std::size_t kMaxDepth = 128;

constexpr std::string_view kInteger64 = "a signed 64-bit integer";

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Receivers of decoded string bytes: one counts them, the others store them.
struct CountSink {
  std::size_t n = 0;
  void put(char) noexcept { ++n; }
};

struct StringSink {
  std::string* out;
  void put(char c) { out->push_back(c); }
};

struct BufferSink {
  std::uint8_t* out;
  std::size_t n = 0;
  void put(char c) noexcept { out[n++] = static_cast<std::uint8_t>(c); }
};

template <class Sink>
void put_utf8(Sink& sink, std::uint32_t cp) {
  if (cp < 0x80) {
    sink.put(static_cast<char>(cp));
  } else if (cp < 0x800) {
    sink.put(static_cast<char>(0xC0 | (cp >> 6)));
    sink.put(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    sink.put(static_cast<char>(0xE0 | (cp >> 12)));
    sink.put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    sink.put(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    sink.put(static_cast<char>(0xF0 | (cp >> 18)));
    sink.put(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    sink.put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    sink.put(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// A recogniser of the JSON grammar over one text; it never copies a string value unless asked to decode one.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  std::size_t pos() const noexcept { return pos_; }
  bool at_end() const noexcept { return pos_ >= text_.size(); }
  bool peek(char c) const noexcept { return pos_ < text_.size() && text_[pos_] == c; }
  bool take(char c) noexcept {
    if (!peek(c)) return false;
    ++pos_;
    return true;
  }

  void skip_ws() noexcept {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  // A string literal starting at the current position; decoded bytes go to `sink`.
  template <class Sink>
  bool string(Sink& sink) {
    if (!take('"')) return false;
    while (pos_ < text_.size()) {
      auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (!escape(sink)) return false;
      } else if (c < 0x80) {
        sink.put(static_cast<char>(c));
        ++pos_;
      } else if (!utf8_sequence(sink)) {
        return false;
      }
    }
    return false;
  }

  bool number() noexcept {
    take('-');
    if (take('0')) {
    } else if (pos_ < text_.size() && text_[pos_] >= '1' && text_[pos_] <= '9') {
      digits();
    } else {
      return false;
    }
    if (take('.')) {
      if (!digits()) return false;
    }
    if (peek('e') || peek('E')) {
      ++pos_;
      if (!take('+')) take('-');
      if (!digits()) return false;
    }
    return true;
  }

  // One complete value (with nested containers) starting at the current position, leading blanks skipped;
  // `outer` containers already enclose it.
  bool value(std::size_t outer) {
    std::vector<char> open;  // '{' or '[' of each container still open
    for (;;) {
      skip_ws();
      if (at_end()) return false;
      char c = text_[pos_];
      if (c == '{' || c == '[') {
        if (outer + open.size() + 1 > kMaxDepth) return false;
        ++pos_;
        skip_ws();
        if (take(c == '{' ? '}' : ']')) {
          // empty container: a complete value
        } else {
          open.push_back(c);
          if (c == '{' && !member_key()) return false;
          continue;
        }
      } else if (c == '"') {
        CountSink ignore;
        if (!string(ignore)) return false;
      } else if (c == '-' || is_digit(c)) {
        if (!number()) return false;
      } else if (!literal("true") && !literal("false") && !literal("null")) {
        return false;
      }
      // After a value: close the containers it completes, or go on after a comma.
      for (;;) {
        if (open.empty()) return true;
        skip_ws();
        if (take(',')) {
          if (open.back() == '{' && !member_key()) return false;
          break;
        }
        if (take(open.back() == '{' ? '}' : ']')) {
          open.pop_back();
          continue;
        }
        return false;
      }
    }
  }

  // `"key" :` inside an object, the key only checked.
  bool member_key() {
    skip_ws();
    CountSink ignore;
    if (!string(ignore)) return false;
    skip_ws();
    return take(':');
  }

 private:
  bool digits() noexcept {
    std::size_t start = pos_;
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
    return pos_ > start;
  }

  bool literal(std::string_view word) noexcept {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  bool hex4(std::uint32_t& out) noexcept {
    if (text_.size() - pos_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      int h = hex_value(text_[pos_ + i]);
      if (h < 0) return false;
      out = (out << 4) | static_cast<std::uint32_t>(h);
    }
    pos_ += 4;
    return true;
  }

  template <class Sink>
  bool escape(Sink& sink) {
    ++pos_;  // the backslash
    if (at_end()) return false;
    char e = text_[pos_++];
    switch (e) {
      case '"':
        sink.put('"');
        return true;
      case '\\':
        sink.put('\\');
        return true;
      case '/':
        sink.put('/');
        return true;
      case 'b':
        sink.put('\b');
        return true;
      case 'f':
        sink.put('\f');
        return true;
      case 'n':
        sink.put('\n');
        return true;
      case 'r':
        sink.put('\r');
        return true;
      case 't':
        sink.put('\t');
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    std::uint32_t cp = 0;
    if (!hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate without its high one
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      std::uint32_t low = 0;
      if (!take('\\') || !take('u') || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    put_utf8(sink, cp);
    return true;
  }

  // One multi-byte UTF-8 sequence: no overlong forms, no surrogates, nothing above U+10FFFF.
  template <class Sink>
  bool utf8_sequence(Sink& sink) {
    const std::size_t len = utf8::sequence_length(text_, pos_);
    if (len == 0) return false;
    for (std::size_t i = 0; i < len; ++i) sink.put(text_[pos_ + i]);
    pos_ += len;
    return true;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

std::string wrong_type(std::string_view value, std::string_view wanted) {
  return fmt::format("invalid type: {}, expected {}", json_type_name(value), wanted);
}

// The elements of a well-formed array's text.
std::vector<std::string_view> array_elements(std::string_view value) {
  std::vector<std::string_view> out;
  Scanner s(value);
  s.take('[');
  s.skip_ws();
  if (s.take(']')) return out;
  for (;;) {
    s.skip_ws();
    std::size_t start = s.pos();
    if (!s.value(1)) return out;
    out.push_back(value.substr(start, s.pos() - start));
    s.skip_ws();
    if (!s.take(',')) return out;
  }
}

}  // namespace

ArgBody ArgBody::from_json(std::string_view text) {
  ArgBody body;
  Scanner s(text);
  s.skip_ws();
  if (s.at_end()) return body;  // an empty body is an object without keys
  body.not_an_object_ = true;
  if (!s.take('{')) return body;
  s.skip_ws();
  if (!s.take('}')) {
    for (;;) {
      s.skip_ws();
      std::string key;
      StringSink sink{&key};
      if (!s.string(sink)) return refused();
      s.skip_ws();
      if (!s.take(':')) return refused();
      s.skip_ws();
      std::size_t start = s.pos();
      if (!s.value(1)) return refused();
      body.entries_.push_back(Entry{std::move(key), text.substr(start, s.pos() - start)});
      s.skip_ws();
      if (s.take(',')) continue;
      if (s.take('}')) break;
      return refused();
    }
  }
  s.skip_ws();
  if (!s.at_end()) return refused();
  body.not_an_object_ = false;
  return body;
}

ArgBody ArgBody::refused() {
  ArgBody body;
  body.not_an_object_ = true;
  return body;
}

ArgBody ArgBody::from_bytes() {
  ArgBody body;
  body.bytes_payload_ = true;
  return body;
}

std::optional<std::string_view> ArgBody::find(std::string_view key) const {
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->key == key) return it->value;
  }
  return std::nullopt;
}

std::string_view json_type_name(std::string_view value) {
  if (value.empty()) return "nothing";
  switch (value.front()) {
    case 'n':
      return "null";
    case 't':
    case 'f':
      return "boolean";
    case '"':
      return "string";
    case '[':
      return "array";
    case '{':
      return "object";
    default:
      break;
  }
  return value.find_first_of(".eE") == std::string_view::npos ? "integer" : "floating point";
}

std::string missing_key_detail(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload_detail(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

Result<std::string> decode_text(std::string_view value) {
  if (value.empty() || value.front() != '"') return fail(wrong_type(value, "a string"));
  std::string out;
  StringSink sink{&out};
  Scanner s(value);
  if (!s.string(sink)) return fail(wrong_type(value, "a string"));
  return out;
}

Result<SecretString> decode_secret(std::string_view value) {
  if (value.empty() || value.front() != '"') return fail(wrong_type(value, "a string"));
  // Two passes: the first counts the decoded bytes, the second writes them straight into the wiping buffer.
  CountSink count;
  if (!Scanner(value).string(count)) return fail(wrong_type(value, "a string"));
  SecretBuffer bytes(count.n);
  BufferSink sink{bytes.data()};
  Scanner(value).string(sink);
  // Copied once more into the string's own wiping buffer; `bytes` is wiped when it goes.
  return SecretString(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Result<bool> decode_bool(std::string_view value) {
  if (value == "true") return true;
  if (value == "false") return false;
  return fail(wrong_type(value, "a boolean"));
}

Result<std::int64_t> decode_integer(std::string_view value) {
  if (json_type_name(value) != "integer") return fail(wrong_type(value, kInteger64));
  std::int64_t out = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), out);
  if (ec == std::errc::result_out_of_range) {
    return fail(fmt::format("invalid value: integer out of range, expected {}", kInteger64));
  }
  if (ec != std::errc() || end != value.data() + value.size()) return fail(wrong_type(value, kInteger64));
  return out;
}

Result<std::vector<std::string>> decode_text_list(std::string_view value) {
  if (value.empty() || value.front() != '[') return fail(wrong_type(value, "a list of strings"));
  std::vector<std::string> out;
  for (std::string_view element : array_elements(value)) {
    auto text = decode_text(element);
    if (!text) return fail(std::move(text.error()));
    out.push_back(std::move(*text));
  }
  return out;
}

Result<Json> decode_json(std::string_view value) {
  try {
    return Json::parse(value);
  } catch (const std::exception&) {
    // The value passed the grammar check, so this does not happen; the reader's message would quote the input.
    return fail("invalid JSON value");
  }
}

}  // namespace korvalune::args
