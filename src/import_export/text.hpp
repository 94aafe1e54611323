// Text helpers shared by the import steps: Unicode white space and letter tests, trimming and lower-casing of
// UTF-8 text. Inputs are well-formed UTF-8 (the scan refuses anything else).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvalune::import_export::text {

// Unicode White_Space.
[[nodiscard]] bool is_space(char32_t c) noexcept;
// Unicode Alphabetic, or a number (Nd, Nl, No).
[[nodiscard]] bool is_alphanumeric(char32_t c) noexcept;

// The code point starting at byte `at`, and the byte just after it.
char32_t next(std::string_view s, std::size_t& at) noexcept;
// The code point ending just before byte `at`; `at` moves to its first byte.
char32_t previous(std::string_view s, std::size_t& at) noexcept;

[[nodiscard]] std::string_view trim(std::string_view s) noexcept;
[[nodiscard]] std::string_view trim_start(std::string_view s) noexcept;
[[nodiscard]] std::string_view trim_end(std::string_view s) noexcept;
[[nodiscard]] bool is_blank(std::string_view s) noexcept;

// Full Unicode lower-casing.
[[nodiscard]] std::string lower(std::string_view s);
[[nodiscard]] std::string ascii_lower(std::string_view s);
[[nodiscard]] bool iequals_ascii(std::string_view a, std::string_view b) noexcept;

}  // namespace korvalune::import_export::text
