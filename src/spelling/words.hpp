// Checkable words: the words of a text that the spell checker is asked about, with their UTF-16 ranges.
//
// Before any word is looked at, stretches that are not prose become skip spans (byte ranges [start, end)):
//   every text:     address-like tokens (runs of characters other than white space and ( ) < > [ ] that hold
//                   "://", begin with "www.", or whose first "@" is not first and has a "." after it), and
//                   snippet fields "{{" ... "}}" (an unclosed "{{" runs to the end);
//   Markdown only:  fenced blocks (``` or ~~~ after leading white space; only the same marker closes, an unclosed
//                   block runs to the end), inline code (a run of n backticks up to the next string of n
//                   backticks), link targets "](" ... ")", tags ("<" then "/" or an ASCII letter, up to the first
//                   ">"), and chips (a sigil of "!#+=@", lower-case a-z name, "[" up to the first unescaped "]").
// A word is a run of word characters (Alphabetic, numeric Nd/Nl/No, "_") that may hold an apostrophe (' or U+2019)
// directly followed by a letter. It is dropped when it overlaps a span, has fewer than two letters, holds a numeric
// character or "_", is wholly in capitals, or has a capital after its first letter.
// Ranges count UTF-16 code units from the start of the text, end exclusive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvalune::spelling {

struct Word {
  std::string text;  // exactly as in the input
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  bool operator==(const Word&) const = default;
};

struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const Span&) const = default;
};

// The checkable words of `text` in text order. Never fails.
[[nodiscard]] std::vector<Word> words(std::string_view text, bool markdown);

// The spans that each start at an `open` marker and end just after the next `close` marker after it (or at the end
// of the text when none follows). Markers inside a span are not looked at again.
[[nodiscard]] std::vector<Span> delimited(std::string_view text, std::string_view open, std::string_view close);

// `text` without Unicode white space at either end.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

}  // namespace korvalune::spelling
