#include "platform/linux/kwin_raw_image.h"

#include <bit>
#include <optional>
#include <string>

#include "platform/linux/pixel_layout.h"

namespace pellwick::platform {
namespace {

// The masks of each format as one little-endian pixel value: QImage's 32-bit formats are
// 0xAARRGGBB words in native order, its byte-ordered ones (RGBA8888, RGB888) are R first in
// memory.
std::optional<PixelLayout> pixel_layout_of(const KwinRawLayout& raw) {
  static_assert(std::endian::native == std::endian::little,
                "QImage's word formats are read as little-endian words");
  PixelLayout layout;
  layout.width = raw.width;
  layout.height = raw.height;
  layout.bytes_per_line = raw.stride;
  layout.msb_first = false;
  switch (static_cast<QImageFormat>(raw.format)) {
    case QImageFormat::kRgb32:
    case QImageFormat::kArgb32:
    case QImageFormat::kArgb32Premultiplied:
      layout.bits_per_pixel = 32;
      layout.red_mask = 0xFF0000;
      layout.green_mask = 0xFF00;
      layout.blue_mask = 0xFF;
      return layout;
    case QImageFormat::kRgbx8888:
    case QImageFormat::kRgba8888:
    case QImageFormat::kRgba8888Premultiplied:
      layout.bits_per_pixel = 32;
      layout.red_mask = 0xFF;
      layout.green_mask = 0xFF00;
      layout.blue_mask = 0xFF0000;
      return layout;
    case QImageFormat::kRgb888:
      layout.bits_per_pixel = 24;
      layout.red_mask = 0xFF;
      layout.green_mask = 0xFF00;
      layout.blue_mask = 0xFF0000;
      return layout;
    case QImageFormat::kBgr888:
      layout.bits_per_pixel = 24;
      layout.red_mask = 0xFF0000;
      layout.green_mask = 0xFF00;
      layout.blue_mask = 0xFF;
      return layout;
  }
  return std::nullopt;
}

}  // namespace

std::size_t kwin_raw_size(const KwinRawLayout& layout) {
  return static_cast<std::size_t>(layout.stride) * layout.height;
}

Result<RgbaImage> kwin_raw_to_rgba(const KwinRawLayout& layout,
                                   std::span<const std::uint8_t> data) {
  const std::optional<PixelLayout> pixels = pixel_layout_of(layout);
  if (!pixels)
    return make_error("Unsupported screen image format " + std::to_string(layout.format));
  if (layout.width == 0 || layout.height == 0) return make_error("The screen image is empty");
  // The stride must hold a row; pixels_to_rgba checks it too, with a vaguer text.
  if (static_cast<std::size_t>(layout.stride) <
      static_cast<std::size_t>(layout.width) *
          static_cast<std::size_t>(pixels->bits_per_pixel / 8)) {
    return make_error("Unsupported screen image format " + std::to_string(layout.format));
  }
  if (data.size() < kwin_raw_size(layout)) return make_error("The screen image is incomplete");
  return pixels_to_rgba(*pixels, data.data());
}

}  // namespace pellwick::platform
