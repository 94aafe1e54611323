/*
 * Builds dictionaries straight from .aff and .dic text in memory, without files or a speller, to
 * pin down which word counts are accepted and that a built dictionary can learn words.
 */
#include "spelling/dictionary.hpp"

#include <gtest/gtest.h>

#include "spelling_fixture.hpp"

namespace korvalune::spelling {
namespace {

// Hunspell drops a .dic without a usable word count silently; building refuses it instead.
TEST(Dictionary, RefusesADicWithoutAWordCount) {
  struct Case {
    std::string dic;
    bool builds;
  };
  // The count must be present and positive, and a huge one is refused. A byte order mark, a
  // leading space, a plus sign and text after the number are tolerated, as the last two cases
  // show.
  for (const Case& c : std::vector<Case>{{"", false},
                                         {"\xEF\xBB\xBF", false},
                                         {"hello\n", false},
                                         {"0\nhello\n", false},
                                         {"-1\nhello\n", false},
                                         {"268435330\nhello\n", false},
                                         {"\xEF\xBB\xBF 1\nhello\n", true},
                                         {"+2 words\nhello\nworld", true}}) {
    SCOPED_TRACE(c.dic);
    auto built = Dictionary::build(testing::kTinyAff, c.dic);
    EXPECT_EQ(built.has_value(), c.builds);
    if (built) EXPECT_TRUE(built->check("hello"));
  }
}

TEST(Dictionary, LearnsAddedWords) {
  auto built = Dictionary::build(testing::kTinyAff, testing::dic_text({"hello"}));
  ASSERT_TRUE(built) << built.error();
  // Checked before adding, so that the later success can only come from add.
  EXPECT_FALSE(built->check("Z\u00fcrich"));
  ASSERT_TRUE(built->add("Z\u00fcrich"));
  EXPECT_TRUE(built->check("Z\u00fcrich"));
}

}  // namespace
}  // namespace korvalune::spelling
