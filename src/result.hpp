// Results of operations that can fail: the value, or a human-readable error text that travels upward unchanged.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace korvalune {

template <class T>
using Result = std::expected<T, std::string>;
using Status = Result<void>;

using Bytes = std::vector<std::uint8_t>;

// Builds the error side of a Result: `return fail("Note not found");`
inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace korvalune
