/*
 * Checks the strict JSON library from three sides: parsing into values, writing text, and walking
 * a text with a cursor. Most tests run a table of inputs and compare whole error texts, so
 * wording, line and column are all part of the contract. Parsed values feed the typed getters and
 * the record reader, and written text is parsed again to show that both sides agree. The cursor is
 * held to the parser's error texts.
 */
#include "strict_json.hpp"

#include <gtest/gtest.h>

#include <limits>

#include <fmt/format.h>

namespace korvalune::strict_json {
namespace {

// Rows for the parser, record and cursor tables. The views are built from literals, so they stay
// valid, but a NUL inside an input would cut it short.
struct ErrorCase {
  std::string_view input;
  std::string_view error;
};

// Columns count bytes from 1 within a line and name the byte that broke the rule: in "[1,]" it is
// the bracket at 4, not the comma at 3. At the end of the text the column is the number of bytes
// read, so three blanks give 3 and an empty text gives 0. A newline starts the count again. Inputs
// containing "secret" show that the message carries no input text.
TEST(StrictJsonParse, MalformedInputFailsWithPositionAndWithoutQuotingIt) {
  for (auto c : std::initializer_list<ErrorCase>{
           {"", "EOF while parsing a value at line 1 column 0"},
           {"   ", "EOF while parsing a value at line 1 column 3"},
           {"{} {}", "trailing characters at line 1 column 4"},
           {"{\"a\":1}\n x", "trailing characters at line 2 column 2"},
           {"{\"a\" 1}", "expected `:` at line 1 column 6"},
           {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
           {"{\"a\":1,}", "trailing comma at line 1 column 8"},
           {"[1,]", "trailing comma at line 1 column 4"},
           {"[1 2]", "expected `,` or `]` at line 1 column 4"},
           {"{secret:1}", "key must be a string at line 1 column 2"},
           {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
           {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
           {"[1", "EOF while parsing a list at line 1 column 2"},
           {"\"secret", "EOF while parsing a string at line 1 column 7"},
           {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
           {"\"\\x\"", "invalid escape at line 1 column 3"},
           {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
           {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 7"},
           {"secret", "expected value at line 1 column 1"},
           {"nul", "EOF while parsing a value at line 1 column 3"},
           {"01", "invalid number at line 1 column 2"},
           {"1.", "EOF while parsing a value at line 1 column 2"},
           {"-x", "invalid number at line 1 column 2"},
           {"1e999", "number out of range at line 1 column 5"},
       }) {
    SCOPED_TRACE(c.input);
    auto v = parse(c.input);
    // Stops the whole table if the input was accepted, because error() is meaningful only on a
    // failed result.
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error(), c.error);
  }
}

TEST(StrictJsonParse, RefusesNestingBeyondTheLimit) {
  // 128 open arrays are the deepest accepted nesting. One more fails at the bracket that exceeds
  // it, hence column 129, before any closing bracket is read.
  EXPECT_TRUE(parse(std::string(128, '[') + std::string(128, ']')));
  auto deep = parse(std::string(129, '[') + std::string(129, ']'));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 129");
}

// The spelling and the range pick the type. A plain integer without a minus is Unsigned up to
// 2^64-1, a negative one is Signed down to -2^63, and one step past either end becomes Float. A
// fraction or an exponent gives Float even for whole values such as 1.0 and 1e2.
TEST(StrictJsonParse, KeepsIntegersExactAndSeparatesTheirKinds) {
  struct NumberCase {
    std::string_view input;
    Type type;
  };
  for (auto c : std::initializer_list<NumberCase>{{"0", Type::Unsigned},
                                                  {"18446744073709551615", Type::Unsigned},
                                                  {"18446744073709551616", Type::Float},
                                                  {"-1", Type::Signed},
                                                  {"-9223372036854775808", Type::Signed},
                                                  {"-9223372036854775809", Type::Float},
                                                  {"1.0", Type::Float},
                                                  {"1e2", Type::Float},
                                                  {"-0.5E-3", Type::Float}}) {
    SCOPED_TRACE(c.input);
    auto v = parse(c.input);
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(v->type(), c.type);
  }
  // The type alone would not reveal a detour through double, which would round this value to 2^64.
  EXPECT_EQ(parse("18446744073709551615")->unsigned_int(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(parse("-9223372036854775808")->signed_int(), std::numeric_limits<std::int64_t>::min());
}

TEST(StrictJsonParse, DecodesEscapesAndKeepsMembersInDocumentOrder) {
  auto v = parse(" {\"z\":\"a\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\ud83d\\ude00\",\"a\":[true,false,null],\"z\":{}}\r\n");
  ASSERT_TRUE(v) << v.error();
  // Refers into v, so v has to outlive it; the address comparison below relies on the same
  // storage.
  const auto& members = v->object();
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].key, "z");
  EXPECT_EQ(members[0].value.string(), "a\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(members[1].key, "a");
  EXPECT_EQ(members[2].key, "z");
  // With a repeated key, find returns the first member. Comparing addresses proves which one, and
  // that no copy was made.
  EXPECT_EQ(v->find("z"), &members[0].value);
  EXPECT_EQ(v->find("missing"), nullptr);
  // The position is the closing quote of the second "z", byte 69 of the line including the leading
  // blank.
  EXPECT_EQ(first_repeated_key(*v), (Position{1, 69}));
  // Keys are compared within one object only: the inner "b" does not clash with the outer one,
  // while the second "c" does, its closing quote being byte 30.
  EXPECT_EQ(first_repeated_key(*parse("{\"a\":[{\"b\":1}],\"b\":[{\"c\":1,\"c\":2}]}")), (Position{1, 30}));
  EXPECT_EQ(first_repeated_key(*parse("{\"a\":{\"a\":1}}")), std::nullopt);
}

TEST(StrictJsonParse, ConvertsToOrderedJson) {
  // "b" stands before "a", so a conversion that sorted keys would change the dumped text.
  auto v = parse("{\"b\":18446744073709551615,\"a\":-3,\"c\":[1.5,\"x\",null]}");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->to_ordered_json().dump(), "{\"b\":18446744073709551615,\"a\":-3,\"c\":[1.5,\"x\",null]}");
}

TEST(StrictJsonGetters, RefuseWrongTypesAndOutOfRangeIntegers) {
  // An empty error text means that the getter must succeed. A wrong kind gives "invalid type", an
  // integer outside the target range "invalid value": 9223372036854775808 is 2^63, which fits u64
  // but neither u32 nor i64.
  struct GetterCase {
    std::string_view input;
    std::string_view u32, u64, i64, text;
  };
  for (auto c : std::initializer_list<GetterCase>{
           {"4294967295", "", "", "", "invalid type: integer, expected a string"},
           {"4294967296", "invalid value: integer, expected u32", "", "", "invalid type: integer, expected a string"},
           {"9223372036854775808", "invalid value: integer, expected u32", "", "invalid value: integer, expected i64",
            "invalid type: integer, expected a string"},
           {"-1", "invalid value: integer, expected u32", "invalid value: integer, expected u64", "",
            "invalid type: integer, expected a string"},
           {"1.0", "invalid type: floating point, expected u32", "invalid type: floating point, expected u64",
            "invalid type: floating point, expected i64", "invalid type: floating point, expected a string"},
           {"null", "invalid type: null, expected u32", "invalid type: null, expected u64",
            "invalid type: null, expected i64", "invalid type: null, expected a string"},
           {"\"7\"", "invalid type: string, expected u32", "invalid type: string, expected u64",
            "invalid type: string, expected i64", ""},
       }) {
    SCOPED_TRACE(c.input);
    auto v = parse(c.input);
    ASSERT_TRUE(v) << v.error();
    // Generic because the getters return different result types. ASSERT_FALSE leaves only this
    // lambda, so the remaining getters of the row are still checked.
    auto check = [](const auto& got, std::string_view error) {
      if (error.empty()) {
        EXPECT_TRUE(got) << got.error();
      } else {
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), error);
      }
    };
    check(get_u32(*v), c.u32);
    check(get_u64(*v), c.u64);
    check(get_i64(*v), c.i64);
    check(get_string(*v), c.text);
  }
  EXPECT_EQ(get_i64(*parse("-9223372036854775808")).value(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(get_bool(*parse("[]")).error(), "invalid type: sequence, expected a boolean");
  EXPECT_EQ(get_string_list(*parse("{}")).error(), "invalid type: map, expected a sequence");
  EXPECT_EQ(get_string_list(*parse("[\"a\",1]")).error(), "invalid type: integer, expected a string");
  // Null is a success that holds no string, not an error.
  EXPECT_EQ(get_optional_string(*parse("null")).value(), std::nullopt);
  // An empty array stays a present, empty list, distinct from null.
  EXPECT_EQ(get_optional_string_list(*parse("[]")).value(), std::vector<std::string>{});
}

// The default of b is a visible word, so a test can tell an absent optional field from one that
// was read.
struct Pair {
  std::uint32_t a = 0;
  std::string b = "default";
};

// Reads a record the way a caller would: parse first, then hand the root to read_fields. Either
// failure is passed on with its text unchanged.
Result<Pair> read_pair(std::string_view text) {
  static constexpr Field kFields[] = {{"a", true}, {"b", false}};
  Pair p;
  auto root = parse(text);
  if (!root) {
    return fail(root.error());
  }
  // The index is the place in kFields, so reordering that table means reordering these branches.
  // The returned status carries a getter's refusal back to read_fields, which adds the position.
  auto seen = read_fields(*root, "struct Pair", kFields, [&](std::size_t i, const Value& x) -> Status {
    return i == 0 ? assign(p.a, get_u32(x)) : assign(p.b, get_string(x));
  });
  if (!seen) {
    return fail(seen.error());
  }
  return p;
}

// A refused value is reported at its last byte: the -1 in {"a":-1} ends at column 7. A missing
// field is reported at the closing brace, a duplicate at the closing quote of the second key.
// Names are case-sensitive, so "A" does not supply a, and an optional field may be absent but not
// null.
TEST(StrictJsonReadFields, AppliesTheRecordRules) {
  for (auto c : std::initializer_list<ErrorCase>{
           {"[]", "invalid type: sequence, expected struct Pair at line 1 column 2"},
           {"\"a\"", "invalid type: string, expected struct Pair at line 1 column 3"},
           {"{\"b\":\"x\"}", "missing field `a` at line 1 column 9"},
           {"{\"a\":1,\n\"a\":2}", "duplicate field `a` at line 2 column 3"},
           {"{\"a\":-1}", "invalid value: integer, expected u32 at line 1 column 7"},
           {"{\"a\":1,\"b\":null}", "invalid type: null, expected a string at line 1 column 15"},
           {"{\"A\":1}", "missing field `a` at line 1 column 7"},
       }) {
    SCOPED_TRACE(c.input);
    auto p = read_pair(c.input);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), c.error);
  }
  // Unknown members are skipped whole: neither the repeated "x" nor the "a" nested inside it
  // counts as a field of the record.
  auto p = read_pair("{\"x\":{\"a\":[1,{\"y\":null}]},\"a\":7,\"x\":true}");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->a, 7u);
  EXPECT_EQ(p->b, "default");
}

TEST(StrictJsonWriter, WritesCompactObjectsWithMinimalEscaping) {
  ObjectWriter w;
  std::string control;
  // Begins at 0, so the text also holds a NUL byte that must not end it early.
  for (int c = 0; c < 0x20; ++c) {
    control.push_back(static_cast<char>(c));
  }
  // Only the quote and the backslash need escapes here; the slash, 0x7f and the UTF-8 bytes pass
  // through as they are. raw inserts its text without quoting it.
  w.text("s", "q\"b\\/\x7f\xc3\xa9\xe6\x97\xa5")
      .text("c", control)
      .text_or_null("n", std::nullopt)
      .unsigned_int("u", std::numeric_limits<std::uint64_t>::max())
      .signed_int("i", std::numeric_limits<std::int64_t>::min())
      .boolean("t", true)
      .text_list("l", std::vector<std::string>{"a", "b"})
      .text_list_or_null("e", std::vector<std::string>{})
      .raw("r", "{\"k\":1}");
  EXPECT_EQ(w.finish(),
            "{\"s\":\"q\\\"b\\\\/\x7f\xc3\xa9\xe6\x97\xa5\","
            "\"c\":\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f"
            "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c\\u001d"
            "\\u001e\\u001f\","
            "\"n\":null,\"u\":18446744073709551615,\"i\":-9223372036854775808,\"t\":true,\"l\":[\"a\",\"b\"],"
            "\"e\":[],\"r\":{\"k\":1}}");
  // finish leaves the writer empty, so a second call yields an object without members.
  EXPECT_EQ(w.finish(), "{}");
}

TEST(StrictJsonWriter, WrittenStringsReadBackUnchanged) {
  std::string text = "tab\there \"quoted\" \\ \x01 \xd0\x96 \xf0\x9f\x98\x80 end";
  ObjectWriter w;
  auto parsed = parse(w.text("k", text).finish());
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->find("k")->string(), text);
}

// Every byte value at every place of texts that span several blocks (sixteen and eight bytes, and the bytes after
// them), against a byte-at-a-time escape.
TEST(StrictJsonWriter, EscapesEveryByteWhereverItStands) {
  auto escaped_one_by_one = [](std::string_view text) {
    std::string out = "\"";
    for (char ch : text) {
      // Where char is signed, bytes from 0x80 up would be negative and fall into the control
      // branch below.
      auto c = static_cast<unsigned char>(ch);
      if (c == '"' || c == '\\') {
        out += '\\';
        out += ch;
      } else if (c == 0x08 || c == 0x09 || c == 0x0a || c == 0x0c || c == 0x0d) {
        out += '\\';
        out += "btn?fr"[c == 0x08 ? 0 : c == 0x09 ? 1 : c == 0x0a ? 2 : c == 0x0c ? 4 : 5];
      } else if (c < 0x20) {
        out += fmt::format("\\u{:04x}", c);
      } else {
        out += ch;
      }
    }
    return out + "\"";
  };
  // 19 is 16+3, 27 is 16+8+3 and 40 is 16+16+8, so texts end both with leftover bytes and exactly
  // on a block.
  for (std::size_t length : {19, 27, 40}) {
    for (int byte = 0; byte < 256; ++byte) {
      for (std::size_t at = 0; at < length; ++at) {
        std::string text(length, 'a');
        text[at] = static_cast<char>(byte);
        // The mirrored place gives most texts two such bytes, so copying must resume properly
        // after the first. In the middle of an odd length both fall together, as at 9 of 19.
        text[length - 1 - at] = static_cast<char>(byte);
        std::string out = "[";  // appended after what the string holds
        write_string(out, text);
        // Ends the test at the first mismatch; the loops make 256 * (19 + 27 + 40) = 22016
        // comparisons.
        ASSERT_EQ(out, "[" + escaped_one_by_one(text)) << "byte " << byte << " at " << at << " of " << length;
      }
    }
  }
}

TEST(StrictJsonWriter, AppendsAnObjectToAGivenString) {
  std::string list = "[";
  // end closes the object in the caller's string. The brackets and the comma between objects are
  // left to the caller.
  ObjectWriter(list).text("a", "x\ny").end();
  list += ',';
  ObjectWriter(list).boolean("b", false).end();
  EXPECT_EQ(list + "]", "[{\"a\":\"x\\ny\"},{\"b\":false}]");
}


TEST(StrictJsonCursor, WalksWithoutBuildingAndResumesAtAMark) {
  const std::string text = R"( {"a": [1, {"x": "y"}], "b" : "two", "c": [true, null]} )";
  Cursor c(text);
  ASSERT_TRUE(c.begin_object());
  // The result has two layers: a failed result is a fault in the text, an empty optional is the
  // end of the object.
  auto a = c.next_key();
  ASSERT_TRUE(a && *a == "a");
  // Taken after the key and before its value, so a cursor started here begins at the array.
  const Cursor::Mark mark = c.mark();
  // The value must be consumed before the next key is asked for; skip does so and reports only its
  // type.
  EXPECT_EQ(c.skip().value(), Type::Array);
  auto b = c.next_key();
  ASSERT_TRUE(b && *b == "b");
  EXPECT_EQ(c.value()->string(), "two");
  auto cc = c.next_key();
  ASSERT_TRUE(cc && *cc == "c");
  auto raw = c.skip_raw();
  ASSERT_TRUE(raw);
  // The raw text is the source as written, with the blank after the comma kept.
  EXPECT_EQ(raw->text, "[true, null]");
  EXPECT_EQ(c.next_key().value(), std::nullopt);
  EXPECT_TRUE(c.end_of_text());

  // A second cursor reads the held-back value where the mark points.
  Cursor again(text, mark);
  ASSERT_TRUE(again.begin_array());
  ASSERT_TRUE(again.next_element().value());
  EXPECT_EQ(again.value()->unsigned_int(), 1u);
  ASSERT_TRUE(again.next_element().value());
  EXPECT_EQ(again.skip().value(), Type::Object);
  // False marks the closing bracket. This cursor stops there, since the rest of the outer object
  // still follows.
  EXPECT_FALSE(again.next_element().value());
}

TEST(StrictJsonCursor, ReportsFaultsWithTheParserTexts) {
  for (auto c : std::initializer_list<ErrorCase>{
           {"{\"a\":1,}", "trailing comma at line 1 column 8"},
           {"{\"a\":1 \"b\"", "expected `,` or `}` at line 1 column 8"},
           {"{1:2}", "key must be a string at line 1 column 2"},
           {"{\"a\" 1}", "expected `:` at line 1 column 6"},
           {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
           {"{\"a\":1} x", "trailing characters at line 1 column 9"},
       }) {
    SCOPED_TRACE(c.input);
    Cursor cur(c.input);
    ASSERT_TRUE(cur.begin_object());
    std::string error;
    // A fault can surface from a key, a value or the check after the object, so each exit records
    // its own text.
    for (;;) {
      auto key = cur.next_key();
      if (!key) {
        error = key.error();
        break;
      }
      if (!*key) {
        auto end = cur.end_of_text();
        // An accepted text leaves an empty error, which matches no row and so fails the
        // comparison.
        error = end ? "" : end.error();
        break;
      }
      if (auto v = cur.skip(); !v) {
        error = v.error();
        break;
      }
    }
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace korvalune::strict_json
