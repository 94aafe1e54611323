/*
 * Tests a device key file shared by several vaults, where a vault's entry holds its secret and an
 * optional port. The fixture's tests go through DeviceKeyFile and load_or_create, then compare the
 * results with the raw file text or with a fresh read. A plaintext vault leaves a readable entry
 * and an encrypted one a sealed entry. A damaged file, or something that is no small regular file,
 * must give an exact error rather than a new key.
 */
#include "sync/channel/identity.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "support/fifo.hpp"
#include "support/temp_dir.hpp"
#include "support/vault_maker.hpp"

namespace korvalune::sync::identity {
namespace {

// googletest builds a new fixture for each test, so the folder starts empty and keys() names a
// file that does not exist yet.
class DeviceKeys : public ::testing::Test {
 protected:
  std::filesystem::path keys() const { return dir_.file("device.keys"); }
  std::string file_text() const { return testkit::read_file_bytes(keys()); }
  testkit::TempDir dir_;
};

TEST_F(DeviceKeys, CreatesTheFileOwnerOnlyAndFindsTheSameKeyAgain) {
  auto v = testkit::make_plain_vault(dir_.file("a.vault"));
  DeviceKeyFile file(keys(), v);
  // A missing file is no error: load succeeds with an empty optional, which lets load_or_create
  // make a key.
  EXPECT_FALSE(file.load().value().has_value());
  auto first = load_or_create(file);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->created);
  struct stat st {};
  ASSERT_EQ(::stat(keys().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(dir_.file("device.keys.tmp")));
  const std::string text = file_text();
  // rfind from position 0 can match only at the start, so this is a prefix check. The secret's
  // numbers are skipped, and the check after it covers the end of the text.
  EXPECT_EQ(text.rfind("{\"v\":1,\"entries\":[{\"kind\":\"plain\",\"vault\":\"" + hex(v.header().vault_id) +
                           "\",\"secret\":[", 0),
            0u)
      << text;
  EXPECT_TRUE(text.ends_with("],\"port\":null}]}")) << text;

  auto again = load_or_create(file);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->created);
  EXPECT_EQ(again->secret, first->secret);
  EXPECT_EQ(again->public_key, first->public_key);
}

TEST_F(DeviceKeys, APortUpdateRewritesOnlyItsOwnEntry) {
  std::vector<vault::Vault> vaults;
  for (const char* name : {"1.vault", "2.vault", "3.vault"}) {
    vaults.push_back(testkit::make_plain_vault(dir_.file(name)));
    // The key file object lives for one pass only, because the next push_back may reallocate and
    // move the vault it was built on.
    DeviceKeyFile f(keys(), vaults.back());
    ASSERT_TRUE(load_or_create(f));
  }
  auto before = DeviceKeyFile::read(keys()).value();
  DeviceKeyFile second(keys(), vaults[1]);
  ASSERT_TRUE(second.remember_port(51413));
  auto after = DeviceKeyFile::read(keys()).value();
  ASSERT_EQ(after.entries.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(after.entries[i].vault, before.entries[i].vault);
    EXPECT_EQ(after.entries[i].contents.secret, before.entries[i].contents.secret);
    EXPECT_EQ(after.entries[i].contents.port, i == 1 ? std::optional<std::uint16_t>(51413) : std::nullopt);
  }
  // The same port again writes nothing.
  const auto stamp = std::filesystem::last_write_time(keys());
  // With the time set back an hour, a rewrite shows as a newer time even if both saves fall within
  // the clock's resolution.
  std::filesystem::last_write_time(keys(), stamp - std::chrono::hours(1));
  ASSERT_TRUE(second.remember_port(51413));
  EXPECT_EQ(std::filesystem::last_write_time(keys()), stamp - std::chrono::hours(1));
}

TEST_F(DeviceKeys, EncryptedVaultsSealTheirEntries) {
  auto a = testkit::make_encrypted_vault(dir_.file("a.vault"));
  auto b = testkit::make_encrypted_vault(dir_.file("b.vault"));
  DeviceKeyFile fa(keys(), a), fb(keys(), b);
  auto ka = load_or_create(fa), kb = load_or_create(fb);
  ASSERT_TRUE(ka && kb);
  EXPECT_TRUE(kb->created);
  EXPECT_NE(ka->secret, kb->secret);
  EXPECT_EQ(load_or_create(fa)->secret, ka->secret);
  const std::string text = file_text();
  // A sealed entry must not show in the clear which vault it belongs to.
  EXPECT_EQ(text.find(hex(a.header().vault_id)), std::string::npos);
  EXPECT_NE(text.find("{\"kind\":\"sealed\",\"nonce\":["), std::string::npos);
  ASSERT_TRUE(fa.remember_port(9000));
  EXPECT_EQ(fa.my_contents().value()->port, 9000);
  EXPECT_EQ(fb.my_contents().value()->port, std::nullopt);
}

TEST_F(DeviceKeys, RefusesDamagedFilesAndShortSecrets) {
  auto v = testkit::make_plain_vault(dir_.file("a.vault"));
  DeviceKeyFile file(keys(), v);
  testkit::write_file_bytes(keys(), "not json at all");
  auto loaded = load_or_create(file);
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().starts_with("the device keys file is unreadable (")) << loaded.error();
  EXPECT_TRUE(loaded.error().ends_with(") \u2014 sync cannot tell which device this is"));
  // A failed load must leave the bytes alone, so no new key replaces what was there.
  EXPECT_EQ(file_text(), "not json at all");

  std::string numbers;
  // Gives 31 sevens, one short of a key. The entry also has an unknown field and no port, yet the
  // length is what must be reported.
  for (int i = 0; i < 31; ++i) numbers += (i ? ",7" : "7");
  const std::string short_secret = "{\"v\":1,\"entries\":[{\"kind\":\"plain\",\"vault\":\"" + hex(v.header().vault_id) +
                 "\",\"secret\":[" + numbers + "],\"extra\":1}]}";
  testkit::write_file_bytes(keys(), short_secret);
  EXPECT_EQ(file.load().error(), "the device key has 31 bytes, expected 32");
  EXPECT_EQ(load_or_create(file).error(), "the device key has 31 bytes, expected 32");
  EXPECT_EQ(file_text(), short_secret);
}

TEST(KeyFromHex, ChecksLengthAndDigits) {
  EXPECT_EQ(key_from_hex(std::string(63, 'a')).error(), "a device key should be 64 hex characters, got 63");
  EXPECT_EQ(key_from_hex(std::string(62, 'a') + "zz").error(), "a device key is not valid hex");
  // Some number parsers accept a leading sign, so this checks that both characters of a pair must
  // be hex digits.
  EXPECT_EQ(key_from_hex("+f" + std::string(62, 'a')).error(), "a device key is not valid hex");
  auto upper = key_from_hex("AB" + std::string(62, '0'));
  ASSERT_TRUE(upper);
  EXPECT_EQ((*upper)[0], 0xAB);
  EXPECT_EQ(hex(*upper), "ab" + std::string(62, '0'));
}

// The data folder is the user's to pick: what sits at the file's name may be anything. A FIFO must not hold the
// caller (it reads under the vault's lock), a folder is no file, and a file far larger than any list of keys is not
// read in.
TEST_F(DeviceKeys, SomethingOtherThanASmallRegularFileIsRefusedWithoutBlocking) {
  auto v = testkit::make_plain_vault(dir_.file("a.vault"));
  DeviceKeyFile file(keys(), v);
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a FIFO", [&] { testkit::make_fifo(keys()); }, "failed to read device keys: Not a regular file"},
      {"a folder", [&] { std::filesystem::create_directory(keys()); },
       "failed to read device keys: Is a directory"},
      {"a huge file",
       [&] {
         testkit::write_file_bytes(keys(), "");
         // Sets the size to 1 GiB (1,073,741,824 bytes) without writing that much content.
         std::filesystem::resize_file(keys(), std::uintmax_t{1} << 30);
       },
       "failed to read device keys: File too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case left at the name, as each case puts a different kind of thing
    // there; the folder is empty, so a plain remove is enough.
    if (std::filesystem::exists(keys())) std::filesystem::remove(keys());
    c.make();
    // Two layers: the outer optional is empty when the call blocked, and the inner result holds
    // the key or the error.
    const auto loaded = testkit::unless_blocked(keys(), [&] { return load_or_create(file); });
    if (!loaded.has_value()) {
      ADD_FAILURE() << "the read blocked";
      continue;
    }
    EXPECT_EQ(*loaded ? std::string("read") : loaded->error(), c.error);
  }
}

}  // namespace
}  // namespace korvalune::sync::identity
