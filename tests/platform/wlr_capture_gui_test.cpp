// The wlroots screen copy against a real sway on its headless backend: the first output's
// picture, its way through the screenshot encoder, and a connection kept across captures.
#include <gtest/gtest.h>
#include <webp/decode.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "common/base64.h"
#include "platform/linux/screen_capture_wlr.h"
#include "support/headless_sway.h"
#include "tracker/screenshot_encoder.h"

namespace pellwick::platform {
namespace {

bool under_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

std::size_t distinct_colours(const std::uint8_t* rgba, std::size_t pixels) {
  std::set<std::uint32_t> colours;
  for (std::size_t i = 0; i < pixels && colours.size() < 16; ++i) {
    colours.insert(static_cast<std::uint32_t>(rgba[i * 4]) << 16 |
                   static_cast<std::uint32_t>(rgba[i * 4 + 1]) << 8 | rgba[i * 4 + 2]);
  }
  return colours.size();
}

class WlrCapture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing::HeadlessSway::available()) return;
    sway_ = new testing::HeadlessSway();
  }
  static void TearDownTestSuite() {
    delete sway_;
    sway_ = nullptr;
  }

  void SetUp() override {
    if (sway_ == nullptr) {
      if (under_ci()) FAIL() << "sway is not installed";
      GTEST_SKIP() << "sway is not installed";
    }
    ASSERT_FALSE(sway_->socket().empty()) << "sway did not start:\n" << sway_->log();
    setenv("WAYLAND_DISPLAY", sway_->socket().c_str(), 1);
  }

  static testing::HeadlessSway* sway_;
};

testing::HeadlessSway* WlrCapture::sway_ = nullptr;

TEST_F(WlrCapture, CapturesTheFirstOutputAndEncodesItAsOnX11) {
  auto capture = make_wlr_screen_capture();
  ASSERT_NE(capture, nullptr) << "sway offers no screen copy";

  // The bar draws a moment after sway has started: capture until its text shows.
  Result<RgbaImage> image = make_error("not captured");
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  do {
    image = capture->capture_first_monitor();
    ASSERT_TRUE(image.ok()) << image.error();
    if (distinct_colours(image->pixels.data(), image->pixels.size() / 4) > 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < end);
  EXPECT_EQ(image->width, 1920u);
  EXPECT_EQ(image->height, 1080u);
  ASSERT_EQ(image->pixels.size(), std::size_t{1920} * 1080 * 4);
  for (std::size_t i = 3; i < image->pixels.size(); i += 4 * 997) {
    ASSERT_EQ(image->pixels[i], 255) << "alpha at byte " << i;
  }

  auto text = tracker::encode_screenshot(*image);
  ASSERT_TRUE(text.ok()) << text.error();
  const auto bytes = base64_decode(*text);
  ASSERT_TRUE(bytes.has_value());
  int width = 0;
  int height = 0;
  std::unique_ptr<std::uint8_t, decltype(&WebPFree)> decoded(
      WebPDecodeRGBA(bytes->data(), bytes->size(), &width, &height), &WebPFree);
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 450);
  // The bar's text on its background: a blank (one-colour) picture would mean a failed copy.
  EXPECT_GT(distinct_colours(decoded.get(), static_cast<std::size_t>(width) * 450), 2u);
}

TEST_F(WlrCapture, KeepsItsConnectionAndBufferAcrossCaptures) {
  auto capture = make_wlr_screen_capture();
  ASSERT_NE(capture, nullptr);
  Result<RgbaImage> first = capture->capture_first_monitor();
  ASSERT_TRUE(first.ok()) << first.error();
  // A still screen copied twice through the kept buffer gives the same pixels.
  for (int i = 0; i < 3; ++i) {
    Result<RgbaImage> again = capture->capture_first_monitor();
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again->pixels, first->pixels) << "capture " << i + 2;
  }
}

TEST_F(WlrCapture, GivesNothingWithoutAWaylandDisplay) {
  setenv("WAYLAND_DISPLAY", (sway_->socket() + ".absent").c_str(), 1);
  EXPECT_EQ(make_wlr_screen_capture(), nullptr);
}

}  // namespace
}  // namespace pellwick::platform
