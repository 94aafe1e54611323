/*
 * Checks the clean-up of image blobs that no note refers to. A preview lists their ids and total
 * size, and a separate delete takes ids and checks the references again, since notes can change in
 * between. A note refers to a blob by having kvl-blob: and its id in its text.
 */
#include "maintenance/blobs.hpp"

#include <gtest/gtest.h>

#include "blobs/image.hpp"
#include "notes/tree_fixture.hpp"
#include "tags/commands.hpp"

namespace korvalune::maintenance {
namespace {

using testkit::value_of;

class OrphanedBlobs : public testkit::TreeTest {
 protected:
  std::string blob(const std::string& note, const std::string& bytes) {
    return value_of(on_vault(
        [&](vault::Vault& v) { return blobs::store_image(v, id_of(note), vault::text_bytes(bytes), "image/png"); }));
  }
};

TEST_F(OrphanedBlobs, PreviewListsOnlyUnreferencedBlobs) {
  const std::string n = add("n");
  EXPECT_EQ(value_of(preview_orphaned_blobs(state_)), OrphanedBlobsPreview{});
  const std::string used = blob(n, "used image");
  const std::string a = blob(n, "orphan one"), b = blob(n, "orphan number two");
  set_text(n, "![](kvl-blob:" + used + ")");
  auto preview = value_of(preview_orphaned_blobs(state_));
  std::vector<std::string> expected{a, b};
  // The preview lists ids in sorted order, not in the order they were stored.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(preview.blob_ids, expected);
  EXPECT_EQ(preview.count, 2);
  // The sizes are the lengths of the two orphans' texts, 10 and 17 bytes; the used image adds
  // nothing.
  EXPECT_EQ(preview.total_bytes, 10 + 17);
  nlohmann::ordered_json json = preview;
  EXPECT_EQ(json.begin().key(), "blob_ids");
}

TEST_F(OrphanedBlobs, DeletesOnlyBlobsThatAreStillUnreferenced) {
  const std::string n = add("n");
  const std::string orphan = blob(n, "orphan");
  const std::string referenced_again = blob(n, "was an orphan");
  const std::string tag = value_of(tags::create_tag(state_, "t", "#fff"));
  auto preview = value_of(preview_orphaned_blobs(state_));
  ASSERT_EQ(preview.count, 2);
  set_text(n, "kvl-blob:" + referenced_again);  // referenced again after the preview

  std::vector<std::string> ids = preview.blob_ids;
  ids.push_back(orphan);
  ids.push_back(tag);  // an item of another kind
  ids.push_back(n);
  ids.push_back(std::string(32, '0'));
  // Of the six ids passed, one blob is deleted: the repeated orphan counts once, and ids that do
  // not name an unreferenced blob are skipped without an error.
  EXPECT_EQ(value_of(delete_content_blobs(state_, ids)), 1);
  EXPECT_FALSE(exists(orphan));
  EXPECT_TRUE(exists(referenced_again));
  EXPECT_TRUE(exists(tag));
  EXPECT_TRUE(exists(n));

  auto bad = delete_content_blobs(state_, {"not hex"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "item id must be 32 hex characters, got 7");
}

}  // namespace
}  // namespace korvalune::maintenance
