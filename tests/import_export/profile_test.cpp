/*
 * Checks the two parsers for an import's settings: the profile name and the three option switches.
 * Both refuse what they do not accept with an error whose whole text is compared, so wording and
 * column numbers are part of the contract.
 */
#include "import_export/profile.hpp"

#include <gtest/gtest.h>

namespace korvalune::import_export {
namespace {

TEST(ImportProfile, ParsesTheThreeExactly) {
  EXPECT_EQ(parse_profile("obsidian"), ImportProfile::kObsidian);
  EXPECT_EQ(parse_profile("joplin"), ImportProfile::kJoplin);
  EXPECT_EQ(parse_profile("plain"), ImportProfile::kPlain);
  // Neither case nor spaces are forgiven, and the refused name is repeated unchanged in the
  // message.
  for (std::string bad : {"Plain", "markdown", "", " plain"}) {
    auto got = parse_profile(bad);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "Unknown import format: " + bad);
  }
}

TEST(ImportOptions, ObjectOrArrayOfThreeBooleans) {
  const ImportOptions want{.strip_numeric_prefixes = true, .drop_comments = false, .frontmatter_title = true};
  EXPECT_EQ(read_import_options(R"({"stripNumericPrefixes":true,"dropComments":false,"frontmatterTitle":true})"), want);
  // In an object the order of the keys is free and an unknown key is skipped, whatever its value.
  EXPECT_EQ(
      read_import_options(R"({"frontmatterTitle":true,"x":[1],"dropComments":false,"stripNumericPrefixes":true})"),
      want);
  // In an array the position decides: prefixes, comments, then frontmatter title.
  EXPECT_EQ(read_import_options("[true,false,true]"), want);
  // The column is where parsing stopped, counted from 1: "[true,false]" fails at its closing
  // bracket, column 12, and a repeated key at the end of its second name. An unknown key may
  // appear once but not twice.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"[true,false]", "invalid length 2, expected struct ImportOptions with 3 elements at line 1 column 12"},
      {R"({"stripNumericPrefixes":true,"frontmatterTitle":true})", "missing field `dropComments` at line 1 column 53"},
      {R"({"stripNumericPrefixes":"true","dropComments":true,"frontmatterTitle":true})",
       "invalid type: string, expected a boolean at line 1 column 30"},
      {R"({"dropComments":true,"dropComments":true,"stripNumericPrefixes":true,"frontmatterTitle":true})",
       "duplicate field `dropComments` at line 1 column 35"},
      {R"({"x":1,"x":2,"dropComments":true,"stripNumericPrefixes":true,"frontmatterTitle":true})",
       "duplicate field `x` at line 1 column 10"},
      {"true", "invalid type: boolean, expected struct ImportOptions at line 1 column 4"},
  };
  for (const auto& [json, error] : refused) {
    SCOPED_TRACE(json);
    auto got = read_import_options(json);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), error);
  }
}

}  // namespace
}  // namespace korvalune::import_export
