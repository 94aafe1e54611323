#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 checks shared by modules that show or record outside bytes (paths, files read back).
namespace korvalune::utf8 {

// Length (1 to 4) of the well-formed UTF-8 sequence that starts at byte `at` of `s`; 0 when it is ill-formed or cut
// off by the end of `s`. `at` must be inside `s`.
[[nodiscard]] std::size_t sequence_length(std::string_view s, std::size_t at);

// True when `s` is well-formed UTF-8 (no overlongs, surrogates or code points past U+10FFFF).
[[nodiscard]] bool is_valid(std::string_view s);

// `s` with each maximal ill-formed subpart replaced by one U+FFFD; well-formed input comes back unchanged.
[[nodiscard]] std::string lossy(std::string_view s);

// `s` without the Unicode white space (the White_Space property) at both ends; ill-formed bytes count as text.
[[nodiscard]] std::string_view trim_white_space(std::string_view s);

// The first `limit` Unicode scalar values of UTF-8 text (a scalar starts at every byte that is not 10xxxxxx).
[[nodiscard]] std::string_view first_scalars(std::string_view text, std::size_t limit);

// `text` with every control character written as an escape (\n, \r, \t, \xHH for the other C0 ones and DEL,
// \uHHHH for the C1 ones and the line and paragraph separators), so that outside text shown in a message or a log
// line stays one line and can never pass for a record of its own.
[[nodiscard]] std::string escape_controls(std::string_view text);

}  // namespace korvalune::utf8
