/*
 * Checks argument parsing from both ends: which request bodies count as a JSON object, and how the
 * raw text of a value becomes a string or a secret. Parsing yields an ArgBody, lookup returns a
 * value's text still encoded, and the decode functions take that text as a separate step.
 */
#include "lib/args.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvalune::args {
namespace {

TEST(ArgBody, KeepsTheKeysOfAWellFormedObjectOnly) {
  struct Case {
    std::string body;
    bool has_key;
  };
  // The object itself is one level, so 127 arrays make 128 levels, the deepest accepted; one more
  // pair of brackets is refused.
  const std::string deep_ok = "{\"k\":" + std::string(127, '[') + std::string(127, ']') + "}";
  const std::string too_deep = "{\"k\":" + std::string(128, '[') + std::string(128, ']') + "}";
  const std::vector<Case> cases{
      {R"({"k":1})", true},
      {" \t\r\n{ \"k\" : [ 1 , { \"x\" : null } ] } \n", true},
      {R"({"k":"\u00e9\ud83d\ude00"})", true},
      {"{\"k\":\"\xC3\xA9\xF0\x9F\x98\x80\"}", true},
      {deep_ok, true},
      {too_deep, false},
      {R"({"k":1,})", false},
      {R"({"k":1}{})", false},
      {R"({"k":01})", false},
      {R"({"k":1.})", false},
      {R"({"k":.5})", false},
      {R"({"k":+1})", false},
      {R"({"k":1e})", false},
      {R"({"k":tru})", false},
      {R"({"k":"\x"})", false},
      {R"({"k":"\ud800"})", false},             // lone high surrogate
      {R"({"k":"\udc00"})", false},             // lone low surrogate
      {R"({"k":"\ud800\u0041"})", false},       // high surrogate followed by something else
      {"{\"k\":\"a\nb\"}", false},              // raw control character
      {"{\"k\":\"\xFF\"}", false},              // not UTF-8
      {"{\"k\":\"\xC0\xAF\"}", false},          // overlong
      {"{\"k\":\"\xED\xA0\x80\"}", false},      // an encoded surrogate
      {"{\"k\":\"\xF4\x90\x80\x80\"}", false},  // above U+10FFFF
      {R"({"k":[1,2})", false},
      {R"({"k":[1,2]]})", false},
      {R"({k:1})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // A refused body reports no error here; it shows up as a body without keys, even where "k":1
    // was complete before the fault.
    EXPECT_EQ(ArgBody::from_json(c.body).find("k").has_value(), c.has_key);
  }
}

TEST(ArgBody, GivesTheRawTextOfEachValue) {
  std::string text = R"({"a": [1, "x"] , "b":{"c":"}"},"e":"\u0041"})";
  ArgBody body = ArgBody::from_json(text);
  EXPECT_EQ(body.find("a"), R"([1, "x"])");
  // The brace inside the string "}" must not end the object.
  EXPECT_EQ(body.find("b"), R"({"c":"}"})");
  EXPECT_EQ(decode_text(*body.find("e")), "A");
  // "c" exists only inside "b"; lookup covers the outermost keys alone.
  EXPECT_FALSE(body.find("c"));
}

TEST(ArgDecode, SecretsAndTextsDecodeEveryEscape) {
  const std::string value = R"("\"\\\/\b\f\n\r\t\u0000\u20ac\uD834\uDD1E")";
  // The length is given because the text holds a NUL: nine one-byte characters, three bytes for
  // U+20AC and four for U+1D11E make 16.
  const std::string expected("\"\\/\b\f\n\r\t\0\xE2\x82\xAC\xF0\x9D\x84\x9E", 16);
  EXPECT_EQ(decode_text(value), expected);
  auto secret = decode_secret(value);
  ASSERT_TRUE(secret);
  EXPECT_EQ(secret->view(), expected);
  auto empty = decode_secret(R"("")");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace korvalune::args
