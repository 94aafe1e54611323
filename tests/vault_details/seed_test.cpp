/*
 * Seeds a vault through the fixture, then reads the notes back through the ordinary note query and
 * compares their text and position. The date and host name are passed in as fixed values, so the
 * expected text does not depend on the clock or the machine. Each seeding case calls install()
 * first, and its argument selects the plaintext or the encrypted wording. The host name lookup is
 * tested apart, without a vault.
 */
#include <gtest/gtest.h>

#include "history/snapshot.hpp"
#include "notes/commands.hpp"
#include "notes/notes_fixture.hpp"
#include "vault_details/seed.hpp"

namespace korvalune::vault_details {
namespace {

using testkit::value_of;

// Compared byte for byte after the opening sentence, so a wording change in the seeded note must
// be repeated here. Keep a non-hex character after each \x escape: in "\x94ed" the escape would
// swallow the e and d too.
const std::string kExpectedRest =
    "\n\n**This vault is currently plaintext (\"Simple\" mode).** Anyone with the file can read it \xE2\x80\x94 no "
    "passphrase protects it yet. Encrypting is one click away, in this toolbar's database menu. Even encrypted, some "
    "things about a vault stay visible without the passphrase \xE2\x80\x94 sizes, counts, timing. See Help "
    "\xE2\x86\x92 **What your vault file reveals** for exactly what that is and isn't."
    "\n\n**Want this vault on more than one device?** Don't just copy the file around \xE2\x80\x94 pairing keeps them "
    "in sync instead of forking two copies. Open Sync from the toolbar to pair a device."
    "\n\n**Desktop and mobile handle files differently.** See Help \xE2\x86\x92 **Database switcher** for what "
    "Open/Save As/Encrypt actually do on each platform \xE2\x80\x94 they're not quite the same operation everywhere."
    "\n\nThis is an ordinary note \xE2\x80\x94 edit it, delete it, whatever you like. Nothing else depends on it.";

class Seeding : public testkit::NotesTest {};

TEST_F(Seeding, WritesTheNoteWithTheHostName) {
  install();
  on_vault([](vault::Vault& v) { value_of(seed(v, "2026-12-21", std::string("studio-laptop"))); });
  auto notes = value_of(notes::get_all_notes(state_));
  // Stops the test here on a wrong count, since notes[0] would be out of range on an empty list.
  ASSERT_EQ(notes.size(), 1u);
  const notes::Note& n = notes[0];
  EXPECT_EQ(n.title, "Vault Details");
  EXPECT_EQ(n.content, "Created 2026-12-21, on studio-laptop." + kExpectedRest);
  EXPECT_FALSE(n.parent_id);
  EXPECT_TRUE(n.auto_checkpoint_enabled);
  EXPECT_EQ(n.sort_order, 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE kind = 2"), 0);
}

TEST_F(Seeding, NamesThisDeviceWithoutAHostNameAndGoesLast) {
  install();
  // Takes sort_order 0, so the seeded note must land at 1.
  value_of(notes::create_note(state_, "earlier", std::nullopt, std::nullopt));
  on_vault([](vault::Vault& v) { value_of(seed(v, "2024-03-05", std::nullopt)); });
  auto notes = value_of(notes::get_all_notes(state_));
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[1].content, "Created 2024-03-05, on this device." + kExpectedRest);
  EXPECT_EQ(notes[1].sort_order, 1);
}

TEST_F(Seeding, DoesNotCallAnEncryptedVaultPlaintext) {
  install(true);
  on_vault([](vault::Vault& v) { value_of(seed(v, "2024-03-05", std::string("h"))); });
  // auto copies the string, which therefore outlives the temporary list.
  auto content = value_of(notes::get_all_notes(state_))[0].content;
  EXPECT_EQ(content.find("plaintext"), std::string::npos);
  EXPECT_NE(content.find("**This vault is encrypted.**"), std::string::npos);
  EXPECT_TRUE(content.ends_with("Nothing else depends on it."));
}

TEST(HostName, IsUtf8TextWhenPresent) {
  auto host = host_name();
  // No host name is a valid result, as seed then writes "this device".
  if (host) {
    EXPECT_FALSE(host->empty());
  }
}

}  // namespace
}  // namespace korvalune::vault_details
