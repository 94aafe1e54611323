/*
 * Decodes UTF-8 one code point at a time and builds trimming, blank tests and lower-casing on
 * that. The trims step with next from the front and previous from the back, test each code point
 * with is_space, and return views into the caller's buffer, which must outlive them. Nothing here
 * keeps state between calls.
 */
#include "import_export/text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "tags/name_order.hpp"

namespace korvalune::import_export::text {

bool is_space(char32_t c) noexcept { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool is_alphanumeric(char32_t c) noexcept {
  auto cp = static_cast<UChar32>(c);
  if (u_isUAlphabetic(cp)) return true;
  auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Needs at < s.size(), since the byte is read before any check. ASCII skips the ICU macro; an
// ill-formed sequence gives U+FFFD and still moves at forward, so loops over it end.
char32_t next(std::string_view s, std::size_t& at) noexcept {
  if (static_cast<unsigned char>(s[at]) < 0x80) return static_cast<unsigned char>(s[at++]);
  auto i = static_cast<int32_t>(at);
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
  at = static_cast<std::size_t>(i);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

// Needs at > 0, because the byte before at is read first.
char32_t previous(std::string_view s, std::size_t& at) noexcept {
  if (static_cast<unsigned char>(s[at - 1]) < 0x80) return static_cast<unsigned char>(s[--at]);
  auto i = static_cast<int32_t>(at);
  UChar32 c = 0;
  U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), 0, i, c);
  at = static_cast<std::size_t>(i);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

std::string_view trim_start(std::string_view s) noexcept {
  std::size_t at = 0;
  while (at < s.size()) {
    std::size_t after = at;
    if (!is_space(next(s, after))) break;
    at = after;
  }
  return s.substr(at);
}

std::string_view trim_end(std::string_view s) noexcept {
  std::size_t end = s.size();
  while (end > 0) {
    std::size_t before = end;
    if (!is_space(previous(s, before))) break;
    end = before;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) noexcept { return trim_end(trim_start(s)); }

bool is_blank(std::string_view s) noexcept { return trim_start(s).empty(); }

std::string lower(std::string_view s) {
  bool ascii_only = true;
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii_only = false;
      break;
    }
  }
  // Text without a byte of 0x80 or above needs no Unicode mapping, so the plain byte loop does.
  return ascii_only ? ascii_lower(s) : tags::full_lower(s);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Only A to Z is folded; other bytes must match exactly, so the two cases of a non-ASCII letter
// compare as different.
bool iequals_ascii(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace korvalune::import_export::text
