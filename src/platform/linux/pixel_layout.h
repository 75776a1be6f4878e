#pragma once
// Conversion of an X image's pixels (ZPixmap of a TrueColor visual) into RGBA.

#include <cstddef>
#include <cstdint>

#include "common/image.h"
#include "common/result.h"

namespace pellwick::platform {

struct PixelLayout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t bytes_per_line = 0;
  int bits_per_pixel = 0;  // 16, 24 or 32
  bool msb_first = false;  // byte order of a pixel in memory
  unsigned long red_mask = 0;
  unsigned long green_mask = 0;
  unsigned long blue_mask = 0;
};

// Opaque RGBA pixels of `data` laid out as `layout` says; each channel scaled to 8 bits from
// however many bits its mask has. Fails for other pixel sizes or empty masks. Pure; any thread.
Result<RgbaImage> pixels_to_rgba(const PixelLayout& layout, const std::uint8_t* data);

}  // namespace pellwick::platform
