/*
 * Checks the joining side of pairing: reading the holder's refusal text, choosing a free file name
 * for the joined vault, and turning a vault file into a copy of the holder's vault. The first
 * tests are pure string and path checks, though the free-name test fills a temporary directory as
 * it goes. The fixture tests pass a holder's header, a public key, the holder's contact and a
 * callback for the device secret into build_joined_vault or adopt_into. They then read the result
 * back through the state functions. Failure cases look at what is left on disk and whether the
 * callback ran.
 */
#include "sync/pairing/pairing_joiner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"
#include "support/vault_maker.hpp"
#include "sync/pairing/pairing_fixtures.hpp"

namespace korvalune::sync::pairing {
namespace {

using Kind = JoinRefusal::Kind;

TEST(JoinRefusal, TheHolderNameIsEverythingAfterThePrefix) {
  EXPECT_EQ(encrypted_refusal("A"), "ENCRYPTED: A");
  EXPECT_EQ(mismatch_refusal("A"), "PASSPHRASE_MISMATCH: A");
  struct Case {
    std::string_view error;
    std::optional<JoinRefusal> refusal;
  };
  // The kind comes from the text before the first colon and space, and the rest is the name
  // untouched, so "ENCRYPTED: Office: desk 2" gives "Office: desk 2". An empty name still makes a
  // refusal, but the bare word "ENCRYPTED" without its separator does not, and neither does an
  // ordinary network error.
  for (const auto& c : std::initializer_list<Case>{
           {"ENCRYPTED: A", JoinRefusal{Kind::Encrypted, "A"}},
           {"ENCRYPTED: Office: desk 2", JoinRefusal{Kind::Encrypted, "Office: desk 2"}},
           {"PASSPHRASE_MISMATCH: a: b: c", JoinRefusal{Kind::PassphraseMismatch, "a: b: c"}},
           {"ENCRYPTED: ", JoinRefusal{Kind::Encrypted, ""}},
           {"ENCRYPTED", std::nullopt},
           {"Nothing answered at 10.0.0.1:5", std::nullopt},
       }) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(join_refusal(c.error), c.refusal);
  }
}

TEST(JoinedVaultPath, TakesTheFirstFreeName) {
  testkit::TempDir dir;
  const auto previous = dir.path() / "notes.vault";
  auto touch = [](const std::filesystem::path& path) { std::ofstream(path).put('x'); };

  EXPECT_EQ(joined_vault_path(previous), dir.path() / "notes-synced.vault");
  touch(dir.path() / "notes-synced.vault");
  EXPECT_EQ(joined_vault_path(previous), dir.path() / "notes-synced-2.vault");
  std::filesystem::create_directory(dir.path() / "notes-synced-2.vault");  // anything there counts
  EXPECT_EQ(joined_vault_path(previous), dir.path() / "notes-synced-3.vault");
  // Together with the plain name and the directory at number 2, this takes each numbered name up
  // to 999. The next call then has to leave the short counter and return a name with a 19-digit
  // number.
  for (int n = 3; n <= 999; ++n) touch(dir.path() / ("notes-synced-" + std::to_string(n) + ".vault"));
  const std::string last = joined_vault_path(previous).filename().string();
  EXPECT_THAT(last, ::testing::MatchesRegex("notes-synced-[0-9]{19}\\.vault"));
}

TEST(JoinedVaultPath, NamesFromThePreviousPath) {
  struct Case {
    std::filesystem::path previous;
    std::filesystem::path joined;
  };
  testkit::TempDir dir;
  // The suffix goes before the last extension, so "a.b.vault" becomes "a.b-synced.vault", and a
  // name without an extension gets ".vault". The byte 0xff is not valid UTF-8: in the stem it
  // makes the whole stem fall back to "korvalune", in the extension it makes that fall back to
  // ".vault". A bare file name gets "./" in front, so the result has a folder part.
  for (const auto& c : std::initializer_list<Case>{
           {dir.path() / "notes", dir.path() / "notes-synced.vault"},
           {dir.path() / "work.kvl", dir.path() / "work-synced.kvl"},
           {dir.path() / "a.b.vault", dir.path() / "a.b-synced.vault"},
           {dir.path() / "bad\xff.vault", dir.path() / "korvalune-synced.vault"},
           {dir.path() / "notes.\xff", dir.path() / "notes-synced.vault"},
           {"no-folder-here-1f3a.vault", "./no-folder-here-1f3a-synced.vault"},
       }) {
    SCOPED_TRACE(c.previous);
    EXPECT_EQ(joined_vault_path(c.previous), c.joined);
  }
}

}  // namespace
}  // namespace korvalune::sync::pairing

namespace korvalune::sync::pairing {
namespace {

using fixtures::identity_named;

class BuildJoinedVault : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, not in the order written here, so dir_
  // must stay above holder_vault_ in the class. Destruction runs the other way, and the vault goes
  // before its directory.
  BuildJoinedVault() : holder_vault_(testkit::make_encrypted_vault(dir_.file("holder.vault"))) {
    public_key_.fill(0x33);
  }

  // Gives a callback that notes the vault id it was called for and then returns the chosen answer;
  // the default Status counts as success. It captures this, so it must not outlive the fixture.
  StoreDeviceSecret store_secret(Status answer = {}) {
    return [this, answer](const vault::ItemId& vault_id) -> Status {
      stored_for_.push_back(vault_id);
      return answer;
    };
  }

  // The colon in the name shows that it is stored whole. The port and address come back later as
  // last_port and last_address.
  const HolderContact holder_{identity_named("Holder: desk", 1, 51413), asio::ip::make_address("192.168.1.24")};
  testkit::TempDir dir_;
  vault::Vault holder_vault_;
  std::array<std::uint8_t, 32> public_key_{};
  std::vector<vault::ItemId> stored_for_;
};

TEST_F(BuildJoinedVault, MakesANewFileTheHoldersVault) {
  const auto path = dir_.file("notes-synced.vault");
  const SecretString passphrase(testkit::kTestPassphrase);
  auto joined = build_joined_vault(path, holder_vault_.header(), &passphrase, public_key_, holder_, store_secret());
  ASSERT_TRUE(joined) << joined.error();
  EXPECT_EQ(joined->vault_id(), holder_vault_.vault_id());
  EXPECT_TRUE(joined->encrypted() && joined->has_key());
  // The comparison with a one-element list proves that the secret was stored exactly once, and
  // under the holder's vault id.
  EXPECT_EQ(stored_for_, std::vector<vault::ItemId>{holder_vault_.vault_id()});

  auto identity = state::stored_identity(*joined);
  // Two layers are tested: the read itself can fail, and a read that worked can still find no
  // identity.
  ASSERT_TRUE(identity && *identity);
  EXPECT_EQ((*identity)->public_key, Bytes(32, 0x33));
  auto peer = state::peer(*joined, holder_.identity.device_id);
  ASSERT_TRUE(peer && *peer) << (peer ? "" : peer.error());
  EXPECT_EQ((*peer)->name, "Holder: desk");
  EXPECT_EQ((*peer)->last_address, "192.168.1.24");
  EXPECT_EQ((*peer)->last_port, 51413);
}

TEST_F(BuildJoinedVault, ReusesAnEmptyVaultThatIsThere) {
  const auto path = dir_.file("empty.vault");
  { testkit::make_plain_vault(path); }
  // A plain holder needs no passphrase, hence the null pointer below. The file at path already
  // exists with a vault id of its own, which the call replaces by the holder's.
  auto plain_holder = testkit::make_plain_vault(dir_.file("plain-holder.vault"));
  auto joined = build_joined_vault(path, plain_holder.header(), nullptr, public_key_, holder_, store_secret());
  ASSERT_TRUE(joined) << joined.error();
  EXPECT_EQ(joined->vault_id(), plain_holder.vault_id());
  EXPECT_FALSE(joined->encrypted());
  EXPECT_TRUE(*state::peer(*joined, holder_.identity.device_id));
}

TEST_F(BuildJoinedVault, RemovesOnlyTheFileItMade) {
  const auto fresh = dir_.file("fresh.vault");
  // The error that comes back is the callback's own, so the call got as far as storing the secret
  // even with a null passphrase for an encrypted holder. The new file has to be gone afterwards.
  auto failed = build_joined_vault(fresh, holder_vault_.header(), nullptr, public_key_, holder_,
                                   store_secret(fail("could not write device.keys")));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "could not write device.keys");
  EXPECT_FALSE(std::filesystem::exists(fresh));

  // The same failure on a file that was there before the call must leave that file in place, since
  // it may be the user's own.
  const auto existing = dir_.file("existing.vault");
  { testkit::make_plain_vault(existing); }
  auto refused = build_joined_vault(existing, holder_vault_.header(), nullptr, public_key_, holder_,
                                    store_secret(fail("could not write device.keys")));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(std::filesystem::exists(existing));

  // A directory cannot be opened as a vault. The message must name the path, while the reason
  // after it is left open by the test.
  std::filesystem::create_directory(dir_.file("folder.vault"));
  auto unopenable = build_joined_vault(dir_.file("folder.vault"), holder_vault_.header(), nullptr, public_key_, holder_,
                                       store_secret());
  ASSERT_FALSE(unopenable);
  EXPECT_THAT(unopenable.error(), ::testing::StartsWith("Could not open " + dir_.file("folder.vault").string() + ": "));
}

TEST_F(BuildJoinedVault, AdoptingInPlaceRefusesAVaultWithItems) {
  const auto path = dir_.file("busy.vault");
  auto busy = testkit::make_plain_vault(path);
  // The row is written by SQL through the path, next to the open vault, so adopt_into must look at
  // the stored items when it is called.
  testkit::exec_sql(path,
                    "INSERT INTO items (id, kind, enc, meta) VALUES (x'04040404040404040404040404040404', 3, 0, "
                    "CAST('{\"name\":\"t\"}' AS BLOB))");
  auto adopted = adopt_into(busy, holder_vault_.header(), public_key_, holder_, store_secret());
  ASSERT_FALSE(adopted);
  EXPECT_EQ(adopted.error(), vault::kHasNotesMessage);
  // The refusal comes before the callback, so no device secret is left behind for a vault that was
  // not adopted.
  EXPECT_TRUE(stored_for_.empty());
}

}  // namespace
}  // namespace korvalune::sync::pairing
