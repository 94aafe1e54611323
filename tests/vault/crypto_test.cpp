/*
 * Checks how vault values are sealed and opened, how keys are derived from passphrases, how the
 * costs are read and written as JSON, and how blob ids are computed. A value goes through
 * seal_paired into a padded, encrypted frame and comes back through open_paired, which must be
 * given the same key, ids and part. Some tests replace one half of that pair with libsodium
 * itself, so a mistake made alike in both halves still shows. Derived keys are compared with the
 * argon2 command-line tool, which must be installed where the tests run.
 */
#include "vault/crypto.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace korvalune::vault::crypto {
namespace {

using model::ItemId;

// KiB of memory, passes and lanes, in that order, kept small so that the many derivations here
// stay quick.
constexpr KdfParams kCheapCosts{64, 1, 1};
constexpr Salt kSalt = {'s', 'o', 'm', 'e', 's', 'a', 'l', 't', '1', '6', 'b', 'y', 't', 'e', 's', '!'};

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Byte i is (7i + 3) mod 256, so i = 36 gives 255 and i = 37 wraps to 6. Neighbouring bytes
// differ, so a value shifted by one byte does not compare equal.
Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return b;
}

ItemId id_filled(std::uint8_t v) {
  ItemId id;
  id.fill(v);
  return id;
}

std::string hex(std::span<const std::uint8_t> b) {
  std::string out;
  for (auto x : b) out += fmt::format("{:02x}", x);
  return out;
}

// Throws instead of using ASSERT_TRUE, which needs a function that returns void.
VaultKey key_from(std::string_view passphrase) {
  auto key = derive_key(bytes_of(passphrase), kSalt, kCheapCosts);
  if (!key) throw std::runtime_error(key.error());
  return std::move(*key);
}

// GoogleTest builds the fixture anew for each test, so key_ is derived again from the same
// passphrase, salt and costs. The three ids differ in every byte, so mixing up two of them changes
// the binding.
class SealedValue : public ::testing::Test {
 protected:
  VaultKey key_ = key_from("correct horse");
  ItemId vault_id_ = id_filled(0x11);
  ItemId record_id_ = id_filled(0x22);
  ItemId peer_id_ = id_filled(0x33);
};

struct FrameCase {
  std::size_t value_len;
  std::uint8_t part;
  std::size_t sealed_len;
};

// The frame is a four-byte length and the value, rounded up to a whole block; the tag adds 16.
// With 256-byte blocks, 252 + 4 = 256 gives 272, but 253 + 4 = 257 takes two blocks: 512 + 16 =
// 528. With 4096-byte blocks, 4093 + 4 = 4097 gives 8192 + 16 = 8208. kPartSyncRecord rounds the
// same 4097 up to 17 small blocks: 4352 + 16 = 4368.
TEST_F(SealedValue, FramesToTheBlockSizeAndOpensAgain) {
  for (auto c : std::initializer_list<FrameCase>{{0, kPartMeta, 272},
                                                 {252, kPartMeta, 272},
                                                 {253, kPartMeta, 528},
                                                 {253, kPartViewState, 528},
                                                 {0, kPartBody, 4112},
                                                 {4092, kPartBody, 4112},
                                                 {4093, kPartBody, 8208},
                                                 {4093, kPartSyncBase, 8208},
                                                 {4093, kPartSyncRecord, 4368}}) {
    SCOPED_TRACE(testing::Message() << c.value_len << " bytes, part " << int{c.part});
    const Bytes value = pattern(c.value_len);
    auto sealed = seal_paired(value, key_, vault_id_, record_id_, std::nullopt, c.part);
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_EQ(sealed->bytes.size(), c.sealed_len);
    auto opened = open_paired(sealed->bytes, sealed->nonce, key_, vault_id_, record_id_, std::nullopt, c.part);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(Bytes(opened->data(), opened->data() + opened->size()), value);
  }
}

// Repeating a nonce under one key breaks XChaCha20-Poly1305, so each sealing must draw a new one.
// The sealed bytes then differ even for the same value and binding.
TEST_F(SealedValue, SealingTwiceGivesFreshNoncesAndBothOpen) {
  const Bytes value = bytes_of("the same value");
  auto a = seal_paired(value, key_, vault_id_, record_id_, peer_id_, kPartSyncBase);
  auto b = seal_paired(value, key_, vault_id_, record_id_, peer_id_, kPartSyncBase);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->nonce, b->nonce);
  EXPECT_NE(a->bytes, b->bytes);
  for (const Sealed* s : {&*a, &*b}) {
    auto opened = open_paired(s->bytes, s->nonce, key_, vault_id_, record_id_, peer_id_, kPartSyncBase);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(Bytes(opened->data(), opened->data() + opened->size()), value);
  }
}

// Each row changes a single input of a call that would otherwise open. The failures share one
// message, so it does not tell which input was wrong.
TEST_F(SealedValue, OpeningUnderAnyOtherBindingFails) {
  const VaultKey other_key = key_from("another passphrase");
  auto sealed = seal_paired(bytes_of("bound value"), key_, vault_id_, record_id_, peer_id_, kPartSyncBase);
  ASSERT_TRUE(sealed);
  auto flipped = sealed->bytes;
  // Index 5 lies in the encrypted frame, just past the four length bytes and the first value byte;
  // one changed bit is enough to make the tag fail.
  flipped[5] ^= 1;
  // One byte less than the 16-byte tag: subtracting the tag length from this size without a check
  // would wrap around.
  const Bytes short_bytes(sealed->bytes.begin(), sealed->bytes.begin() + 15);

  struct Case {
    const char* name;
    const Bytes* bytes;
    const VaultKey* key;
    ItemId vault_id, record_id;
    std::optional<ItemId> peer_id;
    std::uint8_t part;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"vault id", &sealed->bytes, &key_, id_filled(0x12), record_id_, peer_id_, kPartSyncBase},
           {"record id", &sealed->bytes, &key_, vault_id_, id_filled(0x23), peer_id_, kPartSyncBase},
           {"part byte", &sealed->bytes, &key_, vault_id_, record_id_, peer_id_, kPartBody},
           {"peer id", &sealed->bytes, &key_, vault_id_, record_id_, id_filled(0x34), kPartSyncBase},
           {"no peer id", &sealed->bytes, &key_, vault_id_, record_id_, std::nullopt, kPartSyncBase},
           {"key", &sealed->bytes, &other_key, vault_id_, record_id_, peer_id_, kPartSyncBase},
           {"altered bytes", &flipped, &key_, vault_id_, record_id_, peer_id_, kPartSyncBase},
           {"shorter than the tag", &short_bytes, &key_, vault_id_, record_id_, peer_id_, kPartSyncBase},
       }) {
    SCOPED_TRACE(c.name);
    auto opened = open_paired(*c.bytes, sealed->nonce, *c.key, c.vault_id, c.record_id, c.peer_id, c.part);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "failed to decrypt item");
  }
}

// libsodium reads a fixed 24 bytes through a bare pointer, so a shorter nonce would be read past
// its end. The lengths on both sides of 24 are tried, and none at all.
TEST_F(SealedValue, NonceOfTheWrongLengthIsRefusedBeforeDecrypting) {
  auto sealed = seal_paired(bytes_of("x"), key_, vault_id_, record_id_, std::nullopt, kPartMeta);
  ASSERT_TRUE(sealed);
  for (std::size_t len : {0, 23, 25}) {
    SCOPED_TRACE(len);
    const Bytes nonce(len, 0);
    auto opened = open_paired(sealed->bytes, nonce, key_, vault_id_, record_id_, std::nullopt, kPartMeta);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "item nonce has the wrong length");
  }
  // Also before looking at the sealed bytes.
  auto garbage = open_paired({}, Bytes(23, 0), key_, vault_id_, record_id_, std::nullopt, kPartMeta);
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error(), "item nonce has the wrong length");
}

// Seals a hand-made frame directly with libsodium, as another implementation might.
Sealed seal_frame(const Bytes& frame, const VaultKey& key, const ItemId& vault_id, const ItemId& record_id,
                  std::uint8_t part) {
  // The associated data is authenticated but not stored: vault id, record id and part, 16 + 16 + 1
  // = 33 bytes. No peer id goes in, so the tests open these frames with std::nullopt for the peer.
  Bytes ad(vault_id.begin(), vault_id.end());
  ad.insert(ad.end(), record_id.begin(), record_id.end());
  ad.push_back(part);
  Sealed s;
  randombytes_buf(s.nonce.data(), s.nonce.size());
  // Room for the ciphertext, as long as the frame, and the tag behind it; libsodium does not check
  // the buffer's size.
  s.bytes.resize(frame.size() + kTagLen);
  unsigned long long len = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(s.bytes.data(), &len, frame.data(), frame.size(), ad.data(), ad.size(),
                                             nullptr, s.nonce.data(), key.bytes().data());
  return s;
}

// The length field alone marks where the value ends. Here 4 + 5 = 9 bytes matter and the other 247
// stay 0xAB, yet the frame opens: sealing writes zeros, but opening does not demand them.
TEST_F(SealedValue, FillIsNotExamined) {
  Bytes frame(256, 0xAB);
  // The length is little-endian, so 5 goes first and the next three bytes must be cleared of the
  // 0xAB fill.
  frame[0] = 5;
  frame[1] = frame[2] = frame[3] = 0;
  std::copy_n("hello", 5, frame.begin() + 4);
  const Sealed s = seal_frame(frame, key_, vault_id_, record_id_, kPartMeta);
  auto opened = open_paired(s.bytes, s.nonce, key_, vault_id_, record_id_, std::nullopt, kPartMeta);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(Bytes(opened->data(), opened->data() + opened->size()), bytes_of("hello"));
}

// The frame under the seal, read with libsodium alone: the length, the value, then zeros to the block size.
TEST_F(SealedValue, SealedFrameIsTheLengthTheValueAndZeros) {
  // No value, a short one, one that needs two length bytes, and the largest that fits one block
  // (4092 + 4 = 4096), where no fill remains.
  for (std::size_t len : {0, 5, 2000, 4092}) {
    SCOPED_TRACE(len);
    const Bytes value = pattern(len);
    auto sealed = seal_paired(value, key_, vault_id_, record_id_, std::nullopt, kPartBody);
    ASSERT_TRUE(sealed) << sealed.error();
    Bytes ad(vault_id_.begin(), vault_id_.end());
    ad.insert(ad.end(), record_id_.begin(), record_id_.end());
    ad.push_back(kPartBody);
    Bytes frame(sealed->bytes.size() - kTagLen);
    // Returns 0 only when the tag matches, so this also confirms the order of the associated data.
    ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_decrypt(frame.data(), nullptr, nullptr, sealed->bytes.data(),
                                                         sealed->bytes.size(), ad.data(), ad.size(),
                                                         sealed->nonce.data(), key_.bytes().data()),
              0);
    // Two bytes are enough for these lengths: 2000 is 0x07D0 and gives D0 07 00 00.
    Bytes expected{static_cast<std::uint8_t>(len), static_cast<std::uint8_t>(len >> 8), 0, 0};
    expected.insert(expected.end(), value.begin(), value.end());
    expected.resize(kBodyBlock, 0);
    EXPECT_EQ(frame, expected);
  }
}

// One frame opened into again and again, longer and shorter values in turn, gives each value exactly.
TEST_F(SealedValue, OpensIntoAReusedFrame) {
  SecretBuffer frame;
  // The frames take 4096, 4096, 8192, 4096 and 4096 bytes. After a long value, a short one would
  // show leftovers if the result were measured by the buffer and not by the length field.
  for (std::size_t len : {3000, 10, 5000, 0, 4092}) {
    SCOPED_TRACE(len);
    const Bytes value = pattern(len);
    auto sealed = seal_paired(value, key_, vault_id_, record_id_, std::nullopt, kPartBody);
    ASSERT_TRUE(sealed) << sealed.error();
    auto opened = open_paired_into(sealed->bytes, sealed->nonce, key_, vault_id_, record_id_, std::nullopt, kPartBody,
                                   frame);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(Bytes(opened->begin(), opened->end()), value);
  }
  // Forty bytes are longer than a tag and the nonce has the right length, so this call fails at
  // the tag check itself.
  auto refused = open_paired_into(Bytes(40, 0), Bytes(kNonceLen, 0), key_, vault_id_, record_id_, std::nullopt,
                                  kPartBody, frame);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "failed to decrypt item");
}

// These frames are sealed correctly, so the refusal comes from reading the length. Three bytes
// cannot hold it, and a claimed 5 exceeds the 4 bytes that follow. For 0xFFFFFFFF, adding the 4
// length bytes in 32 bits would wrap to 3 and seem to fit.
TEST_F(SealedValue, BadFramesAreRefused) {
  struct Case {
    Bytes frame;
    const char* error;
  };
  for (const Case& c : std::initializer_list<Case>{
           {{}, "item payload is truncated"},
           {{1, 0, 0}, "item payload is truncated"},
           {{5, 0, 0, 0, 'a', 'b', 'c', 'd'}, "item payload claims a length past its own end"},
           {{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, "item payload claims a length past its own end"},
       }) {
    SCOPED_TRACE(c.error);
    const Sealed s = seal_frame(c.frame, key_, vault_id_, record_id_, kPartMeta);
    auto opened = open_paired(s.bytes, s.nonce, key_, vault_id_, record_id_, std::nullopt, kPartMeta);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), c.error);
  }
  // A length that exactly fills the frame is fine.
  const Sealed exact = seal_frame({4, 0, 0, 0, 'a', 'b', 'c', 'd'}, key_, vault_id_, record_id_, kPartMeta);
  // The frame is 4 + 4 = 8 bytes, so it need not be a multiple of the block size to open.
  auto opened = open_paired(exact.bytes, exact.nonce, key_, vault_id_, record_id_, std::nullopt, kPartMeta);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(opened->size(), 4u);
}

// ---- Key derivation ---------------------------------------------------------------------------------------------

// The passphrases given here hold no single quote, so single quotes are enough for the shell.
std::string run_argon2_tool(std::string_view passphrase, const KdfParams& p) {
  const std::string salt(kSalt.begin(), kSalt.end());
  // printf '%s' passes the passphrase on without a newline and without interpreting % or
  // backslashes in it. The last options ask for a 32-byte hash, printed as bare hex.
  const std::string cmd = fmt::format("printf '%s' '{}' | argon2 '{}' -id -t {} -k {} -p {} -l 32 -r", passphrase,
                                      salt, p.t_cost, p.m_cost_kib, p.p_cost);
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
  // This text is no hex string, so the comparison fails. If the shell runs but finds no argon2,
  // the output is empty and fails as well.
  if (!pipe) return "popen failed";
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, pipe.get()) != nullptr) out += buf;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The tool supplies the expected keys, so none are written down here. The rows include several
// lanes and the smallest costs accepted (8 KiB, one pass, one lane); non-ASCII bytes and a
// trailing space check that the passphrase is used as it stands.
TEST(DeriveKey, MatchesTheArgon2CommandLineTool) {
  struct Case {
    const char* passphrase;
    KdfParams costs;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"pass", {256, 3, 1}},
           {"correct horse battery staple", {1024, 2, 2}},
           {"p\xC3\xA4ssw\xC3\xB6rd with spaces ", {64, 1, 4}},
           {"x", {8, 1, 1}},
       }) {
    SCOPED_TRACE(c.passphrase);
    auto key = derive_key(bytes_of(c.passphrase), kSalt, c.costs);
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(hex(key->bytes()), run_argon2_tool(c.passphrase, c.costs));
  }
}

// Rows with several bad costs fix which message wins: under 8 KiB first, then no lanes, too many
// lanes, under 8 KiB per lane, and passes last. With 2 lanes, 15 KiB is below 2 * 8 = 16 and is
// refused for memory although the passes are 0 too; 16 KiB gets as far as the passes.
TEST(DeriveKey, ChecksTheCostsInOrder) {
  struct Case {
    KdfParams costs;
    const char* error;  // nullptr: accepted
  };
  for (const Case& c : std::initializer_list<Case>{
           {{7, 0, 0}, "invalid Argon2id parameters: memory cost is too small"},
           {{7, 0, 16777216}, "invalid Argon2id parameters: memory cost is too small"},
           {{8, 0, 0}, "invalid Argon2id parameters: not enough threads"},
           {{8, 0, 16777216}, "invalid Argon2id parameters: too many threads"},
           {{15, 0, 2}, "invalid Argon2id parameters: memory cost is too small"},
           {{15, 1, 2}, "invalid Argon2id parameters: memory cost is too small"},
           {{16, 0, 2}, "invalid Argon2id parameters: time cost is too small"},
           {{8, 1, 1}, nullptr},
           {{16, 1, 2}, nullptr},
       }) {
    SCOPED_TRACE(testing::Message() << c.costs.m_cost_kib << "/" << c.costs.t_cost << "/" << c.costs.p_cost);
    auto key = derive_key(bytes_of("pass"), kSalt, c.costs);
    if (c.error == nullptr) {
      EXPECT_TRUE(key) << key.error();
    } else {
      ASSERT_FALSE(key);
      EXPECT_EQ(key.error(), c.error);
    }
  }
}

// Costs are read from a vault's header, so opening a file must not start whatever work it names.
// 4294967295 passes would not finish in any useful time, so getting an error at all shows that the
// check comes first. One cost over its limit is enough: 65 lanes fail although 1024 KiB covers 65
// * 8 = 520.
TEST(DeriveKey, RefusesCostsAboveTheCeilingBeforeDeriving) {
  const std::string ceiling = "(at most 4194304 KiB, 32 passes, 64 lanes), so it was not unlocked";
  struct Case {
    KdfParams costs;
    std::string error;
  };
  for (const Case& c : std::initializer_list<Case>{
           {{8, 4294967295u, 1}, "The vault's key-derivation costs (8 KiB, 4294967295 passes, 1 lanes) are above what "
                                  "Korvalune accepts " + ceiling},
           {{4294967295u, 1, 1}, "The vault's key-derivation costs (4294967295 KiB, 1 passes, 1 lanes) are above what "
                                  "Korvalune accepts " + ceiling},
           {{4194305, 1, 1}, "The vault's key-derivation costs (4194305 KiB, 1 passes, 1 lanes) are above what "
                             "Korvalune accepts " + ceiling},
           {{1024, 1, 65}, "The vault's key-derivation costs (1024 KiB, 1 passes, 65 lanes) are above what "
                           "Korvalune accepts " + ceiling},
       }) {
    SCOPED_TRACE(c.error);
    auto key = derive_key(bytes_of("pass"), kSalt, c.costs);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error(), c.error);
  }
  // 512 KiB is the least memory that 64 lanes allow (64 * 8), which keeps this call cheap.
  EXPECT_TRUE(derive_key(bytes_of("pass"), kSalt, {512, 32, 64}));  // at the ceiling of passes and lanes
}

TEST(DeriveKey, MovedFromKeyIsWiped) {
  VaultKey a = key_from("pass");
  const auto copy = std::vector<std::uint8_t>(a.bytes().begin(), a.bytes().end());
  VaultKey b = std::move(a);
  EXPECT_EQ(std::vector<std::uint8_t>(b.bytes().begin(), b.bytes().end()), copy);
  // Reading a after the move is intended: key bytes left in the moved-from object would stay in
  // memory unnoticed.
  EXPECT_EQ(std::vector<std::uint8_t>(a.bytes().begin(), a.bytes().end()), std::vector<std::uint8_t>(kKeyLen, 0));
}

// Any other spelling, or no tier at all, gives the standard costs without an error, so a mistyped
// tier goes unreported.
TEST(KdfTier, OnlyTheExactWordSelectsTheMaximumCosts) {
  EXPECT_EQ(kdf_params_for_tier("maximum"), (KdfParams{524288, 4, 1}));
  for (std::optional<std::string_view> tier : std::initializer_list<std::optional<std::string_view>>{
           std::nullopt, "", "standard", "Maximum", "MAXIMUM", " maximum", "maximum ", "maximum\n"}) {
    SCOPED_TRACE(tier.value_or("(none)"));
    EXPECT_EQ(kdf_params_for_tier(tier), (KdfParams{65536, 3, 1}));
  }
}

// ---- KdfParams JSON -------------------------------------------------------------------------------------------

TEST(KdfParamsJson, WritesCompactFieldOrder) {
  EXPECT_EQ(kdf_params_to_json(kStandardCosts), R"({"m_cost_kib":65536,"t_cost":3,"p_cost":1})");
  // Writing does not judge the values: 0 passes are written although derive_key refuses them, and
  // the largest 32-bit value must not turn negative.
  EXPECT_EQ(kdf_params_to_json({4294967295u, 0, 7}), R"({"m_cost_kib":4294967295,"t_cost":0,"p_cost":7})");
}

// Fields may come in any order, and unknown ones are skipped whole, even with a closing brace
// inside a string. Names are compared after unescaping. An array gives memory, passes and lanes by
// position. Values need only fit 32 bits here; derive_key checks their range.
TEST(KdfParamsJson, ReadsObjectsAndArrays) {
  struct Case {
    const char* text;
    KdfParams expected;
  };
  for (const Case& c : std::initializer_list<Case>{
           {R"({"m_cost_kib":65536,"t_cost":3,"p_cost":1})", {65536, 3, 1}},
           {R"( { "p_cost" : 2 , "extra": {"a":[1,"}",null,true]}, "t_cost":4,"m_cost_kib":1024 } )", {1024, 4, 2}},
           {R"({"m_cost_\u006bib":8,"t_cost":1,"p_cost":1})", {8, 1, 1}},
           {R"([524288,4,1])", {524288, 4, 1}},
           {R"({"m_cost_kib":4294967295,"t_cost":0,"p_cost":0})", {4294967295u, 0, 0}},
       }) {
    SCOPED_TRACE(c.text);
    auto p = kdf_params_from_json(c.text);
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(*p, c.expected);
  }
}

// Messages name the kind of value found, not its text, and the column where reading stopped,
// counted from 1. In the first row the closing brace is character 31, where the missing field is
// noticed; in the second the repeated name ends at 31. Empty input gives column 0.
TEST(KdfParamsJson, RefusesBadInputWithoutQuotingIt) {
  struct Case {
    const char* text;
    const char* error;
  };
  for (const Case& c : std::initializer_list<Case>{
           {R"({"m_cost_kib":65536,"t_cost":3})", "missing field `p_cost` at line 1 column 31"},
           {R"({"t_cost":3,"p_cost":1,"t_cost":3,"m_cost_kib":8})", "duplicate field `t_cost` at line 1 column 31"},
           {R"({"m_cost_kib":4294967296,"t_cost":3,"p_cost":1})",
            "invalid value: integer, expected u32 at line 1 column 24"},
           {R"({"m_cost_kib":-1,"t_cost":3,"p_cost":1})", "invalid value: integer, expected u32 at line 1 column 16"},
           {R"({"m_cost_kib":8.5,"t_cost":3,"p_cost":1})",
            "invalid type: floating point, expected u32 at line 1 column 17"},
           {R"({"m_cost_kib":"SECRET","t_cost":3,"p_cost":1})",
            "invalid type: string, expected u32 at line 1 column 22"},
           {R"({"m_cost_kib":[8],"t_cost":3,"p_cost":1})", "invalid type: sequence, expected u32 at line 1 column 17"},
           {R"({"m_cost_kib":8,"t_cost":3,"p_cost":1,"x":SECRET})", "expected value at line 1 column 43"},
           {R"("SECRET")", "invalid type: string, expected struct KdfParams at line 1 column 8"},
           {R"(17)", "invalid type: integer, expected struct KdfParams at line 1 column 2"},
           {R"(null)", "invalid type: null, expected struct KdfParams at line 1 column 4"},
           {R"([1,2])", "invalid length 2, expected struct KdfParams with 3 elements at line 1 column 5"},
           {R"([1,2,3,4])", "invalid length 4, expected struct KdfParams with 3 elements at line 1 column 9"},
           {R"([1,"SECRET",3])", "invalid type: string, expected u32 at line 1 column 11"},
           {R"({"m_cost_kib":8,"t_cost":1,"p_cost":1} SECRET)", "trailing characters at line 1 column 40"},
           {R"({"m_cost_kib":8,)", "EOF while parsing an object at line 1 column 16"},
           {"", "EOF while parsing a value at line 1 column 0"},
       }) {
    SCOPED_TRACE(c.text);
    auto p = kdf_params_from_json(c.text);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), c.error);
    // Checked on its own, so that an expected message that quoted the input would fail here even
    // if it matched above.
    EXPECT_EQ(p.error().find("SECRET"), std::string::npos);
  }
}

// ---- Blob ids -------------------------------------------------------------------------------------------------

TEST(BlobId, IsTheHmacPrefixUnderTheAddressingKey) {
  // RFC 4231 test cases 2 and 6 (the second key is longer than a block and is hashed first).
  EXPECT_EQ(hex(blob_id(bytes_of("Jefe"), bytes_of("what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c7");
  // The id is the first 16 bytes of the 32-byte HMAC-SHA-256, hence 32 hex digits. A 131-byte key
  // exceeds the hash's 64-byte block.
  EXPECT_EQ(hex(blob_id(Bytes(131, 0xaa), bytes_of("Test Using Larger Than Block-Size Key - Hash Key First"))),
            "60e431591ee0b67f0d8a26aacbf5b77f");

  const Bytes blob = pattern(1000);
  const Bytes key_a(32, 0x01), key_b(32, 0x02);
  // Equal content gets equal ids only under the same key, so ids from vaults with different
  // addressing keys cannot be compared.
  EXPECT_EQ(blob_id(key_a, blob), blob_id(key_a, blob));
  EXPECT_NE(blob_id(key_a, blob), blob_id(key_b, blob));
}

}  // namespace
}  // namespace korvalune::vault::crypto
