#include "secret.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace korvalune {
namespace {

TEST(SecretString, TakeWipesTheSourceAndKeepsTheText) {
  std::string plain = "correct horse battery staple";
  SecretString secret = SecretString::take(plain);
  EXPECT_TRUE(plain.empty());
  EXPECT_EQ(secret.view(), "correct horse battery staple");
}

TEST(SecretBuffer, CopiesMovesAndResizesKeepTheBytes) {
  const std::uint8_t raw[] = {1, 2, 3, 4};
  SecretBuffer a(raw, 4);
  SecretBuffer b = a;
  EXPECT_EQ(a, b);
  SecretBuffer c = std::move(b);
  EXPECT_TRUE(b.empty());
  c.resize(2);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[1], 2);
  c.release();
  EXPECT_TRUE(c.empty());
}

// A buffer opened into again and again keeps its storage while it is large enough; shortening keeps the front.
TEST(SecretBuffer, ReuseKeepsLargeEnoughStorageAndTruncateKeepsTheFront) {
  SecretBuffer frame = SecretBuffer::uninitialized(8);
  ASSERT_EQ(frame.size(), 8u);
  for (std::uint8_t i = 0; i < 8; ++i) frame[i] = i;
  const std::uint8_t* storage = frame.data();
  frame.reuse(4);
  EXPECT_EQ(frame.size(), 4u);
  EXPECT_EQ(frame.data(), storage);
  EXPECT_EQ(frame[3], 3);
  frame.reuse(8);
  EXPECT_EQ(frame.data(), storage);
  EXPECT_EQ(frame[7], 7);
  frame.reuse(9);  // new storage; the old is wiped
  EXPECT_EQ(frame.size(), 9u);
  frame[0] = 0;
  frame[1] = 1;
  frame[8] = 8;
  frame.truncate(2);
  EXPECT_EQ(frame, SecretBuffer(std::array<std::uint8_t, 2>{0, 1}));
  frame.truncate(5);  // never longer
  EXPECT_EQ(frame.size(), 2u);
  SecretBuffer moved = std::move(frame);
  EXPECT_EQ(moved.size(), 2u);
  moved.reuse(9);  // the storage moved along with its whole capacity
  EXPECT_EQ(moved[8], 8);
}

}  // namespace
}  // namespace korvalune
