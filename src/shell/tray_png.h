#pragma once
// Tray images as PNG files: the tray host takes icons by file name, so each new image is written
// under the runtime directory with a fresh name. Internal; any thread.

#include <string>

#include "common/image.h"
#include "common/result.h"

namespace pellwick::shell {

// Encodes `image` as an 8-bit RGBA PNG.
Result<std::string> encode_png(const RgbaImage& image);

// Writes `image` as <dir>/tray-<pid>-<n>.png (n counts up within the process), creating `dir`
// (mode 0700) when missing. Returns the file's path.
Result<std::string> write_tray_png(const std::string& dir, const RgbaImage& image);

}  // namespace pellwick::shell
