/*
 * Tests the base64, AES-256-CBC and UTF-8 helpers that seal and open the texts of the KeePass
 * exchange. Results are compared with a published vector, with openssl output and with round
 * trips, and the error texts are checked word for word. Sealing pads, encrypts and encodes;
 * opening reverses these steps and then requires valid UTF-8. The last test combines them into the
 * nonce and verifier pair that goes with a message.
 */
#include "keepasshttp/sealing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvalune::keepasshttp {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Values wrap after 0xFF: starting at 0xF0, the 17th byte is 0x00.
std::vector<std::uint8_t> counting(std::uint8_t from, std::size_t n) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(from + i);
  return out;
}

// The size is passed explicitly so that zero bytes do not cut the text short.
std::string text_of(const SecretBuffer& bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

TEST(KeepassBase64, DecodesOnlyCanonicalText) {
  struct Case {
    std::string text;
    std::string outcome;  // the bytes, or "ERR:" and the error text
  };
  // Canonical means that unused bits are zero: "Q" is 010000, so "QQ==" is fine, but "R" is 010001
  // and its last bit would be lost, which refuses "QR==". In "QUJ=" the same holds for the low
  // bits of "J". Errors give the byte value and offset of the offending symbol: 61 is "=" in a
  // wrong place, and 45 is the "-" of the URL alphabet, which is not accepted.
  for (const Case& c : std::initializer_list<Case>{
           {"", ""},
           {"QQ==", "A"},
           {"QUI=", "AB"},
           {"QUJD", "ABC"},
           {"QUJDRA==", "ABCD"},
           {"Q", "ERR:Invalid input length: 1"},
           {"QUJDR", "ERR:Invalid input length: 5"},
           {"QR==", "ERR:Invalid last symbol 82, offset 1."},
           {"QUJ=", "ERR:Invalid last symbol 74, offset 2."},
           {"QQ=", "ERR:Invalid padding"},
           {"QQ", "ERR:Invalid padding"},
           {"QUI", "ERR:Invalid padding"},
           {"Q===", "ERR:Invalid symbol 61, offset 1."},
           {"====", "ERR:Invalid symbol 61, offset 0."},
           {"QQ=A", "ERR:Invalid symbol 61, offset 2."},
           {"QQ==QUJD", "ERR:Invalid symbol 61, offset 2."},
           {"QUJDRA===", "ERR:Invalid symbol 61, offset 6."},
           {"Q*JD", "ERR:Invalid symbol 42, offset 1."},
           {"QUJD\n", "ERR:Invalid symbol 10, offset 4."},
           {"QU D", "ERR:Invalid symbol 32, offset 2."},
           {"QUJD-_==", "ERR:Invalid symbol 45, offset 4."},
       }) {
    SCOPED_TRACE(c.text);
    auto decoded = decode_b64(c.text);
    EXPECT_EQ(decoded ? text_of(*decoded) : "ERR:" + decoded.error(), c.outcome);
  }
}

TEST(KeepassBase64, EncodingAlwaysPadsAndRoundTrips) {
  for (std::size_t n = 0; n < 40; ++n) {
    auto bytes = counting(0xF0, n);
    std::string text = encode_b64(bytes);
    // Each started group of three bytes takes four characters: 1 and 3 bytes both give 4, and 4
    // bytes give 8.
    EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
    auto back = decode_b64(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(std::vector<std::uint8_t>(back->data(), back->data() + back->size()), bytes);
  }
}

TEST(KeepassSealing, MatchesThePublishedCbcVector) {
  // NIST SP 800-38A, F.2.5 (CBC-AES256.Encrypt), first block; the second block of ours is the padding.
  const std::vector<std::uint8_t> key = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae,
                                         0xf0, 0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61,
                                         0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};
  const auto iv = counting(0, 16);
  const std::vector<std::uint8_t> plain = {0x6b, 0xc1, 0xbe, 0xe2, 0x2e, 0x40, 0x9f, 0x96,
                                           0xe9, 0x3d, 0x7e, 0x11, 0x73, 0x93, 0x17, 0x2a};
  const std::vector<std::uint8_t> first = {0xf5, 0x8c, 0x4c, 0x04, 0xd6, 0xe5, 0xf1, 0xba,
                                           0x77, 0x9e, 0xab, 0xfb, 0x5f, 0x7b, 0xfb, 0xd6};
  auto sealed = aes_encrypt_b64(plain, key, iv);
  ASSERT_TRUE(sealed) << sealed.error();
  auto cipher = decode_b64(*sealed);
  ASSERT_TRUE(cipher);
  ASSERT_EQ(cipher->size(), 32u);  // a whole block of padding after a whole block of text
  // A CBC block does not depend on what follows it, so the added padding leaves the first block
  // equal to the vector.
  EXPECT_EQ(std::vector<std::uint8_t>(cipher->data(), cipher->data() + 16), first);
}

TEST(KeepassSealing, MatchesOpensslForAnAsciiText) {
  // openssl enc -aes-256-cbc -K 000102...1f -iv a0a1...af -base64 of "https://mail.example.com"
  auto sealed = aes_encrypt_b64(bytes_of("https://mail.example.com"), counting(0, 32), counting(0xA0, 16));
  ASSERT_TRUE(sealed);
  // The request test in client_test.cpp expects this same text for its Url.
  EXPECT_EQ(*sealed, "0TZejDkZDdj/97djTxQVNItA5WZRkBL4nt4VpLX6f0A=");
}

TEST(KeepassSealing, OpensWhatItSealsAtEveryPaddingLength) {
  const auto key = counting(7, 32);
  const auto iv = counting(9, 16);
  // The lengths sit on both sides of the block boundaries, where the padding changes most.
  for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 100u}) {
    SCOPED_TRACE(n);
    std::string text(n, 'x');
    auto sealed = aes_encrypt_b64(bytes_of(text), key, iv);
    ASSERT_TRUE(sealed);
    // Padding is always added: 15 bytes fill one block of 16, while 16 bytes need a second block
    // and give 32.
    EXPECT_EQ(decode_b64(*sealed)->size(), (n / 16 + 1) * 16);
    auto opened = aes_decrypt_b64(*sealed, key, iv);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->view(), text);
  }
}

TEST(KeepassSealing, RefusesWhatIsNotASealedText) {
  const auto key = counting(7, 32);
  const auto iv = counting(9, 16);
  // A block whose plaintext ends in 0x00 (no valid padding), and a block of two invalid UTF-8 bytes plus padding.
  auto unpadded = aes_encrypt_b64(std::vector<std::uint8_t>(16, 0), key, iv);
  // The sealed text has two blocks, the zeros and the padding. Keeping just the first leaves a
  // whole block that decrypts properly but ends in 0x00.
  std::string no_padding = encode_b64(std::span(decode_b64(*unpadded)->data(), 16));
  // 0xC3 starts a two-byte sequence and 0x28 cannot continue it, so the error names one byte at
  // index 2, after "ok".
  auto not_utf8 = aes_encrypt_b64(std::vector<std::uint8_t>{'o', 'k', 0xC3, 0x28}, key, iv);
  struct Case {
    std::string sealed;
    std::size_t iv_size;
    std::string error;
  };
  // The base64 is read first, so "Q" reports its length. "QUJD" decodes to three bytes, which is
  // not a whole block, and gives the same error as bad padding.
  for (const Case& c : std::initializer_list<Case>{
           {"", 16, "Padding error"},
           {"QUJD", 16, "Padding error"},
           {"Q", 16, "Invalid input length: 1"},
           {*unpadded, 15, "Invalid Length"},
           {no_padding, 16, "Padding error"},
           {*not_utf8, 16, "invalid utf-8 sequence of 1 bytes from index 2"},
       }) {
    SCOPED_TRACE(c.sealed);
    auto opened = aes_decrypt_b64(c.sealed, key, std::span(iv.data(), c.iv_size));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), c.error);
  }
  // Sealing checks the length of the nonce too, here 8 bytes instead of 16.
  EXPECT_EQ(aes_encrypt_b64(bytes_of("x"), key, std::span(iv.data(), 8)).error(), "Invalid Length");
}

TEST(KeepassSealing, Utf8ErrorsNameTheSequenceAndItsIndex) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string error;  // empty: well-formed
  };
  // The count covers the bytes that were still a valid beginning: 0xE2 0x82 fits a three-byte
  // sequence until 0x41 breaks it, so 2 are reported. 0xC0, 0xF5 and the surrogate start 0xED 0xA0
  // fail at their first byte. Text that ends inside a sequence is called incomplete instead.
  for (const Case& c : std::initializer_list<Case>{
           {{'a', 0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80}, ""},
           {{0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},
           {{'a', 0xC0, 0x80}, "invalid utf-8 sequence of 1 bytes from index 1"},
           {{0xED, 0xA0, 0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},
           {{0xE2, 0x82, 0x41}, "invalid utf-8 sequence of 2 bytes from index 0"},
           {{0xF0, 0x9F, 0x98, 0x41}, "invalid utf-8 sequence of 3 bytes from index 0"},
           {{0xF5, 0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},
           {{'a', 'b', 0xE2, 0x82}, "incomplete utf-8 byte sequence from index 2"},
           {{0xF0}, "incomplete utf-8 byte sequence from index 0"},
       }) {
    auto error = utf8_error(c.bytes);
    EXPECT_EQ(error.value_or(""), c.error);
  }
}

TEST(KeepassSealing, TheVerifierSealsTheNonceTextWithTheNonce) {
  const auto key = counting(0, 32);
  const auto nonce = counting(0xA0, 16);
  auto nv = nonce_and_verifier(std::span<const std::uint8_t, 16>(nonce.data(), 16), key);
  ASSERT_TRUE(nv);
  // The verifier seals these 24 characters, not the 16 raw bytes behind them.
  EXPECT_EQ(nv->nonce_text, "oKGio6SlpqeoqaqrrK2urw==");
  // openssl enc -aes-256-cbc -K 000102...1f -iv a0a1...af -base64 of the Nonce text
  EXPECT_EQ(nv->verifier, "JVbaRDjYzLk23AyQpEidjjW3Gbxpdu6Xtvv9EgMhuZg=");

  auto fresh = fresh_nonce_and_verifier(key);
  auto again = fresh_nonce_and_verifier(key);
  ASSERT_TRUE(fresh && again);
  // Two calls with one key must differ, since the nonce is also the IV.
  EXPECT_NE(fresh->nonce_text, again->nonce_text);
  EXPECT_EQ(fresh->nonce_text.size(), 24u);
  EXPECT_EQ(fresh->verifier.size(), 44u);
  // Opening the verifier with its own nonce must give back the nonce text, which ties the two
  // together under the key.
  EXPECT_EQ(aes_decrypt_b64(fresh->verifier, key, fresh->nonce)->view(), fresh->nonce_text);
}

}  // namespace
}  // namespace korvalune::keepasshttp
