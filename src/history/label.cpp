/*
 * Turns a label typed on the page into the form that is stored, or rejects it for length after
 * trimming.
 */
#include "history/label.hpp"

#include <unicode/utf8.h>

#include <cstdint>

#include "utf8.hpp"

namespace korvalune::history {

Result<std::optional<std::string>> normalise_label(const std::optional<std::string>& label) {
  if (!label) return std::optional<std::string>();
  const std::string_view trimmed = utf8::trim_white_space(*label);
  if (trimmed.empty()) return std::optional<std::string>();
  const auto* s = reinterpret_cast<const std::uint8_t*>(trimmed.data());
  const auto end = static_cast<std::int32_t>(trimmed.size());

  std::size_t chars = 0;
  for (std::int32_t i = 0; i < end;) {
    UChar32 c = 0;
    // Moves `i` past one whole character, so a two-byte "é" counts once; the 120th passes and the
    // 121st fails.
    U8_NEXT(s, i, end, c);
    if (++chars > kMaxLabelChars) return fail(std::string(kLabelTooLong));
  }
  return std::optional<std::string>(trimmed);
}

}  // namespace korvalune::history
