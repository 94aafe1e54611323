/*
 * Covers the text form of the saved setup: writing it, reading it back and replacing the file on
 * disk. Writing is strict, with one fixed layout and sorted sets, so equal setups give equal
 * bytes. Reading is looser about layout, order and unknown keys, but refuses wrong types.
 */
#include "spelling/stored.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.hpp"

namespace korvalune::spelling {
namespace {

TEST(StoredFile, WritesTheFixedLayout) {
  EXPECT_EQ(stored_text({}), "{\n  \"inactive\": [],\n  \"personal\": []\n}");
  EXPECT_EQ(stored_text({{"en_US"}, {"abc", "Z\u00fcrich"}}),
            "{\n  \"inactive\": [\n    \"en_US\"\n  ],\n  \"personal\": [\n    \"Z\u00fcrich\",\n    \"abc\"\n  ]\n}");
  // Quotes, backslashes and control characters are escaped; other letters, like the ü above, are
  // written as they are.
  EXPECT_EQ(stored_text({{}, {"a\"b\\c\x01"}}),
            "{\n  \"inactive\": [],\n  \"personal\": [\n    \"a\\\"b\\\\c\\u0001\"\n  ]\n}");
}

TEST(StoredFile, SetsSortByBytes) {
  // The order is by UTF-8 bytes, not by alphabet: Z is 5a, a is 61 and ä starts with c3.
  const Stored stored{{}, {"\u00e4bc", "abc", "Z\u00fcrich"}};
  EXPECT_EQ(std::vector<std::string>(stored.personal.begin(), stored.personal.end()),
            (std::vector<std::string>{"Z\u00fcrich", "abc", "\u00e4bc"}));
}

TEST(StoredFile, ReadsWhatItWrites) {
  const Stored stored{{"de", "en.US"}, {"Z\u00fcrich", "a\"b"}};
  auto read = parse_stored(stored_text(stored));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, stored);
}

struct ReadCase {
  std::string text;
  Stored expected;
};

TEST(StoredFile, ReadsAnyObject) {
  // Unknown keys are skipped, null counts as empty, and repeated words collapse into one.
  for (const ReadCase& c : std::vector<ReadCase>{
           {"{}", {}},
           {" { \"personal\" : [\"word\"], \"other\": 5 } ", {{}, {"word"}}},
           {"{\"personal\":[\"b\",\"a\",\"b\"]}", {{}, {"a", "b"}}},
           {"{\"inactive\":null,\"personal\":null}", {}},
       }) {
    SCOPED_TRACE(c.text);
    auto read = parse_stored(c.text);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, c.expected);
  }
}

TEST(StoredFile, RefusesMalformedSetups) {
  // Repeating a known key and text after the object are errors too.
  for (const std::string text : {"", "[]", "{\"inactive\":[],\"inactive\":[]}", "{\"personal\":\"word\"}",
                                 "{\"personal\":[1]}", "{} x", "{\"personal\":["}) {
    SCOPED_TRACE(text);
    auto read = parse_stored(text);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find(" at line "), std::string::npos) << read.error();
  }
  EXPECT_NE(parse_stored("[]").error().find("struct Stored"), std::string::npos);
}

TEST(StoredFile, ReplacingWritesLeaveNoTemporaryFile) {
  testkit::TempDir dir;
  const auto path = dir.file("spelling.json");
  ASSERT_TRUE(write_replacing(path, "one"));
  ASSERT_TRUE(write_replacing(path, "two"));
  EXPECT_EQ(testkit::read_file_bytes(path), "two");
  // The end iterator is the default one, so the distance is the number of entries.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // spelling.json alone
  // A missing parent folder is a failure; it is not created.
  EXPECT_FALSE(write_replacing(dir.file("missing/spelling.json"), "x"));
}

}  // namespace
}  // namespace korvalune::spelling
