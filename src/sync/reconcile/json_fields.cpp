// Typed values of peer JSON; the texts are stated in json_fields.hpp.
#include "sync/reconcile/json_fields.hpp"

#include <limits>

#include <fmt/format.h>

namespace korvalune::sync::reconcile::fields {

namespace {

using strict_json::Type;
using strict_json::Value;

// A scalar is read whole; a list or an object is skipped and only its type kept.
Result<Value> scalar(Cursor& c, Type& type) {
  // The first character decides, so a list or an object is never built as a Value, however large
  // it is. Skipping it still moves the cursor past it and gives the type that the caller's error
  // names.
  const char next = c.peek();
  if (next == '[' || next == '{') {
    auto skipped = c.skip();
    if (!skipped) {
      return std::unexpected(std::move(skipped.error()));
    }
    type = *skipped;
    // This Value is only a placeholder: the callers test the type before they read it, and Array
    // or Object ends in their invalid type error.
    return Value();
  }
  auto v = c.value();
  if (v) {
    type = v->type();
  }
  return v;
}

// Reads through scalar, then sorts by the type found. For u16, 65535 is returned, 70000 gives
// "invalid value: integer `70000`, expected u16", and a string gives "invalid type: string,
// expected u16".
template <class T>
Result<T> integer(Cursor& c, std::string_view expected) {
  Type type = Type::Null;
  auto v = scalar(c, type);
  if (!v) {
    return std::unexpected(std::move(v.error()));
  }
  if (type == Type::Unsigned) {
    const std::uint64_t n = v->unsigned_int();
    // Compared as 64-bit unsigned before the cast, so a number too large for T is refused and not
    // cut down to its low bits.
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      return static_cast<T>(n);
    }
    return fail(fmt::format("invalid value: integer `{}`, expected {}", n, expected));
  }
  if (type == Type::Signed) {
    const std::int64_t n = v->signed_int();
    // The only signed T used here is std::int64_t, so this cast loses nothing; a narrower signed
    // type would need a range check first. An unsigned T refuses every Signed value.
    if constexpr (std::is_signed_v<T>) {
      return static_cast<T>(n);
    }
    return fail(fmt::format("invalid value: integer `{}`, expected {}", n, expected));
  }
  return fail(invalid_type(type, expected));
}

}  // namespace

std::string_view describe(strict_json::Type type) {
  switch (type) {
    case Type::Null:
      return "null";
    case Type::Bool:
      return "boolean";
    case Type::Unsigned:
    case Type::Signed:
      return "integer";
    case Type::Float:
      return "floating point";
    case Type::String:
      return "string";
    case Type::Array:
      return "sequence";
    case Type::Object:
      return "map";
  }
  return "value";
}

std::string invalid_type(strict_json::Type found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(found), expected);
}

Result<std::string> text(Cursor& c) {
  Type type = Type::Null;
  auto v = scalar(c, type);
  if (!v) {
    return std::unexpected(std::move(v.error()));
  }
  if (type != Type::String) {
    return fail(invalid_type(type, "a string"));
  }
  return std::move(v->take_string());
}

Result<std::optional<std::string>> optional_text(Cursor& c) {
  // In JSON only null begins with n, so one character tells it from a string. Null becomes an
  // empty optional inside a successful result; any other type fails in text.
  if (c.peek() == 'n') {
    if (auto skipped = c.skip(); !skipped) {
      return std::unexpected(std::move(skipped.error()));
    }
    return std::optional<std::string>();
  }
  auto t = text(c);
  if (!t) {
    return std::unexpected(std::move(t.error()));
  }
  return std::optional<std::string>(std::move(*t));
}

Result<bool> boolean(Cursor& c) {
  Type type = Type::Null;
  auto v = scalar(c, type);
  if (!v) {
    return std::unexpected(std::move(v.error()));
  }
  if (type != Type::Bool) {
    return fail(invalid_type(type, "a boolean"));
  }
  return v->boolean();
}

Result<std::uint16_t> u16(Cursor& c) { return integer<std::uint16_t>(c, "u16"); }
Result<std::uint32_t> u32(Cursor& c) { return integer<std::uint32_t>(c, "u32"); }
Result<std::uint64_t> u64(Cursor& c) { return integer<std::uint64_t>(c, "u64"); }
Result<std::int64_t> i64(Cursor& c) { return integer<std::int64_t>(c, "i64"); }

// The callback must read exactly one element from the same cursor, as nothing here moves past it.
// An empty list never calls it, and its first failure ends the list, with whatever it already
// stored left to the caller.
Status list(Cursor& c, const std::function<Status()>& on_element) {
  if (c.peek() != '[') {
    auto skipped = c.skip();
    if (!skipped) {
      return std::unexpected(std::move(skipped.error()));
    }
    return fail(invalid_type(*skipped, "a sequence"));
  }
  if (auto begun = c.begin_array(); !begun) {
    return begun;
  }
  for (;;) {
    auto more = c.next_element();
    if (!more) {
      return std::unexpected(std::move(more.error()));
    }
    if (!*more) {
      return {};
    }
    if (auto done = on_element(); !done) {
      return done;
    }
  }
}

Result<std::vector<std::string>> text_list(Cursor& c) { return list_of<std::string>(c, &text); }

Result<std::optional<std::vector<std::string>>> optional_text_list(Cursor& c) {
  if (c.peek() == 'n') {
    if (auto skipped = c.skip(); !skipped) {
      return std::unexpected(std::move(skipped.error()));
    }
    return std::optional<std::vector<std::string>>();
  }
  auto l = text_list(c);
  if (!l) {
    return std::unexpected(std::move(l.error()));
  }
  return std::optional<std::vector<std::string>>(std::move(*l));
}

// The callback gets the field's index in the known list, so the order of that list and the
// caller's handling of the index must change together. It must also read the field's value from
// the cursor.
Status record(Cursor& c, std::string_view expected, std::span<const strict_json::Field> known,
              const std::function<Status(std::size_t field)>& on_field) {
  if (c.peek() != '{') {
    auto skipped = c.skip();
    if (!skipped) {
      return std::unexpected(std::move(skipped.error()));
    }
    return fail(invalid_type(*skipped, expected));
  }
  if (auto begun = c.begin_object(); !begun) {
    return begun;
  }
  std::vector<bool> seen(known.size(), false);
  for (;;) {
    auto key = c.next_key();
    if (!key) {
      return std::unexpected(std::move(key.error()));
    }
    if (!*key) {
      break;
    }
    std::size_t i = 0;
    while (i < known.size() && known[i].key != **key) {
      ++i;
    }
    // Unknown keys are passed over with their values, even when repeated.
    if (i == known.size()) {
      if (auto skipped = c.skip(); !skipped) {
        return std::unexpected(std::move(skipped.error()));
      }
      continue;
    }
    // Checked before the value is read, so the callback runs at most once per field and a second
    // value cannot replace the first.
    if (seen[i]) {
      return fail(fmt::format("duplicate field `{}`", known[i].key));
    }
    seen[i] = true;
    if (auto read = on_field(i); !read) {
      return read;
    }
  }
  // Only a key's presence counts: a required field sent as null passes here, and its reader
  // decides. The first missing one in list order is named, after the callback has handled those
  // present.
  for (std::size_t i = 0; i < known.size(); ++i) {
    if (known[i].required && !seen[i]) {
      return fail(fmt::format("missing field `{}`", known[i].key));
    }
  }
  return {};
}

}  // namespace korvalune::sync::reconcile::fields
