#pragma once
// A screen image as a screenshot row holds it: fitted into 800 x 600 with Lanczos3, encoded as
// lossy WebP at quality 75, as standard base64 text. Pure functions; any thread (the capture
// loop runs them on its own thread).

#include <cstdint>
#include <string>
#include <vector>

#include "common/image.h"
#include "common/result.h"
#include "platform/screen_capture.h"

namespace pellwick::tracker {

inline constexpr std::uint32_t kScreenshotMaxWidth = 800;
inline constexpr std::uint32_t kScreenshotMaxHeight = 600;
inline constexpr float kScreenshotQuality = 75.0f;

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ImageSize&) const = default;
};

// The size that fits `size` into 800 x 600 keeping its aspect ratio: r = min(800 / w, 600 / h)
// in double precision, each side times r rounded half away from zero and at least 1. Smaller
// images grow by the same rule. 800 x 600 itself, and a size with a zero side, stay as they are.
ImageSize fit_into_screenshot(ImageSize size);

// `image` resampled (Lanczos3) to fit_into_screenshot of its size; unchanged when that is its
// own size.
RgbaImage fit_screenshot(const RgbaImage& image);

// Lossy WebP file bytes of `image` (libwebp's default configuration, lossless off, alpha
// compression on, quality 75, imported as ARGB; libwebp may use one helper thread, which does
// not change the bytes). An error names what libwebp refused.
Result<std::vector<std::uint8_t>> encode_webp(const RgbaImage& image);

// fit_screenshot, encode_webp, then base64 with padding.
Result<std::string> encode_screenshot(const RgbaImage& image);

// Captures the first monitor of `capture` and encodes it with encode_screenshot. The error is
// the capture's text ("No monitor found" when there is none) or the encoder's.
Result<std::string> capture_screen_webp_base64(platform::ScreenCapture& capture);

}  // namespace pellwick::tracker
