// Standard Base64 (RFC 4648 section 4): the alphabet A-Z a-z 0-9 + /, "=" padding to a multiple of four characters.
// Decoding is strict: padding is required, no other character (whitespace and line breaks included) is accepted, and
// the unused bits of the last character must be zero.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "result.hpp"

namespace korvalune::base64 {

// The error text of decode; callers add their own context.
inline constexpr std::string_view kInvalidText = "invalid Base64 text";

std::string encode(std::span<const std::uint8_t> bytes);
[[nodiscard]] Result<Bytes> decode(std::string_view text);

}  // namespace korvalune::base64
