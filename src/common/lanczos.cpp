#include "common/lanczos.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <numbers>
#include <system_error>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define PELLWICK_LANCZOS_AVX2 1
#endif

namespace pellwick {
namespace {

constexpr float kSupport = 3.0f;

float sinc(float t) {
  if (t == 0.0f) return 1.0f;
  const float a = t * std::numbers::pi_v<float>;
  return std::sin(a) / a;
}

float lanczos3(float x) { return std::fabs(x) < kSupport ? sinc(x) * sinc(x / kSupport) : 0.0f; }

#if defined(__SSE2__)
// to_byte on four lanes before packing: clamp, add one half, truncate.
__m128i to_ints(__m128 v) {
  v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(255.0f));
  return _mm_cvttps_epi32(_mm_add_ps(v, _mm_set1_ps(0.5f)));
}
#else
// Rounds half away from zero, as std::round does for the non-negative values left after the
// clamp, without the library call in the innermost loop.
std::uint8_t to_byte(float v) {
  return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f) + 0.5f);
}
#endif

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

namespace {

#if defined(PELLWICK_LANCZOS_AVX2)
// The vertical pass's vector loop on eight lanes where the processor has AVX2: the values of
// `n` channels (a multiple of 32 is done, the rest left) from `first`, rows `stride` apart.
// Each lane computes exactly what the four-lane loop computes: 0, then one multiply and one
// add per tap in tap order (no fused multiply-add, which would round once instead of twice).
// Returns how many channels it did.
__attribute__((target("avx2"))) std::size_t vertical_span_avx2(const std::uint8_t* first,
                                                               std::size_t stride,
                                                               const float* weights,
                                                               std::size_t count, float* dst,
                                                               std::size_t n) {
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256 a0 = _mm256_setzero_ps();
    __m256 a1 = _mm256_setzero_ps();
    __m256 a2 = _mm256_setzero_ps();
    __m256 a3 = _mm256_setzero_ps();
    const std::uint8_t* src = first + i;
    for (std::size_t k = 0; k < count; ++k, src += stride) {
      const __m256 w = _mm256_set1_ps(weights[k]);
      const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
      const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
      const __m256 v0 = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(b0));
      const __m256 v1 = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_unpackhi_epi64(b0, b0)));
      const __m256 v2 = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(b1));
      const __m256 v3 = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_unpackhi_epi64(b1, b1)));
      a0 = _mm256_add_ps(a0, _mm256_mul_ps(w, v0));
      a1 = _mm256_add_ps(a1, _mm256_mul_ps(w, v1));
      a2 = _mm256_add_ps(a2, _mm256_mul_ps(w, v2));
      a3 = _mm256_add_ps(a3, _mm256_mul_ps(w, v3));
    }
    _mm256_storeu_ps(dst + i, a0);
    _mm256_storeu_ps(dst + i + 8, a1);
    _mm256_storeu_ps(dst + i + 16, a2);
    _mm256_storeu_ps(dst + i + 24, a3);
  }
  return i;
}

bool has_avx2() {
  static const bool available = __builtin_cpu_supports("avx2") != 0;
  return available;
}
#endif

// The vertical pass for output rows [y0, y1) and columns [x0, x1); row y goes to row y - y0 of
// `mid`. Every value is 0 plus the
// products of the taps in tap order, one rounding after each multiply and each add, whichever
// branch computes it; the vector branches only do four, eight or more values at a time.
void vertical_rows(const std::uint8_t* source, std::size_t width,
                   const std::vector<LanczosTaps>& rows, std::size_t y0, std::size_t y1,
                   std::size_t x0, std::size_t x1, float* mid) {
  if (x1 <= x0) return;
  const std::size_t n = (x1 - x0) * 4;
  for (std::size_t y = y0; y < y1; ++y) {
    const LanczosTaps& taps = rows[y];
    const std::size_t count = taps.weights.size();
    const float* weights = taps.weights.data();
    const std::uint8_t* first = source + (taps.first * width + x0) * 4;
    const std::size_t stride = width * 4;
    float* dst = mid + ((y - y0) * width + x0) * 4;
    std::size_t i = 0;
#if defined(PELLWICK_LANCZOS_AVX2)
    if (has_avx2()) i = vertical_span_avx2(first, stride, weights, count, dst, n);
#endif
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
      __m128 a0 = _mm_setzero_ps();
      __m128 a1 = _mm_setzero_ps();
      __m128 a2 = _mm_setzero_ps();
      __m128 a3 = _mm_setzero_ps();
      const std::uint8_t* src = first + i;
      for (std::size_t k = 0; k < count; ++k, src += stride) {
        const __m128 w = _mm_set1_ps(weights[k]);
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i lo = _mm_unpacklo_epi8(bytes, zero);
        const __m128i hi = _mm_unpackhi_epi8(bytes, zero);
        a0 = _mm_add_ps(a0, _mm_mul_ps(w, _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero))));
        a1 = _mm_add_ps(a1, _mm_mul_ps(w, _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero))));
        a2 = _mm_add_ps(a2, _mm_mul_ps(w, _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero))));
        a3 = _mm_add_ps(a3, _mm_mul_ps(w, _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero))));
      }
      _mm_storeu_ps(dst + i, a0);
      _mm_storeu_ps(dst + i + 4, a1);
      _mm_storeu_ps(dst + i + 8, a2);
      _mm_storeu_ps(dst + i + 12, a3);
    }
#endif
    for (; i < n; ++i) {
      float acc = 0.0f;
      const std::uint8_t* src = first + i;
      for (std::size_t k = 0; k < count; ++k, src += stride) {
        acc += weights[k] * static_cast<float>(*src);
      }
      dst[i] = acc;
    }
  }
}

// The horizontal pass for rows [y0, y1) and output columns [x0, x1), same rounding as above;
// row y is read from row y - y0 of `mid`.
void horizontal_rows(const float* mid, std::size_t mid_width, std::size_t y0, std::size_t y1,
                     const std::vector<LanczosTaps>& cols, std::size_t x0, std::size_t x1,
                     std::uint8_t* out, std::size_t out_width) {
  for (std::size_t y = y0; y < y1; ++y) {
    const float* row = mid + (y - y0) * mid_width * 4;
    std::uint8_t* dst = out + y * out_width * 4;
#if defined(__SSE2__)
    // Four output pixels at a time: four independent sums keep the adder busy, where one sum
    // would wait on its previous add at every tap. Each pixel still adds its taps in order.
    std::size_t x = x0;
    for (; x + 4 <= x1; x += 4) {
      const LanczosTaps* t[4] = {&cols[x], &cols[x + 1], &cols[x + 2], &cols[x + 3]};
      const float* px[4];
      __m128 acc[4];
      std::size_t common = t[0]->weights.size();
      for (int j = 0; j < 4; ++j) {
        px[j] = row + t[j]->first * 4;
        acc[j] = _mm_setzero_ps();
        common = std::min(common, t[j]->weights.size());
      }
      for (std::size_t k = 0; k < common; ++k) {
        for (int j = 0; j < 4; ++j) {
          acc[j] = _mm_add_ps(
              acc[j], _mm_mul_ps(_mm_set1_ps(t[j]->weights[k]), _mm_loadu_ps(px[j] + k * 4)));
        }
      }
      for (int j = 0; j < 4; ++j) {
        for (std::size_t k = common; k < t[j]->weights.size(); ++k) {
          acc[j] = _mm_add_ps(
              acc[j], _mm_mul_ps(_mm_set1_ps(t[j]->weights[k]), _mm_loadu_ps(px[j] + k * 4)));
        }
      }
      const __m128i lo = _mm_packs_epi32(to_ints(acc[0]), to_ints(acc[1]));
      const __m128i hi = _mm_packs_epi32(to_ints(acc[2]), to_ints(acc[3]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x * 4), _mm_packus_epi16(lo, hi));
    }
    for (; x < x1; ++x) {
      const LanczosTaps& taps = cols[x];
      const float* px = row + taps.first * 4;
      __m128 acc = _mm_setzero_ps();
      for (std::size_t k = 0; k < taps.weights.size(); ++k, px += 4) {
        acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(taps.weights[k]), _mm_loadu_ps(px)));
      }
      const __m128i words = _mm_packs_epi32(to_ints(acc), to_ints(acc));
      const int packed = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
      std::memcpy(dst + x * 4, &packed, 4);
    }
#else
    for (std::size_t x = x0; x < x1; ++x) {
      const LanczosTaps& taps = cols[x];
      const float* px = row + taps.first * 4;
      float acc[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      for (std::size_t k = 0; k < taps.weights.size(); ++k, px += 4) {
        const float w = taps.weights[k];
        acc[0] += w * px[0];
        acc[1] += w * px[1];
        acc[2] += w * px[2];
        acc[3] += w * px[3];
      }
      for (std::size_t c = 0; c < 4; ++c) dst[x * 4 + c] = to_byte(acc[c]);
    }
#endif
  }
}

// Bands of output rows worth a thread of their own: below this many multiply-adds a band is
// cheaper done than handed over.
constexpr std::size_t kMinBandWork = std::size_t{4} << 20;
constexpr unsigned kMaxThreads = 4;

}  // namespace

void lanczos3_vertical_pass(const std::uint8_t* source, std::size_t width,
                            const std::vector<LanczosTaps>& rows, std::size_t x0, std::size_t x1,
                            float* mid) {
  vertical_rows(source, width, rows, 0, rows.size(), x0, x1, mid);
}

void lanczos3_horizontal_pass(const float* mid, std::size_t mid_width, std::size_t rows,
                              const std::vector<LanczosTaps>& cols, std::size_t x0, std::size_t x1,
                              std::uint8_t* out, std::size_t out_width) {
  horizontal_rows(mid, mid_width, 0, rows, cols, x0, x1, out, out_width);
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
  // Output rows are independent of each other: each is filtered vertically into a row buffer
  // that stays in the cache and at once horizontally, and large pictures are split into bands
  // of rows computed side by side. Every value is computed exactly as on one thread.
  auto band = [&](std::size_t y0, std::size_t y1) noexcept {
    std::unique_ptr<float[]> mid(new (std::nothrow) float[sw * 4]);
    if (!mid) std::abort();
    for (std::size_t y = y0; y < y1; ++y) {
      vertical_rows(source.pixels.data(), sw, rows, y, y + 1, 0, sw, mid.get());
      horizontal_rows(mid.get(), sw, y, y + 1, cols, 0, width, out.pixels.data(), width);
    }
  };
  const std::size_t work = (sw * height * rows.front().weights.size() +
                            std::size_t{width} * height * cols.front().weights.size()) *
                           4;
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  const auto threads = static_cast<unsigned>(
      std::min<std::size_t>({work / kMinBandWork, hardware, kMaxThreads, height}));
  std::vector<std::thread> helpers;
  std::size_t done = 0;
  for (unsigned t = 1; t < threads; ++t) {
    const std::size_t y0 = height * (t - 1) / threads;
    const std::size_t y1 = height * t / threads;
    try {
      helpers.emplace_back(band, y0, y1);
    } catch (const std::system_error&) {
      break;  // no thread to be had: the calling thread does the rest
    }
    done = y1;
  }
  band(done, height);
  for (std::thread& helper : helpers) helper.join();
  return out;
}

}  // namespace pellwick
