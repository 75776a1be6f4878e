#include "tray/tray_image.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <string>

#include "support/case_name.h"

namespace pellwick::tray {
namespace {

using Pixel = std::array<int, 4>;

Pixel at(const RgbaImage& img, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = &img.pixels[(std::size_t{y} * img.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

struct SizeCase {
  std::string name;  // the case's name in the test list
  std::string text;
  std::uint32_t text_width;
  std::uint32_t icon_width;
  // The test list and failure messages show the case by its name.
  friend void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }
};

class IconSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(IconSize, FollowsTheText) {
  const SizeCase& c = GetParam();
  EXPECT_EQ(tray_text_width(c.text), c.text_width);
  const RgbaImage icon = generate_tray_icon(c.text);
  EXPECT_EQ(icon.width, c.icon_width);
  EXPECT_EQ(icon.height, 64u);
  EXPECT_EQ(icon.pixels.size(), std::size_t{icon.width} * 64 * 4);
}

INSTANTIATE_TEST_SUITE_P(Texts, IconSize,
                         ::testing::Values(SizeCase{"SignedOut", "--:--:--", 274, 196},
                                           SizeCase{"Zero", "00:00:00", 492, 251},
                                           SizeCase{"LastSecondOfADay", "23:59:59", 492, 251},
                                           SizeCase{"HundredHours", "100:00:00", 564, 269},
                                           SizeCase{"Empty", "", 0, 128}),
                         testing::CaseName());

// The right-hand corners lie on white background, so the corner rule gives exact values.
TEST(TrayIcon, RightCornersAreCutSoftly) {
  for (const char* text : {"--:--:--", "00:00:00", "100:00:00"}) {
    SCOPED_TRACE(text);
    const RgbaImage icon = generate_tray_icon(text);
    const std::uint32_t w = icon.width;
    for (std::uint32_t top : {0u, 1u}) {  // 1: the bottom corner, mirrored (y -> 63 - y)
      auto y = [&](std::uint32_t v) { return top ? 63 - v : v; };
      EXPECT_EQ(at(icon, w - 1, y(0)), (Pixel{0, 0, 0, 0}));
      EXPECT_EQ(at(icon, w - 2, y(1)), (Pixel{0, 0, 0, 0}));
      EXPECT_EQ(at(icon, w - 3, y(2)), (Pixel{255, 255, 255, 184}));
      EXPECT_EQ(at(icon, w - 1, y(7)), (Pixel{255, 255, 255, 250}));
      EXPECT_EQ(at(icon, w - 8, y(0)), (Pixel{255, 255, 255, 250}));
      EXPECT_EQ(at(icon, w - 4, y(3)), (Pixel{255, 255, 255, 255}));
      EXPECT_EQ(at(icon, w - 8, y(7)), (Pixel{255, 255, 255, 255}));
    }
    // The left corners follow the same rule over the logo: the outermost pixel is cut away.
    EXPECT_EQ(at(icon, 0, 0), (Pixel{0, 0, 0, 0}));
    EXPECT_EQ(at(icon, 0, 63), (Pixel{0, 0, 0, 0}));
  }
}

// The text is drawn dark from x = 96 on; the space right of it and below it stays white, and an
// empty text leaves everything right of the logo white.
TEST(TrayIcon, TextSitsRightOfTheLogo) {
  auto dark_columns = [](const RgbaImage& icon) {
    std::uint32_t first = icon.width, last = 0;
    for (std::uint32_t x = 64; x < icon.width; ++x) {
      for (std::uint32_t y = 8; y < 56; ++y) {
        if (at(icon, x, y)[0] < 128) {
          first = std::min(first, x);
          last = std::max(last, x);
        }
      }
    }
    return std::pair{first, last};
  };
  const RgbaImage icon = generate_tray_icon("00:00:00");
  const auto [first, last] = dark_columns(icon);
  EXPECT_GE(first, 96u);
  EXPECT_LE(first, 100u);
  EXPECT_GE(last, 210u);
  EXPECT_LE(last, icon.width - 30);
  EXPECT_EQ(at(icon, 150, 60), (Pixel{255, 255, 255, 255}));
  EXPECT_EQ(at(icon, 180, 3), (Pixel{255, 255, 255, 255}));

  const RgbaImage empty = generate_tray_icon("");
  EXPECT_EQ(dark_columns(empty).first, empty.width);
  // The logo is drawn: its middle is not white.
  EXPECT_NE(at(empty, 20, 32), (Pixel{255, 255, 255, 255}));
}

// A character the font lacks is drawn as glyph 0 and advances by that glyph's width; text
// that differs gives a different picture; the same text the same picture.
TEST(TrayIcon, MissingCharactersUseGlyphZero) {
  EXPECT_GT(tray_text_width("\xE2\x98\x83"), 1u);  // U+2603 SNOWMAN, not in Roboto
  EXPECT_EQ(tray_text_width("\xE2\x98\x83"), tray_text_width("\xF0\x9F\x98\x80"));
  EXPECT_EQ(tray_text_width("\xff"), tray_text_width("\xEF\xBF\xBD"));  // invalid: U+FFFD
  EXPECT_EQ(generate_tray_icon("01:02:03").pixels, generate_tray_icon("01:02:03").pixels);
  EXPECT_NE(generate_tray_icon("01:02:03").pixels, generate_tray_icon("01:02:04").pixels);
}

}  // namespace
}  // namespace pellwick::tray
