/*
 * Checks two helpers for joining a vault: one pair of texts carries a refusal and the holder's
 * name behind a prefix and is read back, and a path is picked for the joined vault beside the
 * previous one. Picking a path looks at the disk, so the tests fill a temporary folder to push it
 * from name to name.
 */
#include "sync/pairing_joiner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"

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
  // The text is cut after the prefix with its colon and space, so later colons stay in the name.
  // An empty name is still a refusal, but "ENCRYPTED" without colon and space is none.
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
  // With the plain name and the numbers 2 to 999 taken, the helper stops counting and uses a
  // 19-digit number, which the test can match only by pattern.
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
  // The suffix goes before the last extension, so "a.b.vault" becomes "a.b-synced.vault". The byte
  // 0xff can't occur in UTF-8: a stem with it is replaced by "korvalune", an extension with it by
  // ".vault", which also serves a name without extension.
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
