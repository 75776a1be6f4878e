#pragma once
// The pixel layout of an X image, for pixels_to_rgba. Kept apart from pixel_layout.h so that
// the conversion itself stays free of X headers.

#include <cstddef>
#include <cstdint>

#include "platform/linux/pixel_layout.h"

// Xlib after our headers: its macros (Status, None) clash with their names.
#include <X11/Xlib.h>

namespace pellwick::platform {

// How `image` (a ZPixmap) lays out its pixels. Pure; any thread.
inline PixelLayout layout_of(const XImage& image) {
  PixelLayout layout;
  layout.width = static_cast<std::uint32_t>(image.width);
  layout.height = static_cast<std::uint32_t>(image.height);
  layout.bytes_per_line = static_cast<std::size_t>(image.bytes_per_line);
  layout.bits_per_pixel = image.bits_per_pixel;
  layout.msb_first = image.byte_order == MSBFirst;
  layout.red_mask = image.red_mask;
  layout.green_mask = image.green_mask;
  layout.blue_mask = image.blue_mask;
  return layout;
}

}  // namespace pellwick::platform
