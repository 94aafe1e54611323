/*
 * Pins the messages base64_fault gives for malformed Base64 and checks that its verdict matches
 * the decoder's. A hand-written table fixes the wording, the zero-based offsets and which fault
 * wins when several are present. A second test feeds the same random strings to base64_fault and
 * base64::decode, so a change to one that moves the line between valid and invalid shows up
 * against the other.
 */
#include <gtest/gtest.h>

#include <random>

#include "base64.hpp"
#include "blobs/base64_errors.hpp"

namespace korvalune::blobs {
namespace {

TEST(Base64Faults, NameTheFirstFault) {
  struct Case {
    std::string text;
    std::optional<std::string> fault;
  };
  // In "QR==" the symbol R has value 17, binary 010001. A single byte takes just its top two bits,
  // so the low four must be zero; they are not, and R is reported by its character code, 82.
  for (const auto& c : std::initializer_list<Case>{
           {"", std::nullopt},
           {"QQ==", std::nullopt},
           {"QUI=", std::nullopt},
           {"QUJD", std::nullopt},
           {"QUJDQUJD", std::nullopt},
           {"QQ", "Invalid padding"},
           {"QQ=", "Invalid padding"},
           {"QUJ", "Invalid padding"},
           {"Q", "Invalid input length: 1"},
           {"QUJDQ", "Invalid input length: 5"},
           {"QR==", "Invalid last symbol 82, offset 1."},
           {"QUJ=", "Invalid last symbol 74, offset 2."},
           {"QU!=", "Invalid symbol 33, offset 2."},
           {"Q===", "Invalid symbol 61, offset 1."},
           {"====", "Invalid symbol 61, offset 0."},
           {"QQ==QUJD", "Invalid symbol 61, offset 2."},
           {"QQ=A", "Invalid symbol 61, offset 2."},
           {"QU JD", "Invalid symbol 32, offset 2."},
           {"QUJD\n", "Invalid symbol 10, offset 4."},
           {"Q!JD\n", "Invalid symbol 10, offset 4."},  // a stray final byte is named first
           {"QUJD-_==", "Invalid symbol 45, offset 4."},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base64_fault(c.text), c.fault);
  }
}

TEST(Base64Faults, AgreeWithTheDecoderOnWhatIsValid) {
  // The fixed seed gives the same strings on each run, with lengths from 0 to 9.
  std::mt19937 gen(7);
  const std::string symbols = "AQgw/+=!Z9";
  for (int i = 0; i < 20000; ++i) {
    std::string text(gen() % 10, 'A');
    for (char& c : text) c = symbols[gen() % symbols.size()];
    SCOPED_TRACE(text);
    EXPECT_EQ(base64::decode(text).has_value(), !base64_fault(text).has_value());
  }
}

}  // namespace
}  // namespace korvalune::blobs
