/*
 * Checks three-way merging of note texts at three levels: `line_merge` works on whole lines,
 * `merge_text` names the outcome by side, and `merge_note` joins the outcomes for title and
 * content. Tables fix the edge cases by hand. After them a seeded generator makes base texts and
 * edit scripts, `apply` turns the scripts into changed texts, and the results are held against
 * general properties and against git merge-file. Because the seeds are fixed, a failing round can
 * be run again.
 */
#include "sync/reconcile/merge.hpp"

#include <sys/wait.h>

#include <cstdlib>
#include <random>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace korvalune::sync::merge {
namespace {

using K = TextMerge::Kind;

std::string lines(std::initializer_list<std::string_view> ls) {
  std::string out;
  for (auto l : ls) {
    out.append(l);
    out.push_back('\n');
  }
  return out;
}

struct TextCase {
  const char* name;
  std::string base, ours, theirs;
  // Tells a missing base from an empty one. Without a base, two different texts conflict; with an
  // empty base, both are insertions and can merge.
  bool has_base;
  K kind;
  std::string merged;  // for Merged
};

TEST(MergeText, EdgeCases) {
  // Two insertions at one spot are both kept, in sorted order and not ours first, so both sides
  // reach the same text: "A" comes before "B" whoever wrote it. They conflict if a side also
  // changes another line, or if the inserted lines lack a line feed and would run together.
  // Changes to neighbouring lines conflict as well, since no unchanged line lies between them. "b"
  // and "b\n" count as different lines.
  const std::vector<TextCase> cases = {
      {"same text", "a\n", "x\n", "x\n", true, K::Same, {}},
      {"no base", {}, "x\n", "y\n", false, K::Conflict, {}},
      {"only theirs changed", "a\n", "a\n", "b\n", true, K::Theirs, {}},
      {"only ours changed", "a\n", "b\n", "a\n", true, K::Ours, {}},
      {"separate lines", lines({"a", "b", "c", "d", "e"}), lines({"A", "b", "c", "d", "e"}),
       lines({"a", "b", "c", "d", "E"}), true, K::Merged, lines({"A", "b", "c", "d", "E"})},
      {"same-spot insertions", lines({"a", "c"}), lines({"a", "B", "c"}), lines({"a", "A", "c"}), true, K::Merged,
       lines({"a", "A", "B", "c"})},
      {"same-spot insertions swapped", lines({"a", "c"}), lines({"a", "A", "c"}), lines({"a", "B", "c"}), true,
       K::Merged, lines({"a", "A", "B", "c"})},
      {"insertions at the start", lines({"b"}), lines({"x", "b"}), lines({"y", "b"}), true, K::Merged,
       lines({"x", "y", "b"})},
      {"empty base", "", "x\n", "y\n", true, K::Merged, "x\ny\n"},
      {"a prefix sorts first", "", "ab\n", "a\n", true, K::Merged, "a\nab\n"},
      {"appended without line feed", "a\n", "a\nx", "a\ny", true, K::Conflict, {}},
      {"insertion plus another change", lines({"a", "b", "c"}), lines({"a", "X", "b", "C"}), lines({"a", "Y", "b", "c"}),
       true, K::Conflict, {}},
      {"same change on both sides", lines({"a", "b", "c"}), lines({"a", "B", "c", "d"}), lines({"a", "B", "c"}), true,
       K::Merged, lines({"a", "B", "c", "d"})},
      {"adjacent changes", lines({"a", "b", "c", "d"}), lines({"a", "B", "c", "d"}), lines({"a", "b", "C", "d"}), true,
       K::Conflict, {}},
      {"different changes to one line", lines({"a", "b", "c"}), lines({"a", "x", "c"}), lines({"a", "y", "c"}), true,
       K::Conflict, {}},
      {"a line feed is part of the line", "a\nb", "a\nb\n", "A\nb", true, K::Conflict, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto base = c.has_base ? std::optional<std::string_view>(c.base) : std::nullopt;
    auto got = merge_text(c.ours, c.theirs, base);
    EXPECT_EQ(got.kind, c.kind);
    // The other kinds point to a side or to none, so only a merge has a text to compare.
    if (c.kind == K::Merged) {
      EXPECT_EQ(got.text, c.merged);
    }
  }
}

TEST(MergeNote, TitleAndContentMergeApart) {
  const NoteText base{"Title", "one\ntwo\n"};
  EXPECT_EQ(merge_note(base, base, std::nullopt).kind, NoteMerge::Kind::Identical);
  EXPECT_EQ(merge_note(base, base, base).kind, NoteMerge::Kind::Identical);
  EXPECT_EQ(merge_note({"Title", "x\n"}, {"Title", "y\n"}, std::nullopt).kind, NoteMerge::Kind::Conflict);

  // Ours changed the title and theirs the content; each part is merged against its own base, and
  // the note takes one change from each.
  auto mixed = merge_note({"Mine", "one\ntwo\n"}, {"Title", "one\nTWO\n"}, base);
  ASSERT_EQ(mixed.kind, NoteMerge::Kind::Merged);
  EXPECT_EQ(mixed.text, (NoteText{"Mine", "one\nTWO\n"}));

  // Both parts come from theirs, yet the note is reported as Merged and carries the full text.
  auto one_sided = merge_note(base, {"Other", "z\n"}, base);
  ASSERT_EQ(one_sided.kind, NoteMerge::Kind::Merged);
  EXPECT_EQ(one_sided.text, (NoteText{"Other", "z\n"}));

  // The title merges cleanly, the content does not: the whole note conflicts.
  EXPECT_EQ(merge_note({"Mine", "x\n"}, {"Title", "y\n"}, base).kind, NoteMerge::Kind::Conflict);
}

TEST(Pick, TakesTheSideAnOutcomeNames) {
  // With equal texts either side would do; a conflict gives no text, so the caller has to handle
  // it.
  EXPECT_EQ(pick("o", "t", {K::Same, {}}), "o");
  EXPECT_EQ(pick("o", "t", {K::Ours, {}}), "o");
  EXPECT_EQ(pick("o", "t", {K::Theirs, {}}), "t");
  EXPECT_EQ(pick("o", "t", {K::Merged, "m"}), "m");
  EXPECT_EQ(pick("o", "t", {K::Conflict, {}}), std::nullopt);
}

// ----- randomised: texts of unique lines, each side editing the base line by line -----

struct Edit {
  // Keep must stay first and the other three directly behind it, because `edits` casts a number
  // from 1 to 3 to this type.
  enum Op { Keep, Delete, Replace, InsertBefore } op = Keep;
  std::string line;  // Replace, InsertBefore
};

struct Side {
  std::vector<Edit> per_line;  // one per base line, plus one for the end (Keep or InsertBefore)
};

// One random source and one line counter serve a whole test, so no line text comes up twice. That
// leaves no doubt which base line a changed text still holds, and two sides can't insert the same
// line by chance.
class Texts {
 public:
  explicit Texts(std::uint32_t seed) : rng_(seed) {}

  std::vector<std::string> base(std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) {
      out.push_back(fresh());
    }
    return out;
  }
  std::string fresh() { return "line " + std::to_string(next_++) + "\n"; }
  // Gives 0 to n - 1. `n` must be at least 1, since 0 - 1 wraps round to the largest value.
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  // Edits of base lines [from, to) (and of the end when `to` is the end), each line changed with probability 1/p.
  Side edits(std::size_t n, std::size_t from, std::size_t to, std::size_t p) {
    Side s;
    // Lines outside the range keep the default Keep, so two scripts over separate ranges don't
    // touch each other's lines.
    s.per_line.resize(n + 1);
    for (std::size_t i = from; i < to; ++i) {
      if (below(p) == 0) {
        auto op = static_cast<Edit::Op>(1 + below(3));
        s.per_line[i] = {op, op == Edit::Delete ? std::string() : fresh()};
      }
    }
    // There is no base line at the end to delete or replace, so an insertion is the one possible
    // edit there.
    if (to == n && below(p) == 0) {
      s.per_line[n] = {Edit::InsertBefore, fresh()};
    }
    return s;
  }

 private:
  std::mt19937 rng_;
  std::size_t next_ = 0;
};

std::string apply(const std::vector<std::string>& base, const std::vector<const Side*>& sides) {
  std::string out;
  // Runs one step past the last base line to reach the edit for the end.
  for (std::size_t i = 0; i <= base.size(); ++i) {
    // Holds the one edit for this line. If two sides changed it, the later in the list would win,
    // so callers pass several sides only when their ranges don't overlap.
    const Edit* e = nullptr;
    for (auto* s : sides) {
      if (s->per_line[i].op != Edit::Keep) {
        e = &s->per_line[i];
      }
    }
    // An inserted line goes out before the base line, which follows it; a replacement goes out in
    // its stead. With base a, b and an insertion X at index 1, the result is a, X, b.
    if (e && e->op == Edit::InsertBefore) {
      out += e->line;
    }
    if (i < base.size() && (!e || e->op == Edit::Keep || e->op == Edit::InsertBefore)) {
      out += base[i];
    }
    if (e && e->op == Edit::Replace) {
      out += e->line;
    }
  }
  return out;
}

std::string joined(const std::vector<std::string>& ls) {
  std::string out;
  for (const auto& l : ls) {
    out += l;
  }
  return out;
}

TEST(LineMerge, PropertiesOnRandomEdits) {
  Texts gen(20260);
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    const std::size_t n = 1 + gen.below(30);
    const auto base_lines = gen.base(n);
    const std::string base = joined(base_lines);
    Side x_edits = gen.edits(n, 0, n, 3), y_edits = gen.edits(n, 0, n, 3);
    const std::string x = apply(base_lines, {&x_edits}), y = apply(base_lines, {&y_edits});

    // Symmetry: the same text from either side, Ours and Theirs swapped.
    auto xy = merge_text(x, y, base), yx = merge_text(y, x, base);
    // Swapping the arguments turns Ours into Theirs and back; the other kinds read the same from
    // both sides.
    auto mirrored = [](K k) { return k == K::Ours ? K::Theirs : k == K::Theirs ? K::Ours : k; };
    EXPECT_EQ(mirrored(xy.kind), yx.kind);
    EXPECT_EQ(xy.text, yx.text);
    EXPECT_EQ(line_merge(base, x, y), line_merge(base, y, x));

    // Both sides made the same change; one side changed nothing.
    EXPECT_EQ(line_merge(base, x, x), x);
    EXPECT_EQ(line_merge(base, x, base), x);
    EXPECT_EQ(line_merge(base, base, y), y);

    // Changes separated by a stable line merge cleanly and contain both.
    if (n >= 3) {
      const std::size_t stable = 1 + gen.below(n - 2);
      Side left = gen.edits(n, 0, stable, 2), right = gen.edits(n, stable + 1, n, 2);
      const std::string l = apply(base_lines, {&left}), r = apply(base_lines, {&right});
      const std::string both = apply(base_lines, {&left, &right});
      EXPECT_EQ(line_merge(base, l, r), both);
      EXPECT_EQ(line_merge(base, r, l), both);
    }
  }
}

// git merge-file -p as an outside reference for the clean/conflict classification and the clean text.
std::optional<std::string> git_merge_file(const std::filesystem::path& dir, const std::string& base,
                                          const std::string& ours, const std::string& theirs) {
  testkit::write_file_bytes(dir / "base", base);
  testkit::write_file_bytes(dir / "ours", ours);
  testkit::write_file_bytes(dir / "theirs", theirs);
  // The arguments go ours, base, theirs, as git expects. The folder stands in single quotes, so
  // its path must not contain one.
  const std::string cmd = "cd '" + dir.string() + "' && git merge-file -p ours base theirs > out 2>/dev/null";
  const int status = std::system(cmd.c_str());
  // git merge-file exits with 0 for a clean merge and with the number of conflicts otherwise. A
  // command that fails also ends up here as no text.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return testkit::read_file_bytes(dir / "out");
}

TEST(LineMerge, AgreesWithGitMergeFile) {
  if (std::system("git --version > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "git is not installed";
  }
  testkit::TempDir dir;
  Texts gen(77);
  int conflicts = 0;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    // From 0 to 11 lines, so an empty base comes up too.
    const std::size_t n = gen.below(12);
    const auto base_lines = gen.base(n);
    const std::string base = joined(base_lines);
    Side x_edits = gen.edits(n, 0, n, 3), y_edits = gen.edits(n, 0, n, 3);
    if (round % 5 == 0) {
      y_edits = x_edits;  // identical changes on both sides
    }
    const std::string x = apply(base_lines, {&x_edits}), y = apply(base_lines, {&y_edits});
    // `line_merge` is the one to compare, since `merge_text` also joins two insertions at one
    // spot, where git reports a conflict.
    auto ours = line_merge(base, x, y);
    auto git = git_merge_file(dir.path(), base, x, y);
    EXPECT_EQ(ours, git);
    conflicts += ours ? 0 : 1;
  }
  EXPECT_GT(conflicts, 20);  // the cases exercise both outcomes
  EXPECT_LT(conflicts, 280);
}

}  // namespace
}  // namespace korvalune::sync::merge
