/*
 * Checks the size, opacity and content of the window icon in the application context.
 */
#include "app_context/config.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace korvalune::app_context {
namespace {

// 32 x 32 pixels of 4 bytes make 4096 bytes, 128 to a row, so offset 16 * 128 + 64 in the last
// check is the pixel at row 16, column 16.
TEST(ApplicationContext, DefaultWindowIconIsOpaque32By32Rgba) {
  static const AssetTable kEmpty{};
  auto context = build_context(kEmpty);
  auto icon = context.default_window_icon;
  ASSERT_EQ(icon.size(), static_cast<std::size_t>(kWindowIconSize * kWindowIconSize * 4));
  EXPECT_EQ(icon.size(), 4096u);
  // Visits the alpha bytes: 3, 7, 11 and so on.
  for (std::size_t i = 3; i < icon.size(); i += 4) {
    ASSERT_EQ(icon[i], 255) << "pixel " << i / 4;
  }
  // Not one flat colour: the picture is there.
  EXPECT_NE(std::vector<std::uint8_t>(icon.begin(), icon.begin() + 4),
            std::vector<std::uint8_t>(icon.begin() + 16 * 128 + 64, icon.begin() + 16 * 128 + 68));
}

}  // namespace
}  // namespace korvalune::app_context
