/*
 * Tests the daily copy of a vault, both called directly through daily_backup and started in the
 * background by the settings, by installing a vault or by an explicit attempt. The fixture gives
 * each test its own data and log folders and a fixed clock; results are read from the file names
 * in the backups folder and from the log. Background attempts run on a thread of their own, so a
 * test calls wait_for_attempts or stop before it looks. Two tests use the step hook to act in the
 * middle of a copy.
 */
#include "backup/backup.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <algorithm>
#include <string>
#include <vector>

#include "db/config.hpp"
#include "db/lifecycle.hpp"
#include "db/lock.hpp"
#include "diagnostics/logging.hpp"
#include "app_state/app_state.hpp"
#include "support/temp_dir.hpp"
#include "support/vault_maker.hpp"

namespace korvalune::backup {
namespace {

namespace fs = std::filesystem;
using testkit::TempDir;

// Its date part gives the "2024_03_05" in the expected file names.
constexpr std::string_view kMarch5 = "2024-03-05T14:07:09Z";
std::string march_5() { return std::string(kMarch5); }

// A missing folder gives an empty list, just as an empty one does, so tests that care about the
// difference check fs::exists too. Sorted, because directory iteration has no fixed order.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A data folder with a plain vault file, the application state and the log in a folder of the test's own.
class Backups : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(diagnostics::start_logging(logs_.path(), false));
    // Set before any attempt can start, so background copies carry the same date as the direct
    // calls.
    set_time_source(&march_5);
    testkit::make_plain_vault(vault_path_);
  }
  void TearDown() override {
    // Comes first: an attempt still running could otherwise meet the changed clock, or lose its
    // folders when the fixture is destroyed.
    wait_for_attempts();
    set_time_source(nullptr);
  }

  std::string log_text() {
    // Lines may still be on their way to the file, so they are flushed before it is read.
    diagnostics::flush_log();
    return testkit::read_file_bytes(logs_.file("korvalune.log"));
  }

  // Stores the setting directly. set_daily_backups would also start a copy when a vault is open.
  void switch_on() {
    ASSERT_TRUE(db::save_config(state_.config_path, db::AppConfig{std::nullopt, true}));
  }

  TempDir logs_;
  // Declared before the members built from its path. Destruction runs in reverse, so the state
  // goes before the folder it works in.
  TempDir data_;
  AppState state_{data_.path()};
  fs::path vault_path_ = data_.file("korvalune.vault");
  fs::path backups_ = data_.path() / "backups";
};

// Three ways of being off: no config file, a stored false, and switching off through the command.
// None may even create the folder.
TEST_F(Backups, OffWritesNothing) {
  maybe_backup_in_background(state_.config_path, vault_path_);  // no config.json: off
  ASSERT_TRUE(db::save_config(state_.config_path, db::AppConfig{std::nullopt, false}));
  maybe_backup_in_background(state_.config_path, vault_path_);
  ASSERT_TRUE(set_daily_backups(state_, false));
  wait_for_attempts();
  EXPECT_FALSE(fs::exists(backups_));
  EXPECT_EQ(log_text(), "");
}

TEST_F(Backups, OnWritesOneCopyADay) {
  switch_on();
  maybe_backup_in_background(state_.config_path, vault_path_);
  wait_for_attempts();
  const fs::path copy = backups_ / "korvalune_2024_03_05.vault";
  ASSERT_TRUE(fs::exists(copy));
  EXPECT_NE(log_text().find("[korvalune_lib::backup][INFO] daily backup written: " + copy.string() + "\n"),
            std::string::npos);
  // Querying the copy shows that it is a working database and not just a file with the right name.
  EXPECT_EQ(testkit::query_int(copy, "SELECT COUNT(*) FROM vault"), 1);

  // The second attempt of the day writes and logs nothing.
  const std::string before = log_text();
  maybe_backup_in_background(state_.config_path, vault_path_);
  wait_for_attempts();
  EXPECT_EQ(log_text(), before);
  EXPECT_EQ(names_in(backups_), std::vector<std::string>{"korvalune_2024_03_05.vault"});
  // Success with an empty optional means that today's copy already exists; an error would mean
  // that the attempt failed.
  auto again = daily_backup(vault_path_, kMarch5);
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(again->has_value());
}

// No attempt is started by hand here: install_vault does it.
TEST_F(Backups, InstallingAVaultStartsTheCheck) {
  switch_on();
  ASSERT_TRUE(db::install_vault(state_, testkit::reopen_vault(vault_path_), vault_path_, std::nullopt));
  wait_for_attempts();
  EXPECT_TRUE(fs::exists(backups_ / "korvalune_2024_03_05.vault"));
}

// Five old copies and today's make six, so the oldest, 2023_12_31, has to go. The other names
// resemble copies but miss the pattern in some way, so they are neither deleted nor counted among
// the five.
TEST_F(Backups, PrunesToTheFiveNewestAndLeavesOtherNamesAlone) {
  fs::create_directories(backups_);
  const std::vector<std::string> old{"korvalune_2023_12_31.vault", "korvalune_2024_01_01.vault",
                                     "korvalune_2024_02_01.vault", "korvalune_2024_03_01.vault",
                                     "korvalune_2024_03_04.vault"};
  const std::vector<std::string> others{"korvalune_2000_3_5.vault", "korvalune_copy.vault",
                                        "korvalune_2001_01_01.vault.tmp", "korvalune_2024_2001_01_01.vault",
                                        "other_2000_01_01.vault", "notes.txt"};
  for (const auto& name : old) testkit::write_file_bytes(backups_ / name, "old");
  for (const auto& name : others) testkit::write_file_bytes(backups_ / name, "other");

  auto written = daily_backup(vault_path_, kMarch5);
  ASSERT_TRUE(written) << written.error();
  ASSERT_TRUE(written->has_value());
  EXPECT_EQ(**written, backups_ / "korvalune_2024_03_05.vault");

  // Skips the first entry of old, the one that pruning removes.
  std::vector<std::string> expected(old.begin() + 1, old.end());
  expected.push_back("korvalune_2024_03_05.vault");
  expected.insert(expected.end(), others.begin(), others.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(backups_), expected);
}

TEST_F(Backups, AnEncryptedCopyOpensWithTheVaultsPassphrase) {
  const fs::path secret = data_.file("secret.vault");
  testkit::make_encrypted_vault(secret);
  auto written = daily_backup(secret, kMarch5);
  ASSERT_TRUE(written && written->has_value());
  // Opened without a passphrase, the copy must report that it is encrypted: the copy has not
  // turned the vault into plaintext.
  auto copy = vault::Vault::open(**written, nullptr);
  ASSERT_FALSE(copy);
  EXPECT_EQ(copy.error(), "ENCRYPTED");
  EXPECT_TRUE(testkit::reopen_vault(**written).encrypted());
}

// Today's leftover gives way to the finished copy, while the temporary file of an earlier day is
// left as it was.
TEST_F(Backups, ALeftoverTemporaryFileOfTheDayIsReplaced) {
  fs::create_directories(backups_);
  testkit::write_file_bytes(backups_ / "korvalune_2024_03_05.vault.tmp", "interrupted");
  testkit::write_file_bytes(backups_ / "korvalune_2024_03_04.vault.tmp", "an earlier day");
  auto written = daily_backup(vault_path_, kMarch5);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(names_in(backups_),
            (std::vector<std::string>{"korvalune_2024_03_04.vault.tmp", "korvalune_2024_03_05.vault"}));
}

TEST_F(Backups, AVaultThatCannotBeOpenedIsAWarning) {
  switch_on();
  const fs::path missing = data_.path() / "sub" / "gone.vault";
  maybe_backup_in_background(state_.config_path, missing);
  wait_for_attempts();
  // The folder is made even though the vault cannot be opened, but nothing is left in it. The
  // caller gets no error; the failure shows only in the log.
  EXPECT_TRUE(fs::exists(missing.parent_path() / "backups"));
  EXPECT_TRUE(names_in(missing.parent_path() / "backups").empty());
  EXPECT_NE(log_text().find("[korvalune_lib::backup][WARN] daily backup failed (non-fatal): unable to open database"),
            std::string::npos)
      << log_text();
}

TEST_F(Backups, SwitchingOnWithNoVaultOpenOnlyStoresTheSetting) {
  ASSERT_TRUE(set_daily_backups(state_, true));
  wait_for_attempts();
  EXPECT_FALSE(fs::exists(backups_));
  auto settings = get_backup_settings(state_);
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_TRUE(settings->enabled);
  // With no vault open, the folder reported is the one beside the default vault in the data
  // folder.
  EXPECT_EQ(settings->folder, backups_.string());
  // Compared as text, because ordered_json keeps insertion order and this fixes the order of the
  // keys as well as their names.
  EXPECT_EQ(nlohmann::ordered_json(*settings).dump(),
            nlohmann::ordered_json({{"enabled", true}, {"folder", backups_.string()}}).dump());

  // With a vault open, switching on makes today's copy.
  ASSERT_TRUE(db::install_vault(state_, testkit::reopen_vault(vault_path_), vault_path_, std::nullopt));
  // This attempt was started by install_vault, which found the setting stored above.
  wait_for_attempts();
  EXPECT_TRUE(fs::exists(backups_ / "korvalune_2024_03_05.vault"));
}

TEST_F(Backups, SwitchingOnWithAVaultOpenMakesTheCopy) {
  ASSERT_TRUE(db::install_vault(state_, testkit::reopen_vault(vault_path_), vault_path_, std::nullopt));
  wait_for_attempts();
  // The setting is still off, so installing the vault alone makes no copy.
  EXPECT_FALSE(fs::exists(backups_));
  ASSERT_TRUE(set_daily_backups(state_, true));
  wait_for_attempts();
  EXPECT_TRUE(fs::exists(backups_ / "korvalune_2024_03_05.vault"));
  auto config = db::load_config(state_.config_path);
  ASSERT_TRUE(config && config->daily_backups);
}

// A relative vault path that begins with "file:" is a file name like any other, never a URI.
TEST_F(Backups, APathThatLooksLikeAUriIsAPlainFile) {
  // The working folder belongs to the whole process. It is restored right after the call and
  // before the assertions, since a failing ASSERT returns at once and would leave later tests in
  // the wrong folder.
  const fs::path previous = fs::current_path();
  fs::current_path(data_.path());
  fs::create_directories("file:sub");
  testkit::make_plain_vault(data_.path() / "file:sub" / "k.vault");
  auto written = daily_backup("file:sub/k.vault", kMarch5);
  fs::current_path(previous);
  ASSERT_TRUE(written) << written.error();
  ASSERT_TRUE(written->has_value());
  EXPECT_TRUE(fs::exists(data_.path() / "file:sub" / "backups" / "k_2024_03_05.vault"));
}

// Only ".vault" is dropped from the stem, so the second vault keeps "korvalune.kvl". With equal
// stems both would want the same file name on the same day, and the second call would find its
// copy already made.
TEST_F(Backups, VaultsThatDifferOnlyInExtensionHaveSlotsOfTheirOwn) {
  const fs::path kvl = data_.file("korvalune.kvl");
  testkit::make_plain_vault(kvl);
  auto first = daily_backup(vault_path_, kMarch5);
  auto second = daily_backup(kvl, kMarch5);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->has_value() && second->has_value());
  EXPECT_EQ(names_in(backups_),
            (std::vector<std::string>{"korvalune.kvl_2024_03_05.vault", "korvalune_2024_03_05.vault"}));
  struct stat st {};
  ASSERT_EQ(::stat((backups_ / "korvalune_2024_03_05.vault").c_str(), &st), 0);
  // The mask removes the file type bits; what remains must be read and write for the owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A vault of some 1,000 pages, so that the copy takes many steps.
void fill_vault(const fs::path& path) {
  // The recursive query counts from 1 to 1000 and adds one item with 3000 random bytes for each
  // number.
  testkit::exec_sql(path,
                    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000) "
                    "INSERT INTO items SELECT randomblob(16), 4, 0, NULL, randomblob(3000), NULL, NULL FROM c");
}

// The hook is a plain function and cannot capture anything, so it shares these with the tests. The
// counter is atomic because a background copy raises it while the test thread reads it.
fs::path g_written_vault;
std::atomic<int> g_steps{0};
bool g_write_ok = false;

// Between two steps of the copy: a write that may not wait at all (no busy timeout) must go through.
void write_between_steps() {
  // Acts at the third step only, when the copy is under way but not finished; other calls just
  // count.
  if (++g_steps != 3) return;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(g_written_vault.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    g_write_ok = sqlite3_exec(db,
                              "INSERT INTO items VALUES (x'0123456789abcdef0123456789abcdef', 4, 0, NULL, "
                              "x'00', NULL, NULL)",
                              nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  // SQLite usually hands out a handle even when opening fails, so it is closed in either case.
  sqlite3_close(db);
}

TEST_F(Backups, TheCopyReleasesTheVaultBetweenStepsAndTakesInWritesMadeMeanwhile) {
  fill_vault(vault_path_);
  g_written_vault = vault_path_;
  g_steps = 0;
  g_write_ok = false;
  set_step_hook(&write_between_steps);
  auto written = daily_backup(vault_path_, kMarch5);
  set_step_hook(nullptr);
  ASSERT_TRUE(written) << written.error();
  ASSERT_TRUE(written->has_value());
  // More than three steps means that the copy went on after the write.
  EXPECT_GT(g_steps, 3);
  EXPECT_TRUE(g_write_ok);
  EXPECT_EQ(testkit::query_int(**written, "SELECT COUNT(*) FROM items WHERE id = x'0123456789abcdef0123456789abcdef'"),
            1);
  // The 1000 filled rows and the one written meanwhile. An exact count also shows that no row was
  // lost or copied twice.
  EXPECT_EQ(testkit::query_int(**written, "SELECT COUNT(*) FROM items"), 1001);
}

// Holds the copy between two steps until stop() has asked it to give up.
void wait_for_stop() {
  // Counting comes before waiting, so the test can see that the copy has reached this point.
  ++g_steps;
  while (!stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST_F(Backups, StoppingEndsARunningCopyAndLeavesNoFileBehind) {
  fill_vault(vault_path_);
  switch_on();
  g_steps = 0;
  // Set before the attempt starts and cleared only after stop() has returned, so the thread meets
  // the same hook throughout.
  set_step_hook(&wait_for_stop);
  maybe_backup_in_background(state_.config_path, vault_path_);
  while (g_steps == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stop();  // returns once the thread has ended
  set_step_hook(nullptr);
  // Still 1: once asked to stop, the copy takes no further step that would call the hook again.
  EXPECT_EQ(g_steps, 1);
  // Neither the finished name nor the temporary one may remain.
  EXPECT_TRUE(names_in(backups_).empty());
  EXPECT_NE(log_text().find("daily backup failed (non-fatal): could not copy the vault: the copy was stopped"),
            std::string::npos);

  // A later attempt runs again.
  maybe_backup_in_background(state_.config_path, vault_path_);
  wait_for_attempts();
  EXPECT_EQ(names_in(backups_), std::vector<std::string>{"korvalune_2024_03_05.vault"});
}

// The date must directly follow the stem and have the full shape of four, two and two digits. With
// stem "korvalune_2024" only "03_05" is left of the first name, which is no date; "0x" fails
// because both places need digits.
TEST(BackupNames, MatchOnlyTheDatedPatternOfTheStem) {
  struct Case {
    std::string_view name, stem;
    bool match;
  };
  for (auto c : std::initializer_list<Case>{
           {"korvalune_2024_03_05.vault", "korvalune", true},
           {"korvalune_2024_3_5.vault", "korvalune", false},
           {"korvalune_copy.vault", "korvalune", false},
           {"korvalune_2024_03_05.vault.tmp", "korvalune", false},
           {"korvalune_2024_03_05.vault", "korvalune_2024", false},
           {"korvalune_2024_03_0x.vault", "korvalune", false},
           {"korvalune_2024_03_05_01.vault", "korvalune", false},
           {"korvalune", "korvalune", false},
           {"korvalune_.vault", "korvalune", false},
           {"vault_1999_12_31.vault", "vault", true},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_backup_of(c.name, c.stem), c.match);
  }
}

// Covers the edge cases of naming: only a final ".vault" is removed, an empty path falls back to
// "vault", a byte that is not UTF-8 becomes U+FFFD, and a bare file name puts the folder under
// ".".
TEST(BackupNames, StemFolderAndDate) {
  EXPECT_EQ(date_part("2024-03-05T14:07:09Z"), "2024_03_05");
  EXPECT_EQ(backup_stem("/x/korvalune.vault"), "korvalune");
  EXPECT_EQ(backup_stem("/x/archive.tar.vault"), "archive.tar");
  EXPECT_EQ(backup_stem("/x/plain"), "plain");
  EXPECT_EQ(backup_stem("/x/korvalune.kvl"), "korvalune.kvl");
  EXPECT_EQ(backup_stem(""), "vault");
  EXPECT_EQ(backup_stem("/x/\xFF.vault"), "\xEF\xBF\xBD");
  EXPECT_EQ(backups_folder("/x/korvalune.vault"), fs::path("/x/backups"));
  EXPECT_EQ(backups_folder("korvalune.vault"), fs::path("./backups"));
}

}  // namespace
}  // namespace korvalune::backup
