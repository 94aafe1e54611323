/*
 * Tests how the application picks and locks its data folder, reads and writes config.json, and
 * decides which file paths may be opened. The folder comes from the command line or else from the
 * XDG data location, and is created with owner-only access. Configuration tests compare exact file
 * bytes and directory listings, so a changed layout or a leftover temporary file fails. Broken
 * configuration takes one of two routes: text that does not parse is moved aside and defaults are
 * used, while a file that cannot be read as UTF-8 text is an error and stays put. The tests work
 * in temporary folders and put back the environment variable they change.
 */
#include "db/config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/logging.hpp"
#include "support/temp_dir.hpp"

namespace korvalune::db {
namespace {

namespace fs = std::filesystem;
using testkit::read_file_bytes;
using testkit::TempDir;
using testkit::write_file_bytes;

// Names alone, without the folder, so that a listing can be compared with a literal set.
std::set<std::string> entries_of(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// An absent folder means that the arguments choose none; an empty string is a real choice, and the
// two must not be confused.
struct ArgsCase {
  std::vector<std::string> args;
  std::optional<std::string> folder;
};

TEST(DataDirFromArgs, FollowsTheOptionRules) {
  // In the fourth case --verbose is skipped, the first --data-dir wins over the later one, and the
  // relative path is returned as written rather than made absolute.
  const std::vector<ArgsCase> cases = {
      {{"prog"}, std::nullopt},
      {{"prog", "--data-dir=/srv/kvl"}, "/srv/kvl"},
      {{"prog", "--data-dir", "/srv/kvl"}, "/srv/kvl"},
      {{"prog", "--verbose", "--data-dir", "rel/dir", "--data-dir=/late"}, "rel/dir"},
      {{"prog", "--data-dir=/first", "--data-dir=/second"}, "/first"},
      {{"prog", "--data-dir="}, ""},                                         // the working directory
      {{"prog", "--data-dir=-x"}, "-x"},                                     // the "=" form takes anything
      {{"prog", "--data-dir"}, std::nullopt},                                // nothing follows
      {{"prog", "--data-dir", ""}, std::nullopt},                            // empty next argument
      {{"prog", "--data-dir", "-v", "--data-dir=/late"}, std::nullopt},      // a bare option ends the walk
      {{"prog", "--data-dirx=/a", "--data-directory", "/b"}, std::nullopt},  // other options
      {{"--data-dir=/program-slot"}, std::nullopt},                          // the first argument is the program
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const auto folder = data_dir_from_args(c.args);
    // Presence is asserted first so that the dereference below cannot touch an empty optional.
    ASSERT_EQ(folder.has_value(), c.folder.has_value());
    if (folder) {
      // Compares the native string, because path equality would also accept a different spelling
      // such as a doubled slash.
      EXPECT_EQ(folder->native(), *c.folder);
    }
  }
}

TEST(AppDataDir, CreatesTheCommandLineFolderWithItsParents) {
  TempDir tmp;
  // Neither a nor b exists yet, so creating just the last level would fail.
  const fs::path dir = tmp.path() / "a" / "b" / "data";
  const std::vector<std::string> args = {"prog", "--data-dir", dir.string()};
  auto got = app_data_dir(args);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, dir);
  EXPECT_TRUE(fs::is_directory(dir));
  ASSERT_TRUE(app_data_dir(args));  // an existing folder is fine
}

TEST(AppDataDir, UsesTheXdgDataFolderOfTheApplication) {
  TempDir tmp;
  const char* saved = std::getenv("XDG_DATA_HOME");
  // The value is copied because the setenv call below may invalidate the pointer getenv returned.
  const std::optional<std::string> old = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv("XDG_DATA_HOME", tmp.path().c_str(), 1);
  const std::vector<std::string> args = {"prog"};
  auto got = app_data_dir(args);
  // The variable is restored before the first assertion: a failed ASSERT returns at once and would
  // leave later tests with the temporary folder.
  if (old)
    ::setenv("XDG_DATA_HOME", old->c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");
  ASSERT_TRUE(got) << got.error();
  // The application's own folder name is appended to the XDG folder, which is shared with other
  // programs.
  EXPECT_EQ(*got, tmp.path() / "org.korvalune.app");
  EXPECT_TRUE(fs::is_directory(*got));
}

TEST(AppDataDir, CreatesTheFolderForItsOwnerOnly) {
  TempDir tmp;
  // Directory creation can treat a path ending in a slash as having an empty last part, so that
  // spelling is checked to give the real folder the same mode.
  for (const char* trailing : {"", "/"}) {
    // A different name per round makes each call create its folder; a folder left from the first
    // round would hide a wrong mode in the second.
    const fs::path dir = tmp.path() / "parent" / (std::string("data") + (*trailing != '\0' ? "-slash" : ""));
    const std::vector<std::string> args = {"prog", "--data-dir=" + dir.string() + trailing};
    ASSERT_TRUE(app_data_dir(args));
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // 0700 gives the owner full access and group and others none.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << trailing;
  }
}

// The inner block sets the lifetime of the first lock, since destroying the holder is what
// releases it.
TEST(DataFolderLock, OneHolderAtATime) {
  TempDir tmp;
  {
    auto first = DataFolderLock::acquire(tmp.path());
    ASSERT_TRUE(first) << first.error();
    // Even a second attempt within the same process is refused, with the message meant for another
    // process.
    auto second = DataFolderLock::acquire(tmp.path());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "The data folder " + tmp.path().string() +
                                  " is in use by another Korvalune process; close that one first");
  }
  EXPECT_TRUE(DataFolderLock::acquire(tmp.path()));  // released with its holder
  struct stat st {};
  // The lock file is still there after both holders are gone: release gives up the lock, not the
  // file.
  ASSERT_EQ(::stat(tmp.file("korvalune.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AppDataDir, ReportsAFolderThatCannotBeCreated) {
  TempDir tmp;
  // A plain file stands where a parent folder is needed, so creation fails with the system's own
  // message for that.
  write_file_bytes(tmp.file("plain-file"), "x");
  const std::vector<std::string> args = {"prog", "--data-dir=" + (tmp.path() / "plain-file" / "sub").string()};
  auto got = app_data_dir(args);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Not a directory");
}

struct TextCase {
  AppConfig config;
  std::string text;
};

// Checks the bytes written and then loads them back. The text has two-space indentation, a fixed
// key order and no final newline; quotes, backslashes and tabs are escaped while é stays as plain
// UTF-8.
TEST(SaveConfig, WritesTheExactFileForm) {
  const std::vector<TextCase> cases = {
      {{std::nullopt, false}, "{\n  \"db_path\": null,\n  \"daily_backups\": false\n}"},
      {{"/home/u/vaults/work.vault", true},
       "{\n  \"db_path\": \"/home/u/vaults/work.vault\",\n  \"daily_backups\": true\n}"},
      {{"/v/\"q\" \\ \u00e9\t.vault", false},
       "{\n  \"db_path\": \"/v/\\\"q\\\" \\\\ \u00e9\\t.vault\",\n  \"daily_backups\": false\n}"},
  };
  TempDir tmp;
  const fs::path path = tmp.file("config.json");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(save_config(path, c.config));
    EXPECT_EQ(read_file_bytes(path), c.text);
    // The path is reused from case to case, so from the second case on this also shows that an
    // existing file is replaced.
    EXPECT_EQ(entries_of(tmp.path()), std::set<std::string>{"config.json"});  // no temporary file left
    auto back = load_config(path);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, c.config);
  }
}

struct LoadCase {
  std::string text;
  std::optional<AppConfig> config;  // absent: unparsable, set aside
};

TEST(LoadConfig, ReadsValidFilesAndSetsAsideUnparsableOnes) {
  // Unknown keys are accepted and skipped with their nested values, but a repeated known key, a
  // wrong type or anything after the closing brace makes the whole file unparsable. A null is
  // allowed for db_path and not for daily_backups.
  const std::vector<LoadCase> cases = {
      {"{}", AppConfig{}},
      {"  {\"daily_backups\": true, \"db_path\": \"/a.vault\"}\n\t ", AppConfig{"/a.vault", true}},
      {"{\"db_path\": null, \"daily_backups\": false}", AppConfig{}},
      {"{\"theme\": {\"x\": [1, 2.5, null]}, \"db_path\": \"/b\"}", AppConfig{"/b", false}},
      {"{\"x\": {\"db_path\": 5, \"daily_backups\": \"no\"}}", AppConfig{}},  // nested keys are not ours
      {"", std::nullopt},
      {"  \n", std::nullopt},
      {"{\"db_path\": \"/a\", \"db_path\": \"/b\"}", std::nullopt},
      {"{\"daily_backups\": true, \"daily_backups\": true}", std::nullopt},
      {"{\"db_path\": 5}", std::nullopt},
      {"{\"db_path\": [\"/a\"]}", std::nullopt},
      {"{\"daily_backups\": \"true\"}", std::nullopt},
      {"{\"daily_backups\": null}", std::nullopt},
      {"[]", std::nullopt},
      {"\"text\"", std::nullopt},
      {"{} {}", std::nullopt},
      {"{\"db_path\": \"/a\",}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir tmp;
    const fs::path path = tmp.file("config.json");
    write_file_bytes(path, c.text);
    // A copy set aside earlier already occupies the target name, so the cases that do not parse
    // also show that the newer one replaces it.
    write_file_bytes(tmp.file("config.json.corrupt"), "an earlier one");
    auto got = load_config(path);
    // Text that does not parse is still a successful load; the caller gets defaults and no error.
    ASSERT_TRUE(got) << got.error();
    if (c.config) {
      EXPECT_EQ(*got, *c.config);
      // Loading leaves a valid file as it was, odd spacing and unknown keys included.
      EXPECT_EQ(read_file_bytes(path), c.text);
    } else {
      EXPECT_EQ(*got, AppConfig{});
      EXPECT_FALSE(fs::exists(path));
      // The rejected text is kept byte for byte, so its contents can still be recovered by hand.
      EXPECT_EQ(read_file_bytes(tmp.file("config.json.corrupt")), c.text);
    }
  }
}

TEST(LoadConfig, SettingAsideIsLoggedAsAnError) {
  TempDir tmp;
  // Logging must be running before load_config, or the line would not reach this test's own
  // folder.
  ASSERT_TRUE(diagnostics::start_logging(tmp.path() / "logs", false));
  write_file_bytes(tmp.file("config.json"), "{");
  ASSERT_TRUE(load_config(tmp.file("config.json")));
  const std::string log = read_file_bytes(tmp.path() / "logs" / "korvalune.log");
  const std::string expected =
      "][korvalune_lib::db][ERROR] config.json does not parse (the JSON text ends too early); "
      "keeping it as " +
      tmp.file("config.json.corrupt").string() + " and starting with defaults\n";
  // Compares just the end of the log, because what comes before the expected text on that line,
  // and any earlier lines, can vary.
  EXPECT_TRUE(log.ends_with(expected)) << log;
}

TEST(LoadConfig, AMissingFileGivesDefaultsAndIsNotCreated) {
  TempDir tmp;
  auto got = load_config(tmp.file("config.json"));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, AppConfig{});
  // An empty folder also rules out a stray config.json.corrupt.
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(LoadConfig, UnreadableFilesAreErrorsAndStayInPlace) {
  TempDir tmp;
  const fs::path path = tmp.file("config.json");
  write_file_bytes(path, "{\"db_path\": \"/caf\xE9\"}");  // Latin-1, not UTF-8
  auto got = load_config(path);
  ASSERT_FALSE(got);
  // The expected text is built from the error code, so it follows the wording of the C++ library
  // in use.
  EXPECT_EQ(got.error(), std::make_error_code(std::errc::illegal_byte_sequence).message());
  EXPECT_TRUE(fs::exists(path));
  EXPECT_FALSE(fs::exists(tmp.file("config.json.corrupt")));

  fs::remove(path);
  // A folder can be opened but not read as a file, which exercises a failure in reading rather
  // than in decoding.
  fs::create_directory(path);
  got = load_config(path);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "Is a directory");
}

// Stands in for the rename step of save_config and fails without touching either path, as a full
// disk would.
std::error_code failing_rename(const fs::path&, const fs::path&) {
  return std::make_error_code(std::errc::no_space_on_device);
}

TEST(SaveConfig, TheFileIsPrivateAndWritersNeverShareATemporaryFile) {
  TempDir tmp;
  const fs::path path = tmp.file("config.json");
  // Two writers without the process-wide lock, as two processes would be: each write must land whole.
  std::atomic<int> failures{0};
  // Each thread writes one fixed vault path 200 times and flips the backup flag, so the two keep
  // replacing each other's file.
  auto writer = [&](const char* vault) {
    for (int i = 0; i < 200; ++i) {
      if (!save_config(path, {vault, i % 2 == 0})) ++failures;
    }
  };
  std::thread a(writer, "/a.vault"), b(writer, "/b.vault");
  a.join();
  b.join();
  // If both used one temporary name, one writer could rename or remove the file the other was
  // still using, and a save would fail.
  EXPECT_EQ(failures.load(), 0);
  auto back = load_config(path);
  ASSERT_TRUE(back) << back.error();
  // Which thread finishes last is not fixed, so either path is right; a mixture or a file that
  // does not parse is not.
  EXPECT_TRUE(back->db_path == "/a.vault" || back->db_path == "/b.vault");
  EXPECT_EQ(entries_of(tmp.path()), std::set<std::string>{"config.json"});
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // 0600 lets the owner read and write and gives others nothing.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SaveConfig, AFailedRenameLeavesTheOldFileWhole) {
  TempDir tmp;
  const fs::path path = tmp.file("config.json");
  ASSERT_TRUE(save_config(path, {"/old.vault", true}));
  const std::string before = read_file_bytes(path);

  // The new text is written to a temporary file first and moved over the old one last, so a
  // failure in the move leaves the old content in place.
  auto saved = save_config(path, {"/new.vault", false}, &failing_rename);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "No space left on device");
  EXPECT_EQ(read_file_bytes(path), before);
  EXPECT_EQ(entries_of(tmp.path()), std::set<std::string>{"config.json"});  // no temporary file left

  // The real rename fails too when config.json is a non-empty folder; the folder is untouched.
  fs::remove(path);
  fs::create_directories(path / "inside");
  // Without the third argument save_config uses the real rename.
  saved = save_config(path, {"/new.vault", false});
  ASSERT_FALSE(saved);
  EXPECT_TRUE(fs::is_directory(path / "inside"));
  EXPECT_EQ(entries_of(tmp.path()), std::set<std::string>{"config.json"});  // no temporary file left
}

struct PersistCase {
  std::string vault_path;
  std::string db_path_json;
};

// A null db_path stands for the default vault, so the setting does not tie itself to one absolute
// location.
TEST(PersistCurrentDbPath, StoresNullForTheDefaultVaultAndKeepsBackups) {
  TempDir tmp;
  const fs::path config = tmp.file("config.json");
  const fs::path default_db = tmp.path() / "korvalune.vault";
  // The spellings with "/./" and "//" reduce to the default path and become null. The one ending
  // in "/.." names the folder instead and is stored as written. Bytes that are not UTF-8 become
  // U+FFFD because JSON text cannot hold them: FF and FE give one each, the cut-off pair E2 82
  // gives one together.
  const std::vector<PersistCase> cases = {
      {default_db.string(), "null"},
      {(tmp.path() / "." / "korvalune.vault").string(), "null"},
      {tmp.path().string() + "//korvalune.vault", "null"},
      {(tmp.path() / "korvalune.vault" / "..").string(),
       "\"" + (tmp.path() / "korvalune.vault" / "..").string() + "\""},
      {"/elsewhere/work.vault", "\"/elsewhere/work.vault\""},
      {"/bad/\xFF\xFEname.vault", "\"/bad/\uFFFD\uFFFDname.vault\""},
      {"/bad/\xE2\x82x.vault", "\"/bad/\uFFFDx.vault\""},  // a truncated sequence is one replacement
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vault_path);
    // Starts each case from the same file. The backup flag must survive the update, while the
    // unknown key "other" is dropped because the file is rewritten from the known settings.
    write_file_bytes(config, "{\"daily_backups\": true, \"db_path\": \"/before\", \"other\": 1}");
    ASSERT_TRUE(persist_current_db_path(config, default_db, c.vault_path));
    EXPECT_EQ(read_file_bytes(config), "{\n  \"db_path\": " + c.db_path_json + ",\n  \"daily_backups\": true\n}");
  }
}

TEST(PersistCurrentDbPath, AnUnreadableConfigIsReturned) {
  TempDir tmp;
  const fs::path config = tmp.file("config.json");
  // The byte 0xFF never occurs in UTF-8, so loading fails. Saving anyway would lose the backup
  // setting, so the error is passed on and the file is left alone.
  write_file_bytes(config, "\xFF");
  auto persisted = persist_current_db_path(config, tmp.file("korvalune.vault"), "/x.vault");
  ASSERT_FALSE(persisted);
  EXPECT_EQ(read_file_bytes(config), "\xFF");
}

// Admission takes two steps: a dialog result is remembered first, and allow_fs_path then admits
// it. Neither step is enough alone.
TEST(AllowFsPath, AdmitsOnlyPathsADialogReturned) {
  TempDir tmp;
  const fs::path chosen = tmp.path() / "theme.json";
  const fs::path other = tmp.path() / "secret.txt";
  EXPECT_FALSE(allow_fs_path(chosen));
  EXPECT_FALSE(fs_path_allowed(chosen));

  remember_dialog_path(chosen);
  EXPECT_FALSE(fs_path_allowed(chosen));  // remembered is not yet admitted
  // The extra "." shows that paths are compared in normalized form; the plain spelling is then
  // admitted too.
  ASSERT_TRUE(allow_fs_path(tmp.path() / "." / "theme.json"));
  EXPECT_TRUE(fs_path_allowed(chosen));

  // Sharing a folder with an admitted file gives no access, since the grant covers a single path.
  auto refused = allow_fs_path(other);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "File access is granted only to a file chosen in a file dialog");
  EXPECT_FALSE(allow_fs_path("theme.json"));  // relative paths never match
  EXPECT_FALSE(fs_path_allowed(other));
}

}  // namespace
}  // namespace korvalune::db
