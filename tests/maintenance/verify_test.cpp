/*
 * Builds small vaults through the ordinary note, tag and image calls, damages single rows with SQL
 * on the vault file, and compares the findings of verify_vault with the damage done. The SQL goes
 * round the vault's own calls, which is how a record can end up in a state they would not write.
 * Findings are compared by item, kind, problem code and detail text, so a change of wording also
 * fails a test.
 */
#include "maintenance/verify.hpp"

#include <gtest/gtest.h>

#include <set>

#include "blobs/image.hpp"
#include "notes/tree_fixture.hpp"
#include "tags/commands.hpp"

namespace korvalune::maintenance {
namespace {

using testkit::value_of;
using vault::store::Kind;

class VaultCheck : public testkit::TreeTest {
 protected:
  // Damage is expected as entries in the report, not as a failed call, so the result is unwrapped
  // here for all tests.
  VaultReport check() {
    return value_of(on_vault([](vault::Vault& v) { return verify_vault(v); }));
  }
  std::string blob(const std::string& note, const std::string& bytes) {
    return value_of(on_vault(
        [&](vault::Vault& v) { return blobs::store_image(v, id_of(note), vault::text_bytes(bytes), "image/png"); }));
  }
  void sql(const std::string& text) { testkit::exec_sql(path_, text); }
  // SQLite's hex() gives upper-case digits while the ids are lower-case text. Without upper() the
  // UPDATE would match no row and the test would damage nothing.
  static std::string where(const std::string& hex) { return " WHERE hex(id) = upper('" + hex + "')"; }
};

TEST_F(VaultCheck, AHealthyVaultHasNoProblems) {
  auto empty = check();
  EXPECT_EQ(empty.checked, 0u);
  EXPECT_TRUE(empty.problems.empty());
  nlohmann::ordered_json json = empty;
  EXPECT_EQ(json.dump(), R"({"checked":0,"notes":0,"snapshots":0,"blobs":0,"tags":0,"templates":0,"problems":[]})");

  const std::string n = add("n");
  blob(n, "png bytes");
  ASSERT_TRUE(tags::create_tag(state_, "t", "#fff"));
  auto report = check();
  EXPECT_EQ(report.checked, 3u);
  EXPECT_EQ(report.notes, 1u);
  EXPECT_EQ(report.blobs, 1u);
  EXPECT_EQ(report.tags, 1u);
  EXPECT_TRUE(report.problems.empty());
}

TEST_F(VaultCheck, ANoteWithoutBody) {
  const std::string n = add("n");
  sql("UPDATE items SET body = NULL" + where(n));
  EXPECT_EQ(check().problems, (std::vector<VaultProblem>{{n, "note", "body-missing", "a note must have a body"}}));
}

TEST_F(VaultCheck, ABlobWhoseBytesChanged) {
  const std::string b = blob(add("n"), "original bytes");
  // The row keeps the id made from the original bytes. The cast stores a blob instead of a text
  // value, so only the content differs.
  sql("UPDATE items SET body = CAST('changed bytes' AS BLOB)" + where(b));
  EXPECT_EQ(
      check().problems,
      (std::vector<VaultProblem>{{b, "blob", "blob-id-mismatch", "the stored bytes do not hash to this blob's id"}}));
}

TEST_F(VaultCheck, ADamagedRecordInAnEncryptedVault) {
  install(true, "sealed.vault");
  const std::string n = add("n");
  // Zeros of the same length leave the record's size alone, so decryption itself has to notice the
  // change.
  sql("UPDATE items SET meta = zeroblob(length(meta))" + where(n));
  auto problems = check().problems;
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].item, n);
  EXPECT_EQ(problems[0].problem, "meta-unreadable");
  EXPECT_EQ(problems[0].detail, "failed to decrypt item");
}

TEST_F(VaultCheck, FindingsPerItemAndKindOrder) {
  const std::string sealed = add("sealed"), malformed = add("malformed"), binary = add("binary");
  ASSERT_TRUE(tags::create_tag(state_, "t", "#fff"));
  sql("UPDATE items SET enc = 1" + where(sealed));
  sql("UPDATE items SET meta = CAST('{not json' AS BLOB), body = NULL" + where(malformed));
  sql("UPDATE items SET body = x'ff'" + where(binary));
  sql("UPDATE items SET meta = CAST('{}' AS BLOB) WHERE kind = 4");
  auto problems = check().problems;
  ASSERT_EQ(problems.size(), 5u);
  // The order among the notes is left open, so their 1 + 2 + 1 = 4 findings are compared as a
  // multiset. The tag's finding must come after them, at index 4.
  std::multiset<std::string> notes;
  for (std::size_t i = 0; i < 4; ++i) notes.insert(problems[i].item + " " + problems[i].problem);
  EXPECT_EQ(notes, (std::multiset<std::string>{sealed + " meta-unreadable", malformed + " meta-malformed",
                                               malformed + " body-missing", binary + " body-not-text"}));
  EXPECT_EQ(problems[4].kind, "tag");
  EXPECT_EQ(problems[4].problem, "meta-malformed");
  EXPECT_EQ(problems[4].detail, "missing field `v` at line 1 column 2");
  for (const auto& p : problems) {
    if (p.item == sealed) {
      EXPECT_EQ(p.detail, "this item is encrypted and the vault is locked");
    }
    if (p.item == binary) {
      EXPECT_EQ(p.detail, "the body is not valid UTF-8");
    }
  }
}

}  // namespace
}  // namespace korvalune::maintenance
