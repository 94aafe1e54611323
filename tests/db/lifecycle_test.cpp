/*
 * Drives start-up, switching, installing and creating of vaults against real files in temporary
 * folders and checks what each call leaves behind. The shared state is an AppState whose fields
 * sit behind named locks: the vault slot, the lock flag, the current path, the remembered
 * passphrase and the start-up error. A test brings that state into a known condition, calls an
 * operation, and reads the result back through init_database, the current path and config.json.
 * The path in memory and the path in config.json are checked separately, because installing a
 * vault changes the first and not the second. The tests at the end need no state and run helper
 * functions over tables of inputs.
 */
#include "db/lifecycle.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "db/db_fixture.hpp"

namespace korvalune::db {
namespace {

namespace fs = std::filesystem;
using testkit::make_sealed_vault;
using testkit::TempDir;

class Lifecycle : public testkit::DbTest {
 protected:
  // Flushes first, so that records still waiting to be written are in the file when it is read.
  std::string log_text() {
    diagnostics::flush_log();
    return testkit::read_file_bytes(logs_.file("korvalune.log"));
  }

  // A failure is reported with EXPECT, since the ASSERT macros work only in functions that return
  // void. The default BootState returned then lets the caller's comparison go on.
  BootState boot() {
    auto answer = init_database(state_);
    EXPECT_TRUE(answer) << answer.error();
    return answer.value_or(BootState{});
  }

  // Wrapped in an optional because the operations take the passphrase that way, with nullopt for a
  // call that gives none.
  std::optional<SecretString> passphrase(std::string_view text = testkit::kTestPassphrase) {
    return SecretString(text);
  }
};

// ---- Start-up ----

struct StartupCase {
  const char* name;
  enum class File { kAbsent, kEmpty, kEncrypted, kJunk } file;
  // True means the path is treated as one the configuration names. The test then uses a file other
  // than the default one, and a missing file has to be reported instead of created.
  bool configured;
  BootOutcome outcome;
  BootState boot;  // open_error checked separately
  // Differs from the situation before the call in one row: an absent file at the default path is
  // created by start-up.
  bool file_exists_after;
};

// The two kAbsent rows show the main choice: without a configured path the missing file is created
// and opened, with one the outcome is kMissing and no file appears. The two unreadable cases
// differ as well: an encrypted file gives kLocked and no error text, junk gives kFailed with one.
TEST_F(Lifecycle, StartupOutcomes) {
  using F = StartupCase::File;
  const std::initializer_list<StartupCase> cases{
      {"empty data folder", F::kAbsent, false, BootOutcome::kOpened, {false, true, {}}, true},
      {"0-byte default file", F::kEmpty, false, BootOutcome::kOpened, {false, true, {}}, true},
      {"configured file missing", F::kAbsent, true, BootOutcome::kMissing, {false, false, {}}, false},
      {"encrypted vault", F::kEncrypted, true, BootOutcome::kLocked, {true, false, {}}, true},
      {"not a vault", F::kJunk, false, BootOutcome::kFailed, {false, false, {}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A log folder for each case, so that the check for an empty log sees this case's records and
    // not those of the case before.
    TempDir logs;
    ASSERT_TRUE(diagnostics::start_logging(logs.path(), false));
    TempDir data;
    AppState state(data.path());
    const fs::path path = c.configured ? data.file("elsewhere.vault") : state.default_db_path;
    switch (c.file) {
      case F::kAbsent: break;
      case F::kEmpty: testkit::write_file_bytes(path, ""); break;
      case F::kEncrypted: make_sealed_vault(path); break;
      // The content must not be empty, because a file of 0 bytes is accepted as a place for a new
      // vault.
      case F::kJunk: testkit::write_file_bytes(path, std::string(4096, 'x')); break;
    }

    auto outcome = open_startup_vault(state, path, c.configured);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(*outcome, c.outcome);
    // Asked after start-up, since init_database reports the condition that open_startup_vault left
    // in the state.
    auto answer = init_database(state);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->locked, c.boot.locked);
    EXPECT_EQ(answer->vault_open, c.boot.vault_open);
    EXPECT_EQ(fs::exists(path), c.file_exists_after);
    EXPECT_EQ(*get_current_database_path(state), path_to_string(path));
    EXPECT_FALSE(fs::exists(state.config_path)) << "start-up never writes config.json";

    diagnostics::flush_log();
    const std::string log = testkit::read_file_bytes(logs.file("korvalune.log"));
    if (c.outcome == BootOutcome::kFailed) {
      ASSERT_TRUE(answer->open_error.has_value());
      // The log record has to end with the same text that the answer carries. The record names the
      // full path, while the text inside it names just the file.
      const std::string expected =
          "[korvalune_lib][ERROR] Could not open " + path.string() + ": " + *answer->open_error + "\n";
      EXPECT_NE(log.find(expected), std::string::npos) << log;
      // The first and the last match have the same position just when the text occurs once; a
      // second record would move the last match further on.
      EXPECT_EQ(log.find("Could not open"), log.rfind("Could not open")) << "exactly one record";
      EXPECT_EQ(*answer->open_error, "korvalune.vault is not a Korvalune vault.");
    } else {
      EXPECT_FALSE(answer->open_error.has_value());
      EXPECT_EQ(log, "") << "nothing is logged for this outcome";
    }
  }
}

// The rows are counted in the file by its path, not through the vault held in the state, so the
// note has to be stored there by the time start-up returns.
TEST_F(Lifecycle, StartupOnNewFileSeedsTheVaultDetailsNote) {
  auto outcome = open_startup_vault(state_, state_.default_db_path, false);
  ASSERT_TRUE(outcome) << outcome.error();
  ASSERT_EQ(*outcome, BootOutcome::kOpened);
  EXPECT_EQ(testkit::query_int(state_.default_db_path, "SELECT COUNT(*) FROM items WHERE kind = 1"), 1);
  EXPECT_EQ(testkit::query_int(state_.default_db_path, "SELECT COUNT(*) FROM items WHERE kind = 2"), 0);
}

TEST_F(Lifecycle, StartupOnExistingVaultAddsNoNote) {
  // The returned vault is a temporary, destroyed at the end of this statement, so start-up opens a
  // file that nothing else holds. It has no items, so a count of 0 afterwards proves that none was
  // added.
  testkit::make_plain_vault(state_.default_db_path);
  auto outcome = open_startup_vault(state_, state_.default_db_path, false);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, BootOutcome::kOpened);
  EXPECT_EQ(testkit::query_int(state_.default_db_path, "SELECT COUNT(*) FROM items"), 0);
}

// ---- Switching ----

TEST_F(Lifecycle, SwitchToTheCurrentPathOfAnOpenVaultChangesNothing) {
  const fs::path path = data_.file("a.vault");
  open_plain(path);
  // The same path however it is written: a "." inside it names the same file.
  for (const fs::path& asked : {path, path.parent_path() / "." / path.filename()}) {
    // Both functions have the same signature, so pointers to them can share a loop. They have to
    // agree here, although they differ when the target turns out to be encrypted.
    for (auto* op : {&switch_to_path, &try_switch_database}) {
      SCOPED_TRACE(asked.string());
      auto answer = op(state_, asked, std::nullopt);
      ASSERT_TRUE(answer) << answer.error();
      // The answer is the path as it was opened, without the extra dot, even when the dotted form
      // was asked for.
      EXPECT_EQ(*answer, path_to_string(path));
    }
  }
  EXPECT_EQ(boot(), (BootState{false, true, {}}));
  EXPECT_FALSE(fs::exists(state_.config_path)) << "nothing was reopened or recorded";
}

// The path stays current after the failed start although no vault is open. Asking for it again is
// answered as a success with no new attempt, so a caller must look at vault_open to learn whether
// there is a vault.
TEST_F(Lifecycle, SwitchToTheCurrentPathAfterAFailedStartOpensNothing) {
  testkit::write_file_bytes(state_.default_db_path, "not a vault at all, and long enough");
  ASSERT_EQ(open_startup_vault(state_, state_.default_db_path, false), BootOutcome::kFailed);
  for (auto* op : {&switch_to_path, &try_switch_database}) {
    auto answer = op(state_, state_.default_db_path, std::nullopt);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, path_to_string(state_.default_db_path));
    EXPECT_FALSE(boot().vault_open);
  }
}

TEST_F(Lifecycle, SwitchToAnEncryptedVaultLocksThenThePassphraseUnlocks) {
  open_plain(data_.file("plain.vault"));
  const fs::path secret = data_.file("secret.vault");
  make_sealed_vault(secret);

  // switch_to_path commits to an encrypted target before it has the passphrase: the plain vault is
  // closed, and both the current path and config.json name the new file. The ENCRYPTED error then
  // tells the caller to ask for the passphrase and call again with the same path.
  auto locked = switch_to_path(state_, secret, std::nullopt);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), "ENCRYPTED");
  EXPECT_EQ(boot(), (BootState{true, false, {}}));
  EXPECT_EQ(config_db_path(), path_to_string(secret));
  EXPECT_EQ(current_path(), secret);
  // The answer is false while the vault is locked, although the file is encrypted, and becomes
  // true once it is open. It cannot be used to detect a locked file.
  EXPECT_EQ(is_current_database_encrypted(state_), false);
  EXPECT_EQ(no_vault_message(state_), kLockedMessage);

  // A wrong passphrase gives the same error as a missing one and leaves the vault locked, so
  // another attempt can follow.
  auto wrong = switch_to_path(state_, secret, passphrase("wrong"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "ENCRYPTED");
  EXPECT_EQ(boot(), (BootState{true, false, {}}));

  auto unlocked = switch_to_path(state_, secret, passphrase());
  ASSERT_TRUE(unlocked) << unlocked.error();
  EXPECT_EQ(*unlocked, path_to_string(secret));
  EXPECT_EQ(boot(), (BootState{false, true, {}}));
  EXPECT_EQ(is_current_database_encrypted(state_), true);
  // Taken after the last call to boot(), because this guard lives until the end of the test and
  // holds the passphrase lock all that time.
  auto remembered = lock(state_.passphrase, "passphrase");
  ASSERT_TRUE(remembered && (**remembered).has_value());
  EXPECT_EQ((**remembered)->view(), testkit::kTestPassphrase);
}

TEST_F(Lifecycle, SwitchToAFileThatIsNotAVaultKeepsTheOpenVault) {
  const fs::path old_path = data_.file("a.vault");
  open_plain(old_path);
  const fs::path junk = data_.file("notes.txt");
  testkit::write_file_bytes(junk, std::string(2048, 'j'));
  // Neither function gives up the open vault for a file that is no vault, in contrast to the
  // encrypted target above, to which switch_to_path does move.
  for (auto* op : {&switch_to_path, &try_switch_database}) {
    auto answer = op(state_, junk, std::nullopt);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "notes.txt is not a Korvalune vault.");
    EXPECT_EQ(boot(), (BootState{false, true, {}}));
    EXPECT_EQ(current_path(), old_path);
  }
  EXPECT_FALSE(fs::exists(state_.config_path));
}

TEST_F(Lifecycle, TrySwitchLeavesEverythingAsItWasWhenTheOpenFails) {
  const fs::path old_path = data_.file("a.vault");
  open_plain(old_path);
  const fs::path secret = data_.file("secret.vault");
  testkit::make_encrypted_vault(secret);

  // The same error as from switch_to_path, but with nothing changed: the old vault stays open and
  // current, and no path is recorded.
  auto encrypted = try_switch_database(state_, secret, std::nullopt);
  ASSERT_FALSE(encrypted);
  EXPECT_EQ(encrypted.error(), "ENCRYPTED");
  EXPECT_EQ(boot(), (BootState{false, true, {}}));
  EXPECT_EQ(current_path(), old_path);

  // A missing target is refused, not created. The check on the disk matters because opening a
  // database file can bring it into being.
  auto gone = try_switch_database(state_, data_.file("deleted.vault"), std::nullopt);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), kVaultFileGone);
  EXPECT_FALSE(fs::exists(data_.file("deleted.vault")));
  EXPECT_FALSE(fs::exists(state_.config_path));

  auto unlocked = try_switch_database(state_, secret, passphrase());
  ASSERT_TRUE(unlocked) << unlocked.error();
  EXPECT_EQ(current_path(), secret);
  EXPECT_EQ(config_db_path(), path_to_string(secret));
}

// An existing file of 0 bytes is filled with a new vault, whereas a missing file is refused by the
// same function.
TEST_F(Lifecycle, SwitchingCreatesAVaultInAnEmptyFile) {
  const fs::path empty = data_.file("empty.vault");
  testkit::write_file_bytes(empty, "");
  auto answer = try_switch_database(state_, empty, std::nullopt);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(boot(), (BootState{false, true, {}}));
  EXPECT_GT(fs::file_size(empty), 0u);
}

TEST_F(Lifecycle, SwitchingToTheDefaultVaultRecordsNull) {
  open_plain(data_.file("a.vault"));
  // Another path is recorded first, so the null has to replace a real value. The final check that
  // config.json exists tells a recorded null apart from a file that was not written at all.
  ASSERT_TRUE(persist_current_db_path(state_, data_.file("a.vault")));
  auto answer = switch_to_path(state_, state_.default_db_path, std::nullopt);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(config_db_path(), std::nullopt);
  EXPECT_TRUE(fs::exists(state_.config_path));
}

TEST_F(Lifecycle, InstallResetsTheVaultFields) {
  {
    // Fills two fields with leftovers of an earlier vault, so that their reset can be seen. The
    // block ends before install_vault is called, which releases both locks for it.
    auto boot_error = lock(state_.boot_open_error, "boot open error");
    **boot_error = "earlier failure";
    auto checkpointed = lock(state_.auto_checkpointed, "automatic-checkpoint");
    (**checkpointed).insert("00112233445566778899aabbccddeeff");
  }
  const fs::path path = data_.file("secret.vault");
  ASSERT_TRUE(install_vault(state_, testkit::make_encrypted_vault(path), path, passphrase()));
  EXPECT_EQ(boot(), (BootState{false, true, {}}));
  EXPECT_EQ(current_path(), path);
  EXPECT_TRUE((**lock(state_.auto_checkpointed, "automatic-checkpoint")).empty());
  EXPECT_TRUE((**lock(state_.passphrase, "passphrase")).has_value());
  EXPECT_FALSE(fs::exists(state_.config_path)) << "install never records the path";
}

// While a sync run has the vault on loan, nothing may take its place.
TEST_F(Lifecycle, NoVaultChangeWhileASyncHasTheVaultOnLoan) {
  // A valid plain vault, so the loan is the sole reason for each refusal below.
  const fs::path other = data_.file("other.vault");
  testkit::make_plain_vault(other);
  **lock(state_.sync.reconciling, "sync-reconciling") = sync::app::VaultOnLoan{};

  EXPECT_EQ(switch_to_path(state_, other, std::nullopt).error(), kSyncRunningMessage);
  EXPECT_EQ(try_switch_database(state_, other, std::nullopt).error(), kSyncRunningMessage);
  EXPECT_EQ(create_new_vault(state_, "New", std::nullopt, std::nullopt, std::nullopt).error(), kSyncRunningMessage);
  // The refusal has to come before any file is created, or a vault that nobody opened would stay
  // behind.
  EXPECT_FALSE(fs::exists(data_.file("vaults") / "New.vault"));
  EXPECT_EQ(install_vault(state_, testkit::reopen_vault(other), other, std::nullopt).error(), kSyncRunningMessage);
  EXPECT_EQ(adopt_as_current(state_, testkit::reopen_vault(other), other, std::nullopt).error(),
            kSyncRunningMessage);

  EXPECT_EQ(current_path(), state_.default_db_path);
  EXPECT_TRUE(boot().vault_open);  // the vault on loan is still the open one
  EXPECT_FALSE(fs::exists(state_.config_path));
}

// ---- Creating ----

TEST_F(Lifecycle, CreateNewVaultByName) {
  const fs::path folder = data_.path() / "vaults";
  // The colon and the slash each become an underscore, giving "My Vault_ 2024_05". Left as it was,
  // the slash would have split the name into a folder and a file.
  auto made = create_new_vault(state_, "My Vault: 2024/05", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, path_to_string(folder / "My Vault_ 2024_05.vault"));
  EXPECT_EQ(current_path(), folder / "My Vault_ 2024_05.vault");
  EXPECT_EQ(config_db_path(), *made);
  EXPECT_EQ(boot(), (BootState{false, true, {}}));
  EXPECT_EQ(testkit::query_int(folder / "My Vault_ 2024_05.vault", "SELECT COUNT(*) FROM items WHERE kind = 1"), 1);

  // A name already in use is an error here and gets no number added to it.
  auto again = create_new_vault(state_, "My Vault: 2024/05", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), kVaultNameConflict);

  // A blank name falls back to "vault-" and a run of digits. The digits change from run to run, so
  // the test matches their shape.
  auto blank = create_new_vault(state_, "   ", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(blank) << blank.error();
  EXPECT_TRUE(std::regex_match(fs::path(*blank).filename().string(), std::regex("vault-[0-9]+\\.vault")));
}

TEST_F(Lifecycle, CreateNewVaultAtAGivenPath) {
  // Even a 0-byte file counts as taken when creating, although switching to such a file would put
  // a vault in it.
  const fs::path taken = data_.file("taken.vault");
  testkit::write_file_bytes(taken, "");
  auto conflict = create_new_vault(state_, "ignored", taken, std::nullopt, std::nullopt);
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error(), kVaultNameConflict);
  EXPECT_EQ(fs::file_size(taken), 0u);

  const fs::path target = data_.file("secret.vault");
  // The name plays no part once a path is given: the answer is that path, and the folder for named
  // vaults is not created.
  auto made = create_new_vault(state_, "ignored", target, passphrase(), "standard");
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, path_to_string(target));
  EXPECT_EQ(is_current_database_encrypted(state_), true);
  EXPECT_FALSE(fs::exists(data_.path() / "vaults"));
}

// ---- Helpers ----

TEST(SanitizeFileStem, KeepsLettersDigitsSpacesDashesAndUnderscores) {
  struct Case {
    std::string_view name, stem;
  };
  // Letters and digits of other scripts are kept, and so are number signs such as ⅷ and ½.
  // Replacement goes by character, not by byte: the emoji takes four bytes yet gives one
  // underscore. Spaces at the ends go, so " :/ " becomes "__", and ".." cannot survive as a folder
  // reference.
  for (auto c : std::initializer_list<Case>{
           {"My Vault: 2024/05", "My Vault_ 2024_05"},
           {"  padded  ", "padded"},
           {"Über Café-日本_٣ ⅷ ½", "Über Café-日本_٣ ⅷ ½"},
           {"tab\there", "tab_here"},
           {"emoji 😀", "emoji _"},
           {"..", "__"},
           {" :/ ", "__"},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sanitize_file_stem(c.name), c.stem);
  }
  EXPECT_TRUE(std::regex_match(sanitize_file_stem(""), std::regex("vault-[0-9]+")));
}

TEST(PathToString, ReplacesBytesThatAreNotUtf8) {
  struct Case {
    std::string_view bytes, text;
  };
  // EF BF BD is the replacement character. E2 82 is the valid start of a three-byte sequence and
  // is replaced as a unit. After ED the byte A0 is not allowed, so each of the three bytes is
  // replaced alone; C0 can start nothing, so C0 AF gives two.
  for (auto c : std::initializer_list<Case>{
           {"/tmp/a b/ü.vault", "/tmp/a b/ü.vault"},
           {"/tmp/\xFF.vault", "/tmp/\xEF\xBF\xBD.vault"},
           {"a\xE2\x82", "a\xEF\xBF\xBD"},                      // a cut-off sequence is one replacement
           {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is three
           {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
           {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
       }) {
    EXPECT_EQ(path_to_string(fs::path(std::string(c.bytes))), c.text);
  }
}

// A folder and an empty file count as existing too, so a true answer does not mean that the path
// holds a usable vault.
TEST(VaultExists, AnswersWhetherTheMetadataCanBeRead) {
  TempDir dir;
  EXPECT_TRUE(vault_exists(dir.path()));
  EXPECT_FALSE(vault_exists(dir.file("missing.vault")));
  testkit::write_file_bytes(dir.file("empty.vault"), "");
  EXPECT_TRUE(vault_exists(dir.file("empty.vault")));
}

// The texts are compared whole, so the order of the keys counts; ordered_json keeps the order of
// insertion, where the plain json type would sort them. A missing error is written as null, not
// left out.
TEST(BootStateJson, KeepsItsKeyOrder) {
  nlohmann::ordered_json j = BootState{false, true, std::nullopt};
  EXPECT_EQ(j.dump(), R"({"locked":false,"vaultOpen":true,"openError":null})");
  j = BootState{false, false, std::string("x is not a Korvalune vault.")};
  EXPECT_EQ(j.dump(), R"({"locked":false,"vaultOpen":false,"openError":"x is not a Korvalune vault."})");
}

}  // namespace
}  // namespace korvalune::db
