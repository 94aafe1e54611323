/*
 * Checks, repairs, trims, cuts and escapes UTF-8 text held as plain bytes. One decoder defines
 * what is well-formed, and the validity test and the lossy reading both step through the text by
 * the lengths it returns. Trimming relies on ICU's macros instead, while cutting and escaping look
 * only at byte patterns and do not validate.
 */
#include "utf8.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace korvalune::utf8 {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Decodes the UTF-8 sequence at `i`; answers its length, or 0 when it is ill-formed, with `bad_prefix` set to the
// length of its maximal ill-formed subpart (which a lossy reading replaces with one U+FFFD).
std::size_t decode_length(std::string_view s, std::size_t i, std::size_t& bad_prefix) {
  // Plain char may be signed, which would make bytes from 0x80 up negative and break the range
  // tests.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  // At least 1 even for a bad first byte, so that a lossy reading always moves forward.
  bad_prefix = 1;
  if (c < 0x80) return 1;
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    // Only the second byte has a narrower range: after E0 and F0 it shuts out overlongs, after ED
    // surrogates, and after F4 values past U+10FFFF.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) return 0;
    const unsigned char cc = b(i + k);
    const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (cc < l || cc > h) return 0;
    // Counts the bytes accepted so far. For E2 82 41 it reaches 2 before 41 fails, so a lossy
    // reading writes one U+FFFD and resumes at the letter A.
    bad_prefix = k + 1;
  }
  return len;
}

}  // namespace

std::size_t sequence_length(std::string_view s, std::size_t at) {
  std::size_t bad = 0;
  return decode_length(s, at, bad);
}

bool is_valid(std::string_view s) {
  std::size_t bad = 0;
  for (std::size_t i = 0; i < s.size();) {
    // Runs of ASCII, eight bytes at a time (note bodies are mostly ASCII).
    if (s.size() - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      // Tests the top bit of all eight bytes at once, so byte order does not matter. If one is
      // set, a single sequence is decoded and the fast path is tried again.
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    const std::size_t n = decode_length(s, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t bad = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = decode_length(s, i, bad);
    if (n == 0) {
      out += kReplacement;
      i += bad;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string_view trim_white_space(std::string_view s) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto length = static_cast<std::int32_t>(s.size());
  // ICU's macros give a negative value for ill-formed bytes, which therefore end the trimming.
  auto white = [](UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); };
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT(bytes, next, length, c);
    if (!white(c)) break;
    begin = next;
  }
  std::int32_t end = length;
  // Stops at `begin`, so text made only of white space gives an empty view.
  while (end > begin) {
    std::int32_t prev = end;
    UChar32 c = 0;
    U8_PREV(bytes, begin, prev, c);
    if (!white(c)) break;
    end = prev;
  }
  return s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string_view first_scalars(std::string_view text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // Cuts just before the scalar that would exceed the limit, so no sequence is split: for
      // bytes 61 C3 A9 62 and limit 2 the cut falls at index 3.
      if (count == limit) return text.substr(0, i);
      ++count;
    }
  }
  return text;
}

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // At the end of the text this is 0, which matches none of the second-byte tests below.
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else if (c == 0xc2 && next >= 0x80 && next <= 0x9f) {  // U+0080 to U+009F
      out += fmt::format("\\u{:04x}", next);
      ++i;
    } else if (c == 0xe2 && next == 0x80 && i + 2 < text.size() &&
               (static_cast<unsigned char>(text[i + 2]) == 0xa8 || static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace korvalune::utf8
