#include "note_syntax.hpp"

namespace korvalune::note_syntax {

namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_upper_hex_letter(char c) { return c >= 'A' && c <= 'F'; }
bool is_word_letter(char c) { return c >= 'a' && c <= 'z'; }

}  // namespace

std::string blob_reference(std::string_view blob_hex) {
  std::string out(kBlobPrefix);
  out.append(blob_hex);
  return out;
}

std::vector<std::string_view> blob_references(std::string_view text) {
  std::vector<std::string_view> ids;
  std::size_t pos = 0;
  while (true) {
    std::size_t prefix = text.find(kBlobPrefix, pos);
    if (prefix == std::string_view::npos) return ids;
    std::size_t start = prefix + kBlobPrefix.size();
    std::size_t stop = start;
    bool has_upper = false;
    while (stop < text.size() && is_hex_digit(text[stop])) {
      has_upper = has_upper || is_upper_hex_letter(text[stop]);
      ++stop;
    }
    if (stop - start == kBlobIdDigits && !has_upper) ids.push_back(text.substr(start, kBlobIdDigits));
    pos = stop;
  }
}

std::optional<Chip> chip_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size() || kChipSigils.find(text[pos]) == std::string_view::npos) return std::nullopt;
  std::size_t word_end = pos + 1;
  while (word_end < text.size() && is_word_letter(text[word_end])) ++word_end;
  if (word_end == pos + 1) return std::nullopt;
  Chip chip;
  std::size_t inner_start = 0;
  if (text.substr(word_end, 1) == "[") {
    inner_start = word_end + 1;
  } else if (text.substr(word_end, 2) == "\\[") {
    inner_start = word_end + 2;
    chip.escaped_opener = true;
  } else {
    return std::nullopt;
  }
  std::size_t close = text.find(']', inner_start);
  if (close == std::string_view::npos) return std::nullopt;
  chip.begin = pos;
  chip.end = close + 1;
  chip.sigil = text[pos];
  chip.word = text.substr(pos + 1, word_end - pos - 1);
  chip.inner = text.substr(inner_start, close - inner_start);
  return chip;
}

std::optional<Chip> find_chip(std::string_view text, std::size_t from) {
  for (std::size_t pos = text.find_first_of(kChipSigils, from); pos != std::string_view::npos;
       pos = text.find_first_of(kChipSigils, pos + 1)) {
    if (auto chip = chip_at(text, pos)) return chip;
  }
  return std::nullopt;
}

bool has_entry_reference(std::string_view text) {
  return text.find(kEntryReferenceOpener) != std::string_view::npos ||
         text.find(kEscapedEntryReferenceOpener) != std::string_view::npos;
}

}  // namespace korvalune::note_syntax
