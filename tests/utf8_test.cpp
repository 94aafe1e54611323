/*
 * Runs the UTF-8 helpers over tables of raw bytes and expected results. The first test repairs
 * whole strings and checks validity by the same rows; the second measures the one sequence that
 * starts at a given offset.
 */
#include "utf8.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace korvalune::utf8 {
namespace {

// U+FFFD, the replacement character, as its three UTF-8 bytes.
constexpr const char* kR = "\xEF\xBF\xBD";

struct LossyCase {
  const char* name;
  std::string in;
  std::string out;
};

// Each maximal ill-formed subpart becomes one U+FFFD: a truncated sequence is one subpart, a byte that can never
// start or continue a sequence is one subpart on its own.
TEST(Utf8, LossyReplacesEachMaximalIllFormedSubpart) {
  // A std::string, so that "a" + r concatenates; two plain character pointers could not be added.
  const std::string r = kR;
  for (const auto& c : std::initializer_list<LossyCase>{
           {"empty", "", ""},
           {"ascii", "notes/a b.md", "notes/a b.md"},
           {"two three four byte", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
           {"lone continuation", "a\x80z", "a" + r + "z"},
           {"two continuations", "\x80\xBF", r + r},
           {"overlong lead C0", "\xC0\xAF", r + r},
           {"truncated three at end", "a\xE2\x82", "a" + r},
           {"truncated four then ascii", "\xF0\x9F\x98z", r + "z"},
           {"surrogate", "\xED\xA0\x80", r + r + r},
           {"overlong E0", "\xE0\x80\xAF", r + r + r},
           {"past U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
           {"F5 lead", "\xF5\x80", r + r},
           {"FF", "\xFF", r},
           {"truncated then valid", "\xE2\x82\xC3\xA9", r + "\xC3\xA9"},
           {"long ascii run then lone continuation", "abcdefghijklmnop\x80", "abcdefghijklmnop" + r},
           {"sequence across an eight-byte run", "abcdefg\xC3\xA9stuvwxyz", "abcdefg\xC3\xA9stuvwxyz"},
           {"truncated after an eight-byte run", "abcdefgh\xF0\x9F\x98", "abcdefgh" + r},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lossy(c.in), c.out);
    // Text is valid exactly when the repair changes nothing, so one expected string checks both
    // functions.
    EXPECT_EQ(is_valid(c.in), c.in == c.out);
  }
}

struct LengthCase {
  std::string text;
  std::size_t at;
  std::size_t length;
};

// Zero means that no whole, well-formed sequence starts at the offset: E2 announces three bytes,
// so E2 82 alone is cut off, and a bare 80 cannot start one. The offset counts bytes, so the
// letter after x is at 1 and has length 2.
TEST(Utf8, SequenceLengthIsZeroForIllFormedOrCutOffSequences) {
  for (const auto& c : std::initializer_list<LengthCase>{
           {"a", 0, 1},
           {"x\xC3\xA9", 1, 2},
           {"\xE2\x82\xAC", 0, 3},
           {"\xF0\x9F\x98\x80", 0, 4},
           {"\xE2\x82", 0, 0},
           {"\xC0\xAF", 0, 0},
           {"\xED\xA0\x80", 0, 0},
           {"\x80", 0, 0},
       }) {
    SCOPED_TRACE(c.at);
    EXPECT_EQ(sequence_length(c.text, c.at), c.length);
  }
}

}  // namespace
}  // namespace korvalune::utf8
