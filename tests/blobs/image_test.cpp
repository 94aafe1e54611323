/*
 * Tests saving images as blobs and reading them back, both through the commands that take hex ids
 * and Base64 and through store_image, which takes raw bytes. The fixture installs a vault and
 * creates one note, because a save must name an existing item. The tests then look at the stored
 * metadata, the row count and the raw vault file to show that equal bytes share one blob and that
 * refused images leave no row. Several cases combine two bad inputs so that the message reveals
 * which check runs first.
 */
#include <gtest/gtest.h>

#include "base64.hpp"
#include "blobs/commands.hpp"
#include "blobs/image.hpp"
#include "notes/commands.hpp"
#include "notes/notes_fixture.hpp"
#include "vault/crypto.hpp"

namespace korvalune::blobs {
namespace {

using testkit::value_of;
using vault::model::from_hex;
using vault::model::to_hex;
using vault::store::Kind;

class ImageBlobs : public testkit::NotesTest {
 protected:
  // The vault must be installed before create_note, which works on the vault held in state_.
  void SetUp() override {
    install();
    note_ = value_of(notes::create_note(state_, "n", std::nullopt, std::nullopt));
  }
  std::string note_;
};

TEST_F(ImageBlobs, TheSameBytesAreStoredOnceWithTheirFirstMimeType) {
  const std::string png = base64::encode(vault::text_bytes("not really a png"));
  auto other_note = value_of(notes::create_note(state_, "m", std::nullopt, std::nullopt));
  auto first = value_of(save_image_blob(state_, note_, png, "image/png"));
  // The creation time is read before the second save, so the later comparison shows that saving
  // again leaves it alone.
  auto created = on_vault([&](vault::Vault& v) { return value_of(v.meta<BlobMeta>(value_of(from_hex(first))))->created; });
  // Comparing the whole file is stricter than comparing rows: the second save, from another note
  // and with another MIME type, may not write anything.
  const std::string before = file_bytes();
  auto second = value_of(save_image_blob(state_, other_note, png, "image/jpeg"));
  EXPECT_EQ(first, second);
  EXPECT_EQ(file_bytes(), before);
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE kind = 3"), 1);
  auto blob = value_of(get_image_blob(state_, first));
  EXPECT_EQ(blob.mime, "image/png");
  EXPECT_EQ(blob.bytes_base64, png);
  auto meta = on_vault([&](vault::Vault& v) { return *value_of(v.meta<BlobMeta>(value_of(from_hex(first)))); });
  EXPECT_EQ(meta.created, created);
  // The size counts decoded bytes: "not really a png" has 16 characters, while its Base64 text has
  // 24.
  EXPECT_EQ(meta.bytes, 16);
  // The id is the vault's content address of the bytes.
  auto expected = on_vault([&](vault::Vault& v) {
    return to_hex(vault::crypto::blob_id(v.addressing_key(), vault::text_bytes("not really a png")));
  });
  EXPECT_EQ(first, expected);
  // The dump also fixes the key order and the camel-case name bytesBase64 that the JSON side
  // receives.
  EXPECT_EQ(nlohmann::ordered_json(blob).dump(), R"({"bytesBase64":")" + png + R"(","mime":"image/png"})");
}

TEST_F(ImageBlobs, TheSizeLimitIsInclusive) {
  const ItemId note = value_of(from_hex(note_));
  struct Case {
    std::size_t size;
    std::optional<std::string> error;
  };
  // The limit is 32 * 1024 * 1024 = 33,554,432 bytes. The message rounds down to whole MiB, so one
  // byte too many still reads as 32 MiB, and 40,000,000 / 1,048,576 = 38.1 reads as 38.
  for (const auto& c : std::initializer_list<Case>{
           {33'554'432, std::nullopt},
           {33'554'433, "Image is too large (32 MiB); the limit is 32 MiB"},
           {40'000'000, "Image is too large (38 MiB); the limit is 32 MiB"},
       }) {
    SCOPED_TRACE(c.size);
    Bytes image(c.size, 0x5a);
    auto saved = on_vault([&](vault::Vault& v) { return store_image(v, note, image, "image/png"); });
    if (c.error) {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error(), *c.error);
    } else {
      ASSERT_TRUE(saved) << saved.error();
    }
  }
  // The two refused sizes stored nothing, so the accepted image is the one blob row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE kind = 3"), 1);
}

TEST_F(ImageBlobs, ChecksTheNoteBeforeTheSizeAndTheBase64BeforeTheNote) {
  // Well formed as an id, 32 hex digits, but no item has it, so the lookup fails rather than the
  // parsing.
  const std::string nobody(32, '6');
  Bytes huge(33'554'433, 1);
  // This image is also one byte over the limit; getting the note message proves that the note is
  // looked up first.
  auto too_big = on_vault([&](vault::Vault& v) { return store_image(v, value_of(from_hex(nobody)), huge, "x"); });
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error(), "Note not found");
  // Here the note is missing as well, yet the padding message wins because the text is decoded
  // before the note is looked up.
  auto bad = save_image_blob(state_, nobody, "QQ", "image/png");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Invalid padding");
  // With valid Base64 the next check is reached, and the malformed id is reported with its length.
  auto bad_id = save_image_blob(state_, "xyz", "QQ==", "image/png");
  ASSERT_FALSE(bad_id);
  EXPECT_EQ(bad_id.error(), "item id must be 32 hex characters, got 3");
}

// The check asks whether an item with the id exists, not whether it is a note, so a tag passes.
TEST_F(ImageBlobs, AnyItemSatisfiesTheNoteCheck) {
  ItemId tag{};
  tag.fill(0x7a);
  on_vault([&](vault::Vault& v) {
    value_of(v.put(tag, Kind::Tag, vault::model::TagMeta{1, "work", "#fff", "2024-01-01T00:00:00Z", 1}));
  });
  // Empty text is valid Base64 for zero bytes, and the result is stored as a normal blob with size
  // 0 that can be read back.
  auto empty = value_of(save_image_blob(state_, to_hex(tag), "", "image/gif"));
  auto meta = on_vault([&](vault::Vault& v) { return *value_of(v.meta<BlobMeta>(value_of(from_hex(empty)))); });
  EXPECT_EQ(meta.bytes, 0);
  EXPECT_EQ(meta.mime, "image/gif");
  EXPECT_EQ(value_of(get_image_blob(state_, empty)).bytes_base64, "");
}

TEST_F(ImageBlobs, MissingBlobsAndBadIds) {
  auto missing = get_image_blob(state_, std::string(32, '3'));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Blob not found");
  ItemId bodiless{};
  bodiless.fill(0x31);
  on_vault([&](vault::Vault& v) {
    // No body is passed to put, so the item has metadata alone; reading it must give the same
    // message as an id that does not exist.
    value_of(v.put(bodiless, Kind::Blob, BlobMeta{1, "image/png", 0, "2024-01-01T00:00:00Z"}));
  });
  auto no_body = get_image_blob(state_, to_hex(bodiless));
  ASSERT_FALSE(no_body);
  EXPECT_EQ(no_body.error(), "Blob not found");
  auto bad = get_image_blob(state_, "xyz");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "item id must be 32 hex characters, got 3");
}

// Uses a bare AppState with no vault installed. The malformed text "Q" still gets its Base64
// message, which shows that decoding happens before the vault is asked for.
TEST(ImageCommands, AnswerWithTheNoVaultMessage) {
  testkit::TempDir dir;
  AppState state(dir.path());
  EXPECT_EQ(save_image_blob(state, std::string(32, '1'), "QQ==", "x").error(), db::kNoVaultMessage);
  EXPECT_EQ(save_image_blob(state, std::string(32, '1'), "Q", "x").error(), "Invalid input length: 1");
  EXPECT_EQ(get_image_blob(state, std::string(32, '1')).error(), db::kNoVaultMessage);
  EXPECT_EQ(gc_note_blobs(state, "anything").error(), db::kNoVaultMessage);
}

}  // namespace
}  // namespace korvalune::blobs
