/*
 * Pins down which parts of a text count as words to check and where they lie. A scan first marks
 * spans to skip, such as addresses, placeholders and, in markdown, code, tags and link targets;
 * words that overlap one are dropped, and so are those whose shape rules them out. Offsets count
 * UTF-16 units although the input is UTF-8. Tables of samples fix the rules, the helpers get small
 * tests of their own, and random texts check that ranges and words agree.
 */
#include "spelling/words.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <random>
#include <string>
#include <vector>

namespace korvalune::spelling {
namespace {

std::vector<std::string> texts_of(std::string_view text, bool markdown) {
  std::vector<std::string> out;
  for (const Word& word : words(text, markdown)) out.push_back(word.text);
  return out;
}

struct WordsCase {
  std::string text;
  bool markdown;
  std::vector<std::string> expected;
};

// Shape decides first: one letter, digits, underscores, all capitals or a capital after the start
// rule a word out. An apostrophe counts only between letters, so "students'" gives "students" and
// "abc'1" gives "abc".
TEST(CheckableWords, SampleTexts) {
  // Unclosed openers differ. A lone backtick hides nothing, but an open fence, "{{" or "#tag["
  // hides everything to the end. A fence closes only with its own mark, so ~~~ inside ``` is
  // content. "<" followed by a space starts no tag, which keeps the "and" in "a < b and c > d".
  // Placeholders are skipped in both modes, code and tags in markdown alone.
  const std::vector<WordsCase> cases = {
      {"", false, {}},
      {"Visit www.example or ftp://x/y_z now", false, {"Visit", "or", "now"}},
      {"WWW.example", false, {"example"}},
      {"Write to ab@cd.e today", false, {"Write", "to", "today"}},
      {"@home is best", false, {"home", "is", "best"}},
      {"(see ftp://x)", false, {"see"}},
      {"Fill {{Name}} and {{Date", false, {"Fill", "and"}},
      {"Fill {{Name}} and {{Date", true, {"Fill", "and"}},
      {"`code` here", false, {"code", "here"}},
      {"`code` here", true, {"here"}},
      {"```\nteh wrod\n```\nfine text", true, {"fine", "text"}},
      {"```\nteh\n~~~\nwrod\n```\nfine", true, {"fine"}},
      {"good\n  ```js\nteh wrod", true, {"good"}},
      {"``a ` b`` after", true, {"after"}},
      {"`unclosed words", true, {"unclosed", "words"}},
      {"[Linktext](ftp://x/Page) more", true, {"Linktext", "more"}},
      {"[Linktext](some/Page) more", true, {"Linktext", "more"}},
      {"See <b>bold</b> it", true, {"See", "bold", "it"}},
      {"a < b and c > d", true, {"and"}},
      {"#tag[holiday] and @rel[id=1|title=Project]", true, {"and"}},
      {"#Tag[Word]", true, {"Tag", "Word"}},
      {"#text[a\\]b] later", true, {"later"}},
      {"#tag[open more words", true, {}},
      {"mid#tag[inside] after", true, {"mid", "after"}},
      {"#tag[holiday] stays", false, {"tag", "holiday", "stays"}},
      {"don't students' 'tis rock\u2019n\u2019roll abc'1",
       false,
       {"don't", "students", "tis", "rock\u2019n\u2019roll", "abc"}},
      {"x a1 abc123 2024 snake_case _private 2nd HTML ABC eMail y'All", false, {}},
      {"Ab AB Hello hello Don't", false, {"Ab", "Hello", "hello", "Don't"}},
      {"word`code`", true, {"word"}},
      {"na\u00efve \u00dcber stra\u00dfe", false, {"na\u00efve", "\u00dcber", "stra\u00dfe"}},
  };
  for (const WordsCase& c : cases) {
    SCOPED_TRACE(c.text + (c.markdown ? " (markdown)" : ""));
    EXPECT_EQ(texts_of(c.text, c.markdown), c.expected);
  }
}

TEST(CheckableWords, RangesCountUtf16Units) {
  // The emoji is a surrogate pair, so "hello" starts at 2 + 1 = 3.
  EXPECT_EQ(words("\U0001F600 hello", false), (std::vector<Word>{{"hello", 3, 8}}));
  EXPECT_EQ(words("na\u00efve", false), (std::vector<Word>{{"na\u00efve", 0, 5}}));
  EXPECT_EQ(words("don't", false), (std::vector<Word>{{"don't", 0, 5}}));
  // Two emoji take 4 units and the space 1, so "ab" is 5 to 7. In "été" each accented letter is
  // one unit, though two bytes.
  EXPECT_EQ(words("\U0001F600\U0001F600 ab \u00e9t\u00e9", false),
            (std::vector<Word>{{"ab", 5, 7}, {"\u00e9t\u00e9", 8, 11}}));
}

TEST(CheckableWords, TouchingASpanIsNotOverlapping) {
  // The link-target span starts at "]": the word before it ends exactly there.
  EXPECT_EQ(words("[Linktext](x)", true), (std::vector<Word>{{"Linktext", 1, 9}}));
  EXPECT_EQ(texts_of("teh<b>wrod</b>", true), (std::vector<std::string>{"teh", "wrod"}));
  // A word inside an address-like token overlaps the token's span.
  EXPECT_EQ(texts_of("see:http://x fine", false), (std::vector<std::string>{"fine"}));
}

// The scanner answers ASCII without asking the character database; these are the classes it assumes.
TEST(CheckableWords, AsciiClassesMatchTheCharacterDatabase) {
  // Every ASCII character is compared with ICU, so a shortcut that disagreed with the database
  // would show up here with its code.
  for (UChar32 c = 0; c < 0x80; ++c) {
    SCOPED_TRACE(c);
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    EXPECT_EQ(u_hasBinaryProperty(c, UCHAR_ALPHABETIC) != 0, letter);
    EXPECT_EQ(u_hasBinaryProperty(c, UCHAR_UPPERCASE) != 0, c >= 'A' && c <= 'Z');
    EXPECT_EQ(u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) != 0, c == ' ' || (c >= 0x09 && c <= 0x0d));
    const auto type = static_cast<UCharCategory>(u_charType(c));
    EXPECT_EQ(type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER,
              c >= '0' && c <= '9');
  }
}

TEST(Delimited, SpansRunToTheNextCloserOrTheEnd) {
  // A span includes both marks: "{{b}}" is 2 to 7. The second opener has no closer, so its span
  // runs to the end of the text at 13.
  EXPECT_EQ(delimited("a {{b}} c {{d", "{{", "}}"), (std::vector<Span>{{2, 7}, {10, 13}}));
  EXPECT_EQ(delimited("{{}}", "{{", "}}"), (std::vector<Span>{{0, 4}}));
  // Spans don't nest: the "](" at 3 lies inside the first span, which ends at the first ")", and
  // the last ")" closes nothing.
  EXPECT_EQ(delimited("](a](b)c)", "](", ")"), (std::vector<Span>{{0, 7}}));
  EXPECT_TRUE(delimited("none", "{{", "}}").empty());
}

TEST(TrimWhiteSpace, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_white_space("  colour  "), "colour");
  // The no-break space and the em space go as well as the ASCII ones, while the space between x
  // and y stays.
  EXPECT_EQ(trim_white_space("\u00a0\u2003x y\t\n"), "x y");
  EXPECT_EQ(trim_white_space(" \t "), "");
}

// Random texts built from pieces that start and end skip spans, with multi-unit characters in between: every word
// must be a slice of the text in order, within its UTF-16 length.
TEST(CheckableWords, RandomTextsGiveOrderedExactRanges) {
  const std::vector<std::string> pieces = {"ab",
                                           "Word",
                                           "\u00e9t\u00e9",
                                           "\U0001F600",
                                           "\u4e2d\u6587",
                                           "'",
                                           "\u2019",
                                           "`",
                                           "```\n",
                                           "~~~",
                                           "[",
                                           "](",
                                           ")",
                                           "<",
                                           ">",
                                           "<b>",
                                           "{{",
                                           "}}",
                                           "#tag[",
                                           "]",
                                           "\\",
                                           "@",
                                           ".",
                                           "://",
                                           "www.",
                                           " ",
                                           "\n",
                                           "_",
                                           "1",
                                           "A",
                                           "x",
                                           "don't",
                                           "\u0301",
                                           "\xff"};
  // The seed is fixed, so a failing text comes up again on the next run with the same standard
  // library.
  std::mt19937 random(20240611);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(0, 40);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (int n = length(random); n > 0; --n) text += pieces[pick(random)];
    // Rounds alternate between the two modes, 1500 each.
    const bool markdown = round % 2 == 0;
    SCOPED_TRACE(text);
    // The reference for the offsets. ICU turns the stray \xff into U+FFFD, a single unit, so the
    // scanner has to count bad bytes the same way.
    const icu::UnicodeString units = icu::UnicodeString::fromUTF8(text);
    std::uint32_t previous_end = 0;
    for (const Word& word : words(text, markdown)) {
      ASSERT_LT(word.start, word.end);
      // Words may touch but not overlap or go backwards; callers can walk the ranges once from
      // left to right.
      ASSERT_LE(previous_end, word.start);
      ASSERT_LE(word.end, static_cast<std::uint32_t>(units.length()));
      std::string slice;
      units.tempSubStringBetween(static_cast<std::int32_t>(word.start), static_cast<std::int32_t>(word.end))
          .toUTF8String(slice);
      // Cutting the UTF-16 text at the range and converting back must give the word exactly, which
      // would fail if an offset were off by one or fell inside a surrogate pair.
      ASSERT_EQ(slice, word.text);
      previous_end = word.end;
    }
  }
}

}  // namespace
}  // namespace korvalune::spelling
