/*
 * Checks the template commands on a fresh vault file for each test, through their results and
 * through SQL on the stored rows. Templates share the items table and the tombstone numbering with
 * other kinds, so several tests bring in a tag or a foreign tombstone to show where kinds are kept
 * apart and where they are not. Here kind 4 is a tag and kind 5 a template.
 */
#include "templates/catalogue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/lock.hpp"
#include "app_state/app_state.hpp"
#include "support/temp_dir.hpp"
#include "support/vault_maker.hpp"
#include "tags/commands.hpp"
#include "templates/commands.hpp"

namespace korvalune::templates {
namespace {

using Fields = std::vector<std::string>;

class TemplateCatalogue : public ::testing::Test {
 protected:
  TemplateCatalogue() : state(dir.path()) { **db::lock(state.vault, "vault") = testkit::make_plain_vault(path()); }
  std::filesystem::path path() const { return dir.file("templates.vault"); }
  std::string create(const std::string& name, const Fields& fields = {}) {
    auto id = create_template(state, name, fields);
    EXPECT_TRUE(id) << id.error();
    return id.value_or("");
  }
  // A failed listing marks the test failed and yields an empty list, so check the size before
  // indexing.
  std::vector<Template> list() {
    auto all = get_templates(state);
    EXPECT_TRUE(all) << all.error();
    return all.value_or(std::vector<Template>{});
  }

  testkit::TempDir dir;
  AppState state;
};

TEST_F(TemplateCatalogue, NamesAreUniqueByBytesAndIndependentOfTags) {
  // A tag of the same name must not block the template: uniqueness is checked within one kind.
  ASSERT_TRUE(tags::create_tag(state, "Contact", "#fff"));
  create("Contact", {"name", "phone"});
  create("contact");
  auto again = create_template(state, "Contact", {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "A template named \"Contact\" already exists");
  EXPECT_EQ(list().size(), 2u);
}

TEST_F(TemplateCatalogue, FieldListsComeBackAsGivenAndUpdatesReplaceThem) {
  // Unsorted and with a duplicate, so sorting or removing repeats on the way through storage would
  // show.
  std::string id = create("beta", {"b", "a", "b"});
  create("Alpha", {});
  create("alpha", {"x"});
  auto all = list();
  // Stops here on a wrong count, since the lines below index up to 2. "beta" is created first but
  // listed last.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].name, "Alpha");
  EXPECT_EQ(all[1].name, "alpha");
  EXPECT_EQ(all[2].fields, (Fields{"b", "a", "b"}));

  ASSERT_TRUE(update_template(state, id, "beta", {"only"}));
  EXPECT_EQ(list()[2].fields, (Fields{"only"}));
  auto clash = update_template(state, id, "alpha", {});
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error(), "A template named \"alpha\" already exists");

  // Still "beta" with the field "only": the refused update above changed neither the name nor the
  // fields.
  nlohmann::ordered_json json = list()[2];
  EXPECT_EQ(json.dump(),
            R"({"id":")" + id + R"(","name":"beta","fields":["only"],"created_at":")" + list()[2].created_at + R"("})");
}

TEST_F(TemplateCatalogue, DeletionAndUnknownIds) {
  const std::string unknown(32, 'c');
  auto missing = update_template(state, unknown, "x", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Template not found");
  EXPECT_TRUE(delete_template(state, unknown));

  // A tag's id exists in the vault, yet the template commands must treat it as unknown: update
  // fails, and delete succeeds without removing the tag.
  auto tag = tags::create_tag(state, "t", "#000");
  ASSERT_TRUE(tag);
  auto other = update_template(state, *tag, "x", {});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), "Template not found");
  EXPECT_TRUE(delete_template(state, *tag));
  EXPECT_EQ(testkit::query_int(path(), "SELECT COUNT(*) FROM items WHERE kind = 4"), 1);

  std::string id = create("gone");
  ASSERT_TRUE(delete_template(state, id));
  ASSERT_TRUE(delete_template(state, id));
  // Counted over all kinds, so it also proves that deleting the unknown id and the tag's id wrote
  // nothing.
  EXPECT_EQ(testkit::query_int(path(), "SELECT COUNT(*) FROM sync_tombstones"), 1);
  EXPECT_EQ(testkit::query_int(path(), "SELECT kind FROM sync_tombstones"), 5);
  EXPECT_TRUE(list().empty());
}

// The planted row has kind 1, so the next number must come from the largest of any kind:
// 9000000000000000000 gives 9000000000000000001, still within a signed 64-bit integer.
TEST_F(TemplateCatalogue, DeletionNumbersPastAStoredSeqAheadOfTheClock) {
  std::string id = create("gone");
  testkit::exec_sql(path(),
                    "INSERT INTO sync_tombstones (item, kind, seq) VALUES (x'00000000000000000000000000000001', 1, "
                    "9000000000000000000)");
  ASSERT_TRUE(delete_template(state, id));
  EXPECT_EQ(testkit::query_int(path(), "SELECT seq FROM sync_tombstones WHERE kind = 5"), 9000000000000000001);
}

}  // namespace
}  // namespace korvalune::templates
