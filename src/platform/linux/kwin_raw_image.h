#pragma once
// The raw picture KWin's screenshot interface writes into its pipe, described by the reply's
// metadata (a QImage::Format number, width, height, stride), turned into opaque RGBA.

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/image.h"
#include "common/result.h"

namespace pellwick::platform {

// The QImage::Format values KWin answers with that we read (32- and 24-bit true colour).
enum class QImageFormat : std::uint32_t {
  kRgb32 = 4,
  kArgb32 = 5,
  kArgb32Premultiplied = 6,
  kRgb888 = 13,
  kRgbx8888 = 16,
  kRgba8888 = 17,
  kRgba8888Premultiplied = 18,
  kBgr888 = 29,
};

struct KwinRawLayout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride = 0;  // bytes per row
  std::uint32_t format = 0;  // a QImage::Format value
};

// The bytes a picture of `layout` takes (stride × height); 0 for an empty one.
std::size_t kwin_raw_size(const KwinRawLayout& layout);

// Opaque RGBA pixels of `data` (at least kwin_raw_size bytes) through the same converter as
// the X11 capture (pixel_layout.h), so equal pixels give equal bytes. Alpha is dropped: a screen
// is opaque, and premultiplied colour on an opaque pixel is the colour. Errors: "Unsupported
// screen image format <n>", "The screen image is incomplete" (fewer bytes than the layout
// needs), "The screen image is empty". Pure; any thread.
Result<RgbaImage> kwin_raw_to_rgba(const KwinRawLayout& layout, std::span<const std::uint8_t> data);

}  // namespace pellwick::platform
