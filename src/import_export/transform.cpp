/*
 * Turns a note's body into vault text line by line and puts the front matter around it.
 * rewrite_node drives the work: comments are dropped first when the options ask for it, then a
 * line either passes unchanged as part of a fence or goes through convert_task (obsidian only) and
 * rewrite_outside_code. One Rewriter serves the whole note and gathers pending images and content
 * such as tags. The comment pass and the line loop each keep their own FenceState, so both judge
 * fences by the same rule.
 */
#include "import_export/transform.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "import_export/text.hpp"

namespace korvalune::import_export::transform {

namespace {

// The open fence of one pass over a note.
class FenceState {
 public:
  bool open() const { return marker_.has_value(); }
  // Feeds a line that fence_marker recognised.
  void feed(std::string_view line, std::string_view marker) {
    // An open fence ignores a marker line that does not begin with its own run: after four
    // backticks, a line with three is still code and the fence stays open.
    if (!marker_) {
      marker_ = std::string(marker);
    } else if (text::trim_start(line).starts_with(*marker_)) {
      marker_.reset();
    }
  }

 private:
  std::optional<std::string> marker_;
};

constexpr std::array<std::string_view, 9> kSkippedKeys = {"title",      "tags",    "tag",      "created",   "date",
                                                          "created_at", "updated", "modified", "updated_at"};
constexpr std::array<std::string_view, 6> kJoplinSkippedKeys = {"id",       "latitude",   "longitude",
                                                                "altitude", "completed?", "due"};

bool skipped_key(std::string_view key, ImportProfile profile) {
  auto is = [&](std::string_view k) { return text::iequals_ascii(k, key); };
  // Both lists are compared without ASCII case, so "Title" is skipped like "title". The second
  // list counts for joplin alone; under another profile a key such as "due" stays in the block.
  if (std::any_of(kSkippedKeys.begin(), kSkippedKeys.end(), is)) return true;
  return profile == ImportProfile::kJoplin && std::any_of(kJoplinSkippedKeys.begin(), kJoplinSkippedKeys.end(), is);
}

std::string properties_block(const Frontmatter& fm, ImportProfile profile) {
  std::string block;
  for (const auto& [key, values] : fm.pairs) {
    if (skipped_key(key, profile)) continue;
    std::string joined;
    for (const auto& v : values) {
      // Empty values are left out before joining, so "a", "", "b" gives "a, b"; a key left with
      // nothing gets no line.
      if (v.empty()) continue;
      if (!joined.empty()) joined += ", ";
      joined += v;
    }
    if (joined.empty()) continue;
    if (!block.empty()) block += '\n';
    block += fmt::format("**{}:** {}", key, joined);
  }
  return block;
}

std::optional<std::string> todo_line(const Frontmatter& fm, const std::string& title) {
  // The presence of the key makes the note a to-do. Only the value "yes" ticks the box; anything
  // else leaves it open.
  auto completed = fm.first("completed?");
  if (!completed) return std::nullopt;
  std::string line = fmt::format("- [{}] {}", text::iequals_ascii(*completed, "yes") ? 'x' : ' ', title);
  // Midnight counts as a bare date, so 10 characters are kept; otherwise 16 keep hours and
  // minutes, as 09:30:00Z becomes 09:30. A due value that does not parse adds no deadline.
  if (auto due = fm.first("due")) {
    if (auto date = scan::parse_frontmatter_date(*due)) {
      line += fmt::format(" !deadline[{}]", date->ends_with("T00:00:00Z") ? date->substr(0, 10) : date->substr(0, 16));
    }
  }
  return line;
}

// An obsidian task line with a mark other than space, x or X, rewritten; nullopt when the line is left alone.
std::optional<std::string> convert_task(std::string_view line, Rewriter& rewriter) {
  std::size_t at = 0;
  while (at < line.size()) {
    std::size_t after = at;
    if (!text::is_space(text::next(line, after))) break;
    at = after;
  }
  const std::string_view indent = line.substr(0, at);
  if (at >= line.size() || (line[at] != '-' && line[at] != '*' && line[at] != '+')) return std::nullopt;
  const char bullet = line[at++];
  std::size_t spaces = at;
  while (at < line.size() && line[at] == ' ') ++at;
  if (at == spaces || at >= line.size() || line[at] != '[') return std::nullopt;
  ++at;
  if (at >= line.size()) return std::nullopt;
  std::size_t mark_end = at;
  // The mark is one whole code point, so a multi-byte mark is cut at its real end; the closing
  // bracket must follow directly.
  text::next(line, mark_end);
  const std::string_view mark = line.substr(at, mark_end - at);
  if (mark_end >= line.size() || line[mark_end] != ']') return std::nullopt;
  std::size_t rest = mark_end + 1;
  std::string_view task;
  if (rest < line.size()) {
    if (line[rest] != ' ') return std::nullopt;
    task = line.substr(rest + 1);
  }
  if (mark == " " || mark == "x" || mark == "X") return std::nullopt;
  std::string_view status;
  // "- [/] Call" has the mark "/" and the task "Call", and becomes "- [ ] Call
  // !status[in-progress]".
  if (mark == "/") status = "in-progress";
  if (mark == "-") status = "cancelled";
  if (mark == ">") status = "deferred";
  if (!status.empty()) return fmt::format("{}{} [ ] {} !status[{}]", indent, bullet, task, status);
  // Any other mark, such as "?", has no status to map to: the task becomes an open one and the
  // warning keeps the mark.
  rewriter.warn("unknown_task_state", fmt::format("[{}]", mark));
  return fmt::format("{}{} [ ] {}", indent, bullet, task);
}

// Inline code spans stay as written; the text between them goes through the rewriter.
std::string rewrite_outside_code(std::string_view line, Rewriter& rewriter) {
  std::string out;
  std::size_t at = 0;
  while (at < line.size()) {
    std::size_t tick = line.find('`', at);
    if (tick == std::string_view::npos) break;
    out += rewriter.inline_text(line.substr(at, tick - at));
    std::size_t run_end = tick;
    while (run_end < line.size() && line[run_end] == '`') ++run_end;
    const std::string_view run = line.substr(tick, run_end - tick);
    // The closing run is searched from just after the opening one. Without it the ticks are plain
    // text: they are copied, and the rest of the line goes through the rewriter in one piece.
    std::size_t close = line.find(run, run_end);
    if (close == std::string_view::npos) {
      out += run;
      at = run_end;
      out += rewriter.inline_text(line.substr(at));
      return out;
    }
    out += line.substr(tick, close + run.size() - tick);
    at = close + run.size();
  }
  // Takes the tail after the last span, or the whole line when it holds no backtick.
  out += rewriter.inline_text(line.substr(at));
  return out;
}

// Holds for text built by append_line, which writes the line feed before a line: a line feed at
// the end means the last line is empty.
bool last_line_empty(const std::string& text) { return text.empty() || text.ends_with('\n'); }

}  // namespace

std::optional<std::string_view> fence_marker(std::string_view line) {
  std::string_view rest = text::trim_start(line);
  if (rest.empty()) return std::nullopt;
  for (char c : {'`', '~'}) {
    std::size_t n = 0;
    while (n < rest.size() && rest[n] == c) ++n;
    if (n >= 3) return rest.substr(0, n);
    // One or two of this character already rule out the other, as the line starts with this one.
    if (n > 0) return std::nullopt;
  }
  return std::nullopt;
}

// Two states outlive a line: the fence and whether a comment is open. A mark inside a fence does
// not toggle the comment, and a comment left open drops everything to the end of the body.
std::string drop_comments(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  FenceState fence;
  bool in_comment = false;
  std::size_t at = 0;
  while (at < body.size()) {
    std::size_t lf = body.find('\n', at);
    std::size_t end = lf == std::string_view::npos ? body.size() : lf + 1;
    const std::string_view line = body.substr(at, end - at);
    std::string_view content = line;
    while (!content.empty() && content.back() == '\n') content.remove_suffix(1);
    const bool has_lf = content.size() != line.size();
    at = end;
    if (auto marker = fence_marker(content)) {
      // The fence is followed even within a comment, where its lines are dropped, so fence.open()
      // stays in step with the body.
      fence.feed(content, *marker);
      if (!in_comment) out += line;
      continue;
    }
    if (fence.open()) {
      if (!in_comment) out += line;
      continue;
    }
    if (!in_comment && content.find("%%") == std::string_view::npos) {
      out += line;
      continue;
    }
    std::string kept;
    std::size_t i = 0;
    while (i < content.size()) {
      if (content.substr(i).starts_with("%%")) {
        in_comment = !in_comment;
        i += 2;
        continue;
      }
      if (!in_comment) kept += content[i];
      ++i;
    }
    // A line that held nothing but comment text vanishes with its line feed, so no blank line is
    // left behind.
    if (text::is_blank(kept)) continue;
    out += kept;
    if (has_lf) out += '\n';
  }
  return out;
}

NodeContent rewrite_node(const TransformContext& ctx, const SourceNode& node, const RawNote* note) {
  if (note == nullptr) return {};
  Rewriter rewriter(ctx, note->path);
  const bool obsidian = ctx.profile == ImportProfile::kObsidian;
  // body may become a view into this string, so it is declared out here to live through the line
  // loop.
  std::string dropped;
  std::string_view body = note->body;
  if (obsidian && ctx.options.drop_comments) {
    dropped = drop_comments(body);
    body = dropped;
  }

  std::string out;
  out.reserve(body.size() + body.size() / 8 + 64);
  bool first_line = true;
  auto append_line = [&](std::string_view line) {
    if (!first_line) out += '\n';
    out += line;
    first_line = false;
  };
  if (note->frontmatter) {
    if (ctx.profile == ImportProfile::kJoplin) {
      // The to-do line and the properties block go straight to out, past the rewriter and the
      // fence check.
      if (auto todo = todo_line(*note->frontmatter, node.title)) {
        append_line(*todo);
        append_line("");
      }
    }
    std::string block = properties_block(*note->frontmatter, ctx.profile);
    if (!block.empty()) {
      append_line(block);
      append_line("");
    }
  }

  FenceState fence;
  std::size_t at = 0;
  // Runs at least once, even for an empty body, and a final line feed yields one more empty line;
  // the trim at the end removes it.
  while (true) {
    std::size_t lf = body.find('\n', at);
    std::string_view line = body.substr(at, lf == std::string_view::npos ? std::string_view::npos : lf - at);
    if (auto marker = fence_marker(line)) {
      fence.feed(line, *marker);
      append_line(line);
    } else if (fence.open()) {
      append_line(line);
    } else {
      std::optional<std::string> task;
      if (obsidian) task = convert_task(line, rewriter);
      // The converted task, not the raw line, goes to the rewriter, so the inline text of a task
      // is rewritten too.
      std::string rewritten = rewrite_outside_code(task ? std::string_view(*task) : line, rewriter);
      if (rewriter.pending_images.empty()) {
        append_line(rewritten);
      } else {
        // The line's text comes first, then its images, each with an empty line before and after:
        // "text" with one image gives "text", "", image, "". The empty line after one image also
        // serves as the one before the next.
        std::string_view kept = text::trim_end(rewritten);
        if (!kept.empty()) append_line(kept);
        for (auto& image : rewriter.pending_images) {
          bool previous_empty = first_line || last_line_empty(out);
          if (!previous_empty) append_line("");
          append_line(image);
          append_line("");
        }
        // Without this the next line would write the same images again.
        rewriter.pending_images.clear();
      }
    }
    if (lf == std::string_view::npos) break;
    at = lf + 1;
  }

  if (note->frontmatter) {
    std::string chips;
    for (auto& tag : note->frontmatter->tags()) {
      // content.tags takes a tag once, while its chip is written even if the body already named
      // that tag.
      if (std::find(rewriter.content.tags.begin(), rewriter.content.tags.end(), tag) == rewriter.content.tags.end()) {
        rewriter.content.tags.push_back(tag);
      }
      if (!chips.empty()) chips += ' ';
      chips += fmt::format("#tag[{}]", tag);
    }
    if (!chips.empty()) {
      if (text::is_blank(out)) {
        out = std::move(chips);
      } else {
        // White space at the end is cut first, so exactly one blank line parts the body from the
        // chips.
        out.resize(text::trim_end(out).size());
        out += "\n\n";
        out += chips;
      }
    }
  }

  // White space alone shrinks to nothing here, so such a note ends with has_text false. The flag
  // must be set before out is moved away.
  out.resize(text::trim_end(out).size());
  if (!out.empty()) out += '\n';
  NodeContent content = std::move(rewriter.content);
  content.has_text = !out.empty();
  content.text = std::move(out);
  return content;
}

}  // namespace korvalune::import_export::transform
