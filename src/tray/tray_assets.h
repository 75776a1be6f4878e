#pragma once
// The tray icon's built-in inputs, compiled into the executable from assets/: the font
// (Roboto Regular, TrueType) and the logo (32 x 32 RGBA PNG). Static storage; any thread.

#include <span>

namespace pellwick::tray {

std::span<const unsigned char> tray_font_bytes();
std::span<const unsigned char> tray_logo_png();

}  // namespace pellwick::tray
