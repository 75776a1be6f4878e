// The drawing of the tray icon and the Lanczos3 filter as they were before they were made
// incremental and vectorised: kept here, unchanged, so that the benchmarks can compare the two
// in the same run.
#include "reference/lanczos_reference.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace pellwick::reference {
namespace {

constexpr float kSupport = 3.0f;

float sinc(float t) {
  if (t == 0.0f) return 1.0f;
  const float a = t * std::numbers::pi_v<float>;
  return std::sin(a) / a;
}

float lanczos3(float x) { return std::fabs(x) < kSupport ? sinc(x) * sinc(x / kSupport) : 0.0f; }

// The taps of one output coordinate: the first source index and the normalised weights.
struct Taps {
  std::size_t first = 0;
  std::vector<float> weights;
};

std::vector<Taps> make_taps(std::uint32_t src_len, std::uint32_t dst_len) {
  std::vector<Taps> all(dst_len);
  const float ratio = static_cast<float>(src_len) / static_cast<float>(dst_len);
  const float stretch = std::max(ratio, 1.0f);
  const float reach = kSupport * stretch;
  const auto src = static_cast<std::int64_t>(src_len);
  for (std::uint32_t out = 0; out < dst_len; ++out) {
    const float centre = (static_cast<float>(out) + 0.5f) * ratio;
    std::int64_t left = static_cast<std::int64_t>(std::floor(centre - reach));
    left = std::clamp<std::int64_t>(left, 0, src - 1);
    std::int64_t right = static_cast<std::int64_t>(std::ceil(centre + reach));
    right = std::clamp<std::int64_t>(right, left + 1, src);
    Taps& taps = all[out];
    taps.first = static_cast<std::size_t>(left);
    float sum = 0.0f;
    for (std::int64_t i = left; i < right; ++i) {
      const float w = lanczos3((static_cast<float>(i) - (centre - 0.5f)) / stretch);
      taps.weights.push_back(w);
      sum += w;
    }
    if (sum != 0.0f) {
      for (float& w : taps.weights) w /= sum;
    }
  }
  return all;
}

// Rounds half away from zero, as std::round does for the non-negative values left after the
// clamp, without the library call in the innermost loop.
std::uint8_t to_byte(float v) {
  return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f) + 0.5f);
}

}  // namespace

RgbaImage reference_resize_lanczos3(const RgbaImage& source, std::uint32_t width,
                                    std::uint32_t height) {
  RgbaImage out;
  out.width = width;
  out.height = height;
  out.pixels.assign(std::size_t{width} * height * 4, 0);
  if (width == 0 || height == 0 || source.width == 0 || source.height == 0) return out;

  const std::size_t sw = source.width;
  const std::vector<Taps> rows = make_taps(source.height, height);
  const std::vector<Taps> cols = make_taps(source.width, width);

  // Vertical pass: sw x height floats.
  std::vector<float> mid(sw * height * 4, 0.0f);
  for (std::uint32_t y = 0; y < height; ++y) {
    const Taps& taps = rows[y];
    float* dst = &mid[std::size_t{y} * sw * 4];
    for (std::size_t k = 0; k < taps.weights.size(); ++k) {
      const float w = taps.weights[k];
      const std::uint8_t* src = &source.pixels[(taps.first + k) * sw * 4];
      for (std::size_t i = 0; i < sw * 4; ++i) dst[i] += w * static_cast<float>(src[i]);
    }
  }

  // Horizontal pass into bytes.
  for (std::uint32_t y = 0; y < height; ++y) {
    const float* row = &mid[std::size_t{y} * sw * 4];
    std::uint8_t* dst = &out.pixels[std::size_t{y} * width * 4];
    for (std::uint32_t x = 0; x < width; ++x) {
      const Taps& taps = cols[x];
      float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      const float* px = row + taps.first * 4;
      for (std::size_t k = 0; k < taps.weights.size(); ++k, px += 4) {
        const float w = taps.weights[k];
        acc[0] += w * px[0];
        acc[1] += w * px[1];
        acc[2] += w * px[2];
        acc[3] += w * px[3];
      }
      for (int c = 0; c < 4; ++c)
        dst[std::size_t{x} * 4 + static_cast<std::size_t>(c)] = to_byte(acc[c]);
    }
  }
  return out;
}

}  // namespace pellwick::reference
