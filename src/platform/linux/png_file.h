#pragma once
// Decoding a PNG file's bytes into the capture's image form. Pure; any thread.

#include <cstdint>
#include <vector>

#include "common/image.h"
#include "common/result.h"

namespace pellwick::platform {

// The picture as opaque RGBA (alpha set to 255, as every capture gives it), converted by
// libpng from whatever colour type the file holds. Errors: "Cannot decode the screen image".
Result<RgbaImage> decode_png_opaque(const std::vector<std::uint8_t>& bytes);

}  // namespace pellwick::platform
