// Three-way merge of note text; the rules are stated in merge.hpp. The line merge is libgit2's in-memory
// git_merge_file (the diff3 of git's xdiff), whose conflict output is discarded unread.
#include "sync/reconcile/merge.hpp"

#include <mutex>
#include <vector>

#include <git2.h>

namespace korvalune::sync::merge {

namespace {

// Each view points into `text`, so that text must outlive the result. "a\nb" gives "a\n" and "b",
// and a final line feed opens no extra empty line, so joining the lines restores the text byte for
// byte.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    std::size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

// Whether `side` is `base` with `extra` lines inserted before base line i.
bool inserted_at(const std::vector<std::string_view>& base, const std::vector<std::string_view>& side, std::size_t i,
                 std::size_t extra) {
  // The caller must pass a `side` with exactly `extra` more lines than `base`, since both loops
  // index it unchecked. Lines before i must match in place.
  for (std::size_t k = 0; k < i; ++k) {
    if (side[k] != base[k]) {
      return false;
    }
  }
  // Base lines from i on must reappear shifted by `extra`; at i == base.size() nothing is left to
  // compare and the insertion is an append.
  for (std::size_t k = i; k < base.size(); ++k) {
    if (side[k + extra] != base[k]) {
      return false;
    }
  }
  return true;
}

std::string joined(const std::vector<std::string_view>& lines, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t k = from; k < to; ++k) {
    out.append(lines[k]);
  }
  return out;
}

// The struct borrows the caller's bytes, so `text` has to live until the merge call returns.
git_merge_file_input input_of(std::string_view text) {
  static const char kEmpty[] = "";
  git_merge_file_input in = GIT_MERGE_FILE_INPUT_INIT;
  // An empty view may carry a null pointer, so libgit2 gets the address of a static empty string
  // instead.
  in.ptr = text.empty() ? kEmpty : text.data();
  in.size = text.size();
  return in;
}

}  // namespace

std::optional<std::string> line_merge(std::string_view base, std::string_view ours, std::string_view theirs) {
  static std::once_flag initialised;
  // libgit2 must be initialised before its other functions are used; the once flag does that one
  // time, even with several threads merging.
  std::call_once(initialised, [] { git_libgit2_init(); });
  const git_merge_file_input b = input_of(base), o = input_of(ours), t = input_of(theirs);
  git_merge_file_options options = GIT_MERGE_FILE_OPTIONS_INIT;
  git_merge_file_result result{};
  // An error from libgit2 ends like a conflict: the caller sees no text and goes on to its next
  // rule.
  if (git_merge_file(&result, &b, &o, &t, &options) != 0) {
    git_merge_file_result_free(&result);
    return std::nullopt;
  }
  std::optional<std::string> merged;
  if (result.automergeable) {
    // The text is copied out because the buffer belongs to `result` and is freed below. A null
    // pointer stands for an empty merge, which is still a success and differs from nullopt.
    merged.emplace(result.ptr == nullptr ? "" : std::string(result.ptr, result.len));
  }
  git_merge_file_result_free(&result);
  return merged;
}

std::optional<std::string> merge_same_spot_insertions(std::string_view base, std::string_view ours,
                                                      std::string_view theirs) {
  const auto b = lines_of(base), o = lines_of(ours), t = lines_of(theirs);
  const std::size_t n = b.size();
  // Both sides need at least one line more than the base, which also keeps the subtractions below
  // from wrapping and x and y at 1 or more.
  if (o.size() <= n || t.size() <= n) {
    return std::nullopt;
  }
  const std::size_t x = o.size() - n, y = t.size() - n;
  // The lowest fitting position wins. With base "a\n", ours "a\ny\n" and theirs "a\nx\n", i = 0
  // fails and i = 1 fits, giving "a\nx\ny\n"; swapping the sides gives the same text.
  for (std::size_t i = 0; i <= n; ++i) {
    if (!inserted_at(b, o, i, x) || !inserted_at(b, t, i, y)) {
      continue;
    }
    // A block without a final line feed would run into the line that follows it: "b" before "c\n"
    // would become "bc\n".
    if (!o[i + x - 1].ends_with('\n') || !t[i + y - 1].ends_with('\n')) {
      continue;
    }
    std::string ours_block = joined(o, i, i + x), theirs_block = joined(t, i, i + y);
    // Ordering by content rather than by side is what makes both devices arrive at the same text.
    const bool ours_first = ours_block <= theirs_block;
    std::string out = joined(b, 0, i);
    out += ours_first ? ours_block : theirs_block;
    out += ours_first ? theirs_block : ours_block;
    out += joined(b, i, n);
    return out;
  }
  return std::nullopt;
}

TextMerge merge_text(std::string_view ours, std::string_view theirs, std::optional<std::string_view> base) {
  using K = TextMerge::Kind;
  if (ours == theirs) {
    return {K::Same, {}};
  }
  // This has to come before the comparisons below, which dereference the base.
  if (!base) {
    return {K::Conflict, {}};
  }
  if (ours == *base) {
    return {K::Theirs, {}};
  }
  if (theirs == *base) {
    return {K::Ours, {}};
  }
  if (auto merged = line_merge(*base, ours, theirs)) {
    return {K::Merged, std::move(*merged)};
  }
  // Reached only when the line merge gave no text, as it does for two different insertions at one
  // position.
  if (auto merged = merge_same_spot_insertions(*base, ours, theirs)) {
    return {K::Merged, std::move(*merged)};
  }
  return {K::Conflict, {}};
}

std::optional<std::string> pick(std::string_view ours, std::string_view theirs, const TextMerge& outcome) {
  switch (outcome.kind) {
    case TextMerge::Kind::Same:
    case TextMerge::Kind::Ours:
      return std::string(ours);
    case TextMerge::Kind::Theirs:
      return std::string(theirs);
    case TextMerge::Kind::Merged:
      return outcome.text;
    case TextMerge::Kind::Conflict:
      return std::nullopt;
  }
  return std::nullopt;
}

NoteMerge merge_note(const NoteText& ours, const NoteText& theirs, const std::optional<NoteText>& base) {
  if (ours == theirs) {
    return {NoteMerge::Kind::Identical, {}};
  }
  auto base_of = [&](const std::string NoteText::*field) -> std::optional<std::string_view> {
    if (!base) {
      return std::nullopt;
    }
    // The view points into the caller's `base`, which outlives both merges here.
    return std::string_view((*base).*field);
  };
  auto title = pick(ours.title, theirs.title, merge_text(ours.title, theirs.title, base_of(&NoteText::title)));
  auto content =
      pick(ours.content, theirs.content, merge_text(ours.content, theirs.content, base_of(&NoteText::content)));
  // One conflicting field makes the whole note a conflict, and a clean result for the other field
  // is dropped.
  if (!title || !content) {
    return {NoteMerge::Kind::Conflict, {}};
  }
  return {NoteMerge::Kind::Merged, NoteText{std::move(*title), std::move(*content)}};
}

}  // namespace korvalune::sync::merge
