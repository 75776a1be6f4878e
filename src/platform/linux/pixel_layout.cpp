#include "platform/linux/pixel_layout.h"

#include <bit>
#include <cstring>

namespace pellwick::platform {
namespace {

struct Channel {
  int shift = 0;
  int bits = 0;
  std::uint32_t mask = 0;

  explicit Channel(unsigned long m) : mask(static_cast<std::uint32_t>(m)) {
    if (mask == 0) return;
    shift = std::countr_zero(mask);
    bits = std::popcount(mask);
  }

  std::uint8_t extract(std::uint32_t pixel) const {
    const std::uint32_t value = (pixel & mask) >> shift;
    if (bits >= 8) return static_cast<std::uint8_t>(value >> (bits - 8));
    const std::uint32_t top = (1u << bits) - 1;
    return static_cast<std::uint8_t>((value * 255 + top / 2) / top);
  }
};

std::uint32_t load_pixel(const std::uint8_t* p, int bytes, bool msb_first) {
  std::uint32_t pixel = 0;
  for (int i = 0; i < bytes; ++i) {
    const std::uint32_t byte = p[msb_first ? i : bytes - 1 - i];
    pixel = (pixel << 8) | byte;
  }
  return pixel;
}

}  // namespace

Result<RgbaImage> pixels_to_rgba(const PixelLayout& layout, const std::uint8_t* data) {
  const int bytes = layout.bits_per_pixel / 8;
  if ((bytes != 2 && bytes != 3 && bytes != 4) || layout.bits_per_pixel % 8 != 0 ||
      layout.red_mask == 0 || layout.green_mask == 0 || layout.blue_mask == 0 ||
      layout.red_mask > 0xFFFFFFFFul || layout.green_mask > 0xFFFFFFFFul ||
      layout.blue_mask > 0xFFFFFFFFul ||
      layout.bytes_per_line <
          static_cast<std::size_t>(layout.width) * static_cast<std::size_t>(bytes)) {
    return make_error("Unsupported pixel format");
  }
  RgbaImage image;
  image.width = layout.width;
  image.height = layout.height;
  image.pixels.resize(static_cast<std::size_t>(layout.width) * layout.height * 4);
  std::uint8_t* out = image.pixels.data();

  // The common case (32-bit BGRX on a little-endian server) without per-channel arithmetic.
  const bool bgrx = std::endian::native == std::endian::little && bytes == 4 && !layout.msb_first &&
                    layout.red_mask == 0xFF0000 && layout.green_mask == 0xFF00 &&
                    layout.blue_mask == 0xFF;
  const Channel red(layout.red_mask);
  const Channel green(layout.green_mask);
  const Channel blue(layout.blue_mask);
  for (std::uint32_t y = 0; y < layout.height; ++y) {
    const std::uint8_t* row = data + y * layout.bytes_per_line;
    if (bgrx) {
      // Whole pixels as 32-bit words: B,G,R,X in memory becomes R,G,B,A. The compiler turns
      // this into vector shuffles.
      for (std::uint32_t x = 0; x < layout.width; ++x, row += 4, out += 4) {
        std::uint32_t p;
        std::memcpy(&p, row, 4);
        const std::uint32_t rgba =
            ((p >> 16) & 0xFFu) | (p & 0xFF00u) | ((p & 0xFFu) << 16) | 0xFF000000u;
        std::memcpy(out, &rgba, 4);
      }
      continue;
    }
    for (std::uint32_t x = 0; x < layout.width; ++x, row += bytes, out += 4) {
      const std::uint32_t pixel = load_pixel(row, bytes, layout.msb_first);
      out[0] = red.extract(pixel);
      out[1] = green.extract(pixel);
      out[2] = blue.extract(pixel);
      out[3] = 0xFF;
    }
  }
  return image;
}

}  // namespace pellwick::platform
