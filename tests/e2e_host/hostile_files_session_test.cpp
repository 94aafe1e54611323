// The data folder and the vault files through kvl-host, the backend without a window, as another user, a wrong path,
// a cut request body and a crash meet them: who may read what the backend makes, what a path naming a folder
// creates, what a kill in the middle of a re-encryption leaves at the target, and what a body that is not an object
// does.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "e2e_host/host.hpp"
#include "support/temp_dir.hpp"

namespace korvalune {
namespace {

namespace fs = std::filesystem;
using testkit::Host;
using testkit::Json;

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Sets the file-creation mask for the life of the object (kvl-host inherits it).
class Umask {
 public:
  explicit Umask(mode_t mask) : old_(::umask(mask)) {}
  ~Umask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(HostileFiles, EverythingTheBackendMakesInItsDataFolderIsItsOwnersOnly) {
  Umask mask(022);
  testkit::TempDir dir;
  const fs::path data = dir.path() / "data";  // missing: the first module to need it makes it (the log)
  {
    Host host(data);
    host.ok("create_new_vault", {{"name", "Work"}});
    host.ok("spell_add_word", {{"word", "Korvalune"}});
    const std::string bytes = host.ok("export_vault_bytes").get<std::string>();
    host.ok("import_vault_bytes", {{"bytesBase64", bytes}, {"suggestedName", "Copy"}});
  }
  struct Case {
    fs::path path;
    mode_t mode;
  };
  for (const Case& c : std::vector<Case>{{data, 0700},
                                         {data / "logs", 0700},
                                         {data / "vaults", 0700},
                                         {data / "imports", 0700},
                                         {data / "spelling", 0700},
                                         {data / "spelling" / "dictionaries", 0700},
                                         {data / "config.json", 0600},
                                         {data / "korvalune.vault", 0600},
                                         {data / "vaults" / "Work.vault", 0600},
                                         {data / "imports" / "Copy.vault", 0600},
                                         {data / "spelling" / "spelling.json", 0600},
                                         {data / "logs" / "korvalune.log", 0600}}) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(mode_of(c.path), c.mode);
  }
}

TEST(HostileFiles, FoldersLeftOpenToOthersAreNarrowedAtStartAndSaidOnce) {
  testkit::TempDir dir;
  const fs::path data = dir.path() / "data";
  const std::vector<fs::path> folders = {data, data / "vaults", data / "spelling", data / "webview", data / "logs"};
  for (const auto& folder : folders) {
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms(0755));
  }
  { Host host(data); }
  { Host again(data); }
  const std::string log = testkit::read_file_bytes(data / "logs" / "korvalune.log");
  for (const auto& folder : folders) {
    SCOPED_TRACE(folder.string());
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(count_of(log, folder.string() + " was open to other users; it is now its owner's only"), 1u) << log;
  }
}

TEST(HostileFiles, AVaultPathNamingAFolderIsRefusedBeforeAnythingIsCreated) {
  testkit::TempDir dir;
  const fs::path data = dir.path() / "data";
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directories(elsewhere / "folder.vault");
  const std::string refused = "The vault path names a folder, not a file";
  Host host(data);
  const std::string slashed = (elsewhere / "a.vault").string() + "/";
  EXPECT_EQ(host.err("switch_database", {{"newPath", slashed}}), refused);
  EXPECT_EQ(host.err("try_switch_database", {{"newPath", slashed}}), refused);
  EXPECT_EQ(host.err("create_new_vault", {{"name", "x"}, {"path", slashed}}), refused);
  EXPECT_EQ(host.err("save_database_as", {{"newPath", slashed}}), refused);
  EXPECT_EQ(host.err("reencrypt_database", {{"newPath", slashed}, {"passphrase", "pw"}}), refused);
  EXPECT_EQ(host.err("switch_database", {{"newPath", (elsewhere / "folder.vault").string()}}), refused);
  EXPECT_EQ(host.err("reencrypt_database", {{"newPath", (elsewhere / "folder.vault").string()}}), refused);
  EXPECT_EQ(names_in(elsewhere), std::set<std::string>{"folder.vault"});
  EXPECT_TRUE(fs::is_empty(elsewhere / "folder.vault"));
  EXPECT_EQ(host.ok("get_current_database_path"), (data / "korvalune.vault").string());
}

TEST(HostileFiles, AKillDuringAReencryptionLeavesNoPartialVaultAtTheTarget) {
  testkit::TempDir dir;
  const fs::path data = dir.path() / "data";
  const fs::path out = dir.path() / "out";
  fs::create_directories(out);
  const fs::path target = out / "new.vault";
  std::size_t notes = 0;
  {
    Host host(data);
    for (int i = 0; i < 200; ++i) host.ok("create_note", {{"title", "note " + std::to_string(i)}});
    notes = host.ok("get_all_notes").size();
    host.send("reencrypt_database", {{"newPath", target.string()}, {"passphrase", "new secret"}});
    // Killed the moment the re-encryption has made its first file (the minute only bounds a run that went wrong).
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (fs::is_empty(out) && std::chrono::steady_clock::now() < give_up) {
    }
    host.kill_now();
    ASSERT_FALSE(fs::is_empty(out));
  }
  {
    Host host(data);
    EXPECT_EQ(host.ok("get_current_database_path"), (data / "korvalune.vault").string());
    EXPECT_EQ(host.ok("get_all_notes").size(), notes);
    EXPECT_FALSE(fs::exists(target)) << "a partial vault was left at the target";
    // Done again to its end, the new file becomes current; the next start removes what the killed one left.
    EXPECT_EQ(host.ok("reencrypt_database", {{"newPath", target.string()}, {"passphrase", "new secret"}}),
              target.string());
  }
  {
    Host host(data);
    EXPECT_EQ(host.err("get_all_notes"), "Database is locked \u2014 enter its passphrase first");
    EXPECT_EQ(names_in(out), std::set<std::string>{"new.vault"});
    host.ok("switch_database", {{"newPath", target.string()}, {"passphrase", "new secret"}});
    EXPECT_EQ(host.ok("get_all_notes").size(), notes);
  }
}

TEST(HostileFiles, ABodyThatIsNotAnObjectRunsNothing) {
  testkit::TempDir dir;
  Host host(dir.path() / "data");
  host.ok("reencrypt_database", {{"passphrase", "secret"}});
  ASSERT_EQ(host.ok("is_current_database_encrypted"), true);
  // A body cut before its closing brace would read as "no passphrase", which means: decrypt.
  for (const Json& body : {Json(R"({"newPath":null,"passphrase":null)"), Json::array(), Json(nullptr)}) {
    SCOPED_TRACE(body.dump());
    EXPECT_EQ(host.err("reencrypt_database", body),
              "invalid args `newPath` for command `reencrypt_database`: the arguments are not a JSON object");
  }
  EXPECT_EQ(host.ok("is_current_database_encrypted"), true);
}

}  // namespace
}  // namespace korvalune
