// The square tray hosts are shown: the picture's logo tile, written as PNG files of each size
// into a theme folder of its own.

#include "tray/gtk/tray_icon_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tray/gtk/tray_png.h"
#include "tray/gtk/tray_tile.h"

namespace pellwick::tray::gtk {
namespace {

namespace fs = std::filesystem;

std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
  return (std::uint32_t{static_cast<unsigned char>(bytes[at])} << 24) |
         (std::uint32_t{static_cast<unsigned char>(bytes[at + 1])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(bytes[at + 2])} << 8) |
         std::uint32_t{static_cast<unsigned char>(bytes[at + 3])};
}

// The width and height a PNG file's header gives.
std::pair<std::uint32_t, std::uint32_t> png_size(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (png.size() < 24 || png.substr(0, 8) != std::string("\x89PNG\r\n\x1a\n", 8) ||
      png.substr(12, 4) != "IHDR") {
    return {0, 0};
  }
  return {big_endian(png, 16), big_endian(png, 20)};
}

RgbaImage image(std::uint32_t width, std::uint32_t height, std::uint8_t value = 255) {
  return {width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, value)};
}

const std::uint8_t* pixel(const RgbaImage& img, std::uint32_t x, std::uint32_t y) {
  return &img.pixels[(std::size_t{y} * img.width + x) * 4];
}

TEST(TrayIconFiles, EachSetHasItsOwnFolderWithEverySizeAndGoesWhole) {
  const fs::path dir =
      fs::temp_directory_path() / ("pellwick-tray-test-" + std::to_string(getpid())) / "sub";
  const std::vector<RgbaImage> sizes = tray_icon_sizes(image(64, 64));
  Result<TrayIconFiles> first = write_tray_icon_files(dir.string(), sizes);
  Result<TrayIconFiles> second = write_tray_icon_files(dir.string(), sizes);
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_NE(first->theme_dir, second->theme_dir);
  EXPECT_NE(first->icon_name, second->icon_name);
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
  for (const std::uint32_t size : kTrayIconSizes) {
    const fs::path file = first->path(size);
    EXPECT_EQ(file, fs::path(first->theme_dir) / "hicolor" /
                        (std::to_string(size) + "x" + std::to_string(size)) / "apps" /
                        (first->icon_name + ".png"));
    EXPECT_EQ(png_size(file), std::make_pair(size, size)) << file;
  }
  EXPECT_EQ(png_size(fs::path(first->theme_dir) / (first->icon_name + ".png")),
            std::make_pair(64u, 64u));

  remove_tray_icon_files(*first);
  EXPECT_FALSE(fs::exists(first->theme_dir));
  EXPECT_TRUE(fs::exists(second->path(16)));
  remove_tray_icon_files(*second);
  EXPECT_TRUE(fs::is_empty(dir));
  fs::remove_all(dir.parent_path());
}

TEST(TrayIconFiles, RefusesImagesWithoutTheirPixels) {
  EXPECT_FALSE(encode_png(RgbaImage{}).ok());
  RgbaImage short_image = image(4, 4);
  short_image.pixels.pop_back();
  EXPECT_FALSE(encode_png(short_image).ok());
  EXPECT_EQ(tray_tile(short_image).width, 0u);
  EXPECT_FALSE(write_tray_icon_files("/nonexistent-pellwick", {}).ok());
}

// The tile is the picture's left square; its right corners are cut as the left ones are.
TEST(TrayTile, TakesTheLeftSquareAndCutsItsRightCornersLikeItsLeftOnes) {
  RgbaImage picture = image(196, 64);
  for (std::uint32_t y = 0; y < 64; ++y) {
    for (std::uint32_t x = 0; x < 196; ++x) {
      std::uint8_t* p = &picture.pixels[(std::size_t{y} * 196 + x) * 4];
      p[0] = static_cast<std::uint8_t>(x);  // tells the columns apart
    }
  }
  // The picture's own top-left corner: cut away, soft, opaque.
  auto set_alpha = [&](std::uint32_t x, std::uint32_t y, std::uint8_t a) {
    std::uint8_t* p = &picture.pixels[(std::size_t{y} * 196 + x) * 4];
    if (a == 0) std::fill(p, p + 4, std::uint8_t{0});
    p[3] = a;
  };
  set_alpha(0, 0, 0);
  set_alpha(2, 2, 184);
  set_alpha(0, 63, 0);
  set_alpha(7, 0, 250);

  const RgbaImage tile = tray_tile(picture);
  ASSERT_EQ(tile.width, 64u);
  ASSERT_EQ(tile.height, 64u);
  const struct {
    std::uint32_t x, y;
    std::uint8_t red, alpha;
  } cases[] = {
      {0, 0, 0, 0},      {63, 0, 0, 0},      // cut away: transparent black
      {61, 2, 61, 184},  {2, 2, 2, 184},     // soft edge mirrored, colour kept
      {56, 0, 56, 250},  {63, 63, 0, 0},     // mirror of (7, 0); bottom-right of (0, 63)
      {55, 0, 55, 255},  {63, 8, 63, 255},   // outside the corner squares: untouched
      {32, 32, 32, 255}, {63, 62, 63, 255},  // middle; opaque mirror (0, 62) keeps it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
    EXPECT_EQ(pixel(tile, c.x, c.y)[0], c.red);
    EXPECT_EQ(pixel(tile, c.x, c.y)[3], c.alpha);
  }

  // A picture narrower than high gives a square of its width.
  EXPECT_EQ(tray_tile(image(40, 64)).width, 40u);
  EXPECT_EQ(tray_tile(image(40, 64)).height, 40u);
}

// Scaled squares keep an opaque white tile white up to its edges: cut corners (transparent
// black) do not darken the pixels beside them.
TEST(TrayTile, ScaledSizesKeepTheTileWhiteBesideCutCorners) {
  RgbaImage tile = image(64, 64);
  std::fill_n(&tile.pixels[0], 4, std::uint8_t{0});
  const std::vector<RgbaImage> sizes = tray_icon_sizes(tile);
  ASSERT_EQ(sizes.size(), kTrayIconSizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE(kTrayIconSizes[i]);
    EXPECT_EQ(sizes[i].width, kTrayIconSizes[i]);
    EXPECT_EQ(sizes[i].height, kTrayIconSizes[i]);
    for (std::size_t p = 0; p < sizes[i].pixels.size(); p += 4) {
      ASSERT_EQ(sizes[i].pixels[p], 255u) << p / 4;
      ASSERT_EQ(sizes[i].pixels[p + 1], 255u) << p / 4;
      ASSERT_EQ(sizes[i].pixels[p + 2], 255u) << p / 4;
    }
  }
}

}  // namespace
}  // namespace pellwick::tray::gtk
