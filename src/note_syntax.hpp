// The tokens of our own inside a note's Markdown text. The backend never parses a note as a whole: each reader looks
// only for the tokens it needs, and these are the forms they share.
//
// Image reference:
//   "kvl-blob:" followed by a blob id of exactly 32 lower-case hex digits and no further hex digit.
//   Scanning: find the next "kvl-blob:" (exact, case-sensitive); take the whole run of ASCII hex digits (0-9, a-f,
//   A-F, any length) that follows it. The run is a reference only when it is 32 digits long and holds no upper-case
//   digit; no part of a longer or shorter run is ever taken. The search then resumes right after the run (right after
//   the prefix when the run is empty). Where the reference stands does not matter: an image, a link, plain text and a
//   code block count alike.
//
// Chip:
//   sigil | word | opener | inner | "]"
//   sigil  = one of ! # + = @
//   word   = one or more of a-z
//   opener = "[" or "\[" (the editor may escape the bracket; both read the same)
//   inner  = everything up to the first "]" after the opener (so the inner text never holds a "]")
//
// Entry reference: a chip with the sigil "#" and the word "ref", recognised by its opener "#ref[" or "#ref\[".
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvalune::note_syntax {

inline constexpr std::string_view kBlobPrefix = "kvl-blob:";
inline constexpr std::size_t kBlobIdDigits = 32;

// The image reference of a blob id given as 32 lower-case hex digits: "kvl-blob:{id}".
std::string blob_reference(std::string_view blob_hex);

// The blob ids (32 lower-case hex digits each) of every image reference in the text, in order of appearance,
// repeats included. The views point into `text`.
std::vector<std::string_view> blob_references(std::string_view text);

inline constexpr std::string_view kChipSigils = "!#+=@";

struct Chip {
  std::size_t begin = 0;  // offset of the sigil
  std::size_t end = 0;    // offset just after the closing "]"
  char sigil = 0;
  std::string_view word;
  std::string_view inner;
  bool escaped_opener = false;  // written with "\[" rather than "["
};

// The chip that starts exactly at `pos`, when one does.
std::optional<Chip> chip_at(std::string_view text, std::size_t pos);
// The first chip that starts at or after `from`.
std::optional<Chip> find_chip(std::string_view text, std::size_t from = 0);

inline constexpr std::string_view kEntryReferenceOpener = "#ref[";
inline constexpr std::string_view kEscapedEntryReferenceOpener = "#ref\\[";

// Whether the text holds "#ref[" or "#ref\[" anywhere (exact, case-sensitive).
bool has_entry_reference(std::string_view text);

}  // namespace korvalune::note_syntax
