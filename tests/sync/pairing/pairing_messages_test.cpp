/*
 * Checks the JSON form of the pairing messages, the cloned vault header and the device identity,
 * together with the error texts shown for them. Writers are compared with exact text, so key order
 * and spacing are part of what is fixed. Readers get hand-written JSON with unknown keys, changed
 * order or faults, and their messages are compared down to the column where it matters. Header
 * clones are also taken from real vaults, to tie the wire form to an actual passphrase check. Byte
 * strings travel as arrays of numbers, which the small helpers build.
 */
#include "sync/pairing/pairing_messages.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/temp_dir.hpp"
#include "support/vault_maker.hpp"

namespace korvalune::sync::pairing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The span borrows the text's memory. Where a test builds the string inside the call, that string
// lasts until the end of the statement, so the reader has to be finished with it by then.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

template <class Buffer>
std::string text_of(const Buffer& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Declared ahead because numbers uses it; the body stands further down.
std::string array_of(std::span<const std::uint8_t> bytes);
// For example, numbers(3) gives "[7,7,7]".
std::string numbers(std::size_t count, std::uint8_t value = 7) { return array_of(Bytes(count, value)); }

TEST(PairingMessages, WriteEveryKeyInOrder) {
  // Bytes are written as decimal numbers, not as base64 or characters. An empty byte string
  // becomes [], as the Accept case shows.
  EXPECT_EQ(text_of(write(Hello{1, {1, 2, 255}})), R"({"v":1,"spake":[1,2,255]})");
  EXPECT_EQ(text_of(write(Offer{1, {65}, Sealed{{0, 1}, {2}}})),
            R"({"v":1,"spake":[65],"header":{"nonce":[0,1],"ciphertext":[2]}})");
  EXPECT_EQ(text_of(write(Accept{1, Sealed{{9}, {}}})), R"({"v":1,"identity":{"nonce":[9],"ciphertext":[]}})");
  EXPECT_EQ(text_of(write(Welcome{1, Sealed{{9}, {8}}})), R"({"v":1,"identity":{"nonce":[9],"ciphertext":[8]}})");
}

TEST(PairingMessages, ReadersSkipUnknownKeysAndAcceptKeysInAnyOrder) {
  // The leading space and the line break at the end are accepted, and an unknown key is skipped
  // with all that is nested in it.
  auto hello = read_hello(bytes_of(R"( {"x":{"deep":[1,{"y":null}]},"spake":[66,3],"v":1}
)"));
  ASSERT_TRUE(hello) << hello.error();
  EXPECT_EQ(hello->v, 1u);
  EXPECT_EQ(hello->spake, (Bytes{66, 3}));

  auto offer = read_offer(bytes_of(R"({"header":{"ciphertext":[5],"z":1,"nonce":[4]},"v":7,"spake":[]})"));
  ASSERT_TRUE(offer) << offer.error();
  EXPECT_EQ(offer->v, 7u);  // read as it came: the protocol checks it
  EXPECT_EQ(offer->header, (Sealed{{4}, {5}}));

  auto welcome = read_welcome(bytes_of(R"({"v":1,"identity":{"nonce":[],"ciphertext":[1]}})"));
  ASSERT_TRUE(welcome) << welcome.error();
  EXPECT_EQ(welcome->identity.ciphertext, Bytes{1});
}

TEST(PairingMessages, ReadersRefuseFaults) {
  struct Case {
    std::string_view json;
    std::string_view fault;
  };
  // Faults are compared by their beginning, so rows that leave out the position still match.
  // Columns count from 1: in the first row column 7 is the closing brace, where the missing key
  // becomes certain. In the second, column 22 is the end of the repeated "v" key, so a duplicate
  // is refused before its value is read. The last rows cover a second document after the first, a
  // wrong outer type and text that is not JSON.
  for (auto c : std::initializer_list<Case>{
           {R"({"v":1})", "missing field `spake` at line 1 column 7"},
           {R"({"v":1,"spake":[1],"v":1})", "duplicate field `v` at line 1 column 22"},
           {R"({"v":"1","spake":[]})", "invalid type: string, expected u32"},
           {R"({"v":-1,"spake":[]})", "invalid value: integer, expected u32"},
           {R"({"v":1,"spake":[256]})", "invalid value: integer, expected u8"},
           {R"({"v":1,"spake":"AQI="})", "invalid type: string, expected a sequence"},
           {R"({"v":1,"spake":[]} {"v":1,"spake":[]})", "trailing characters"},
           {R"([1])", "invalid type: sequence, expected struct Hello"},
           {"not json", "expected ident"},
       }) {
    SCOPED_TRACE(c.json);
    auto read = read_hello(bytes_of(c.json));
    ASSERT_FALSE(read);
    EXPECT_THAT(read.error(), StartsWith(std::string(c.fault)));
  }
  // A fault inside a sealed box carries its own position once.
  auto offer = read_offer(bytes_of(R"({"v":1,"spake":[],"header":{"nonce":[],"nonce":[]}})"));
  ASSERT_FALSE(offer);
  // Column 46 is the closing quote of the second "nonce", counted from the start of the whole
  // message and not from the inner object.
  EXPECT_EQ(offer.error(), "duplicate field `nonce` at line 1 column 46");
  auto accept = read_accept(bytes_of(R"({"v":1,"identity":{"nonce":[]}})"));
  ASSERT_FALSE(accept);
  // Column 30 is the brace that closes the inner object. The outer one is at 31, so the fault is
  // placed where the box ends.
  EXPECT_EQ(accept.error(), "missing field `ciphertext` at line 1 column 30");
}

std::string array_of(std::span<const std::uint8_t> bytes) {
  std::string out = "[";
  // The comma goes in front of each number but the first, so an empty input gives "[]". to_string
  // sees an integer, so the byte 65 becomes "65" and not a letter.
  for (std::size_t i = 0; i < bytes.size(); ++i) out += (i ? "," : "") + std::to_string(bytes[i]);
  return out + "]";
}

// An encrypted header with every optional field set. The byte fields are filled with different
// values, so a reader or writer that swapped two of them would fail the comparison.
HeaderClone encrypted_clone() {
  HeaderClone clone;
  clone.format_version = 3;
  clone.vault_id = testkit::id_of(1);
  clone.addressing_key = Bytes(32, 2);
  clone.encrypted = true;
  // The optional needs a value before the fill through it on the next line is allowed.
  clone.kdf_salt = vault::crypto::Salt{};
  clone.kdf_salt->fill(3);
  clone.kdf_params = vault::crypto::KdfParams{65536, 3, 1};
  clone.key_check_wire = KeyCheckWire{Bytes(24, 4), Bytes(40, 5)};
  return clone;
}

TEST(PairingMessages, HeaderCloneReadsBackAsWritten) {
  HeaderClone clone = encrypted_clone();
  // The written buffer is a temporary that ends with this statement, so the comparisons below need
  // the result to hold its own data.
  auto read = read_header_clone(write(clone).span());
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, clone);

  auto check = read->key_check();
  ASSERT_TRUE(check);
  EXPECT_EQ(check->nonce, Bytes(24, 4));
  EXPECT_EQ(check->bytes, Bytes(40, 5));
  // Moves the contents out of the clone, so the key check is taken before this and read is not
  // used after it. The expected values come from the untouched original.
  vault::VaultHeader header = std::move(*read).into_header();
  EXPECT_EQ(header.format_version, 3);
  EXPECT_EQ(header.vault_id, testkit::id_of(1));
  EXPECT_EQ(header.addressing_key, Bytes(32, 2));
  EXPECT_TRUE(header.encrypted);
  EXPECT_EQ(header.kdf_salt, clone.kdf_salt);
  EXPECT_EQ(header.kdf_params, clone.kdf_params);
}

TEST(PairingMessages, HeaderCloneOfAPlaintextVaultWritesNulls) {
  testkit::TempDir dir;
  vault::Vault vault = testkit::make_plain_vault(dir.path() / "plain.vault");
  auto clone = HeaderClone::of(vault);
  ASSERT_TRUE(clone) << clone.error();
  // A vault without encryption has nothing to check a passphrase against, so the key check is
  // absent here and null in the text.
  EXPECT_FALSE(clone->key_check());
  // Doubled braces stand for single ones in the format string. The vault's own version, id and key
  // fill the gaps, since they come from the vault the helper made.
  std::string expected =
      fmt::format(R"({{"v":1,"format_version":{},"vault_id":{},"addressing_key":{},"encrypted":false,"kdf_salt":null,)"
                  R"("kdf_params":null,"key_check":null}})",
                  vault.format_version(), array_of(vault.vault_id()), array_of(vault.addressing_key()));
  EXPECT_EQ(text_of(write(*clone)), expected);
}

TEST(PairingMessages, HeaderCloneOfAnUnlockedVaultCarriesItsKeyCheck) {
  testkit::TempDir dir;
  vault::Vault vault = testkit::make_encrypted_vault(dir.path() / "sealed.vault");
  auto clone = HeaderClone::of(vault);
  ASSERT_TRUE(clone) << clone.error();
  ASSERT_TRUE(clone->key_check());
  // Shows that the header and the cloned key check are enough to test a passphrase, which is what
  // a joining device has to work with.
  auto matches = vault::passphrase_matches(vault.header(), SecretString(testkit::kTestPassphrase), *clone->key_check());
  ASSERT_TRUE(matches) << matches.error();
  EXPECT_TRUE(*matches);
  EXPECT_EQ(clone->kdf_params, testkit::kCheapCosts);
}

TEST(PairingMessages, HeaderCloneRefusesFieldsOfTheWrongSize) {
  struct Case {
    std::string_view what;
    std::string json;
    std::string_view fault;
  };
  // Left open without a closing brace, so each row can add its own fields and then close the
  // object.
  const std::string head = R"({"v":1,"format_version":1,"addressing_key":[],"encrypted":true,)";
  // The vault id and the salt must have exactly 16 bytes, tried here with 15 and 17. The last two
  // rows put the fault inside a nested object, and the message still has to name it.
  for (const auto& c : std::initializer_list<Case>{
           {"vault id of 15", head + R"("vault_id":)" + numbers(15) + "}",
            "invalid length 15, expected an array of length 16"},
           {"salt of 17", head + R"("vault_id":)" + numbers(16) + R"(,"kdf_salt":)" + numbers(17) + "}",
            "invalid length 17, expected an array of length 16"},
           {"byte 256 in the key check",
            head + R"("vault_id":)" + numbers(16) + R"(,"key_check":{"nonce":[],"bytes":[256]}})",
            "invalid value: integer, expected u8"},
           {"costs without p_cost",
            head + R"("vault_id":)" + numbers(16) + R"(,"kdf_params":{"m_cost_kib":8,"t_cost":1}})",
            "missing field `p_cost`"},
       }) {
    SCOPED_TRACE(c.what);
    auto read = read_header_clone(bytes_of(c.json));
    ASSERT_FALSE(read);
    EXPECT_THAT(read.error(), HasSubstr(std::string(c.fault)));
  }
  // Optional keys may be left out altogether.
  auto bare = read_header_clone(bytes_of(head + R"("vault_id":)" + numbers(16) + "}"));
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_FALSE(bare->kdf_salt || bare->kdf_params || bare->key_check_wire);
}

TEST(PairingMessages, IdentityWithoutOptionalKeysWritesThemAsNull) {
  // Both optional keys are left out of the input, yet the writer adds them as null. Decoding and
  // encoding again therefore does not give back the same text for such an input.
  const std::string json =
      R"({"v":1,"device_id":)" + numbers(16, 1) + R"(,"name":"Desk: 2","static_key":)" + numbers(32, 2) + "}";
  auto identity = decode(bytes_of(json));
  ASSERT_TRUE(identity) << identity.error().text();
  EXPECT_FALSE(identity->predecessor);
  EXPECT_FALSE(identity->sync_port);
  auto written = encode(*identity);
  ASSERT_TRUE(written);
  EXPECT_EQ(text_of(*written), R"({"v":1,"device_id":)" + numbers(16, 1) + R"(,"name":"Desk: 2","static_key":)" +
                                   numbers(32, 2) + R"(,"predecessor":null,"sync_port":null})");
}

TEST(PairingMessages, ForeignVersionsAreRefusedWithTheirNumber) {
  EXPECT_TRUE(check_version(1));
  auto refused = check_version(7);
  ASSERT_FALSE(refused);
  // The text carries both numbers, the other side's 7 and this side's 1, so the user can see that
  // the versions differ.
  EXPECT_EQ(refused.error().text(),
            "malformed pairing message: the other device runs a different Korvalune version (its sync protocol is 7, "
            "this one uses 1); update both to the same version");

  // The static key is empty here, and the error still names the version.
  const std::string identity = R"({"v":2,"device_id":)" + numbers(16) + R"(,"name":"A","static_key":[]})";
  auto decoded = decode(bytes_of(identity));
  ASSERT_FALSE(decoded);
  EXPECT_THAT(decoded.error().text(), HasSubstr("its sync protocol is 2"));
  // Version 1 is accepted, so this reaches the missing key. The reader's message is kept and gets
  // the prefix for malformed messages in front.
  auto faulty = decode(bytes_of(R"({"v":1})"));
  ASSERT_FALSE(faulty);
  EXPECT_THAT(faulty.error().text(), StartsWith("malformed pairing message: missing field `device_id`"));
}

TEST(PairingMessages, ErrorTexts) {
  EXPECT_EQ(PairingError::of(PairingError::Kind::Expired).text(), "the pairing code has expired");
  EXPECT_EQ(PairingError::of(PairingError::Kind::TooManyAttempts).text(), "too many attempts for this pairing code");
  EXPECT_EQ(PairingError::of(PairingError::Kind::CodesDidNotMatch).text(), "the codes did not match");
  // This kind carries a detail after the fixed words, while the three above are fixed sentences.
  EXPECT_EQ(PairingError::malformed("WrongLength").text(), "malformed pairing message: WrongLength");
}

}  // namespace
}  // namespace korvalune::sync::pairing
