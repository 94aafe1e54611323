#include "base64.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace korvalune::base64 {
namespace {

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  struct Case {
    Bytes bytes;
    const char* text;
  };
  for (const Case& c : std::initializer_list<Case>{
           {bytes_of(""), ""},
           {bytes_of("f"), "Zg=="},
           {bytes_of("fo"), "Zm8="},
           {bytes_of("foo"), "Zm9v"},
           {bytes_of("foob"), "Zm9vYg=="},
           {bytes_of("fooba"), "Zm9vYmE="},
           {bytes_of("foobar"), "Zm9vYmFy"},
           {{0xFB, 0xFF}, "+/8="},
           {{0x00, 0x00, 0x00}, "AAAA"},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(encode(c.bytes), c.text);
    auto decoded = decode(c.text);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, c.bytes);
  }
}

TEST(Base64, RoundTripsEveryByteValue) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  for (std::size_t len : {1, 2, 3, 255, 256}) {
    const Bytes part(all.begin(), all.begin() + len);
    auto decoded = decode(encode(part));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, part);
  }
}

TEST(Base64, DecodingIsStrict) {
  for (const char* text : {
           "Zg",          // padding missing
           "Zg=",         // padding short
           "Zm9vYg",      // padding missing after a full group
           "Zg===",       // padding too long
           "Zm9v====",    // a whole group of padding
           "====",        // padding only
           "Zg==Zg==",    // padding inside the text
           "Zh==",        // non-zero trailing bits (one byte)
           "Zm9=",        // non-zero trailing bits (two bytes)
           "Zm9v\nYmFy",  // line break
           "Zm9v\r\nYmFy",
           "Zm9v YmFy",   // space
           " Zm9v",
           "Zm9v\n",
           "Zm9v\t",
           "-_8=",        // URL-safe alphabet
           "Zm9v*mFy",    // not an alphabet character
       }) {
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    auto decoded = decode(text);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), kInvalidText);
  }
  // A NUL inside the view is an ordinary invalid character, not an end of text.
  auto with_nul = decode(std::string_view("Zm9v\0AAA", 8));
  ASSERT_FALSE(with_nul);
}

}  // namespace
}  // namespace korvalune::base64
