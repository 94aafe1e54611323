/*
 * Checks a password-based key exchange in which side A and side B each start from a password and
 * two identities, send one 33-byte message and turn the other's message into a key. Fixed scalars
 * reproduce known messages and keys; drawn ones test agreement and freshness. Different passwords
 * or identities are no error in `finish`: both sides get a key, and the keys differ. A message of
 * the wrong form does give an error, named by a Failure.
 */
#include "sync/pairing/spake2.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <string_view>
#include <vector>

namespace korvalune::sync::spake2 {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string hex(std::span<const std::uint8_t> bytes) {
  // sodium_bin2hex needs room for two digits a byte and a closing zero; `pop_back` then drops that
  // zero from the string.
  std::string out(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), bytes.data(), bytes.size());
  out.pop_back();
  return out;
}

// A decimal number below 2^256 as 32 little-endian bytes.
std::array<std::uint8_t, 32> scalar_of(std::string_view decimal) {
  std::array<std::uint8_t, 32> out{};
  // Each digit multiplies the number so far by ten and adds itself, byte by byte from the lowest.
  // For "300" the bytes go 3, then 30, then 300 = 0x2c with carry 1 into the next byte. A number
  // of 2^256 or more would lose its last carry.
  for (char digit : decimal) {
    unsigned carry = static_cast<unsigned>(digit - '0');
    for (std::uint8_t& byte : out) {
      unsigned v = byte * 10u + carry;
      byte = static_cast<std::uint8_t>(v & 0xff);
      carry = v >> 8;
    }
  }
  return out;
}

// kX and kY are the fixed secret scalars of sides A and B; kW is the scalar that "password" must
// give.
constexpr std::string_view kX = "2611694063369306139794446498317402240796898290761098242657700742213257926693";
constexpr std::string_view kY = "7002393159576182977806091886122272758628412261510164356026361256515836884383";
constexpr std::string_view kW = "3515301705789368674385125653994241092664323519848410154015274772661223168839";

// `a` and `b` name the identities of side A and side B in that order, whichever side is starting,
// so two sides that agree pass the same pair.
Exchange started(Side side, std::string_view password, std::string_view a = "idA", std::string_view b = "idB") {
  auto ex = Exchange::start(side, bytes_of(password), bytes_of(a), bytes_of(b));
  EXPECT_TRUE(ex);
  return std::move(*ex);
}

TEST(Spake2, ReproducesTheKnownAnswers) {
  auto w = password_scalar(bytes_of("password"));
  EXPECT_EQ(hex(w.span()), hex(scalar_of(kW)));

  auto x = scalar_of(kX);
  auto y = scalar_of(kY);
  // Passing the scalar in replaces the random draw, which makes the messages below repeatable.
  auto a = Exchange::start_with_scalar(Side::A, bytes_of("password"), bytes_of("idA"), bytes_of("idB"), x);
  auto b = Exchange::start_with_scalar(Side::B, bytes_of("password"), bytes_of("idA"), bytes_of("idB"), y);
  ASSERT_TRUE(a && b);
  // The first byte names the sender, 0x41 for A and 0x42 for B; the other 32 encode its point.
  EXPECT_EQ(hex(a->message()), "416fc960df73c9cf8ed7198b0c9534e2e96a5984bfc5edc023fd24dacf371f2af9");
  EXPECT_EQ(hex(b->message()), "42354e97b88406922b1df4bea1d7870f17aed3dba7c720b313edae315b00959309");

  auto key_a = a->finish(b->message());
  auto key_b = b->finish(a->message());
  ASSERT_TRUE(key_a && key_b);
  EXPECT_EQ(hex(key_a->span()), "712295de7219c675ddd31942184aa26e0a957cf216bc230d165b215047b520c1");
  EXPECT_EQ(hex(key_b->span()), hex(key_a->span()));
}

TEST(Spake2, HashesTheTranscriptInItsOrder) {
  // Three different fillings, so that swapping two elements in the hash would change the key.
  const std::string xs(32, 'X'), ys(32, 'Y'), ks(32, 'K');
  auto key = transcript_key(bytes_of("pw"), bytes_of("idA"), bytes_of("idB"), Element(bytes_of(xs).first<32>()),
                            Element(bytes_of(ys).first<32>()), Element(bytes_of(ks).first<32>()));
  EXPECT_EQ(hex(key.span()), "d59d9ba920f7092565cec747b08d5b2e981d553ac32fde0f25e5b4a4cfca3efd");
}

TEST(Spake2, AgreesOnlyOnTheSamePasswordAndIdentities) {
  struct Case {
    std::string_view password_b, id_a_b, id_b_b;
    bool agree;
  };
  // The last case has the right password but the identities exchanged, which must also part the
  // keys.
  for (auto c : std::initializer_list<Case>{{"123456", "idA", "idB", true},
                                            {"123457", "idA", "idB", false},
                                            {" 123456", "idA", "idB", false},
                                            {"123456", "idB", "idA", false}}) {
    SCOPED_TRACE(c.password_b);
    Exchange a = started(Side::A, "123456");
    Exchange b = started(Side::B, c.password_b, c.id_a_b, c.id_b_b);
    auto key_a = a.finish(b.message());
    auto key_b = b.finish(a.message());
    ASSERT_TRUE(key_a && key_b);
    EXPECT_EQ(*key_a == *key_b, c.agree);
  }
}

TEST(Spake2, FreshScalarsGiveFreshMessages) {
  // Side, password and identities are equal, so the drawn scalar alone makes the messages differ.
  EXPECT_NE(started(Side::A, "123456").message(), started(Side::A, "123456").message());
}

TEST(Spake2, RefusesMalformedMessages) {
  Exchange a = started(Side::A, "123456");
  Exchange b = started(Side::B, "123456");
  Message from_b = b.message();

  // The side's own byte, and a message cut to 32 bytes or grown to 34.
  Message own_side = from_b;
  // 0x41 is the byte of A itself, which waits for a message from B.
  own_side[0] = 0x41;
  std::vector<std::uint8_t> short_message(from_b.begin() + 1, from_b.end());
  std::vector<std::uint8_t> long_message(from_b.begin(), from_b.end());
  long_message.push_back(0);
  // 32 bytes that are no point: y = 2 has no x on the curve; a y at or above the field prime is no canonical
  // encoding; the identity and a point of order 2 are outside the prime-order subgroup.
  Message not_on_curve{0x42, 2};
  Message non_canonical{0x42};
  std::fill(non_canonical.begin() + 1, non_canonical.end(), 0xff);
  // The point's bytes hold y with the lowest byte first, so this is y = 1, the identity.
  Message identity{0x42, 1};
  Message order_two{0x42};
  // The field prime is 2^255 - 19, whose lowest byte is 0xed. These bytes spell y = 2^255 - 20,
  // which is -1 in the field, the point of order 2. The last byte is 0x7f because its top bit
  // holds the sign of x.
  order_two[1] = 0xec;
  std::fill(order_two.begin() + 2, order_two.end() - 1, 0xff);
  order_two[32] = 0x7f;
  // libsodium returns 1 for a valid point; this makes sure the sample really is none.
  ASSERT_NE(crypto_core_ed25519_is_valid_point(not_on_curve.data() + 1), 1);

  struct Case {
    std::string_view what;
    std::span<const std::uint8_t> message;
    Failure failure;
  };
  for (auto c : std::initializer_list<Case>{{"short", short_message, Failure::WrongLength},
                                            {"long", long_message, Failure::WrongLength},
                                            {"empty", {}, Failure::WrongLength},
                                            {"own side", own_side, Failure::BadSide},
                                            {"not on curve", not_on_curve, Failure::CorruptMessage},
                                            {"non-canonical", non_canonical, Failure::CorruptMessage},
                                            {"identity", identity, Failure::CorruptMessage},
                                            {"order two", order_two, Failure::CorruptMessage}}) {
    SCOPED_TRACE(c.what);
    // The same exchange judges all the cases, so a refused message must leave it able to take the
    // next.
    auto key = a.finish(c.message);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error(), c.failure);
  }
  EXPECT_EQ(name(Failure::WrongLength), "WrongLength");
  EXPECT_EQ(name(Failure::BadSide), "BadSide");
  EXPECT_EQ(name(Failure::CorruptMessage), "CorruptMessage");
}

}  // namespace
}  // namespace korvalune::sync::spake2
