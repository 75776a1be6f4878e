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
