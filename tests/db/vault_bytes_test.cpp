/*
 * Checks the export of a vault file as base64 text and the import of such text as a new vault.
 * Export reads the file at the current path and does not need the vault to be open, so it works on
 * a locked one too. Import turns down a running sync, oversized data and malformed text before it
 * writes anything, then stores the bytes in the imports folder and switches to that file. When the
 * switch fails, the written file stays there.
 */
#include "db/vault_bytes.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "base64.hpp"
#include "blobs/base64_errors.hpp"
#include "db/db_fixture.hpp"
#include "db/vault_files.hpp"
#include "file_ops.hpp"
#include "support/fifo.hpp"

namespace korvalune::db {
namespace {

namespace fs = std::filesystem;
using testkit::TempDir;

std::string encode(std::string_view bytes) {
  return base64::encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

class VaultBytes : public testkit::DbTest {
 protected:
  fs::path imports() const { return data_.path() / "imports"; }

  // Changes the path alone and opens nothing, so the state can point at a missing file, a pipe or
  // plain zeros.
  void set_current_path(const fs::path& path) {
    auto current = lock(state_.db_path, "DB path");
    **current = path;
  }
  // The bytes of a plaintext vault file made elsewhere, and of an encrypted one that holds a sealed row.
  std::string plain_vault_bytes() {
    { vault::Vault v = testkit::make_plain_vault(elsewhere_.file("plain.vault")); }
    // The block above has closed the vault by now, so the file is read with no vault open on it.
    return testkit::read_file_bytes(elsewhere_.file("plain.vault"));
  }
  std::string encrypted_vault_bytes() {
    const fs::path path = elsewhere_.file("sealed.vault");
    testkit::make_sealed_vault(path);
    return testkit::read_file_bytes(path);
  }

  // Source files are made in a folder of their own, which keeps them out of the data folder whose
  // contents the tests check.
  TempDir elsewhere_;
};

// ---- Export ----

TEST_F(VaultBytes, ExportGivesTheFileByteForByte) {
  open_plain(data_.file("notes.vault"));
  auto text = export_vault_bytes(state_);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, encode(testkit::read_file_bytes(data_.file("notes.vault"))));
}

// A FIFO put where the current vault file was: exporting its bytes and saving it as another file refuse at once
// instead of waiting on it with the command thread.
TEST_F(VaultBytes, AFifoAtTheCurrentPathIsRefusedWithoutWaiting) {
  const fs::path fifo = data_.file("notes.vault");
  testkit::make_fifo(fifo);
  set_current_path(fifo);
  // Two results are nested: the outer one tells whether the call came back at all, the inner one
  // is its answer. Opening a FIFO for reading normally waits for a writer, which would hang the
  // test without this wrapper.
  auto exported = testkit::unless_blocked(fifo, [&] { return export_vault_bytes(state_); });
  ASSERT_TRUE(exported) << "the export waited on the FIFO";
  ASSERT_FALSE(*exported);
  EXPECT_EQ(exported->error(), files::kNotRegularFile);
  auto saved = testkit::unless_blocked(fifo, [&] { return save_database_as(state_, elsewhere_.file("copy.vault")); });
  ASSERT_TRUE(saved) << "save as waited on the FIFO";
  ASSERT_FALSE(*saved);
  EXPECT_EQ(saved->error(), files::kNotRegularFile);
  EXPECT_FALSE(fs::exists(elsewhere_.file("copy.vault")));
}

TEST_F(VaultBytes, ExportWhileLockedGivesTheEncryptedFile) {
  const fs::path path = data_.file("sealed.vault");
  testkit::write_file_bytes(path, encrypted_vault_bytes());
  // The switch without a passphrase makes the sealed file current and locked, so the export below
  // has no open vault to work from.
  ASSERT_EQ(switch_to_path(state_, path, std::nullopt).error(), "ENCRYPTED");
  auto text = export_vault_bytes(state_);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, encode(testkit::read_file_bytes(path)));
}

TEST_F(VaultBytes, ExportAtTheSizeLimitAndOneByteOver) {
  // 3 MiB is 3,145,728 bytes. The limit is inclusive: that size passes, one byte more is refused.
  constexpr std::uint64_t kLimit = 3 * 1'048'576;
  const fs::path path = data_.file("big.vault");
  set_current_path(path);
  testkit::write_file_bytes(path, "");

  // Growing the empty file fills it with zeros. It is no vault, so the success shows that export
  // does not look at the content.
  fs::resize_file(path, kLimit);
  auto at_limit = export_vault_bytes(state_, kLimit);
  ASSERT_TRUE(at_limit) << at_limit.error();
  auto decoded = base64::decode(*at_limit);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->size(), kLimit);

  // 3,145,729 bytes are shown as 3 MiB, since the text gives whole MiB. Size and limit therefore
  // read the same in the message.
  fs::resize_file(path, kLimit + 1);
  auto over = export_vault_bytes(state_, kLimit);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Vault file is too large (3 MiB); the limit is 3 MiB");

  // The real limit, on a sparse file: refused by its size before anything is read.
  fs::resize_file(path, kVaultBytesLimit + 1);
  auto over_real = export_vault_bytes(state_);
  ASSERT_FALSE(over_real);
  EXPECT_EQ(over_real.error(), "Vault file is too large (512 MiB); the limit is 512 MiB");
}

TEST_F(VaultBytes, ExportOfAMissingFileAnswersTheSystemText) {
  set_current_path(data_.file("missing.vault"));
  auto text = export_vault_bytes(state_);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "No such file or directory");
}

// ---- Import ----

TEST_F(VaultBytes, ImportNamesFilesAfterTheStemWithoutCollisions) {
  open_plain(data_.file("notes.vault"));
  const std::string bytes = plain_vault_bytes();

  // The first free name has no number, and the next one gets (2), so an earlier import is not
  // overwritten.
  auto first = import_vault_bytes(state_, encode(bytes), std::nullopt);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, path_to_string(imports() / "Imported vault.vault"));
  auto second = import_vault_bytes(state_, encode(bytes), std::nullopt);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, path_to_string(imports() / "Imported vault (2).vault"));
  EXPECT_EQ(testkit::read_file_bytes(imports() / "Imported vault (2).vault"), bytes);

  EXPECT_EQ(current_path(), imports() / "Imported vault (2).vault");
  EXPECT_TRUE(vault_is_open());
  auto config = load_config(state_.config_path);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->db_path, *second);

  // The suggestion is treated as a stem, not as a file name: its dot becomes an underscore and the
  // extension is added again, which gives "notes_vault.vault".
  auto suggested = import_vault_bytes(state_, encode(bytes), std::string("notes.vault"));
  ASSERT_TRUE(suggested) << suggested.error();
  EXPECT_EQ(*suggested, path_to_string(imports() / "notes_vault.vault"));
}

TEST_F(VaultBytes, ImportAfterNineHundredNinetyNineNamesUsesTheClock) {
  fs::create_directories(imports());
  testkit::write_file_bytes(imports() / "Imported vault.vault", "");
  // Numbers 2 to 999 and the plain name make 999 taken names. Empty files are enough, since a name
  // counts as taken by its existence.
  for (int i = 2; i <= 999; ++i) {
    testkit::write_file_bytes(imports() / ("Imported vault (" + std::to_string(i) + ").vault"), "");
  }
  auto answer = import_vault_bytes(state_, encode(plain_vault_bytes()), std::nullopt);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(std::regex_match(fs::path(*answer).filename().string(), std::regex(R"(Imported vault-\d+\.vault)")))
      << *answer;
}

// The empty text stands for zero bytes, and the switch fills an empty file with a new vault.
TEST_F(VaultBytes, ImportOfTheEmptyTextCreatesAFreshVault) {
  auto answer = import_vault_bytes(state_, "", std::nullopt);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(vault_is_open());
  EXPECT_EQ(testkit::query_int(imports() / "Imported vault.vault", "select count(*) from vault"), 1);
}

// The import has done its work in spite of the error: the file is current and waits for its
// passphrase.
TEST_F(VaultBytes, ImportOfAnEncryptedVaultLeavesItCurrentAndLocked) {
  auto answer = import_vault_bytes(state_, encode(encrypted_vault_bytes()), std::nullopt);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "ENCRYPTED");
  EXPECT_EQ(current_path(), imports() / "Imported vault.vault");
  EXPECT_TRUE(locked());
  EXPECT_FALSE(vault_is_open());
}

TEST_F(VaultBytes, ImportOfBytesThatAreNoVaultKeepsTheOpenVault) {
  open_plain(data_.file("notes.vault"));
  auto answer = import_vault_bytes(state_, encode("not a vault at all, just text"), std::nullopt);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Imported vault.vault is not a Korvalune vault.");
  // The written file stays, but the switch that refused it has left the earlier vault open and
  // current.
  EXPECT_TRUE(fs::exists(imports() / "Imported vault.vault"));
  EXPECT_EQ(current_path(), data_.file("notes.vault"));
  EXPECT_TRUE(vault_is_open());
}

TEST_F(VaultBytes, MalformedBase64WritesNothing) {
  open_plain(data_.file("notes.vault"));
  // One fault each: missing padding, a line break, stray bits and a space. In "QR==" the two
  // letters are 010000 and 010001; the first eight bits make one byte, and the remaining four,
  // 0001, should be zero.
  for (const char* text : {"QQ", "QUFB\nQUFB", "QR==", "QUFB QUFB"}) {
    SCOPED_TRACE(text);
    auto answer = import_vault_bytes(state_, text, std::nullopt);
    ASSERT_FALSE(answer);
    // If the checker found no fault, the fallback text makes this comparison fail instead of
    // reading an empty optional.
    EXPECT_EQ(answer.error(), blobs::base64_fault(text).value_or("(valid)"));
  }
  EXPECT_FALSE(fs::exists(imports()));
  EXPECT_EQ(current_path(), data_.file("notes.vault"));
  EXPECT_TRUE(vault_is_open());
}

TEST_F(VaultBytes, ImportAtTheSizeLimitAndOneByteOver) {
  // The limit counts decoded bytes. 1,048,576 bytes take 1,398,104 characters of base64, more than
  // the limit, and are still accepted below.
  constexpr std::uint64_t kLimit = 1'048'576;
  auto over = import_vault_bytes(state_, encode(std::string(kLimit + 1, '\0')), std::nullopt, kLimit);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Vault file is too large (1 MiB); the limit is 1 MiB");
  EXPECT_FALSE(fs::exists(imports()));

  // Exactly at the limit the bytes are written; zeros are no vault, so the switch then refuses them.
  auto at_limit = import_vault_bytes(state_, encode(std::string(kLimit, '\0')), std::nullopt, kLimit);
  ASSERT_FALSE(at_limit);
  EXPECT_EQ(at_limit.error(), "Imported vault.vault is not a Korvalune vault.");
  EXPECT_EQ(fs::file_size(imports() / "Imported vault.vault"), kLimit);
}

TEST_F(VaultBytes, WhileASyncRunHasTheVaultNothingIsReadOrWritten) {
  open_plain(data_.file("notes.vault"));
  {
    // Copies the state during a sync run: the slot is empty and the loan is set. Both locks are
    // released at the end of the block, before the calls need them.
    auto slot = lock(state_.vault, "vault");
    (**slot).reset();
    auto running = lock(state_.sync.reconciling, "sync-reconciling");
    **running = sync::app::VaultOnLoan{};
  }
  auto exported = export_vault_bytes(state_);
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error(), kSyncRunningMessage);
  auto imported = import_vault_bytes(state_, encode(plain_vault_bytes()), std::nullopt);
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error(), kSyncRunningMessage);
  EXPECT_FALSE(fs::exists(imports()));
}

}  // namespace
}  // namespace korvalune::db
