// Fitting a screen image into 800 x 600 and its lossy WebP / base64 form.
#include "tracker/screenshot_encoder.h"

#include <gtest/gtest.h>
#include <webp/decode.h>

#include <string>
#include <vector>

#include "common/base64.h"
#include "support/fakes.h"

namespace pellwick::tracker {
namespace {

using pellwick::testing::FakeCapture;

RgbaImage gradient(std::uint32_t width, std::uint32_t height) {
  RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &image.pixels[(std::size_t{y} * width + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 255 / width);
      p[1] = static_cast<std::uint8_t>(y * 255 / height);
      p[2] = static_cast<std::uint8_t>((x + y) % 256);
      p[3] = 255;
    }
  }
  return image;
}

// A screen of flat panels with rows of dark strokes (text-like edges) and one smooth region:
// fixed content, no random generator, so that its encoding is pinned below.
RgbaImage panels_and_text(std::uint32_t width, std::uint32_t height) {
  RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &image.pixels[(std::size_t{y} * width + x) * 4];
      std::uint8_t r = x < width / 8 ? 40 : 250;
      std::uint8_t g = x < width / 8 ? 44 : 250;
      std::uint8_t b = x < width / 8 ? 52 : 248;
      const bool text_row = y % 22 >= 6 && y % 22 < 17 && y > 40;
      const bool word = ((x / 5) * 2654435761u >> 7) % 7 != 0;
      const bool stroke = (x % 5 == 1 || (y % 22 == 11 && x % 5 < 4));
      if (y < 30) {
        r = 30, g = 30, b = 36;  // title bar
      } else if (x > width * 2 / 3 && y > height / 2) {
        r = static_cast<std::uint8_t>(80 + x % 97);  // a photo-like gradient
        g = static_cast<std::uint8_t>(120 + (y * 3) % 61);
        b = static_cast<std::uint8_t>(60 + (x + y) % 43);
      } else if (x >= width / 8 && text_row && word && stroke) {
        r = g = b = 28;
      }
      p[0] = r;
      p[1] = g;
      p[2] = b;
      p[3] = 255;
    }
  }
  return image;
}

std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (std::uint8_t byte : bytes) hash = (hash ^ byte) * 1099511628211ull;
  return hash;
}

// The decoded WebP size of base64 text, and whether it is lossy.
struct Decoded {
  int width = 0;
  int height = 0;
  int format = -1;  // 1 lossy, 2 lossless
};
Decoded decode(const std::string& text) {
  const auto bytes = base64_decode(text);
  EXPECT_TRUE(bytes.has_value());
  if (!bytes) return {};
  WebPBitstreamFeatures features;
  EXPECT_EQ(WebPGetFeatures(bytes->data(), bytes->size(), &features), VP8_STATUS_OK);
  return {features.width, features.height, features.format};
}

TEST(ScreenshotFit, Sizes) {
  struct Case {
    ImageSize in;
    ImageSize out;
  };
  const std::vector<Case> cases = {
      {{1920, 1080}, {800, 450}}, {{1280, 1024}, {750, 600}}, {{640, 480}, {800, 600}},
      {{800, 600}, {800, 600}},   {{3840, 2160}, {800, 450}}, {{1000, 1}, {800, 1}},
      {{1, 5000}, {1, 600}},      {{801, 600}, {800, 599}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fit_into_screenshot(c.in), c.out) << c.in.width << "x" << c.in.height;
  }
}

TEST(ScreenshotEncoding, FullHdBecomesLossyWebpOf800x450) {
  auto text = encode_screenshot(gradient(1920, 1080));
  ASSERT_TRUE(text.ok()) << text.error();
  const Decoded d = decode(*text);
  EXPECT_EQ(d.width, 800);
  EXPECT_EQ(d.height, 450);
  EXPECT_EQ(d.format, 1);
}

// The stored bytes of fixed pictures, as the resize and the encoder settings give them with
// this system's libwebp (1.2.4): any change to the resize or to how libwebp is called that
// alters a single byte shows here. A libwebp upgrade may legitimately change them.
TEST(ScreenshotEncoding, BytesArePinned) {
  struct Case {
    const char* name;
    RgbaImage image;
    std::size_t size;
    std::uint64_t hash;
  };
  const std::vector<Case> cases = {
      {"gradient 1920x1080", gradient(1920, 1080), 13894, 0x98b1a79df54cd17full},
      {"panels and text 1920x1080", panels_and_text(1920, 1080), 64532, 0x69c3d5297c57ca2aull},
      {"panels and text 800x600, unscaled", panels_and_text(800, 600), 68046,
       0x64f1c56ef87d4eccull},
  };
  for (const Case& c : cases) {
    auto bytes = encode_webp(fit_screenshot(c.image));
    ASSERT_TRUE(bytes.ok()) << c.name;
    EXPECT_EQ(bytes->size(), c.size) << c.name;
    EXPECT_EQ(fnv1a(*bytes), c.hash) << c.name;
  }
}

TEST(ScreenshotEncoding, ExactFitIsEncodedUnscaled) {
  const RgbaImage image = gradient(800, 600);
  EXPECT_EQ(fit_screenshot(image).pixels, image.pixels);
  auto text = encode_screenshot(image);
  ASSERT_TRUE(text.ok());
  const Decoded d = decode(*text);
  EXPECT_EQ(d.width, 800);
  EXPECT_EQ(d.height, 600);
}

TEST(ScreenshotEncoding, CaptureErrorsAndEncoderErrorsAreErrors) {
  FakeCapture none(make_error("No monitor found"));
  auto failed = capture_screen_webp_base64(none);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "No monitor found");

  FakeCapture empty(RgbaImage{});
  EXPECT_FALSE(capture_screen_webp_base64(empty).ok());

  FakeCapture small(gradient(64, 48));
  auto text = capture_screen_webp_base64(small);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(decode(*text).width, 800);  // scaled up by the same rule
}

}  // namespace
}  // namespace pellwick::tracker
