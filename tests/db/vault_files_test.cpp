/*
 * Checks the operations that copy, re-encrypt, replace or delete whole vault files. The tests look
 * at the disk as much as at the state: the full list of names in the folder shows leftover
 * temporary files, and reopening the result with a passphrase shows whether the content survived.
 * After a failure the old file, the current path and the remembered passphrase have to be as
 * before, and where no passphrase is remembered the vault ends up locked. A re-encryption into a
 * new file also leaves a record of the superseded original, which a later call uses to overwrite
 * and remove the old file. The last tests run that removal directly on files.
 */
#include "db/vault_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "backup/backup.hpp"
#include "db/db_fixture.hpp"
#include "maintenance/verify.hpp"
#include "vault/crypto.hpp"

namespace korvalune::db {
namespace {

namespace fs = std::filesystem;
using testkit::TempDir;
using vault::Kind;

constexpr std::string_view kOldPass = "old passphrase";
constexpr std::string_view kNewPass = "new passphrase";

// Turns an absent text into an absent passphrase, so the case tables can hold plain text views.
std::optional<SecretString> secret(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return SecretString(*text);
}

// One note that shows one image, and the image under its content address, so that a copy whose addressing key
// differs shows up in the vault check.
void add_content(vault::Vault& v) {
  const Bytes image = {0x89, 'P', 'N', 'G', 1, 2, 3, 4, 5, 6};
  // The id is computed from the vault's addressing key and the image bytes. The same image under
  // another key would get another id, so a copy has to keep the key for this id to stay right.
  const vault::ItemId blob = vault::crypto::blob_id(v.addressing_key(), image);
  vault::model::BlobMeta blob_meta;
  blob_meta.mime = "image/png";
  blob_meta.bytes = static_cast<std::int64_t>(image.size());
  blob_meta.created = "2024-03-05T14:07:09Z";
  ASSERT_TRUE(v.put(blob, Kind::Blob, blob_meta, std::span<const std::uint8_t>(image)));

  vault::ItemId note{};
  // Gives the same id as testkit::id_of(3), which a later test uses to find this note.
  note.fill(3);
  vault::model::NoteMeta note_meta;
  note_meta.title = "Trip";
  note_meta.created = note_meta.updated = "2024-03-05T14:07:09Z";
  // The note refers to the image twice, here and in the link in its body, both times by the hex
  // form of the same id.
  note_meta.blobs = {vault::model::to_hex(blob)};
  const std::string body = "A view: ![](kvl-blob:" + vault::model::to_hex(blob) + ")";
  ASSERT_TRUE(v.put(note, Kind::Note, note_meta, vault::text_bytes(body)));
}

// Opens the file with `passphrase` and runs the vault check: both items there, no problem found.
void expect_sound_vault(const fs::path& path, std::optional<std::string_view> passphrase) {
  auto pass = secret(passphrase);
  // Vault::open takes a pointer, and null means that no passphrase is given. The optional is a
  // local variable, so the pointer stays valid during the call.
  auto opened = vault::Vault::open(path, pass ? &*pass : nullptr);
  ASSERT_TRUE(opened) << opened.error();
  auto report = maintenance::verify_vault(*opened);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->notes, 1u);
  EXPECT_EQ(report->blobs, 1u);
  // The streamed part is evaluated just when the expectation fails, that is when the list is not
  // empty; front() on an empty list would be undefined.
  EXPECT_TRUE(report->problems.empty()) << report->problems.front().problem << ": " << report->problems.front().detail;
}

// Gives the word "opened" on success, so one comparison covers both the expected error and the
// expected success.
std::string open_error(const fs::path& path, std::string_view passphrase) {
  SecretString pass(passphrase);
  auto opened = vault::Vault::open(path, &pass);
  return opened ? std::string("opened") : opened.error();
}

// A set, because a folder is listed in no fixed order. Comparing it whole also catches files that
// nobody expected.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

class VaultFiles : public testkit::DbTest {
 protected:
  fs::path vault_path() const { return data_.file("notes.vault"); }

  // The Open condition at `path` with a note and an image; encrypted (sealed rows) when `passphrase` is given.
  // `remembered` is the passphrase the state keeps (a plaintext vault opened with one keeps it too).
  void open_vault(const fs::path& path, std::optional<std::string_view> passphrase,
                  std::optional<std::string_view> remembered) {
    vault::Vault v = passphrase ? testkit::make_encrypted_vault(path, *passphrase) : testkit::make_plain_vault(path);
    add_content(v);
    // The vault is moved into the state, so v must not be used afterwards.
    ASSERT_TRUE(install_vault(state_, std::move(v), path, secret(remembered)));
    // Installing does not record the path, so this is done separately. Tests that compare
    // config.json before and after rely on it being there.
    ASSERT_TRUE(persist_current_db_path(state_, path));
  }
  // The usual case: the state remembers the passphrase that the file is encrypted with.
  void open_vault(const fs::path& path, std::optional<std::string_view> passphrase) {
    open_vault(path, passphrase, passphrase);
  }

  // Copies the text out while the lock is held. A lock that cannot be had gives nullopt too, the
  // same as no passphrase.
  std::optional<std::string> remembered() {
    auto pass = lock(state_.passphrase, "passphrase");
    if (!pass || !**pass) return std::nullopt;
    return std::string((**pass)->view());
  }
  // Puts a record in place directly, without the re-encryption that would otherwise leave one.
  void set_superseded(const fs::path& path, bool was_encrypted) {
    auto original = lock(state_.superseded_original, "superseded original");
    ASSERT_TRUE(original);
    **original = SupersededOriginal{path, was_encrypted};
  }
  std::optional<SupersededOriginal> superseded() {
    auto info = superseded_original_info(state_);
    EXPECT_TRUE(info) << info.error();
    return info ? *info : std::nullopt;
  }
  // What a sync run does when it starts: the vault leaves the slot and the sync-running flag is set.
  std::optional<vault::Vault> lend_vault_to_sync() {
    std::optional<vault::Vault> loan;
    {
      auto slot = lock(state_.vault, "vault");
      // The exchange leaves the slot without a value. Moving out of the optional would leave it
      // holding a moved-from vault, and has_value() would still be true.
      loan = std::exchange(**slot, std::nullopt);
    }
    auto running = lock(state_.sync.reconciling, "sync-reconciling");
    **running = sync::app::VaultOnLoan{};
    return loan;
  }
};

// ---- Save as ----

TEST_F(VaultFiles, SaveAsTheCurrentPathCopiesNothing) {
  open_vault(vault_path(), kOldPass);
  // Taken before the call, so that a temporary copy left behind would show up as a difference.
  const auto before = names_in(data_.path());
  auto answer = save_database_as(state_, vault_path());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, path_to_string(vault_path()));
  EXPECT_EQ(names_in(data_.path()), before);
  EXPECT_TRUE(vault_is_open());
}

TEST_F(VaultFiles, SaveAsCopiesReplacesTheTargetAndSwitchesToTheCopy) {
  open_vault(vault_path(), kOldPass);
  const fs::path copy = data_.file("copy.vault");
  // The target exists already, so the copy has to replace it and not just take a free name.
  testkit::write_file_bytes(copy, "an older file under that name");

  auto answer = save_database_as(state_, copy);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, path_to_string(copy));
  EXPECT_EQ(current_path(), copy);
  EXPECT_EQ(config_db_path(), path_to_string(copy));
  EXPECT_EQ(remembered(), std::string(kOldPass));
  EXPECT_TRUE(vault_is_open());
  // The copy equals the old file byte for byte, so it opens with the same passphrase and nothing
  // is encrypted again.
  EXPECT_EQ(testkit::read_file_bytes(copy), testkit::read_file_bytes(vault_path()));
  EXPECT_EQ(names_in(data_.path()), (std::set<std::string>{"config.json", "copy.vault", "notes.vault"}));
  expect_sound_vault(copy, kOldPass);
}

TEST_F(VaultFiles, SaveAsIntoAFolderThatCannotBeWrittenReopensTheOldVault) {
  open_vault(vault_path(), kOldPass);
  testkit::write_file_bytes(data_.file("plain file"), "x");
  // A path through a regular file fails with the system error "Not a directory". This happens for
  // the superuser as well, whom missing write permission would not stop.
  const fs::path target = data_.file("plain file") / "copy.vault";  // a folder under a regular file

  auto answer = save_database_as(state_, target);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Not a directory");
  EXPECT_EQ(current_path(), vault_path());
  EXPECT_TRUE(vault_is_open());
  // The remembered passphrase is what lets the old vault be reopened after the failure without
  // asking the user.
  EXPECT_EQ(remembered(), std::string(kOldPass));
  EXPECT_EQ(config_db_path(), path_to_string(vault_path()));
  auto encrypted = is_current_database_encrypted(state_);
  ASSERT_TRUE(encrypted);
  EXPECT_TRUE(*encrypted);
}

TEST_F(VaultFiles, SaveAsWhileLockedLeavesTheTargetAsItWasAndStaysLocked) {
  { vault::Vault v = testkit::make_encrypted_vault(vault_path(), kOldPass); add_content(v); }
  // Brings the state into the locked condition: the file is current, its path is recorded, and no
  // vault is open.
  auto switched = switch_to_path(state_, vault_path(), std::nullopt);
  ASSERT_FALSE(switched);
  ASSERT_EQ(switched.error(), "ENCRYPTED");

  const fs::path copy = data_.file("copy.vault");
  testkit::write_file_bytes(copy, "what the user kept here");
  // The copy cannot be opened without a passphrase, and the target still has its old bytes
  // afterwards. The test of the copy therefore has to come before the target is replaced.
  auto answer = save_database_as(state_, copy);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "ENCRYPTED");
  EXPECT_EQ(testkit::read_file_bytes(copy), "what the user kept here");
  EXPECT_EQ(names_in(data_.path()), (std::set<std::string>{"config.json", "copy.vault", "notes.vault"}));
  EXPECT_EQ(current_path(), vault_path());
  EXPECT_TRUE(locked());
  EXPECT_FALSE(vault_is_open());
  EXPECT_EQ(config_db_path(), path_to_string(vault_path()));
}

TEST_F(VaultFiles, SaveAsOfAFileThatIsNoVaultNamesTheTargetAndLeavesItAsItWas) {
  testkit::write_file_bytes(vault_path(), "not a vault");
  {
    // Sets the path directly, since the switching functions would refuse a file that is no vault.
    // The block releases the lock before the call.
    auto current = lock(state_.db_path, "DB path");
    **current = vault_path();
  }
  const fs::path copy = data_.file("copy.vault");
  testkit::write_file_bytes(copy, "kept");
  auto answer = save_database_as(state_, copy);
  ASSERT_FALSE(answer);
  // The message names the target, although the content at fault is that of the current file,
  // because it is the copy that fails to open.
  EXPECT_EQ(answer.error(), "copy.vault is not a Korvalune vault.");
  EXPECT_EQ(testkit::read_file_bytes(copy), "kept");
  EXPECT_EQ(current_path(), vault_path());
}

TEST_F(VaultFiles, AFailedSaveAsThatCannotReopenWithoutPassphraseLeavesTheOldFileLocked) {
  // An encrypted vault open with no passphrase remembered: reopening it after the failed copy asks for one.
  open_vault(vault_path(), kOldPass, std::nullopt);
  testkit::write_file_bytes(data_.file("plain file"), "x");

  // The same failure as with a remembered passphrase, but here the reopening has nothing to open
  // the file with. The state must then say locked, with the old file still current, so that the
  // user can enter the passphrase.
  auto answer = save_database_as(state_, data_.file("plain file") / "copy.vault");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Not a directory");
  EXPECT_EQ(current_path(), vault_path());
  EXPECT_TRUE(locked());
  EXPECT_FALSE(vault_is_open());
  EXPECT_EQ(remembered(), std::nullopt);
  EXPECT_EQ(config_db_path(), path_to_string(vault_path()));
}

// ---- Another name of the open file ----

enum class Op { kSaveAs, kReencrypt, kRemoveOriginal };
// Resolving the path exposes a symbolic link and a dotted path. A hard link is a full name of its
// own, and comparing the identity of the two files is what exposes it.
enum class Spelling { kSymlink, kDotDot, kHardLink };

// Runs three operations against three kinds of alias, nine combinations with a folder and a state
// each. Treating the alias as another file would mean copying the vault over itself, or deleting
// the one that is open.
TEST_F(VaultFiles, AnotherNameOfTheOpenFileIsRefusedAndTheVaultIsUntouched) {
  for (Op op : {Op::kSaveAs, Op::kReencrypt, Op::kRemoveOriginal}) {
    for (Spelling spelling : {Spelling::kSymlink, Spelling::kDotDot, Spelling::kHardLink}) {
      SCOPED_TRACE(::testing::Message() << "op " << static_cast<int>(op) << ", spelling "
                                        << static_cast<int>(spelling));
      TempDir data;
      AppState state(data.path());
      const fs::path path = data.file("notes.vault");
      {
        vault::Vault v = testkit::make_encrypted_vault(path, kOldPass);
        add_content(v);
        ASSERT_TRUE(install_vault(state, std::move(v), path, SecretString(kOldPass)));
      }
      fs::path other;
      switch (spelling) {
        case Spelling::kSymlink:
          other = data.file("link.vault");
          fs::create_symlink(path, other);
          break;
        case Spelling::kDotDot:
          // The folder has to exist, because the system walks through it before it applies the two
          // dots.
          fs::create_directory(data.file("sub"));
          other = data.path() / "sub" / ".." / "notes.vault";
          break;
        case Spelling::kHardLink:
          other = data.file("hard.vault");
          fs::create_hard_link(path, other);
          break;
      }
      // Taken after the alias has been made, so the alias belongs to the expected names and its
      // removal would be noticed.
      const std::string bytes_before = testkit::read_file_bytes(path);
      const auto names_before = names_in(data.path());

      // Starts out as a success and is replaced by an operation's error, so an operation that
      // wrongly succeeds fails the check below.
      Status outcome;
      std::string expected(kChooseDifferentFile);
      switch (op) {
        case Op::kSaveAs: {
          auto answer = save_database_as(state, other);
          if (!answer) outcome = fail(answer.error());
          break;
        }
        case Op::kReencrypt: {
          auto answer = reencrypt_database(state, other, SecretString(kNewPass), std::nullopt);
          if (!answer) outcome = fail(answer.error());
          break;
        }
        case Op::kRemoveOriginal: {
          {
            // This operation takes no path; it reads the record, so the alias is put in there. The
            // block ends before the call, which needs the same lock.
            auto original = lock(state.superseded_original, "superseded original");
            **original = SupersededOriginal{other, true};
          }
          outcome = remove_superseded_original(state);
          expected = kOriginalIsOpen;
          break;
        }
      }
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error(), expected);
      EXPECT_EQ(testkit::read_file_bytes(path), bytes_before);
      EXPECT_EQ(names_in(data.path()), names_before);
      auto slot = lock(state.vault, "vault");
      EXPECT_TRUE((**slot).has_value());
    }
  }
}

// ---- Re-encryption into a new file ----

TEST_F(VaultFiles, ReencryptIntoTheCurrentPathIsRefused) {
  open_vault(vault_path(), std::nullopt);
  // Re-encryption in place is asked for by leaving the path out. Naming the current file is not
  // taken as that wish and is refused.
  auto answer = reencrypt_database(state_, vault_path(), SecretString(kNewPass), std::nullopt);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kChooseDifferentFile);
}

TEST_F(VaultFiles, ReencryptIntoANewFileRecordsWhetherTheOriginalWasEncrypted) {
  struct Case {
    const char* name;
    std::optional<std::string_view> source_pass;  // the source file is encrypted with it
    std::optional<std::string_view> remembered;   // what the state remembers for the source
    std::optional<std::string_view> new_pass;
    std::optional<bool> recorded;  // was_encrypted of the record; absent: no record
  };
  const Case cases[] = {
      // A plaintext vault opened with a passphrase remembers it, yet its file was never encrypted.
      {"plaintext source with a remembered passphrase", std::nullopt, kOldPass, kNewPass, false},
      {"encrypted source", kOldPass, kOldPass, kNewPass, true},
      {"no new passphrase", kOldPass, kOldPass, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data;
    AppState state(data.path());
    const fs::path old_path = data.file("notes.vault");
    const fs::path new_path = data.file("rekeyed.vault");
    {
      vault::Vault v = c.source_pass ? testkit::make_encrypted_vault(old_path, *c.source_pass)
                                     : testkit::make_plain_vault(old_path);
      add_content(v);
      ASSERT_TRUE(install_vault(state, std::move(v), old_path, secret(c.remembered)));
    }
    {
      // An earlier record, which a re-encryption without passphrase drops.
      auto original = lock(state.superseded_original, "superseded original");
      **original = SupersededOriginal{data.file("earlier.vault"), true};
    }
    // An existing regular file at the target must not stop the operation.
    testkit::write_file_bytes(new_path, "a file that is removed first");

    auto answer = reencrypt_database(state, new_path, secret(c.new_pass), std::nullopt);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, path_to_string(new_path));
    {
      auto current = lock(state.db_path, "DB path");
      EXPECT_EQ(**current, new_path);
    }
    auto info = superseded_original_info(state);
    ASSERT_TRUE(info);
    // The record appears just when a passphrase was given for the new file. Its was_encrypted
    // value follows the source file and not the remembered passphrase, which is why the first case
    // expects false.
    if (c.recorded) {
      ASSERT_TRUE(info->has_value());
      EXPECT_EQ((*info)->path, old_path);
      EXPECT_EQ((*info)->was_encrypted, *c.recorded);
    } else {
      EXPECT_FALSE(info->has_value());
    }
    EXPECT_EQ(testkit::query_int(new_path, "select count(*) from items"), 2);
    // Counts the items stored unencrypted. Of the two, the note and the image, none may be left
    // with a passphrase, and both are expected without one.
    EXPECT_EQ(testkit::query_int(new_path, "select count(*) from items where enc=0"), c.new_pass ? 0 : 2);
    EXPECT_EQ(testkit::query_int(new_path, "select cipher from vault"), c.new_pass ? 1 : 0);
    // The image is stored under an id computed with this key, so the new file has to take the key
    // over unchanged.
    EXPECT_EQ(testkit::query_text(new_path, "select addressing_key from vault"),
              testkit::query_text(old_path, "select addressing_key from vault"));
    expect_sound_vault(new_path, c.new_pass);
  }
}

// With nothing open, the two forms answer with different texts.
TEST_F(VaultFiles, ReencryptWithoutAnOpenVaultAnswersTheNoVaultTexts) {
  auto into_file = reencrypt_database(state_, data_.file("new.vault"), SecretString(kNewPass), std::nullopt);
  ASSERT_FALSE(into_file);
  EXPECT_EQ(into_file.error(), kNoVaultMessage);
  auto in_place = reencrypt_database(state_, std::nullopt, SecretString(kNewPass), std::nullopt);
  ASSERT_FALSE(in_place);
  EXPECT_EQ(in_place.error(), kNoDatabaseOpen);
}

TEST_F(VaultFiles, ReencryptReplacesOnlyARegularFileAndOnlyWithTheVaultOpen) {
  struct Case {
    const char* name;
    // A plain function pointer, which works because the lambdas in the table capture nothing.
    void (*make)(const fs::path&);
    bool open;
    std::string error;  // empty: replaced
  };
  const Case cases[] = {
      {"a regular file, vault open", [](const fs::path& p) { testkit::write_file_bytes(p, "old"); }, true, ""},
      {"a regular file, vault locked", [](const fs::path& p) { testkit::write_file_bytes(p, "old"); }, false,
       std::string(kNoVaultMessage)},
      {"a link to a file", [](const fs::path& p) { fs::create_symlink(p.parent_path() / "elsewhere", p); }, true,
       std::string(kTargetNotRegular)},
      {"an empty folder", [](const fs::path& p) { fs::create_directory(p); }, true, std::string(kTargetNotRegular)},
      {"a named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, true,
       std::string(kTargetNotRegular)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data;
    AppState state(data.path());
    const fs::path source = data.file("notes.vault");
    const fs::path at = data.file("target");
    testkit::write_file_bytes(data.file("elsewhere"), "linked");
    {
      vault::Vault v = testkit::make_plain_vault(source);
      add_content(v);
      ASSERT_TRUE(install_vault(state, std::move(v), source, std::nullopt));
    }
    if (!c.open) {
      // Emptying the slot does not set the lock flag, so the expected text is the one for no
      // vault, not the one for a locked vault.
      auto slot = lock(state.vault, "vault");
      (**slot).reset();
    }
    c.make(at);
    struct stat before {};
    // lstat looks at the entry itself; stat would follow the link and describe the file behind it.
    ASSERT_EQ(::lstat(at.c_str(), &before), 0);

    auto answer = reencrypt_database(state, at, SecretString(kNewPass), std::nullopt);
    if (c.error.empty()) {
      ASSERT_TRUE(answer) << answer.error();
      expect_sound_vault(at, kNewPass);
      continue;
    }
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
    struct stat after {};
    ASSERT_EQ(::lstat(at.c_str(), &after), 0);
    // The same inode and mode before and after show that the refused entry was left in place.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    // The content is read for regular files alone, since reading the pipe would wait for a writer.
    if (S_ISREG(before.st_mode)) {
      EXPECT_EQ(testkit::read_file_bytes(at), "old");
    }
    // For the link case this shows that the file behind the link was not written to either.
    EXPECT_EQ(testkit::read_file_bytes(data.file("elsewhere")), "linked");
  }
}

// Backups of notes.vault as an earlier build left them (plain copies), a leftover temporary file, and a file that
// is no backup of it.
void plant_backups(const fs::path& backups) {
  fs::create_directories(backups);
  // The first three belong to notes.vault: two dated copies and a temporary one. The other two
  // differ in the stem or lack the date, so they have to survive.
  for (const char* name : {"notes_2024_03_01.vault", "notes_2024_03_02.vault", "notes_2024_03_03.vault.tmp",
                           "other_2024_03_01.vault", "notes copy.vault"}) {
    testkit::write_file_bytes(backups / name, "plain copy");
  }
}

TEST_F(VaultFiles, ReencryptionRemovesTheEarlierBackupsAndTheNextOneIsTakenFromTheNewFile) {
  for (bool in_place : {true, false}) {
    SCOPED_TRACE(in_place ? "in place" : "into a new file");
    TempDir logs;
    ASSERT_TRUE(diagnostics::start_logging(logs.path(), false));
    TempDir data;
    AppState state(data.path());
    const fs::path path = data.file("notes.vault");
    const fs::path backups = data.path() / "backups";
    {
      vault::Vault v = testkit::make_plain_vault(path);
      add_content(v);
      ASSERT_TRUE(install_vault(state, std::move(v), path, std::nullopt));
    }
    plant_backups(backups);
    ASSERT_TRUE(save_config(state.config_path, AppConfig{std::nullopt, true}));

    const fs::path target = in_place ? path : data.file("sealed.vault");
    // Leaving the path out selects the re-encryption in place; a path selects the one into a new
    // file.
    auto answer = reencrypt_database(state, in_place ? std::nullopt : std::optional<fs::path>(target),
                                     SecretString(kNewPass), std::nullopt);
    ASSERT_TRUE(answer) << answer.error();
    // The backup may still be running when the call returns, so the folder is listed after waiting
    // for it.
    backup::wait_for_attempts();

    const std::string today = backup::date_part(vault::model::now_iso8601());
    // The new backup is named after the file that is now current: "notes_" in place, "sealed_"
    // after moving to the new file.
    const std::string fresh = (in_place ? "notes_" : "sealed_") + today + ".vault";
    // The plain copies could be read without the new passphrase, so keeping them would undo the
    // effect of the encryption.
    EXPECT_EQ(names_in(backups), (std::set<std::string>{"notes copy.vault", "other_2024_03_01.vault", fresh}));
    EXPECT_EQ(testkit::query_int(backups / fresh, "select count(*) from items where enc = 0"), 0);
    EXPECT_EQ(open_error(backups / fresh, kNewPass), "opened");
    diagnostics::flush_log();
    // Three are counted: the two dated copies and the temporary file.
    EXPECT_NE(testkit::read_file_bytes(logs.file("korvalune.log"))
                  .find("removed 3 earlier backups of " + path_to_string(path) + " after re-encryption"),
              std::string::npos);
  }
  // The log folder of the last round is gone at this point, so logging is pointed back at the
  // folder of the fixture.
  ASSERT_TRUE(diagnostics::start_logging(logs_.path(), false));
}

// ---- Re-encryption in place ----

TEST_F(VaultFiles, ReencryptInPlaceKeepsTombstonesViewStatesAndTheFileMode) {
  const vault::ItemId note = testkit::id_of(3);  // the note add_content writes
  {
    vault::Vault v = testkit::make_encrypted_vault(vault_path(), kOldPass);
    add_content(v);
    // The sequence number 42 has to come through as it is, not numbered anew in the rewritten
    // file.
    ASSERT_TRUE(v.store().put_tombstone(vault::store::TombstoneRow{testkit::id_of(9), Kind::Note, 42}));
    // The view state is made with the old key, so the rewrite has to seal it again for it to be
    // readable under the new passphrase.
    auto view = v.view_state_record(note, vault::text_bytes(R"({"folds":{"h1":true}})"));
    ASSERT_TRUE(view) << view.error();
    ASSERT_TRUE(v.store().put_view_state(*view));
    ASSERT_TRUE(install_vault(state_, std::move(v), vault_path(), SecretString(kOldPass)));
  }
  // A mode unlikely to come from creating a file anew, so finding it later means that it was
  // carried over on purpose.
  ASSERT_EQ(::chmod(vault_path().c_str(), 0640), 0);

  auto answer = reencrypt_database(state_, std::nullopt, SecretString(kNewPass), std::nullopt);
  ASSERT_TRUE(answer) << answer.error();

  struct stat st {};
  ASSERT_EQ(::stat(vault_path().c_str(), &st), 0);
  // The mask drops the bits for the file type and keeps the permission bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  SecretString pass(kNewPass);
  auto reopened = vault::Vault::open(vault_path(), &pass);
  ASSERT_TRUE(reopened) << reopened.error();
  auto tombstones = reopened->store().tombstones_after(0);
  ASSERT_TRUE(tombstones);
  ASSERT_EQ(tombstones->size(), 1u);
  EXPECT_EQ((*tombstones)[0].item, testkit::id_of(9));
  EXPECT_EQ((*tombstones)[0].seq, 42u);
  auto row = reopened->store().view_state(note);
  // Two questions in one: whether the read worked, and whether there is a row.
  ASSERT_TRUE(row && *row);
  EXPECT_TRUE((*row)->enc);
  auto state = reopened->decode_view_state(**row);
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(state->span().data()), state->span().size()),
            R"({"folds":{"h1":true}})");
}

TEST_F(VaultFiles, ReencryptInPlaceSealsEveryItemUnderTheNewPassphraseOnly) {
  struct Case {
    const char* name;
    std::optional<std::string_view> old_pass;
    std::optional<std::string_view> new_pass;
  };
  const Case cases[] = {
      {"plaintext to encrypted", std::nullopt, kNewPass},
      {"new passphrase", kOldPass, kNewPass},
      {"encrypted to plaintext", kOldPass, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir data;
    AppState state(data.path());
    const fs::path path = data.file("notes.vault");
    {
      vault::Vault v = c.old_pass ? testkit::make_encrypted_vault(path, *c.old_pass) : testkit::make_plain_vault(path);
      add_content(v);
      ASSERT_TRUE(install_vault(state, std::move(v), path, secret(c.old_pass)));
      ASSERT_TRUE(persist_current_db_path(state, path));
    }
    // Neither the path nor any other setting changes in place, so config.json has to stay the same
    // byte for byte.
    const std::string config_before = testkit::read_file_bytes(state.config_path);
    const auto key_before = testkit::query_text(path, "select addressing_key from vault");

    auto answer = reencrypt_database(state, std::nullopt, secret(c.new_pass), std::nullopt);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, path_to_string(path));
    {
      // Path, passphrase and vault are read under three locks, which the end of the block releases
      // before the files are examined.
      auto current = lock(state.db_path, "DB path");
      EXPECT_EQ(**current, path);
      auto pass = lock(state.passphrase, "passphrase");
      EXPECT_EQ(pass.value()->has_value(), c.new_pass.has_value());
      if (c.new_pass && **pass) {
        EXPECT_EQ((**pass)->view(), *c.new_pass);
      }
      auto slot = lock(state.vault, "vault");
      ASSERT_TRUE((**slot).has_value());
      EXPECT_EQ((**slot)->encrypted(), c.new_pass.has_value());
    }
    EXPECT_EQ(testkit::read_file_bytes(state.config_path), config_before);
    // The temporary copy made beside the vault must be gone after a success.
    EXPECT_EQ(names_in(data.path()), (std::set<std::string>{"config.json", "notes.vault"}));
    EXPECT_EQ(testkit::query_int(path, "select count(*) from items"), 2);
    EXPECT_EQ(testkit::query_int(path, "select count(*) from items where enc=0"), c.new_pass ? 0 : 2);
    EXPECT_EQ(testkit::query_text(path, "select addressing_key from vault"), key_before);
    // Checked just where both passphrases exist: the old one must no longer open the file.
    if (c.new_pass && c.old_pass) {
      EXPECT_EQ(open_error(path, *c.old_pass), "ENCRYPTED");
    }
    expect_sound_vault(path, c.new_pass);
  }
}

// Stands in for the rename and fails the way a move between two file systems does. A real rename
// inside one folder is hard to make fail on purpose.
std::error_code failing_rename(const fs::path&, const fs::path&) {
  return std::make_error_code(std::errc::cross_device_link);
}

TEST_F(VaultFiles, AFailedRenameInPlaceRollsBackToTheOldFileAndPassphrase) {
  open_vault(vault_path(), kOldPass);
  // Called directly, since this function takes the rename step as an argument. The failure comes
  // at the replacement, so what was prepared for it has to be undone.
  auto answer = reencrypt_in_place(state_, SecretString(kNewPass), std::nullopt, &failing_rename);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Could not replace the database file: Invalid cross-device link");
  EXPECT_EQ(current_path(), vault_path());
  EXPECT_TRUE(vault_is_open());
  EXPECT_EQ(remembered(), std::string(kOldPass));
  // The prepared copy is removed again, and the next two checks show that the old file still opens
  // with the old passphrase and not with the new one.
  EXPECT_EQ(names_in(data_.path()), (std::set<std::string>{"config.json", "notes.vault"}));
  EXPECT_EQ(open_error(vault_path(), kNewPass), "ENCRYPTED");
  expect_sound_vault(vault_path(), kOldPass);
}

// ---- Leftovers of an interrupted save as or re-encryption ----

TEST_F(VaultFiles, LeftoverCopiesBesideTheVaultAreRemovedAndLogged) {
  testkit::make_plain_vault(vault_path());
  // A leftover has a leading dot, the full name of the vault, ".saveas-" or ".rekey-", and a run
  // of digits, with "-journal" allowed at the end.
  const std::vector<std::string> leftovers = {".notes.vault.saveas-1712345678901", ".notes.vault.rekey-17",
                                              ".notes.vault.rekey-17-journal"};
  // Near misses that differ in one part each: no digits, a letter after the digits, another
  // vault's name, no leading dot, and a different word. They may belong to someone else and have
  // to stay.
  const std::vector<std::string> kept = {".notes.vault.rekey-", ".notes.vault.rekey-12x", ".other.vault.saveas-5",
                                         "notes.vault.saveas-5", ".notes.vault.backup-5"};
  for (const auto& name : leftovers) testkit::write_file_bytes(data_.file(name), "copy");
  for (const auto& name : kept) testkit::write_file_bytes(data_.file(name), "not ours");
  fs::create_directory(data_.file(".notes.vault.saveas-99"));  // not a regular file: left alone

  remove_leftover_copies(vault_path());

  std::set<std::string> expected{"notes.vault", ".notes.vault.saveas-99"};
  expected.insert(kept.begin(), kept.end());
  EXPECT_EQ(names_in(data_.path()), expected);
  diagnostics::flush_log();
  const std::string log = testkit::read_file_bytes(logs_.file("korvalune.log"));
  EXPECT_NE(log.find("Removed the leftover copy " + path_to_string(data_.file(".notes.vault.rekey-17"))),
            std::string::npos);
  EXPECT_NE(log.find("Removed the leftover copy " + path_to_string(data_.file(".notes.vault.saveas-1712345678901"))),
            std::string::npos);
}

// ---- While a sync run has the vault ----

TEST_F(VaultFiles, WhileASyncRunHasTheVaultNothingIsCopiedOrReplaced) {
  open_vault(vault_path(), kOldPass);
  const std::string bytes_before = testkit::read_file_bytes(vault_path());
  const auto names_before = names_in(data_.path());
  // The loan is kept in a variable until the end of the test, so the vault stays open elsewhere,
  // as it would during a real run.
  auto loan = lend_vault_to_sync();

  auto saved = save_database_as(state_, data_.file("copy.vault"));
  auto into_file = reencrypt_database(state_, data_.file("new.vault"), SecretString(kNewPass), std::nullopt);
  auto in_place = reencrypt_database(state_, std::nullopt, SecretString(kNewPass), std::nullopt);
  // Loops over pointers, so the three results are checked without being copied.
  for (const auto* answer : {&saved, &into_file, &in_place}) {
    ASSERT_FALSE(*answer);
    EXPECT_EQ(answer->error(), kSyncRunningMessage);
  }
  EXPECT_EQ(testkit::read_file_bytes(vault_path()), bytes_before);
  EXPECT_EQ(names_in(data_.path()), names_before);
  EXPECT_EQ(current_path(), vault_path());
}

// ---- Superseded originals ----

TEST_F(VaultFiles, SupersededOriginalIsWrittenWithItsKeysInOrder) {
  // The key names are part of the format and use an underscore here, unlike "vaultOpen" in the
  // start-up answer.
  nlohmann::ordered_json json = SupersededOriginal{"/home/me/old.vault", true};
  EXPECT_EQ(json.dump(), R"({"path":"/home/me/old.vault","was_encrypted":true})");
}

TEST_F(VaultFiles, RemovingTheSupersededOriginal) {
  open_vault(vault_path(), std::nullopt);

  EXPECT_FALSE(superseded().has_value());
  EXPECT_TRUE(remove_superseded_original(state_));  // no record: nothing to do

  // A file that is already gone counts as removed, and the record is dropped.
  set_superseded(data_.file("gone.vault"), true);
  EXPECT_TRUE(remove_superseded_original(state_));  // the file no longer exists
  EXPECT_FALSE(superseded().has_value());

  // The record names the open vault itself. The removal is refused, yet the record is dropped all
  // the same, so a second call would find nothing to do.
  set_superseded(vault_path(), false);
  auto refused = remove_superseded_original(state_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kOriginalIsOpen);
  EXPECT_FALSE(superseded().has_value());
  EXPECT_TRUE(fs::exists(vault_path()));

  const fs::path old_file = data_.file("old.vault");
  testkit::write_file_bytes(old_file, "old notes");
  set_superseded(old_file, true);
  EXPECT_TRUE(remove_superseded_original(state_));
  EXPECT_FALSE(fs::exists(old_file));
  EXPECT_FALSE(superseded().has_value());
}

// ---- Overwrite and remove ----

TEST(OverwriteAndRemove, OverwritesTheWholeFileWithZerosThenRemovesIt) {
  // 65,537 is one more than 65,536, so writing in blocks of a round size has to deal with a last
  // piece of one byte. Size 0 checks that an empty file is still removed.
  for (std::size_t size : {std::size_t{65'537}, std::size_t{0}}) {
    SCOPED_TRACE(size);
    TempDir dir;
    const fs::path file = dir.file("old.vault");
    const fs::path witness = dir.file("witness");  // a second name of the same file shows what was written
    // Filled with a byte other than zero, so that the zeros found later must have been written by
    // the call.
    testkit::write_file_bytes(file, std::string(size, '\xAB'));
    fs::create_hard_link(file, witness);

    ASSERT_TRUE(overwrite_and_remove(file));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(testkit::read_file_bytes(witness), std::string(size, '\0'));
  }
}

TEST(OverwriteAndRemove, RemovesTheRollbackJournalToo) {
  TempDir dir;
  testkit::write_file_bytes(dir.file("old.vault"), "vault");
  // The rollback journal of an SQLite database can hold old pages, so content would stay behind if
  // just the main file went.
  testkit::write_file_bytes(dir.file("old.vault-journal"), "journal");
  ASSERT_TRUE(overwrite_and_remove(dir.file("old.vault")));
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(OverwriteAndRemove, LeavesWhatIsNotARegularFile) {
  TempDir dir;
  fs::create_directory(dir.file("folder"));
  testkit::write_file_bytes(dir.file("target"), "keep me");
  fs::create_symlink(dir.file("target"), dir.file("link"));

  // Following the link would have overwritten the file behind it, so a link is refused like a
  // folder, and both are left in place.
  for (const char* name : {"folder", "link"}) {
    SCOPED_TRACE(name);
    auto outcome = overwrite_and_remove(dir.file(name));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), kNotRegularFile);
  }
  EXPECT_TRUE(fs::is_directory(dir.file("folder")));
  EXPECT_TRUE(fs::is_symlink(dir.file("link")));
  EXPECT_EQ(testkit::read_file_bytes(dir.file("target")), "keep me");
  // A missing file is a success, since there is nothing left to remove.
  EXPECT_TRUE(overwrite_and_remove(dir.file("missing")));
}

TEST(OverwriteAndRemove, AFileSwappedAfterTheCheckIsLeftAlone) {
  struct Case {
    const char* name;
    bool link;  // a link to the victim, else another regular file moved over the path
    std::string_view error;
  };
  for (const Case& c : {Case{"symbolic link", true, kNotRegularFile}, Case{"other file", false, kFileReplaced}}) {
    // The two cases need different defences. A link is recognised by its kind, but the second
    // replacement is a regular file too, and what gives it away is that it is not the file that
    // was checked.
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir.file("old.vault");
    const fs::path victim = dir.file("victim");
    testkit::write_file_bytes(file, "old notes");
    testkit::write_file_bytes(victim, "the live vault");
    // Passed in to run between the check and the opening of the file, the moment at which another
    // program could change what the path names.
    auto swap = [&] {
      fs::remove(file);
      if (c.link) {
        fs::create_symlink(victim, file);
      } else {
        fs::create_hard_link(victim, file);
      }
    };
    auto outcome = overwrite_and_remove(file, swap);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), c.error);
    EXPECT_EQ(testkit::read_file_bytes(victim), "the live vault");
    // Looks at the entry without following it: what now stands at the path must not be removed
    // either.
    EXPECT_TRUE(fs::exists(fs::symlink_status(file)));
  }
}

}  // namespace
}  // namespace korvalune::db
