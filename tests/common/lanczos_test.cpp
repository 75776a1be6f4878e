#include "common/lanczos.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace pellwick {
namespace {

RgbaImage filled(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                 std::uint8_t a) {
  RgbaImage img{w, h, {}};
  for (std::uint32_t i = 0; i < w * h; ++i) {
    img.pixels.insert(img.pixels.end(), {r, g, b, a});
  }
  return img;
}

const std::uint8_t* at(const RgbaImage& img, std::uint32_t x, std::uint32_t y) {
  return &img.pixels[(std::size_t{y} * img.width + x) * 4];
}

class ConstantImage : public ::testing::TestWithParam<
                          std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>> {
};

// Shrinking, enlarging and mixed directions all keep a flat colour exactly.
TEST_P(ConstantImage, StaysExactlyConstant) {
  const auto [sw, sh, dw, dh] = GetParam();
  for (std::uint8_t v : {std::uint8_t{0}, std::uint8_t{255}, std::uint8_t{77}}) {
    const RgbaImage out = resize_lanczos3(filled(sw, sh, v, 255, 10, v), dw, dh);
    ASSERT_EQ(out.width, dw);
    ASSERT_EQ(out.height, dh);
    ASSERT_EQ(out.pixels.size(), std::size_t{dw} * dh * 4);
    for (std::size_t i = 0; i < out.pixels.size(); i += 4) {
      ASSERT_EQ(out.pixels[i], v);
      ASSERT_EQ(out.pixels[i + 1], 255);
      ASSERT_EQ(out.pixels[i + 2], 10);
      ASSERT_EQ(out.pixels[i + 3], v);
    }
  }
}

// "From1004x256To251x64".
std::string size_name(const ::testing::TestParamInfo<ConstantImage::ParamType>& info) {
  const auto [sw, sh, dw, dh] = info.param;
  return "From" + std::to_string(sw) + "x" + std::to_string(sh) + "To" + std::to_string(dw) + "x" +
         std::to_string(dh);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ConstantImage,
                         ::testing::Values(std::make_tuple(1004u, 256u, 251u, 64u),
                                           std::make_tuple(32u, 32u, 256u, 256u),
                                           std::make_tuple(1u, 1u, 5u, 3u),
                                           std::make_tuple(640u, 360u, 250u, 141u),
                                           std::make_tuple(7u, 300u, 40u, 2u)),
                         size_name);

TEST(Lanczos, SameSizeKeepsEveryPixel) {
  RgbaImage img{5, 3, {}};
  for (std::uint8_t i = 0; i < 60; ++i) img.pixels.push_back(static_cast<std::uint8_t>(i * 4));
  EXPECT_EQ(resize_lanczos3(img, 5, 3).pixels, img.pixels);
}

TEST(Lanczos, ZeroSizesGiveEmptyImages) {
  EXPECT_TRUE(resize_lanczos3(filled(4, 4, 1, 2, 3, 4), 0, 10).pixels.empty());
  const RgbaImage from_empty = resize_lanczos3(RgbaImage{}, 2, 2);
  EXPECT_EQ(from_empty.width, 2u);
  EXPECT_EQ(from_empty.pixels.size(), 16u);
}

// A fine checkerboard shrunk by four averages to mid grey; a filter without the stretched
// kernel (point or narrow sampling) would alias to black or white.
TEST(Lanczos, ShrinkingAveragesFineDetail) {
  RgbaImage img{64, 64, {}};
  for (std::uint32_t y = 0; y < 64; ++y) {
    for (std::uint32_t x = 0; x < 64; ++x) {
      const std::uint8_t v = ((x + y) % 2) ? 255 : 0;
      img.pixels.insert(img.pixels.end(), {v, v, v, 255});
    }
  }
  const RgbaImage out = resize_lanczos3(img, 16, 16);
  for (std::uint32_t y = 2; y < 14; ++y) {
    for (std::uint32_t x = 2; x < 14; ++x) {
      EXPECT_NEAR(at(out, x, y)[0], 127.5, 2.0) << x << "," << y;
      EXPECT_EQ(at(out, x, y)[3], 255);
    }
  }
}

// A hard black/white edge rings (Lanczos overshoots) but values stay clamped, the edge stays at
// its place and the far sides keep their colour.
TEST(Lanczos, EdgeKeepsPlaceAndClamps) {
  RgbaImage img{40, 1, {}};
  for (std::uint32_t x = 0; x < 40; ++x) {
    const std::uint8_t v = x < 20 ? 0 : 255;
    img.pixels.insert(img.pixels.end(), {v, v, v, 255});
  }
  const RgbaImage up = resize_lanczos3(img, 80, 1);
  EXPECT_EQ(at(up, 0, 0)[0], 0);
  EXPECT_EQ(at(up, 79, 0)[0], 255);
  EXPECT_LT(at(up, 38, 0)[0], 40);
  EXPECT_GT(at(up, 41, 0)[0], 215);
  const RgbaImage down = resize_lanczos3(img, 10, 1);
  EXPECT_EQ(at(down, 0, 0)[0], 0);
  EXPECT_EQ(at(down, 9, 0)[0], 255);
  EXPECT_LT(at(down, 4, 0)[0], at(down, 5, 0)[0]);
}

// Channels are independent: alpha is filtered like the colours, not used as a weight.
TEST(Lanczos, AlphaIsFilteredOnItsOwn) {
  RgbaImage img{2, 1, {200, 0, 0, 0, 200, 0, 0, 255}};
  const RgbaImage out = resize_lanczos3(img, 1, 1);
  EXPECT_EQ(at(out, 0, 0)[0], 200);
  EXPECT_NEAR(at(out, 0, 0)[3], 128, 1);
}

// Filtering a picture piece by piece, in column ranges of both passes, gives exactly the pixels
// of the whole resample.
TEST(Lanczos, ColumnRangesMatchTheWholeResample) {
  RgbaImage src{97, 40, {}};
  std::uint32_t seed = 12345;
  for (std::size_t i = 0; i < std::size_t{97} * 40 * 4; ++i) {
    seed = seed * 1664525u + 1013904223u;
    src.pixels.push_back(static_cast<std::uint8_t>(seed >> 24));
  }
  for (const auto& [w, h] : {std::pair{24u, 10u}, std::pair{97u, 13u}, std::pair{150u, 7u}}) {
    SCOPED_TRACE(w);
    const RgbaImage whole = resize_lanczos3(src, w, h);
    const std::vector<LanczosTaps> rows = lanczos3_taps(src.height, h);
    const std::vector<LanczosTaps> cols = lanczos3_taps(src.width, w);
    std::vector<float> mid(std::size_t{src.width} * h * 4, -1.0f);
    for (std::size_t x0 : {0u, 30u, 31u, 60u}) {  // ranges [0,30) [30,31) [31,60) [60,97)
      const std::size_t x1 = x0 == 0 ? 30 : x0 == 30 ? 31 : x0 == 31 ? 60 : 97;
      lanczos3_vertical_pass(src.pixels.data(), src.width, rows, x0, x1, mid.data());
    }
    std::vector<std::uint8_t> out(std::size_t{w} * h * 4, 7);
    lanczos3_horizontal_pass(mid.data(), src.width, h, cols, w / 2, w, out.data(), w);
    lanczos3_horizontal_pass(mid.data(), src.width, h, cols, 0, w / 2, out.data(), w);
    EXPECT_EQ(out, whole.pixels);
  }
}

// A full-HD screen scaled to screenshot size, split into bands on several threads, gives the
// very bytes that the one-threaded, unvectorised filter gave (hash taken from it).
TEST(Lanczos, FullHdScreenshotMatchesTheReferenceFilter) {
  RgbaImage src{1920, 1080, std::vector<std::uint8_t>(std::size_t{1920} * 1080 * 4)};
  for (std::size_t i = 0; i < src.pixels.size(); ++i) {
    src.pixels[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  }
  const RgbaImage out = resize_lanczos3(src, 800, 450);
  unsigned long long hash = 0;
  for (std::uint8_t b : out.pixels) hash = hash * 1000003 + b;
  EXPECT_EQ(hash, 0x548528a4c385a1dfull);
}

}  // namespace
}  // namespace pellwick
