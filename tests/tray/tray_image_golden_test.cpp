// The tray image is fixed pixel for pixel: the hashes below were taken from the straightforward
// drawing (full canvas, full resample) that the incremental drawing replaced. Texts are drawn in
// an order that exercises every path: a new width, a changed digit, a repeated text, a text
// seen a while ago, and the same sequence backwards.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tray/tray_image.h"

namespace pellwick::tray {
namespace {

std::uint64_t fnv1a(const RgbaImage& img) {
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&](std::uint8_t b) {
    h ^= b;
    h *= 1099511628211ull;
  };
  for (int s = 0; s < 32; s += 8) mix(static_cast<std::uint8_t>(img.width >> s));
  for (int s = 0; s < 32; s += 8) mix(static_cast<std::uint8_t>(img.height >> s));
  for (std::uint8_t b : img.pixels) mix(b);
  return h;
}

struct Golden {
  const char* text;
  std::uint64_t hash;
};

// clang-format off
const Golden kGolden[] = {
    {"--:--:--", 0x8850b92d60c390bdull},
    {"00:00:00", 0x31902afe4b420c7cull},
    {"00:00:01", 0xf3603dcf40c14570ull},
    {"00:00:09", 0xb80103a71d287ff8ull},
    {"00:00:10", 0xac04a7d6f39fa541ull},
    {"00:00:59", 0x1908fd2cb70c9e4full},
    {"00:01:00", 0xd4e1b698f40c8a93ull},
    {"00:59:59", 0x5e6ec0d6bf09923dull},
    {"01:00:00", 0x2e729ca62f51f839ull},
    {"09:59:59", 0x80e1e996f88a114cull},
    {"10:00:00", 0x05325bcbf8cc3addull},
    {"12:34:56", 0x1e37f74d7a84fce3ull},
    {"23:59:59", 0x9d71b778dfcf7091ull},
    {"99:59:59", 0xb665765eba761b97ull},
    {"100:00:00", 0x6f9d33aa2e27a36dull},
    {"1:00:00", 0x6908ae3e004fd2e5ull},
    {"", 0xb371c5e2fb864ea8ull},
    {"x", 0x1b9275e64d30392cull},
    {"\xff\xfe", 0x0f3018cdd11cedc4ull},
    {"\xC3\x84 1", 0x5941365465cf7c47ull},
    {"--:--:--", 0x8850b92d60c390bdull},
    {"88:88:88", 0xd2853467c48b683eull},
    {"11:11:11", 0xb07958cd5699aa37ull},
};
// clang-format on

// The hash of every icon from 00:59:45 to 01:00:45, one per second, folded together.
constexpr std::uint64_t kSecondsHash = 0x76b0904391160786ull;

std::string clock_text(int secs) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", secs / 3600, secs / 60 % 60, secs % 60);
  return buf;
}

std::uint64_t seconds_hash() {
  std::uint64_t folded = 0;
  for (int s = 3585; s <= 3645; ++s)
    folded = folded * 31 + fnv1a(generate_tray_icon(clock_text(s)));
  return folded;
}

TEST(TrayIconGolden, MatchesTheReferenceDrawing) {
  for (const Golden& g : kGolden) {
    SCOPED_TRACE(g.text);
    EXPECT_EQ(fnv1a(generate_tray_icon(g.text)), g.hash);
  }
  // Backwards, so that each text follows a different one than before.
  for (auto it = std::rbegin(kGolden); it != std::rend(kGolden); ++it) {
    SCOPED_TRACE(it->text);
    EXPECT_EQ(fnv1a(generate_tray_icon(it->text)), it->hash);
  }
}

TEST(TrayIconGolden, ConsecutiveSecondsMatchTheReferenceDrawing) {
  EXPECT_EQ(seconds_hash(), kSecondsHash);
  // Again from a different previous picture and with the recent ones remembered.
  generate_tray_icon("--:--:--");
  EXPECT_EQ(seconds_hash(), kSecondsHash);
}

// Drawing on several threads at once gives the same pictures as drawing on one.
TEST(TrayIconGolden, ConcurrentCallsGiveTheSamePictures) {
  std::vector<std::uint64_t> got(4);
  {
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < got.size(); ++t) {
      threads.emplace_back([&got, t] {
        std::uint64_t folded = 0;
        for (int s = 0; s < 20; ++s) {
          folded = folded * 31 + fnv1a(generate_tray_icon(clock_text(static_cast<int>(t) * 7 + s)));
        }
        got[t] = folded;
      });
    }
    for (auto& th : threads) th.join();
  }
  for (std::size_t t = 0; t < got.size(); ++t) {
    std::uint64_t folded = 0;
    for (int s = 0; s < 20; ++s) {
      folded = folded * 31 + fnv1a(generate_tray_icon(clock_text(static_cast<int>(t) * 7 + s)));
    }
    EXPECT_EQ(got[t], folded);
  }
}

}  // namespace
}  // namespace pellwick::tray
