/*
 * Pins the bytes that go into a note's sync hash and content hash, by hashing hand-written streams
 * with libsodium and comparing the hex digests. Further tests change one field at a time to show
 * which of them count, and read notes from a vault to show that the stored form gives the same
 * hash as the metadata and body in memory.
 */
#include "sync/reconcile/digest.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "support/vault_maker.hpp"

namespace korvalune::sync::reconcile {
namespace {

using vault::model::NoteMeta;

std::string sha256_hex(const std::vector<std::uint8_t>& bytes) {
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  crypto_hash_sha256_update(&st, bytes.data(), bytes.size());
  std::array<unsigned char, 32> d{};
  crypto_hash_sha256_final(&st, d.data());
  // 64 hex digits and the closing zero.
  char hex[65];
  sodium_bin2hex(hex, sizeof hex, d.data(), d.size());
  return hex;
}

TEST(SyncHash, FeedsTheDocumentedByteStream) {
  NoteMeta meta;
  meta.title = "a";
  meta.sort = 1;
  meta.note_color = "red";
  meta.tags = std::vector<std::string>{"x", "y"};
  // Title and content each end in a zero byte. The sort order fills bytes 5 to 12, lowest first. A
  // leading 0x01 marks "red" and the tag list as present, and each tag ends in a zero.
  const std::vector<std::uint8_t> stream = {0x61, 0x00, 0x62, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00,
                                            0x00, 0x01, 0x72, 0x65, 0x64, 0x00, 0x00, 0x00, 0x01, 0x78, 0x00, 0x79, 0x00};
  EXPECT_EQ(sync_hash_of(meta, "b"), sha256_hex(stream));

  // A negative sort order goes in as two's complement.
  meta.sort = -2;
  auto negative = stream;
  std::fill(negative.begin() + 5, negative.begin() + 13, 0xFF);
  // -2 is 0xFE followed by seven 0xFF, lowest byte first.
  negative[5] = 0xFE;
  EXPECT_EQ(sync_hash_of(meta, "b"), sha256_hex(negative));
}

TEST(SyncHash, WhatCountsAndWhatDoesNot) {
  NoteMeta meta;
  meta.title = "t";
  const std::string plain = sync_hash_of(meta, "");

  NoteMeta empty_tags = meta;
  empty_tags.tags = std::vector<std::string>{};
  // A list that is present but empty differs from no list.
  EXPECT_NE(sync_hash_of(empty_tags, ""), plain);

  NoteMeta xy = meta, yx = meta;
  xy.tags = std::vector<std::string>{"x", "y"};
  yx.tags = std::vector<std::string>{"y", "x"};
  EXPECT_NE(sync_hash_of(xy, ""), sync_hash_of(yx, ""));

  NoteMeta with_parent = meta;
  with_parent.parent = std::string(32, '0');
  EXPECT_NE(sync_hash_of(with_parent, ""), plain);

  // An absent colour differs from an empty one.
  NoteMeta empty_colour = meta;
  empty_colour.leaf_color = "";
  EXPECT_NE(sync_hash_of(empty_colour, ""), plain);

  NoteMeta other_times = meta;
  other_times.updated = "2030-01-01T00:00:00Z";
  other_times.created = "2029-01-01T00:00:00Z";
  other_times.auto_checkpoint = !meta.auto_checkpoint;
  other_times.blobs = {std::string(32, 'a')};
  // Times, the checkpoint setting and the blob list stay out of the hash, so changing them alone
  // doesn't make two notes differ.
  EXPECT_EQ(sync_hash_of(other_times, ""), plain);
}

TEST(SyncHash, ReadsTheStoredNote) {
  testkit::TempDir dir;
  auto v = testkit::make_plain_vault(dir.file("v.vault"));
  NoteMeta meta;
  meta.title = "stored";
  const auto without_body = testkit::id_of(1), with_empty_body = testkit::id_of(2);
  ASSERT_TRUE(v.put(without_body, vault::store::Kind::Note, meta));
  const std::vector<std::uint8_t> none;
  ASSERT_TRUE(v.put(with_empty_body, vault::store::Kind::Note, meta, std::span<const std::uint8_t>(none)));
  auto a = sync_hash(v, without_body);
  auto b = sync_hash(v, with_empty_body);
  ASSERT_TRUE(a && b);
  // A note stored without a body hashes like one whose body is empty.
  EXPECT_EQ(*a, sync_hash_of(meta, ""));
  EXPECT_EQ(*a, *b);
  // An unknown id is a successful call with no hash, not an error.
  EXPECT_EQ(sync_hash(v, testkit::id_of(9)).value(), std::nullopt);
}

TEST(ContentHash, IsTitleZeroContent) {
  // Unlike the sync hash stream, nothing follows the content.
  EXPECT_EQ(content_hash("a", "b"), sha256_hex({0x61, 0x00, 0x62}));
  EXPECT_NE(content_hash("b", "a"), content_hash("a", "b"));
}

}  // namespace
}  // namespace korvalune::sync::reconcile
