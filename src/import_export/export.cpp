#include "import_export/export.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <functional>

#include "import_export/text.hpp"

namespace korvalune::import_export::export_ {

namespace {

// Replaces every chip of `word` by what `replace` makes of its inner text.
std::string replace_chips(std::string_view text, std::string_view word,
                          const std::function<std::string(std::string_view inner)>& replace) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (true) {
    std::size_t hit = text.find(word, at);
    if (hit == std::string_view::npos) break;
    std::size_t open = hit + word.size();
    if (text.substr(open).starts_with("\\[")) {
      open += 2;
    } else if (text.substr(open).starts_with("[")) {
      open += 1;
    } else {
      out += text.substr(at, open - at);
      at = open;
      continue;
    }
    std::size_t close = text.find(']', open);
    if (close == std::string_view::npos) break;  // no later chip closes either: the rest stays as it is
    out += text.substr(at, hit - at);
    out += replace(text.substr(open, close - open));
    at = close + 1;
  }
  out += text.substr(at);
  return out;
}

// The ')' that closes each image reference, found in one pass over the text: the first one outside the
// double-quoted title, so a caption may hold parentheses; the first ')' at all when the quotes are not closed
// before one. References are asked for in increasing order.
class ReferenceEnds {
 public:
  explicit ReferenceEnds(std::string_view text) : text_(text), paren_(text.find(')')) {}

  std::size_t from(std::size_t from) {
    // Past a line where every ')' was inside quotes, each reference that starts on that line ends at the next ')':
    // counted from a later start, the quotes either pair the same way (still no ')' outside them) or the other way
    // (the first ')' is outside them).
    if (from > quoted_line_end_ || !quoted_line_) {
      bool quoted = false;
      std::size_t i = from;
      for (; i < text_.size() && text_[i] != '\n'; ++i) {
        if (text_[i] == '"') quoted = !quoted;
        if (text_[i] == ')' && !quoted) return i;
      }
      quoted_line_ = true;
      quoted_line_end_ = i;
    }
    // The first ')' from here on; kept, since the references come in order.
    if (paren_ != std::string_view::npos && paren_ < from) paren_ = text_.find(')', from);
    return paren_;
  }

 private:
  std::string_view text_;
  bool quoted_line_ = false;         // whether a line was scanned without a ')' outside quotes
  std::size_t quoted_line_end_ = 0;  // the end of that line
  std::size_t paren_;
};

std::string images(std::string_view text, const std::unordered_map<std::string, std::string>& attachments,
                   std::string_view prefix) {
  static constexpr std::string_view kMarker = "](kvl-blob:";
  std::string out;
  std::size_t at = 0;  // copied up to here
  std::size_t search = 0;
  ReferenceEnds ends(text);
  // The last "![" before the marker at hand, found by one forward walk.
  std::size_t bang = std::string_view::npos;
  std::size_t next_bang = text.find("![");
  while (true) {
    std::size_t marker = text.find(kMarker, search);
    if (marker == std::string_view::npos) break;
    while (next_bang != std::string_view::npos && next_bang < marker) {
      bang = next_bang;
      next_bang = text.find("![", next_bang + 1);
    }
    if (bang == std::string_view::npos || bang < at) {
      search = marker + 2;
      continue;
    }
    std::size_t ref_start = marker + kMarker.size();
    std::size_t close = ends.from(ref_start);
    if (close == std::string_view::npos) break;  // no later reference is closed either
    std::string_view ref = text.substr(ref_start, close - ref_start);
    std::string_view id = text::trim(ref);
    std::string_view title;
    if (auto space = ref.find(' '); space != std::string_view::npos) {
      id = text::trim(ref.substr(0, space));
      title = text::trim(ref.substr(space + 1));
      while (title.starts_with('"')) title.remove_prefix(1);
      while (title.ends_with('"')) title.remove_suffix(1);
    }
    auto file = attachments.find(std::string(id));
    out += text.substr(at, bang - at);
    out += fmt::format("![{}]({}{})", title, prefix,
                       file != attachments.end() ? file->second : fmt::format("missing-{}", id));
    at = search = close + 1;
  }
  out += text.substr(at);
  return out;
}

template <class F>
std::string per_line(std::string_view text, F&& f) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  bool first = true;
  while (at < text.size()) {
    std::size_t lf = text.find('\n', at);
    std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(at, end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!first) out += '\n';
    out += f(line);
    first = false;
    at = lf == std::string_view::npos ? text.size() : lf + 1;
  }
  return out;
}

constexpr std::array<std::pair<std::string_view, char>, 4> kStatusMarks = {
    {{"in-progress", '/'}, {"cancelled", '-'}, {"deferred", '>'}, {"done", 'x'}}};

constexpr std::array<std::string_view, 22> kReserved = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4",
                                                        "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3",
                                                        "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

// Whether a YAML 1.1 or 1.2 reader may take the plain scalar for a number: after an optional sign, a digit, or a
// '.' followed by a digit, '_' or the words inf and nan (".inf", "-.inf", ".NaN", "._5").
bool looks_numeric(std::string_view s) {
  if (s.starts_with('+') || s.starts_with('-')) s.remove_prefix(1);
  if (s.empty()) return false;
  if (s[0] >= '0' && s[0] <= '9') return true;
  if (s[0] != '.' || s.size() < 2) return false;
  if ((s[1] >= '0' && s[1] <= '9') || s[1] == '_') return true;
  const std::string word = text::ascii_lower(s.substr(1));
  return word == "inf" || word == "nan";
}

// An indicator that opens a block sequence, a mapping key or a value: '-', '?' or ':' alone or before white space;
// inside a flow sequence (the tag list) a leading '?' opens a key whatever follows.
bool starts_with_indicator(std::string_view s) {
  if (s.starts_with('?')) return true;
  if (s.empty() || (s[0] != '-' && s[0] != ':')) return false;
  return s.size() == 1 || s[1] == ' ' || s[1] == '\t';
}

bool is_float_text(std::string_view s) {
  std::string lower = text::ascii_lower(s);
  std::string_view t = lower;
  if (t.starts_with('+') || t.starts_with('-')) t.remove_prefix(1);
  if (t == "inf" || t == "infinity" || t == "nan") return true;
  std::size_t i = 0, digits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < t.size() && t[i] == 'e') {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exp = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++exp;
    if (exp == 0) return false;
  }
  return i == t.size();
}

// Characters a plain scalar cannot hold and read back: control characters, DEL, C1 controls, line separators.
bool needs_escape(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0xFFFE || c == 0xFFFF;
}

}  // namespace

std::string rewrite_status(std::string_view line) {
  static constexpr std::string_view kOpen = "!status[";
  std::size_t open = line.find(kOpen);
  if (open == std::string_view::npos) return std::string(line);
  std::size_t close = line.find(']', open + kOpen.size());
  if (close == std::string_view::npos) return std::string(line);
  std::string_view word = line.substr(open + kOpen.size(), close - open - kOpen.size());
  std::string stripped = std::string(line.substr(0, open)) + std::string(line.substr(close + 1));
  stripped.resize(text::trim_end(stripped).size());
  std::string_view rest = text::trim_start(stripped);
  std::string_view indent = std::string_view(stripped).substr(0, stripped.size() - rest.size());
  if (rest.starts_with("- [ ]") || rest.starts_with("* [ ]")) {
    for (const auto& [w, mark] : kStatusMarks) {
      if (w == word) return fmt::format("{}{}[{}]{}", indent, rest.substr(0, 2), mark, rest.substr(5));
    }
    return stripped;
  }
  std::string out(line);
  const std::string chip = fmt::format("!status[{}]", word);
  const std::string plain = fmt::format("[{}]", word);
  for (auto at = out.find(chip); at != std::string::npos; at = out.find(chip, at + plain.size())) {
    out.replace(at, chip.size(), plain);
  }
  return out;
}

std::string collapse_inner_spaces(std::string_view line) {
  std::string_view rest = text::trim_start(line);
  if (rest.empty()) return std::string(line);
  std::string out(line.substr(0, line.size() - rest.size()));
  const std::size_t indent = out.size();
  for (char c : rest) {
    if (c == ' ' && out.size() > indent && out.back() == ' ') continue;
    out += c;
  }
  std::string_view kept = text::trim_end(std::string_view(out).substr(indent));
  out.resize(indent + kept.size());
  return out;
}

Exported rewrite_for_export(std::string_view body, const std::unordered_map<std::string, std::string>& links,
                            const std::unordered_map<std::string, std::string>& attachments,
                            std::string_view attachments_prefix) {
  Exported out;
  std::string text = replace_chips(body, "#tag", [&](std::string_view inner) {
    std::string name(text::trim(inner));
    if (!name.empty() && std::find(out.tags.begin(), out.tags.end(), name) == out.tags.end()) {
      out.tags.push_back(std::move(name));
    }
    return std::string();
  });
  text = replace_chips(text, "@rel", [&](std::string_view inner) {
    std::string_view id, title;
    std::size_t at = 0;
    while (true) {
      std::size_t bar = inner.find('|', at);
      std::string_view part = inner.substr(at, bar == std::string_view::npos ? std::string_view::npos : bar - at);
      if (part.starts_with("id=")) id = part.substr(3);
      if (part.starts_with("title=")) title = part.substr(6);
      if (bar == std::string_view::npos) break;
      at = bar + 1;
    }
    std::string label(title);
    if (auto known = links.find(std::string(id)); known != links.end()) label = known->second;
    return label.empty() ? std::string() : fmt::format("[[{}]]", label);
  });
  text = images(text, attachments, attachments_prefix);
  for (std::string_view word : {"!deadline", "+num", "=sum", "+tnum", "=tsum", "=plan", "@ref", "#ref"}) {
    text = replace_chips(text, word, [](std::string_view inner) { return fmt::format("[{}]", inner); });
  }
  text = per_line(text, rewrite_status);
  out.text = per_line(text, collapse_inner_spaces);
  return out;
}

std::string safe_file_name(std::string_view title) {
  std::string name;
  name.reserve(title.size());
  std::size_t at = 0;
  while (at < title.size()) {
    std::size_t start = at;
    char32_t c = text::next(title, at);
    if (c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' || c == '\\' || c == '|' ||
        c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      name += '-';
    } else {
      name += title.substr(start, at - start);
    }
  }
  std::string_view t = text::trim(name);
  while (!t.empty() && (t.back() == '.' || t.back() == ' ')) t.remove_suffix(1);
  t = text::trim(t);
  if (t.empty()) return "Untitled";
  // A name beginning with '.' is hidden, and importers skip hidden items: the first dot becomes '-'.
  if (t.starts_with('.')) return safe_file_name(fmt::format("-{}", t.substr(1)));
  for (auto reserved : kReserved) {
    if (text::iequals_ascii(t, reserved)) return fmt::format("{}_", t);
  }
  while (t.size() > 240) {
    std::size_t end = t.size();
    text::previous(t, end);
    t = t.substr(0, end);
  }
  return std::string(text::trim_end(t));
}

std::string yaml_scalar(std::string_view s) {
  bool quote = s.empty() || text::trim(s).size() != s.size();
  quote = quote || s.find_first_of("!\"#%&'*,:>[]{|}@`") != std::string_view::npos;
  quote = quote || is_float_text(s);
  std::string lower = text::ascii_lower(s);
  // Null and booleans of YAML 1.2 and 1.1 (y and n included), and the 1.1 merge key and value indicator.
  for (std::string_view word : {"~", "no", "on", "yes", "off", "true", "null", "false", "y", "n", "<<", "="}) {
    quote = quote || lower == word;
  }
  quote = quote || looks_numeric(s) || starts_with_indicator(s);
  bool escapes = false;
  for (std::size_t at = 0; at < s.size() && !escapes;) escapes = needs_escape(text::next(s, at));
  if (!quote && !escapes) return std::string(s);

  std::string out = "\"";
  for (std::size_t at = 0; at < s.size();) {
    std::size_t start = at;
    char32_t c = text::next(s, at);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == 0x85) {
      out += "\\N";
    } else if (c == 0x2028) {
      out += "\\L";
    } else if (c == 0x2029) {
      out += "\\P";
    } else if (needs_escape(c) && c > 0xFF) {
      out += fmt::format("\\u{:04X}", static_cast<unsigned>(c));
    } else if (needs_escape(c)) {
      out += fmt::format("\\x{:02X}", static_cast<unsigned>(c));
    } else {
      out += s.substr(start, at - start);
    }
  }
  out += '"';
  return out;
}

std::string frontmatter(std::string_view title, const std::vector<std::string>& tags, std::string_view created,
                        std::string_view updated) {
  std::string out = "---\ntitle: " + yaml_scalar(title) + "\n";
  if (!tags.empty()) {
    out += "tags: [";
    for (std::size_t i = 0; i < tags.size(); ++i) {
      if (i > 0) out += ", ";
      out += yaml_scalar(tags[i]);
    }
    out += "]\n";
  }
  out += fmt::format("created: {}\nupdated: {}\n---\n\n", created, updated);
  return out;
}

}  // namespace korvalune::import_export::export_
