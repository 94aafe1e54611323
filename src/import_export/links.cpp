/*
 * Resolves the targets of links, embeds and images against an index of the source, and copies a
 * stretch of text with those it can place turned into chips or image tokens. The index is built
 * first, with lower-cased keys, and is read-only afterwards. The rewriter walks a stretch from
 * left to right and offers each "!", "#" or "[" to its handlers: one that takes the token writes
 * its output and moves the position past it, one that declines leaves both untouched. The handlers
 * share one bracket table, which must be reset for each stretch before they run. Images, tags and
 * warnings gather in the rewriter across stretches, so image numbers carry on from one to the
 * next.
 */
#include "import_export/links.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "import_export/text.hpp"
#include "utf8.hpp"

namespace korvalune::import_export::transform {

namespace {

// An image of exactly this size still passes, since the check is for greater than; a larger one
// stays as written and raises a warning.
constexpr std::size_t kImageLimit = 32 * kMiB;

std::string_view last_component(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A path without a slash gives an empty folder, which join_relative takes as the root of the
// source.
std::string_view dir_of(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// -1 marks a character that is no hex digit, so percent_decode can keep the "%" as plain text.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

template <class Map, class Value>
void append_once(Map& map, const std::string& key, Value value) {
  // A node with both a folder "Plan" and a note "Plan.md" yields the same stem twice. Listing its
  // number once keeps such a node from looking ambiguous to from_list.
  auto& list = map[key];
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

template <class List>
Resolution from_list(const List* list) {
  // A missing or empty list gives the default Resolution, whose kind is kNotFound.
  if (list == nullptr || list->empty()) return {};
  if (list->size() > 1) return {.kind = Resolution::Kind::kAmbiguous};
  return {.kind = Resolution::Kind::kFound, .found = list->front()};
}

template <class Map>
const typename Map::mapped_type* find_in(const Map& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

// A wiki link's or embed's inner text: target, heading and alias.
struct WikiParts {
  std::string_view target;
  std::string_view heading;
  std::string_view alias;
};

// The bar is split off before the hash, so a "#" in the alias stays there. "Plan#Goals|see here"
// gives target "Plan", heading "Goals" and alias "see here"; "Plan#A#B" gives heading "A#B". The
// parts are views into `inner` and last no longer than its text.
WikiParts split_wiki(std::string_view inner) {
  WikiParts parts;
  std::string_view target = inner;
  if (auto bar = inner.find('|'); bar != std::string_view::npos) {
    target = inner.substr(0, bar);
    parts.alias = text::trim(inner.substr(bar + 1));
  }
  target = text::trim(target);
  if (auto hash = target.find('#'); hash != std::string_view::npos) {
    parts.heading = text::trim(target.substr(hash + 1));
    target = text::trim(target.substr(0, hash));
  }
  parts.target = target;
  return parts;
}

// True for an alias such as "300" or "300x200", which embed() drops so that it does not become the
// image's label.
bool is_size_alias(std::string_view alias) {
  return !alias.empty() &&
         std::all_of(alias.begin(), alias.end(), [](char c) { return (c >= '0' && c <= '9') || c == 'x'; });
}

bool tag_char(char32_t c) { return c == '-' || c == '_' || c == '/' || text::is_alphanumeric(c); }

}  // namespace

// ----- lookup -----

LinkIndex LinkIndex::build(const ScannedSource& scanned, const std::vector<SourceNode>& nodes) {
  LinkIndex index;
  auto add_key = [&](std::string key, std::uint32_t node) {
    // The stem is copied out before the key is moved into the map on the next statement.
    std::string stem(last_component(key));
    // The first node to claim a path keeps it; a later one with the same lower-cased path can
    // still be reached by its stem.
    index.notes_by_path_.try_emplace(std::move(key), node);
    append_once(index.notes_by_stem_, stem, node);
  };
  for (const auto& node : nodes) {
    if (node.folder) add_key(text::lower(*node.folder), node.index);
    if (node.note) {
      // Notes are keyed without their extension, and resolve_note strips it from targets to match.
      std::string_view path = scanned.notes[*node.note].path;
      auto dot = path.rfind('.');
      add_key(text::lower(dot == std::string_view::npos ? path : path.substr(0, dot)), node.index);
    }
  }
  for (std::size_t i = 0; i < scanned.attachments.size(); ++i) {
    std::string key = text::lower(scanned.attachments[i].path);
    // The name must be copied before the key is moved below. Unlike notes, when two attachments
    // have the same lower-cased path the later one takes the path entry, while the list by name
    // holds both.
    index.attachments_by_name_[std::string(last_component(key))].push_back(i);
    index.attachments_by_path_[std::move(key)] = i;
  }
  return index;
}

std::string LinkIndex::normalise_target(std::string_view target) {
  // Decoding comes first, so an encoded backslash is turned into a slash as well.
  // "./My%20Notes\Plan/" becomes "My Notes/Plan". Case is kept here; the resolvers lower it.
  std::string t = percent_decode(text::trim(target));
  std::replace(t.begin(), t.end(), '\\', '/');
  if (t.size() >= 2 && t.starts_with("./")) t.erase(0, 2);
  while (!t.empty() && t.back() == '/') t.pop_back();
  return t;
}

// Tries the target as a path from the root, then relative to `dir`, then as a bare name. From a
// note in "Work", "Plan" looks up "plan", then "work/plan", then the stem "plan"; only the last
// step can be ambiguous.
Resolution LinkIndex::resolve_note(std::string_view target, std::string_view dir) const {
  std::string t = normalise_target(target);
  if (t.empty()) return {};
  if (scan::is_markdown_path(t)) t.erase(t.rfind('.'));
  std::string key = text::lower(t);
  if (auto found = find_in(notes_by_path_, key)) return {.kind = Resolution::Kind::kFound, .found = *found};
  if (auto joined = join_relative(text::lower(dir), key)) {
    if (auto found = find_in(notes_by_path_, *joined)) return {.kind = Resolution::Kind::kFound, .found = *found};
  }
  // A target with a folder in it has to match as a path. Falling back to its last part could link
  // to an unrelated note of the same name.
  if (key.find('/') != std::string::npos) return {};
  return from_list(find_in(notes_by_stem_, key));
}

Resolution LinkIndex::resolve_attachment(std::string_view target, std::string_view dir) const {
  std::string key = text::lower(normalise_target(target));
  if (key.empty()) return {};
  if (auto found = find_in(attachments_by_path_, key)) return {.kind = Resolution::Kind::kFound, .found = *found};
  if (auto joined = join_relative(text::lower(dir), key)) {
    if (auto found = find_in(attachments_by_path_, *joined)) return {.kind = Resolution::Kind::kFound, .found = *found};
  }
  // Attachments fall back to the bare name even when the target has folders: "old/pic.png" finds
  // "img/pic.png" if no other attachment is called "pic.png".
  return from_list(find_in(attachments_by_name_, std::string(last_component(key))));
}

// ----- helpers -----

void Brackets::reset(std::string_view s) {
  // Only the view is kept, so the text must stay alive and unchanged until the next reset.
  s_ = s;
  matched_ = false;
  searched_from_ = double_close_ = std::string_view::npos;
}

void Brackets::match() {
  matched_ = true;
  close_.assign(s_.size(), 0);
  open_brackets_.clear();
  open_parens_.clear();
  for (std::size_t i = 0; i < s_.size(); ++i) {
    const char c = s_[i];
    if (c == '[') open_brackets_.push_back(static_cast<std::uint32_t>(i));
    if (c == '(') open_parens_.push_back(static_cast<std::uint32_t>(i));
    // A line feed drops the open parentheses but not the open brackets, so a link's text may span
    // lines while its target may not.
    if (c == '\n') open_parens_.clear();
    if (c == ']' && !open_brackets_.empty()) {
      // In "[a](b)" the "[" at 0 closes at 2 and stores 3, and the "(" at 3 closes at 5 and stores
      // 6. The added one leaves 0 free to mean unmatched.
      close_[open_brackets_.back()] = static_cast<std::uint32_t>(i + 1);
      open_brackets_.pop_back();
    }
    if (c == ')' && !open_parens_.empty()) {
      close_[open_parens_.back()] = static_cast<std::uint32_t>(i + 1);
      open_parens_.pop_back();
    }
  }
}

std::optional<std::size_t> Brackets::closing(std::size_t open) {
  if (!matched_) match();
  if (open >= close_.size() || close_[open] == 0) return std::nullopt;
  return close_[open] - 1;
}

std::optional<std::size_t> Brackets::next_double_close(std::size_t from) {
  // The last answer still holds if `from` is not before the old start and not past the match
  // found. After a search from 3 that found 20, positions 3 to 20 need no new search but 21 does;
  // if nothing was found, nothing lies further on either.
  const bool known = searched_from_ != std::string_view::npos && from >= searched_from_ &&
                     (double_close_ == std::string_view::npos || double_close_ >= from);
  if (!known) {
    searched_from_ = from;
    double_close_ = from > s_.size() ? std::string_view::npos : s_.find("]]", from);
  }
  if (double_close_ == std::string_view::npos) return std::nullopt;
  return double_close_;
}

std::optional<MdLink> parse_md_link(std::string_view s, std::size_t start) {
  // Matches the whole of `s` on each call, so a caller that parses many links in one text should
  // pass its own Brackets.
  Brackets brackets(s);
  return parse_md_link(s, start, brackets);
}

std::optional<MdLink> parse_md_link(std::string_view s, std::size_t start, Brackets& brackets) {
  if (start >= s.size() || s[start] != '[') return std::nullopt;
  auto close_bracket = brackets.closing(start);
  if (!close_bracket) return std::nullopt;
  const std::size_t i = *close_bracket;
  // The "(" must follow the "]" directly; "[a] (b)" is not a link.
  if (i + 1 >= s.size() || s[i + 1] != '(') return std::nullopt;
  auto close_paren = brackets.closing(i + 1);
  if (!close_paren) return std::nullopt;
  const std::size_t j = *close_paren;
  MdLink link;
  link.text = s.substr(start + 1, i - start - 1);
  std::string_view target = text::trim(s.substr(i + 2, j - i - 2));
  // The title has to go before the angle brackets are looked at, or the target would end in a
  // quote and not in ">". `<my pic.png> "T"` is first cut to `<my pic.png>`, then to `my pic.png`.
  if (auto title = target.find(" \""); title != std::string_view::npos) target = text::trim(target.substr(0, title));
  if (target.size() >= 2 && target.front() == '<' && target.back() == '>') target = target.substr(1, target.size() - 2);
  link.target = target;
  link.end = j + 1;
  return link;
}

// "a/b" with "../c.png" gives "a/c.png". "a" with "../../c.png" gives nothing, as the second ".."
// would climb above the root.
std::optional<std::string> join_relative(std::string_view folder, std::string_view relative) {
  std::vector<std::string_view> parts;
  auto each = [](std::string_view s, auto&& f) {
    std::size_t start = 0;
    while (true) {
      auto slash = s.find('/', start);
      if (!f(s.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start))) return false;
      if (slash == std::string_view::npos) return true;
      start = slash + 1;
    }
  };
  // Splitting an empty folder would yield one empty part, and the result would begin with a slash.
  if (!folder.empty()) {
    each(folder, [&](std::string_view p) {
      parts.push_back(p);
      return true;
    });
  }
  bool ok = each(relative, [&](std::string_view p) {
    if (p.empty() || p == ".") return true;
    if (p == "..") {
      if (parts.empty()) return false;
      parts.pop_back();
      return true;
    }
    parts.push_back(p);
    return true;
  });
  if (!ok) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out;
}

// Decodes in a single pass, so "%2541" becomes "%41" and no further. A "%" without two hex digits
// after it is kept as it stands.
std::string percent_decode(std::string_view text) {
  if (text.find('%') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_digit(text[i + 1]);
      int lo = hex_digit(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi << 4 | lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  // Decoding is all or nothing: if the bytes do not form valid UTF-8, as with "%FF", the text
  // comes back with every escape still in it.
  if (!utf8::is_valid(out)) return std::string(text);
  return out;
}

bool is_external_url(std::string_view text) {
  std::string t = text::ascii_lower(text::trim(text));
  return t.find("://") != std::string::npos || t.starts_with("mailto:") || t.starts_with("tel:") ||
         t.starts_with("data:");
}

std::optional<std::size_t> find_seq(std::string_view s, std::size_t start) {
  if (start > s.size()) return std::nullopt;
  auto at = s.find("]]", start);
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

// ----- rewriting -----

Rewriter::Rewriter(const TransformContext& ctx, std::string source)
    : ctx_(ctx), source_(std::move(source)), dir_(dir_of(source_)) {}

void Rewriter::warn(std::string_view kind, std::string detail) {
  content.warnings.push_back(ImportWarning{std::string(kind), source_, std::move(detail)});
}

// Returns nothing after raising a warning of its own, so callers just keep the token as written
// and need not warn again.
std::optional<std::string> Rewriter::image_token(std::size_t attachment, std::string_view alt) {
  const RawAttachment& att = ctx_.scanned.attachments[attachment];
  auto mime = scan::image_mime(att.path);
  if (!mime) {
    warn("unsupported_attachment", att.path);
    return std::nullopt;
  }
  if (att.size > kImageLimit) {
    warn("oversize_image", fmt::format("{} ({} MiB)", att.path, att.size / kMiB));
    return std::nullopt;
  }
  auto& images = content.images;
  auto hit = std::find_if(images.begin(), images.end(), [&](const NodeImage& i) { return i.path == att.path; });
  // The number is taken before the push, which may invalidate `hit`. For a new image it equals the
  // old size, the very place the image is about to get; a repeated path reuses its first number.
  std::size_t n = static_cast<std::size_t>(hit - images.begin());
  if (hit == images.end()) images.push_back(NodeImage{att.path, std::string(*mime), att.size});
  std::string label(text::trim(alt));
  // Doubled braces are format escapes: for n = 0 this writes "![1.00,center](kvl-blob:{{att:0}})".
  if (label.empty()) return fmt::format("![1.00,center](kvl-blob:{{{{att:{}}}}})", n);
  // A double quote in the label would end the quoted title early.
  std::replace(label.begin(), label.end(), '"', '\'');
  return fmt::format("![1.00,center](kvl-blob:{{{{att:{}}}}} \"{}\")", n, label);
}

std::string Rewriter::rel_chip(const TransformContext& ctx, std::uint32_t node, std::string_view alias,
                               std::string_view heading) {
  const SourceNode& target = ctx.nodes[node];
  std::string label(text::trim(alias));
  if (label.empty()) label = target.title;
  // These characters would end the chip or split its fields, so "Plan [v2]" becomes "Plan (v2)".
  for (char& c : label) {
    if (c == '[') c = '(';
    if (c == ']') c = ')';
    if (c == '|') c = '/';
  }
  label = std::string(text::trim(label));
  std::string chip =
      label.empty() ? fmt::format("@rel[id={}]", target.id) : fmt::format("@rel[id={}|title={}]", target.id, label);
  // The heading follows the chip as plain text. One that starts with "^", a block reference, is
  // left out.
  if (!heading.empty() && !heading.starts_with('^')) {
    chip += " \u203A ";
    chip += heading;
  }
  return chip;
}

bool Rewriter::embed(std::string_view s, std::size_t& i, std::string& out) {
  if (!s.substr(i).starts_with("![[")) return false;
  auto close = brackets_.next_double_close(i + 3);
  if (!close) return false;
  const std::string_view token = s.substr(i, *close + 2 - i);
  auto parts = split_wiki(s.substr(i + 3, *close - i - 3));
  if (is_size_alias(parts.alias)) parts.alias = {};
  // From here on the token is taken, so each path below must write or queue something and return
  // true.
  i = *close + 2;
  using K = Resolution::Kind;
  // The extension of the target decides whether the embed is looked up as an image or as a note.
  if (scan::image_mime(parts.target)) {
    auto found = ctx_.index.resolve_attachment(parts.target, dir_);
    if (found.kind == K::kFound) {
      if (auto image = image_token(found.found, parts.alias)) {
        pending_images.push_back(std::move(*image));
        return true;
      }
    } else {
      warn(found.kind == K::kNotFound ? "missing_attachment" : "ambiguous_link", std::string(token));
    }
    out += token;
    return true;
  }
  auto note = ctx_.index.resolve_note(parts.target, dir_);
  if (note.kind == K::kFound) {
    // Without an alias the label is the last part of the target as typed, not the note's own
    // title: "![[Work/Plan]]" is labelled "Plan".
    std::string_view alias = parts.alias.empty() ? last_component(parts.target) : parts.alias;
    out += rel_chip(ctx_, static_cast<std::uint32_t>(note.found), alias, parts.heading);
    return true;
  }
  if (note.kind == K::kAmbiguous) {
    warn("ambiguous_link", std::string(token));
  } else if (ctx_.index.resolve_attachment(parts.target, dir_).kind == K::kNotFound) {
    warn("unresolved_link", std::string(token));
  } else {
    warn("unsupported_attachment", std::string(token));
  }
  out += token;
  return true;
}

bool Rewriter::md_image(std::string_view s, std::size_t& i, std::string& out) {
  if (s[i] != '!' || i + 1 >= s.size() || s[i + 1] != '[') return false;
  auto link = parse_md_link(s, i + 1, brackets_);
  if (!link) return false;
  const std::string_view token = s.substr(i, link->end - i);
  i = link->end;
  // Images at external addresses stay as written, without a warning.
  if (!is_external_url(link->target)) {
    std::string_view path = link->target.substr(0, link->target.find('#'));
    auto found = ctx_.index.resolve_attachment(path, dir_);
    if (found.kind == Resolution::Kind::kFound) {
      if (auto image = image_token(found.found, link->text)) {
        pending_images.push_back(std::move(*image));
        return true;
      }
    } else {
      warn(found.kind == Resolution::Kind::kNotFound ? "missing_attachment" : "ambiguous_link", std::string(token));
    }
  }
  out += token;
  return true;
}

bool Rewriter::tag(std::string_view s, std::size_t& i, std::string& out) {
  if (s[i] != '#') return false;
  bool starts = i == 0;
  if (!starts) {
    std::size_t before = i;
    // Reads the whole character before the "#", through a copy of the position so that `i` stays
    // put.
    char32_t prev = text::previous(s, before);
    starts = prev == U'(' || text::is_space(prev);
  }
  std::size_t end = i + 1;
  bool has_non_digit = false;
  while (end < s.size()) {
    std::size_t after = end;
    char32_t c = text::next(s, after);
    if (!tag_char(c)) break;
    if (c < U'0' || c > U'9') has_non_digit = true;
    end = after;
  }
  std::string_view name = s.substr(i + 1, end - i - 1);
  // "#123", "#a/", "a#b" and "#tag[x]", which already has the form of a chip, are not tags. Just
  // the "#" is written and the scan goes on behind it; returning true keeps inline_text from
  // writing it twice.
  if (!starts || name.empty() || !has_non_digit || name.back() == '/' || (end < s.size() && s[end] == '[')) {
    out += '#';
    ++i;
    return true;
  }
  // The list holds each name once, in order of first use, while the chip is written at every
  // occurrence.
  if (std::find(content.tags.begin(), content.tags.end(), name) == content.tags.end()) content.tags.emplace_back(name);
  out += "#tag[";
  out += name;
  out += ']';
  i = end;
  return true;
}

bool Rewriter::wiki_link(std::string_view s, std::size_t& i, std::string& out) {
  if (!s.substr(i).starts_with("[[")) return false;
  auto close = brackets_.next_double_close(i + 2);
  if (!close) return false;
  const std::string_view token = s.substr(i, *close + 2 - i);
  auto parts = split_wiki(s.substr(i + 2, *close - i - 2));
  i = *close + 2;
  // A link to a heading in the same note, "[[#Goals]]", has an empty target and is kept without a
  // warning.
  if (!parts.target.empty()) {
    auto note = ctx_.index.resolve_note(parts.target, dir_);
    if (note.kind == Resolution::Kind::kFound) {
      std::string_view alias = parts.alias.empty() ? last_component(parts.target) : parts.alias;
      out += rel_chip(ctx_, static_cast<std::uint32_t>(note.found), alias, parts.heading);
      return true;
    }
    warn(note.kind == Resolution::Kind::kNotFound ? "unresolved_link" : "ambiguous_link", std::string(token));
  }
  out += token;
  return true;
}

bool Rewriter::md_link(std::string_view s, std::size_t& i, std::string& out) {
  auto link = parse_md_link(s, i, brackets_);
  if (!link) return false;
  const std::string_view token = s.substr(i, link->end - i);
  i = link->end;
  if (!is_external_url(link->target) && !link->target.starts_with('#')) {
    auto hash = link->target.find('#');
    std::string_view path = link->target.substr(0, hash);
    std::string_view fragment = hash == std::string_view::npos ? std::string_view() : link->target.substr(hash + 1);
    // Links to files other than Markdown notes are kept without a warning.
    if (scan::is_markdown_path(path)) {
      auto note = ctx_.index.resolve_note(path, dir_);
      if (note.kind == Resolution::Kind::kFound) {
        // A fragment in a Markdown link is percent-encoded, so "note.md#My%20Goal" shows the
        // heading "My Goal".
        out += rel_chip(ctx_, static_cast<std::uint32_t>(note.found), link->text, percent_decode(fragment));
        return true;
      }
      warn(note.kind == Resolution::Kind::kNotFound ? "unresolved_link" : "ambiguous_link", std::string(token));
    }
  }
  out += token;
  return true;
}

std::string Rewriter::inline_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const bool obsidian = ctx_.profile == ImportProfile::kObsidian;
  // Bracket positions belong to one stretch; those of the previous one would point to the wrong
  // places.
  brackets_.reset(s);
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '!') {
      // The double-bracket forms are tried first, here and for "[" below, because "[[a]](b)" would
      // also parse as a Markdown link with the text "[a]".
      if (obsidian && embed(s, i, out)) continue;
      if (md_image(s, i, out)) continue;
    } else if (c == '#') {
      if (obsidian && tag(s, i, out)) continue;
    } else if (c == '[') {
      if (obsidian && wiki_link(s, i, out)) continue;
      if (md_link(s, i, out)) continue;
    }
    // Copying byte by byte keeps UTF-8 intact, since the three trigger characters are ASCII and
    // cannot occur inside a longer sequence. What a handler wrote is not scanned again.
    out += c;
    ++i;
  }
  return out;
}

}  // namespace korvalune::import_export::transform
