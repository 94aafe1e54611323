/*
 * Reads an import source into memory and supplies the date, path and id helpers around it. scan()
 * takes each listed entry through one path: folders get an id, files that are not Markdown become
 * attachments, and notes are size-checked, read, stripped of a byte order mark, checked as UTF-8,
 * brought to LF line ends and then split. split_frontmatter cuts the block off the text and hands
 * its lines to parse_frontmatter, which cleans values with strip_quotes. note_timestamps works on
 * the finished RawNote, taking front matter dates before file times.
 */
#include "import_export/scan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <unordered_set>

#include "import_export/text.hpp"
#include "utf8.hpp"
#include "vault/model.hpp"

namespace korvalune::import_export {

namespace {

std::string_view strip_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// Digits with an optional leading sign in place of the first digit; `allow_minus` for the year only.
std::optional<std::int64_t> parse_number(std::string_view s, bool allow_minus) {
  if (s.empty()) return std::nullopt;
  bool negative = false;
  if (s[0] == '+' || (allow_minus && s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

// Reads only the first two characters, so "30.250" gives 30 and "+5" gives 5, while the single
// digit "7" gives nothing.
std::optional<std::int64_t> two_digits(std::string_view piece) {
  if (piece.size() < 2) return std::nullopt;
  return parse_number(piece.substr(0, 2), false);
}

// Returns one piece more than there are separators: "a,,b" gives "a", "" and "b", and empty input
// gives one empty piece. The pieces are views into `s`, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

// Tries the keys in the order given. A value that does not parse as a date does not end the
// search; the next key gets its turn.
std::optional<std::string> first_date(const RawNote& note, std::initializer_list<std::string_view> keys) {
  if (!note.frontmatter) return std::nullopt;
  for (auto key : keys) {
    auto value = note.frontmatter->first(key);
    if (!value) continue;
    if (auto date = scan::parse_frontmatter_date(*value)) return date;
  }
  return std::nullopt;
}

std::string mib_text(std::uint64_t size) { return fmt::format("{} MiB", size / kMiB); }

}  // namespace

const std::vector<std::string>* Frontmatter::get(std::string_view key) const {
  for (const auto& [k, values] : pairs) {
    if (text::iequals_ascii(k, key)) return &values;
  }
  return nullptr;
}

std::optional<std::string_view> Frontmatter::first(std::string_view key) const {
  const auto* values = get(key);
  if (values == nullptr || values->empty() || values->front().empty()) return std::nullopt;
  return std::string_view(values->front());
}

std::vector<std::string> Frontmatter::tags() const {
  std::vector<std::string> out;
  for (std::string_view key : {"tags", "tag"}) {
    const auto* values = get(key);
    if (values == nullptr) continue;
    for (const auto& value : *values) {
      for (auto piece : split(value, ',')) {
        piece = text::trim(piece);
        while (piece.starts_with('#')) piece.remove_prefix(1);
        piece = text::trim(piece);
        if (piece.empty()) continue;
        std::string tag(piece);
        for (char& c : tag) {
          if (c == '[') c = '(';
          if (c == ']') c = ')';
        }
        // Compared after the brackets are rewritten, so "[a]" and "(a)" count as one tag; case
        // still matters, so "Work" and "work" are two.
        if (std::find(out.begin(), out.end(), tag) == out.end()) out.push_back(std::move(tag));
      }
    }
  }
  return out;
}

namespace scan {

namespace {

// Writes one code point as one to four bytes, chosen by its range: U+00E9 becomes 0xC0 | 3 and
// 0x80 | 0x29, that is C3 A9. It checks nothing, so the caller must rule out surrogates and values
// above U+10FFFF.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The escapes of a YAML double-quoted scalar: "\\" "\"" "\/" "\0" "\a" "\b" "\t" "\n" "\v" "\f" "\r" "\e" "\ "
// "\N" "\_" "\L" "\P", and "\x", "\u", "\U" with 2, 4 or 8 hex digits. Anything else stays as written.
std::string unescape_double_quoted(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i];
      continue;
    }
    const char e = s[i + 1];
    // The two tables run in parallel: a character found at some index in kFrom yields the one at
    // the same index in kTo. kTo needs its explicit length of 13, as it holds a NUL that would
    // otherwise end it after three characters.
    static constexpr std::string_view kFrom = "\\\"/0abtnvfre ";
    static constexpr std::string_view kTo = std::string_view("\\\"/\0\a\b\t\n\v\f\r\x1b ", 13);
    if (auto at = kFrom.find(e); at != std::string_view::npos) {
      out += kTo[at];
      ++i;
      continue;
    }
    char32_t named = e == 'N' ? 0x85 : e == '_' ? 0xA0 : e == 'L' ? 0x2028 : e == 'P' ? 0x2029 : 0;
    if (named != 0) {
      append_utf8(out, named);
      ++i;
      continue;
    }
    const std::size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
    char32_t c = 0;
    bool ok = digits > 0 && i + 2 + digits <= s.size();
    for (std::size_t d = 0; ok && d < digits; ++d) {
      const char h = s[i + 2 + d];
      const int v = h >= '0' && h <= '9'   ? h - '0'
                    : h >= 'a' && h <= 'f' ? h - 'a' + 10
                    : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                           : -1;
      ok = v >= 0;
      c = c << 4 | static_cast<char32_t>(ok ? v : 0);
    }
    // Surrogates and values past U+10FFFF have no UTF-8 form; such an escape falls through and
    // stays as written.
    if (ok && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF)) {
      append_utf8(out, c);
      // Together with the loop's own step this passes the whole escape: for \x41 it is 3 + 1 = 4
      // characters.
      i += 1 + digits;
      continue;
    }
    out += s[i];
  }
  return out;
}

}  // namespace

std::string strip_quotes(std::string_view s) {
  // Trimming comes before the quotes go, so white space inside them survives. The length tests
  // below keep a lone quote character from counting as a pair.
  s = text::trim(s);
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return unescape_double_quoted(s.substr(1, s.size() - 2));
  if (s.size() >= 2 && s.front() == '\'' && s.back() == '\'') s = s.substr(1, s.size() - 2);
  return std::string(s);
}

Frontmatter parse_frontmatter(const std::vector<std::string_view>& lines) {
  Frontmatter fm;
  // Index of the pair whose list is still open. An index stays good when `pairs` reallocates,
  // where a pointer would not. Blank lines, comments and skipped lines leave the list open.
  std::optional<std::size_t> pending;
  for (std::string_view line : lines) {
    line = text::trim_end(line);
    std::string_view t = text::trim(line);
    if (t.empty() || t.front() == '#') continue;
    const bool indented = line.front() == ' ' || line.front() == '\t';
    if (t.size() >= 2 && t.starts_with("- ") && pending) {
      fm.pairs[*pending].second.emplace_back(strip_quotes(t.substr(2)));
      continue;
    }
    std::size_t colon = t.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = text::trim(t.substr(0, colon));
    std::string_view rest = t.substr(colon + 1);
    // An indented line with a space in its key, such as `  see also: this`, is skipped, while the
    // same line without the indent makes a pair.
    if (key.empty() || (indented && key.find(' ') != std::string_view::npos)) continue;
    // The colon must end the line or be followed by a space, so `12:30` does not become a pair
    // with the key `12`.
    if (!rest.empty() && rest.front() != ' ') continue;
    std::string_view v = text::trim(rest);
    if (v.empty()) {
      fm.pairs.emplace_back(std::string(key), std::vector<std::string>{});
      pending = fm.pairs.size() - 1;
    } else if (v.size() >= 2 && v.front() == '[' && v.back() == ']') {
      std::vector<std::string> items;
      for (auto piece : split(v.substr(1, v.size() - 2), ',')) {
        std::string item = strip_quotes(piece);
        // Empty items are dropped, so `[]` and `[ , ]` store the key with no values.
        if (!item.empty()) items.push_back(std::move(item));
      }
      fm.pairs.emplace_back(std::string(key), std::move(items));
      pending.reset();
    } else {
      fm.pairs.emplace_back(std::string(key), std::vector<std::string>{strip_quotes(v)});
      pending.reset();
    }
  }
  return fm;
}

std::optional<Frontmatter> split_frontmatter(std::string& text) {
  std::size_t first_lf = text.find('\n');
  if (first_lf == std::string::npos) return std::nullopt;
  if (text::trim_end(std::string_view(text).substr(0, first_lf)) != "---") return std::nullopt;
  std::vector<std::string_view> lines;
  std::size_t at = first_lf + 1;
  const std::string_view all(text);
  while (at < all.size()) {
    std::size_t lf = all.find('\n', at);
    std::size_t end = lf == std::string_view::npos ? all.size() : lf + 1;
    std::string_view content = strip_line_end(all.substr(at, end - at));
    if (content == "---" || content == "...") {
      // Parsed before the erase below, which would shift the bytes under the views in `lines`; the
      // result holds its own strings.
      Frontmatter fm = parse_frontmatter(lines);
      if (end < all.size() && all[end] == '\n') ++end;
      text.erase(0, end);
      return fm;
    }
    lines.push_back(content);
    at = end;
  }
  return std::nullopt;
}

// Reads fixed positions: year at 0, month at 5, day at 8, and the time from 11 on. A date alone
// means midnight, and a time of "09:30" gives 09:30:00. If a time follows but its hour or minute
// is bad, as in "7:30", the whole value is refused.
std::optional<std::string> parse_frontmatter_date(std::string_view text) {
  text = text::trim(text);
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto year = parse_number(text.substr(0, 4), true);
  auto month = parse_number(text.substr(5, 2), false);
  auto day = parse_number(text.substr(8, 2), false);
  if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
  std::int64_t hour = 0, minute = 0, second = 0;
  if (text.size() > 10 && (text[10] == ' ' || text[10] == 'T')) {
    auto pieces = split(text::trim(text.substr(11)), ':');
    if (pieces.size() < 2) return std::nullopt;
    auto h = two_digits(pieces[0]);
    auto m = two_digits(pieces[1]);
    if (!h || !m) return std::nullopt;
    hour = *h;
    minute = *m;
    // Seconds are optional and read leniently: "09:30" gives 0, "09:30:15.250" gives 15, and
    // unreadable ones count as 0.
    if (pieces.size() >= 3) second = two_digits(pieces[2]).value_or(0);
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", *year, *month, *day, hour, minute, second);
}

std::string iso_z(SystemTime time) { return vault::model::format_iso8601(std::max<std::int64_t>(0, time.seconds)); }

std::string now_iso_z() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return iso_z(SystemTime{.seconds = secs.count()});
}

std::pair<std::string, std::string> note_timestamps(const RawNote& note) {
  // `updated` is settled first because `created` falls back on it as the last resort. With no
  // front matter dates and only a modification time, both come out equal to that time.
  std::string updated;
  if (auto date = first_date(note, {"updated", "modified", "updated_at"})) {
    updated = std::move(*date);
  } else if (note.modified) {
    updated = iso_z(*note.modified);
  } else {
    updated = now_iso_z();
  }
  std::string created;
  if (auto date = first_date(note, {"created", "date", "created_at"})) {
    created = std::move(*date);
  } else if (note.created) {
    created = iso_z(*note.created);
  } else if (note.modified) {
    created = iso_z(*note.modified);
  } else {
    created = updated;
  }
  return {std::move(created), std::move(updated)};
}

// Only the last path component counts, so `a.b/readme` has no extension. A leading dot does not
// start one either: `.md` gives an empty result, while `x.tar.GZ` gives `gz`.
std::string extension_lower(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return text::ascii_lower(name.substr(dot + 1));
}

bool is_markdown_path(std::string_view path) {
  auto ext = extension_lower(path);
  return ext == "md" || ext == "mkd" || ext == "mdown" || ext == "markdown";
}

std::optional<std::string_view> image_mime(std::string_view path) {
  auto ext = extension_lower(path);
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  if (ext == "bmp") return "image/bmp";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "avif") return "image/avif";
  return std::nullopt;
}

std::string mint_history_id() {
  auto id = vault::model::generate_id();
  // The system's random source does not fail on this platform once the process runs; if it ever does, no id may be
  // made up in its place.
  if (!id) throw std::runtime_error(id.error());
  return vault::model::to_hex(*id);
}

Result<ScannedSource> scan(const SourceReader& reader) {
  auto entries = reader.entries();
  if (!entries) return fail(std::move(entries.error()));

  ScannedSource out;
  for (auto& entry : *entries) {
    if (entry.is_dir) {
      // The id is stored before the path is moved out on the next line.
      out.ids.emplace(entry.path, mint_history_id());
      out.folders.push_back(std::move(entry.path));
      continue;
    }
    if (!is_markdown_path(entry.path)) {
      out.attachments.push_back(RawAttachment{.path = std::move(entry.path), .size = entry.size});
      continue;
    }
    if (entry.size > kNoteReadLimit) {
      out.warnings.push_back({"oversize_file", std::move(entry.path), mib_text(entry.size)});
      continue;
    }
    auto bytes = reader.read_bytes(entry.path, kNoteReadLimit);
    // A failed read ends the whole scan, unlike the size and encoding checks, which only add a
    // warning.
    if (!bytes) return fail(std::move(bytes.error()));
    std::string text = std::move(*bytes);
    if (text.size() > kNoteReadLimit) {
      // The file grew after it was listed.
      out.warnings.push_back({"oversize_file", std::move(entry.path), mib_text(text.size())});
      continue;
    }
    // Has to go before the split, or the first line would not compare equal to "---".
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    if (!utf8::is_valid(text)) {
      out.warnings.push_back({"invalid_utf8", std::move(entry.path), "not valid UTF-8"});
      continue;
    }
    if (text.find("\r\n") != std::string::npos) {
      // Compacts in place: `w` never runs ahead of `r`, so no unread byte is overwritten. "a\r\nb"
      // shrinks from 4 bytes to 3; a CR without a following LF is kept.
      std::size_t w = 0;
      for (std::size_t r = 0; r < text.size(); ++r) {
        if (text[r] == '\r' && r + 1 < text.size() && text[r + 1] == '\n') continue;
        text[w++] = text[r];
      }
      text.resize(w);
    }
    RawNote note;
    note.frontmatter = split_frontmatter(text);
    text.shrink_to_fit();
    note.body = std::move(text);
    note.path = std::move(entry.path);
    note.modified = entry.modified;
    note.created = entry.created;
    out.ids.emplace(note.path, mint_history_id());
    out.notes.push_back(std::move(note));
  }

  // Folders that appear only as part of a file's path still need an entry and an id. Seeding the
  // set with the listed folders keeps those from being added a second time.
  std::unordered_set<std::string> known(out.folders.begin(), out.folders.end());
  std::vector<std::string> implied;
  auto imply = [&](std::string_view path) {
    // Takes every prefix that ends before a slash: `a/b/c.md` yields `a`, then `a/b`, parents
    // first, and not the file itself.
    for (std::size_t at = path.find('/'); at != std::string_view::npos; at = path.find('/', at + 1)) {
      std::string prefix(path.substr(0, at));
      if (known.insert(prefix).second) implied.push_back(std::move(prefix));
    }
  };
  for (const auto& note : out.notes) imply(note.path);
  for (const auto& attachment : out.attachments) imply(attachment.path);
  for (auto& folder : implied) {
    out.ids.emplace(folder, mint_history_id());
    out.folders.push_back(std::move(folder));
  }

  out.source_name = reader.source_name();
  out.source_display = reader.source_display();
  out.has_obsidian_config = reader.has_obsidian_config();
  return out;
}

}  // namespace scan
}  // namespace korvalune::import_export
