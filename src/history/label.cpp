#include "history/label.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace korvalune::history {

namespace {

bool is_white_space(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

}  // namespace

Result<std::optional<std::string>> normalise_label(const std::optional<std::string>& label) {
  if (!label) return std::optional<std::string>();
  const auto* s = reinterpret_cast<const std::uint8_t*>(label->data());
  const auto length = static_cast<std::int32_t>(label->size());

  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT(s, next, length, c);
    if (!is_white_space(c)) break;
    begin = next;
  }
  std::int32_t end = length;
  while (end > begin) {
    std::int32_t prev = end;
    UChar32 c = 0;
    U8_PREV(s, begin, prev, c);
    if (!is_white_space(c)) break;
    end = prev;
  }
  if (begin == end) return std::optional<std::string>();

  std::size_t chars = 0;
  for (std::int32_t i = begin; i < end;) {
    UChar32 c = 0;
    U8_NEXT(s, i, end, c);
    if (++chars > kMaxLabelChars) return fail(std::string(kLabelTooLong));
  }
  return std::optional<std::string>(label->substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

}  // namespace korvalune::history
