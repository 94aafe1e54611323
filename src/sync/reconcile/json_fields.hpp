// Typed values of the JSON that paired devices send each other, read from a pulling cursor.
//
// The texts name the fault and never quote the input beyond a number: "invalid type: string, expected u64",
// "invalid value: integer `-1`, expected u64", "duplicate field `id`", "missing field `sort`". They carry no
// position: the cursor has already checked the syntax of what it walks here. A number with a fraction or an exponent
// is no integer, nor is one too large for 64 bits.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"
#include "strict_json.hpp"

namespace korvalune::sync::reconcile::fields {

using strict_json::Cursor;

// "null", "boolean", "integer", "floating point", "string", "sequence", "map".
[[nodiscard]] std::string_view describe(strict_json::Type type);
// "invalid type: {describe(found)}, expected {expected}".
[[nodiscard]] std::string invalid_type(strict_json::Type found, std::string_view expected);

[[nodiscard]] Result<std::string> text(Cursor& c);
[[nodiscard]] Result<std::optional<std::string>> optional_text(Cursor& c);  // null reads as absent
[[nodiscard]] Result<bool> boolean(Cursor& c);
[[nodiscard]] Result<std::uint16_t> u16(Cursor& c);
[[nodiscard]] Result<std::uint32_t> u32(Cursor& c);
[[nodiscard]] Result<std::uint64_t> u64(Cursor& c);
[[nodiscard]] Result<std::int64_t> i64(Cursor& c);
[[nodiscard]] Result<std::vector<std::string>> text_list(Cursor& c);
[[nodiscard]] Result<std::optional<std::vector<std::string>>> optional_text_list(Cursor& c);

// Walks a list, calling `on_element` with the cursor before each element; not a list: invalid type "a sequence".
[[nodiscard]] Status list(Cursor& c, const std::function<Status()>& on_element);

// A list whose elements `read` reads one by one.
template <class T>
[[nodiscard]] Result<std::vector<T>> list_of(Cursor& c, Result<T> (*read)(Cursor&)) {
  std::vector<T> out;
  auto walked = list(c, [&]() -> Status {
    auto element = read(c);
    if (!element) {
      return std::unexpected(std::move(element.error()));
    }
    out.push_back(std::move(*element));
    return {};
  });
  if (!walked) {
    return std::unexpected(std::move(walked.error()));
  }
  return out;
}

// Walks one record object (`expected` names it in a type error, e.g. "struct NoteBody"): unknown keys are skipped
// with their values, a known key met twice is refused, `on_field` reads each known field's value from the cursor,
// and after the closing brace the first missing required field in declared order is reported.
[[nodiscard]] Status record(Cursor& c, std::string_view expected, std::span<const strict_json::Field> known,
                            const std::function<Status(std::size_t field)>& on_field);

// Reads into `out`, or passes the error on.
template <class T>
[[nodiscard]] Status into(T& out, Result<T> got) {
  return strict_json::assign(out, std::move(got));
}

}  // namespace korvalune::sync::reconcile::fields
