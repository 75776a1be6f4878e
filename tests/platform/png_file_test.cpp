// The portal's picture files decoded into the capture's form: every colour type libpng writes
// becomes the same opaque RGBA, and what is not a whole PNG is refused.
#include "platform/linux/png_file.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <vector>

namespace pellwick::platform {
namespace {

// A 3 x 2 picture: red, green, blue / white, grey, black, as 8-bit RGBA; opaque, and the same
// with alpha 128.
const std::vector<std::uint8_t> kPixels = {
    255, 0,   0,   255, 0,   255, 0,   255, 0, 0, 255, 255,
    255, 255, 255, 255, 128, 128, 128, 255, 0, 0, 0,   255,
};
const std::vector<std::uint8_t> kTranslucent = {
    255, 0,   0,   128, 0,   255, 0,   128, 0, 0, 255, 128,
    255, 255, 255, 128, 128, 128, 128, 128, 0, 0, 0,   128,
};

std::vector<std::uint8_t> write_png(png_uint_32 format,
                                    const std::vector<std::uint8_t>& pixels = kPixels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = 3;
  image.height = 2;
  image.format = format;
  // The source is RGBA; libpng converts it to `format` on the way in, so build it in that form.
  png_image source{};
  source.version = PNG_IMAGE_VERSION;
  source.width = 3;
  source.height = 2;
  source.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  EXPECT_NE(png_image_write_to_memory(&source, nullptr, &size, 0, pixels.data(), 0, nullptr), 0);
  std::vector<std::uint8_t> rgba_file(size);
  EXPECT_NE(
      png_image_write_to_memory(&source, rgba_file.data(), &size, 0, pixels.data(), 0, nullptr), 0);
  if (format == PNG_FORMAT_RGBA) return rgba_file;
  // Read back in the wanted layout, then write that.
  png_image reread{};
  reread.version = PNG_IMAGE_VERSION;
  EXPECT_NE(png_image_begin_read_from_memory(&reread, rgba_file.data(), rgba_file.size()), 0);
  reread.format = format;
  std::vector<std::uint8_t> converted(PNG_IMAGE_SIZE(reread));
  png_color background{0, 0, 0};
  EXPECT_NE(png_image_finish_read(&reread, &background, converted.data(), 0, nullptr), 0);
  image.format = format;
  size = 0;
  EXPECT_NE(png_image_write_to_memory(&image, nullptr, &size, 0, converted.data(), 0, nullptr), 0);
  std::vector<std::uint8_t> file(size);
  EXPECT_NE(png_image_write_to_memory(&image, file.data(), &size, 0, converted.data(), 0, nullptr),
            0);
  return file;
}

TEST(PngFile, EveryColourTypeBecomesOpaqueRgba) {
  struct Case {
    const char* name;
    png_uint_32 format;
    bool gray;
    const std::vector<std::uint8_t>& pixels;
  };
  for (const Case& c :
       {Case{"RGBA", PNG_FORMAT_RGBA, false, kPixels},
        Case{"RGBA, translucent", PNG_FORMAT_RGBA, false, kTranslucent},
        Case{"RGB", PNG_FORMAT_RGB, false, kPixels}, Case{"BGRA", PNG_FORMAT_BGRA, false, kPixels},
        Case{"grey", PNG_FORMAT_GRAY, true, kPixels},
        Case{"grey and alpha", PNG_FORMAT_GA, true, kTranslucent}}) {
    Result<RgbaImage> image = decode_png_opaque(write_png(c.format, c.pixels));
    ASSERT_TRUE(image.ok()) << c.name << ": " << image.error();
    ASSERT_EQ(image->width, 3u) << c.name;
    ASSERT_EQ(image->height, 2u) << c.name;
    ASSERT_EQ(image->pixels.size(), 24u) << c.name;
    for (std::size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(image->pixels[i * 4 + 3], 255) << c.name << " alpha of pixel " << i;
      if (c.gray) continue;
      for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(image->pixels[i * 4 + k], kPixels[i * 4 + k]) << c.name << " pixel " << i;
      }
    }
  }
}

TEST(PngFile, WhatIsNotAWholePngIsRefused) {
  std::vector<std::uint8_t> file = write_png(PNG_FORMAT_RGB);
  std::vector<std::uint8_t> truncated(file.begin(), file.begin() + file.size() / 2);
  for (const auto& bytes :
       {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{1, 2, 3}, truncated}) {
    Result<RgbaImage> image = decode_png_opaque(bytes);
    ASSERT_FALSE(image.ok()) << bytes.size() << " bytes";
    EXPECT_EQ(image.error(), "Cannot decode the screen image");
  }
}

}  // namespace
}  // namespace pellwick::platform
