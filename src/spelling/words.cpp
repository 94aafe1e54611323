/*
 * Scans UTF-8 text by code point and picks out the words worth spell checking. `words` first has
 * `skip_spans` run the rules over the whole text, puts the byte ranges they found into a
 * `SpanIndex`, then walks the text once, counting bytes and UTF-16 units side by side. A run of
 * word characters is kept if it overlaps no span and passes `checkable`. The rules may yield spans
 * that overlap or are out of order; the index is built to cope with both.
 */
#include "spelling/words.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace korvalune::spelling {

namespace {

// One decoded step of a scan. `len` is at least 1 even for ill-formed bytes, so a loop that adds
// it moves on.
struct Char {
  UChar32 code;     // U+FFFD for an ill-formed sequence
  std::size_t len;  // bytes it takes in the text
};

// The character at byte `at` (which must be inside the text).
Char char_at(std::string_view text, std::size_t at) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  // The ICU macro counts in 32-bit integers, so the remaining length is capped instead of
  // wrapping. A character takes at most four bytes, so the cap changes no result.
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size() - at, INT32_MAX));
  std::int32_t i = 0;
  UChar32 c = 0;
  U8_NEXT_OR_FFFD(bytes + at, i, length, c);
  return {c, static_cast<std::size_t>(i)};
}

// The character classes, by the Unicode character database; ASCII answered directly.
bool is_letter(UChar32 c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) != 0;
}
bool is_capital(UChar32 c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return u_hasBinaryProperty(c, UCHAR_UPPERCASE) != 0;
}
bool is_white(UChar32 c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0d);
  return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) != 0;
}
bool is_numeric(UChar32 c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  const auto type = static_cast<UCharCategory>(u_charType(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}
bool is_word_char(UChar32 c) { return c == '_' || is_letter(c) || is_numeric(c); }
bool is_apostrophe(UChar32 c) { return c == 0x27 || c == 0x2019; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_token_break(UChar32 c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || is_white(c);
}

bool address_like(std::string_view token) {
  if (token.find("://") != std::string_view::npos || token.starts_with("www.")) return true;
  const std::size_t at = token.find('@');
  return at != std::string_view::npos && at > 0 && token.find('.', at + 1) != std::string_view::npos;
}

// Rule: tokens that are web or e-mail addresses.
void add_address_spans(std::string_view text, std::vector<Span>& spans) {
  std::size_t i = 0;
  std::size_t token_start = std::string_view::npos;
  // Runs one step past the last byte, so a token that reaches the end of the text is closed by the
  // same branch as one ended by a break.
  while (i <= text.size()) {
    const bool at_end = i == text.size();
    const Char c = at_end ? Char{' ', 1} : char_at(text, i);
    if (at_end || is_token_break(c.code)) {
      if (token_start != std::string_view::npos) {
        if (address_like(text.substr(token_start, i - token_start))) spans.push_back({token_start, i});
        token_start = std::string_view::npos;
      }
    } else if (token_start == std::string_view::npos) {
      token_start = i;
    }
    i += c.len;
  }
}

// Rule: fenced code blocks, line by line.
void add_fence_spans(std::string_view text, std::vector<Span>& spans) {
  // A view of the marker that opened the current block; empty means that no block is open.
  std::string_view open_marker;
  std::size_t open_start = 0;
  std::size_t line_start = 0;
  while (line_start < text.size()) {
    const std::size_t lf = text.find('\n', line_start);
    // The line includes its line feed, so the span of a closed block covers the closing line
    // whole.
    const std::size_t line_end = lf == std::string_view::npos ? text.size() : lf + 1;
    std::size_t p = line_start;
    while (p < line_end) {
      const Char c = char_at(text, p);
      if (!is_white(c.code)) break;
      p += c.len;
    }
    const std::string_view rest = text.substr(p, line_end - p);
    if (rest.size() >= 3 && (rest.starts_with("```") || rest.starts_with("~~~"))) {
      // Three bytes are compared, so a line of four backticks counts as the three-backtick marker.
      // The other marker inside an open block is passed over as content.
      const std::string_view marker = rest.substr(0, 3);
      if (open_marker.empty()) {
        open_marker = marker;
        open_start = line_start;
      } else if (marker == open_marker) {
        spans.push_back({open_start, line_end});
        open_marker = {};
      }
    }
    line_start = line_end;
  }
  if (!open_marker.empty()) spans.push_back({open_start, text.size()});
}

// Rule: inline code between equal runs of backticks.
void add_inline_code_spans(std::string_view text, std::vector<Span>& spans) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '`') {
      ++i;
      continue;
    }
    std::size_t run_end = i;
    while (run_end < text.size() && text[run_end] == '`') ++run_end;
    const std::string_view run = text.substr(i, run_end - i);
    // Searched as a string, not as a run of equal length: in "`a``" the first backtick closes at
    // byte 2, giving [0, 3), and the scan goes on at byte 3.
    const std::size_t found = text.find(run, run_end);
    if (found == std::string_view::npos) {
      // The whole run is passed, not one backtick, so that a shorter tail of it cannot open a
      // span.
      i = run_end;
    } else {
      spans.push_back({i, found + run.size()});
      i = found + run.size();
    }
  }
}

// Rule: HTML tags; the search goes on right after each "<".
void add_tag_spans(std::string_view text, std::vector<Span>& spans) {
  std::size_t next_close = 0;  // the first ">" at or after the last search start, or npos
  bool close_known = false;
  for (std::size_t i = text.find('<'); i != std::string_view::npos; i = text.find('<', i + 1)) {
    if (i + 1 >= text.size() || (text[i + 1] != '/' && !is_ascii_letter(text[i + 1]))) continue;
    // A ">" once found serves all tags that start before it, so the text is not searched again for
    // each "<". In "<a <b>" both tags use the ">" at 5, giving [0, 6) and [3, 6).
    if (!close_known || (next_close != std::string_view::npos && next_close <= i)) {
      next_close = text.find('>', i + 1);
      close_known = true;
    }
    if (next_close == std::string_view::npos) return;  // no ">" after this "<", nor after any later one
    spans.push_back({i, next_close + 1});
  }
}

bool is_sigil(char c) { return c == '!' || c == '#' || c == '+' || c == '=' || c == '@'; }

// Rule: chips of structured entries, sigil + lower-case name + "[" ... "]".
void add_chip_spans(std::string_view text, std::vector<Span>& spans) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_sigil(text[i])) {
      ++i;
      continue;
    }
    if (i + 1 == text.size()) return;
    std::size_t p = i + 1;
    while (p < text.size() && text[p] >= 'a' && text[p] <= 'z') ++p;
    // "#tag[x]" is a chip; "#[x]" has no name and "#tag x" no bracket. Moving on by one byte lets
    // the second sigil of "##tag[x]" start a chip.
    if (p == i + 1 || p == text.size() || text[p] != '[') {
      ++i;
      continue;
    }
    std::size_t q = p + 1;
    std::size_t end = text.size();
    while (q < text.size()) {
      if (text[q] == '\\') {
        // Passes the escaped byte too. A backslash at the very end puts `q` beyond the text, which
        // just ends the loop with `end` still at the text's size.
        q += 2;
      } else if (text[q] == ']') {
        end = q + 1;
        break;
      } else {
        ++q;
      }
    }
    spans.push_back({i, end});
    i = end;
  }
}

void append(std::vector<Span>& spans, std::vector<Span> more) { spans.insert(spans.end(), more.begin(), more.end()); }

// The rules all read the raw text and ignore what the others found, so their order does not
// matter.
std::vector<Span> skip_spans(std::string_view text, bool markdown) {
  std::vector<Span> spans;
  add_address_spans(text, spans);
  append(spans, delimited(text, "{{", "}}"));
  if (markdown) {
    add_fence_spans(text, spans);
    add_inline_code_spans(text, spans);
    append(spans, delimited(text, "](", ")"));
    add_tag_spans(text, spans);
    add_chip_spans(text, spans);
  }
  return spans;
}

// Answers whether a byte range overlaps any skip span: the spans sorted by start, with the largest end among each
// prefix, so one binary search answers each word.
class SpanIndex {
 public:
  explicit SpanIndex(std::vector<Span> spans) : spans_(std::move(spans)) {
    std::sort(spans_.begin(), spans_.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    max_end_.reserve(spans_.size());
    std::size_t max_end = 0;
    // The running maximum keeps a short span from hiding a long one. With [0, 50) and [10, 12),
    // the word [20, 25) comes after both starts; the last span ends at 12, but the maximum is 50,
    // so the word overlaps.
    for (const Span& span : spans_) max_end_.push_back(max_end = std::max(max_end, span.end));
  }

  // Some span starts before `end` and ends after `start` (touching is not overlapping).
  bool overlaps(std::size_t start, std::size_t end) const {
    const auto first_after = std::lower_bound(spans_.begin(), spans_.end(), end,
                                              [](const Span& span, std::size_t at) { return span.start < at; });
    const auto count = static_cast<std::size_t>(first_after - spans_.begin());
    return count > 0 && max_end_[count - 1] > start;
  }

 private:
  std::vector<Span> spans_;
  std::vector<std::size_t> max_end_;
};

// Code points from U+10000 up take a surrogate pair. An ill-formed sequence counts as one unit,
// like the U+FFFD it is read as.
std::size_t utf16_units(UChar32 c) { return c >= 0x10000 ? 2 : 1; }

// Whether a scanned word is handed to the checker (everything but the span test).
bool checkable(std::string_view word) {
  std::size_t letters = 0;
  bool all_capitals = true;
  bool later_capital = false;
  for (std::size_t i = 0; i < word.size();) {
    const Char c = char_at(word, i);
    i += c.len;
    if (c.code == '_' || is_numeric(c.code)) return false;
    // Apostrophes are passed over, so "don't" counts four letters.
    if (!is_letter(c.code)) continue;
    const bool capital = is_capital(c.code);
    if (letters > 0 && capital) later_capital = true;
    if (!capital) all_capitals = false;
    ++letters;
  }
  // "Word" and "word" pass; "WORD" is all capitals, and "woRd" has a later capital.
  return letters >= 2 && !all_capitals && !later_capital;
}

}  // namespace

std::vector<Span> delimited(std::string_view text, std::string_view open, std::string_view close) {
  std::vector<Span> spans;
  std::size_t pos = 0;
  while (true) {
    const std::size_t start = text.find(open, pos);
    if (start == std::string_view::npos) break;
    const std::size_t found = text.find(close, start + 1);
    // In "a{{b}}c" the close is found at 4, giving [1, 6). An unclosed marker puts `end` at the
    // text's size, where the next search finds nothing and the loop stops.
    const std::size_t end = found == std::string_view::npos ? text.size() : found + close.size();
    spans.push_back({start, end});
    pos = end;
  }
  return spans;
}

std::vector<Word> words(std::string_view text, bool markdown) {
  std::vector<Word> out;
  if (text.empty()) return out;
  const SpanIndex spans(skip_spans(text, markdown));

  std::size_t i = 0;
  std::size_t units = 0;  // UTF-16 offset of byte i
  while (i < text.size()) {
    const Char first = char_at(text, i);
    if (!is_word_char(first.code)) {
      i += first.len;
      units += utf16_units(first.code);
      continue;
    }
    const std::size_t start = i;
    const std::size_t start_units = units;
    while (i < text.size()) {
      const Char c = char_at(text, i);
      if (is_word_char(c.code)) {
        i += c.len;
        units += utf16_units(c.code);
        continue;
      }
      // "l'eau" stays one word, while in "dogs' tails" the first word ends before the apostrophe,
      // since a space follows it.
      if (is_apostrophe(c.code) && i + c.len < text.size() && is_letter(char_at(text, i + c.len).code)) {
        i += c.len;
        units += 1;
        continue;
      }
      break;
    }
    const std::string_view word = text.substr(start, i - start);
    // The span test works in bytes, the result in UTF-16 units, which is why both starts are kept.
    if (!spans.overlaps(start, i) && checkable(word)) {
      out.push_back({std::string(word), static_cast<std::uint32_t>(start_units), static_cast<std::uint32_t>(units)});
    }
  }
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Char c = char_at(text, begin);
    if (!is_white(c.code)) break;
    begin += c.len;
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  auto end = static_cast<std::int32_t>(text.size());
  // A text of nothing but white space has already moved `begin` to the end, so this loop does not
  // run and the result is empty.
  while (static_cast<std::size_t>(end) > begin) {
    std::int32_t before = end;
    UChar32 c = 0;
    U8_PREV_OR_FFFD(bytes, static_cast<std::int32_t>(begin), before, c);
    if (!is_white(c)) break;
    end = before;
  }
  return text.substr(begin, static_cast<std::size_t>(end) - begin);
}

}  // namespace korvalune::spelling
