#pragma once
// Tray icons as PNG bytes. Internal; any thread.

#include <string>

#include "common/image.h"
#include "common/result.h"

namespace pellwick::tray::gtk {

// Encodes `image` as an 8-bit RGBA PNG.
Result<std::string> encode_png(const RgbaImage& image);

}  // namespace pellwick::tray::gtk
