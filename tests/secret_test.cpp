#include "secret.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace korvalune
