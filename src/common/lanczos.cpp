#include "common/lanczos.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace pellwick {
namespace {

constexpr float kSupport = 3.0f;

float sinc(float t) {
  if (t == 0.0f) return 1.0f;
  const float a = t * std::numbers::pi_v<float>;
  return std::sin(a) / a;
}

float lanczos3(float x) { return std::fabs(x) < kSupport ? sinc(x) * sinc(x / kSupport) : 0.0f; }

// Rounds half away from zero, as std::round does for the non-negative values left after the
// clamp, without the library call in the innermost loop.
std::uint8_t to_byte(float v) {
  return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f) + 0.5f);
}

}  // namespace

std::vector<LanczosTaps> lanczos3_taps(std::uint32_t src_len, std::uint32_t dst_len) {
  std::vector<LanczosTaps> all(dst_len);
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
    LanczosTaps& taps = all[out];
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

void lanczos3_vertical_pass(const std::uint8_t* source, std::size_t width,
                            const std::vector<LanczosTaps>& rows, std::size_t x0, std::size_t x1,
                            float* mid) {
  if (x1 <= x0) return;
  const std::size_t n = (x1 - x0) * 4;
  for (std::size_t y = 0; y < rows.size(); ++y) {
    const LanczosTaps& taps = rows[y];
    float* dst = mid + (y * width + x0) * 4;
    std::fill(dst, dst + n, 0.0f);
    for (std::size_t k = 0; k < taps.weights.size(); ++k) {
      const float w = taps.weights[k];
      const std::uint8_t* src = source + ((taps.first + k) * width + x0) * 4;
      for (std::size_t i = 0; i < n; ++i) dst[i] += w * static_cast<float>(src[i]);
    }
  }
}

void lanczos3_horizontal_pass(const float* mid, std::size_t mid_width, std::size_t rows,
                              const std::vector<LanczosTaps>& cols, std::size_t x0, std::size_t x1,
                              std::uint8_t* out, std::size_t out_width) {
  for (std::size_t y = 0; y < rows; ++y) {
    const float* row = mid + y * mid_width * 4;
    std::uint8_t* dst = out + y * out_width * 4;
    for (std::size_t x = x0; x < x1; ++x) {
      const LanczosTaps& taps = cols[x];
      float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      const float* px = row + taps.first * 4;
      for (std::size_t k = 0; k < taps.weights.size(); ++k, px += 4) {
        const float w = taps.weights[k];
        acc[0] += w * px[0];
        acc[1] += w * px[1];
        acc[2] += w * px[2];
        acc[3] += w * px[3];
      }
      for (std::size_t c = 0; c < 4; ++c) dst[x * 4 + c] = to_byte(acc[c]);
    }
  }
}

RgbaImage resize_lanczos3(const RgbaImage& source, std::uint32_t width, std::uint32_t height) {
  RgbaImage out;
  out.width = width;
  out.height = height;
  out.pixels.assign(std::size_t{width} * height * 4, 0);
  if (width == 0 || height == 0 || source.width == 0 || source.height == 0) return out;

  const std::size_t sw = source.width;
  const std::vector<LanczosTaps> rows = lanczos3_taps(source.height, height);
  const std::vector<LanczosTaps> cols = lanczos3_taps(source.width, width);
  std::vector<float> mid(sw * height * 4);
  lanczos3_vertical_pass(source.pixels.data(), sw, rows, 0, sw, mid.data());
  lanczos3_horizontal_pass(mid.data(), sw, height, cols, 0, width, out.pixels.data(), width);
  return out;
}

}  // namespace pellwick
