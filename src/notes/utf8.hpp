// Well-formedness of UTF-8 text read back from the vault (opened bodies and states arrive as bytes).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace korvalune::notes {

inline std::string_view as_text(std::span<const std::uint8_t> bytes) noexcept {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Whether the bytes are well-formed UTF-8 (the rule of utf8::is_valid: no overlong forms, no surrogates, nothing
// above U+10FFFF).
bool is_valid_utf8(std::span<const std::uint8_t> bytes) noexcept;

}  // namespace korvalune::notes
