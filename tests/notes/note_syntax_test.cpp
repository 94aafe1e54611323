/*
 * Pins down how chips such as #tag[work] are found in note text, how entry references are
 * recognised and how a blob reference is spelled.
 */
#include <gtest/gtest.h>

#include "note_syntax.hpp"

namespace korvalune::note_syntax {
namespace {

TEST(Chips, EscapedOpenerReadsLikeThePlainOne) {
  auto plain = find_chip("a #tag[work] b");
  auto escaped = find_chip("a #tag\\[work] b");
  ASSERT_TRUE(plain && escaped);
  EXPECT_EQ(plain->sigil, '#');
  EXPECT_EQ(plain->word, "tag");
  EXPECT_EQ(plain->inner, "work");
  // The backslash before the bracket belongs to neither word nor inner text; only escaped_opener
  // tells the two forms apart.
  EXPECT_EQ(escaped->word, plain->word);
  EXPECT_EQ(escaped->inner, plain->inner);
  EXPECT_TRUE(escaped->escaped_opener);
  EXPECT_FALSE(plain->escaped_opener);
  // begin is the index of the sigil and end lies one past the closing bracket: "#tag[work]" starts
  // at 2 and has 10 characters, so it ends at 12.
  EXPECT_EQ(plain->begin, 2u);
  EXPECT_EQ(plain->end, 12u);
}

TEST(Chips, InnerTextEndsAtTheFirstClosingBracket) {
  auto chip = find_chip("@rel[id=1|title=a]b] rest");
  ASSERT_TRUE(chip);
  // Brackets are not paired or escaped inside, so the title is cut at "a" and "b]" stays outside
  // the chip.
  EXPECT_EQ(chip->inner, "id=1|title=a");
}

TEST(Chips, NeedASigilAWordAndAnOpener) {
  EXPECT_FALSE(find_chip("#[x]"));           // no word
  EXPECT_FALSE(find_chip("#Tag[x]"));        // not a lower-case word
  EXPECT_FALSE(find_chip("#tag (x)"));       // no opener
  EXPECT_FALSE(find_chip("!status[open"));   // never closed
  EXPECT_FALSE(find_chip("%tag[x]"));        // not a sigil
  // The lone "#" has no word behind it. The search goes on past it instead of giving up at the
  // first sigil.
  auto later = find_chip("# heading then +num[3]");
  ASSERT_TRUE(later);
  EXPECT_EQ(later->sigil, '+');
  EXPECT_EQ(later->word, "num");
}

TEST(EntryReferences, AreFoundByEitherOpenerOnly) {
  EXPECT_TRUE(has_entry_reference("see #ref[abc]"));
  EXPECT_TRUE(has_entry_reference("see #ref\\[abc]"));
  EXPECT_FALSE(has_entry_reference("see #REF[abc]"));
  EXPECT_FALSE(has_entry_reference("see #ref abc"));
}

TEST(BlobReferences, AreWrittenWithThePrefix) {
  EXPECT_EQ(blob_reference("0123456789abcdef0123456789abcdef"), "kvl-blob:0123456789abcdef0123456789abcdef");
}

}  // namespace
}  // namespace korvalune::note_syntax
