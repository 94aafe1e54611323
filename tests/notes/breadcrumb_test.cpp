/*
 * Checks how a chain of parents becomes a breadcrumb text, using hand-built note lists and no
 * vault. The second argument is the parent where the walk starts, so the note being described
 * never appears in its own breadcrumb.
 */
#include <gtest/gtest.h>

#include <vector>

#include "notes/breadcrumb.hpp"

namespace korvalune::notes {
namespace {

// The number fills the last byte: hex_of(2) is thirty zeros followed by 02.
ItemId id_of(std::uint8_t n) {
  ItemId id{};
  id[15] = n;
  return id;
}

std::string hex_of(std::uint8_t n) { return vault::model::to_hex(id_of(n)); }

NoteEntry entry(std::uint8_t n, std::string title, std::optional<std::string> parent) {
  NoteMeta meta;
  meta.title = std::move(title);
  meta.parent = std::move(parent);
  return {id_of(n), std::move(meta)};
}

TEST(ParentBreadcrumb, JoinsAncestorTitlesFromTheRoot) {
  // R (1) > C (2) > N (3)
  std::vector<NoteEntry> notes{entry(3, "N", hex_of(2)), entry(2, "C", hex_of(1)), entry(1, "R", std::nullopt)};
  EXPECT_EQ(build_parent_breadcrumb(notes, std::nullopt).value(), "");
  EXPECT_EQ(build_parent_breadcrumb(notes, hex_of(1)).value(), "R");
  EXPECT_EQ(build_parent_breadcrumb(notes, hex_of(2)).value(), "R \u203A C");
}

TEST(ParentBreadcrumb, StopsAtAGapLeftByADeletedAncestor) {
  // C's parent (9) no longer exists: N's breadcrumb is C's title alone.
  std::vector<NoteEntry> notes{entry(3, "N", hex_of(2)), entry(2, "C", hex_of(9))};
  EXPECT_EQ(build_parent_breadcrumb(notes, hex_of(2)).value(), "C");
  // With an empty list even the starting parent is missing, which gives an empty text and not an
  // error.
  EXPECT_EQ(build_parent_breadcrumb({}, hex_of(2)).value(), "");
}

TEST(ParentBreadcrumb, MatchesIdsAsStoredText) {
  std::vector<NoteEntry> notes{entry(0xab, "R", std::nullopt)};
  EXPECT_EQ(build_parent_breadcrumb(notes, hex_of(0xab)).value(), "R");
  // This is the same id in upper case. It matches no entry as text, so it counts as a missing
  // parent.
  EXPECT_EQ(build_parent_breadcrumb(notes, "000000000000000000000000000000AB").value(), "");
}

TEST(ParentBreadcrumb, RefusesACircularChain) {
  std::vector<NoteEntry> loop{entry(1, "A", hex_of(2)), entry(2, "B", hex_of(1))};
  std::vector<NoteEntry> self{entry(1, "A", hex_of(1))};
  // The first list runs 1, 2, 1 and the second 1, 1. Both walks must end in an error instead of
  // going round for ever.
  for (const auto* notes : {&loop, &self}) {
    auto crumb = build_parent_breadcrumb(*notes, hex_of(1));
    ASSERT_FALSE(crumb);
    EXPECT_EQ(crumb.error(), "Cannot checkpoint a note with a circular parent chain");
  }
}

}  // namespace
}  // namespace korvalune::notes
