#pragma once
// The tray icon's picture: the logo with a text (today's time) beside it, drawn at four times
// the final size on opaque white, scaled down to a height of 64 pixels with Lanczos3, with
// soft rounded corners.

#include <string_view>

#include "common/image.h"

namespace pellwick::tray {

// The icon for `text` (UTF-8; invalid bytes count as one character the font lacks): width
// floor((512 + tray_text_width(text)) / 4), height 64. The font, the scaled logo and each glyph
// are prepared once and kept; a call redraws only the columns that differ from the previous
// icon, and the last few texts' icons are remembered. The picture is always exactly that of a
// full drawing of the text. Any thread (calls are serialised internally). Aborts with
// "Error constructing Font" only if the built-in font cannot be parsed.
RgbaImage generate_tray_icon(std::string_view text);

// The text's width on the 4x canvas: 0 for an empty text, else 1 + ceil(sum of the scaled
// advances). "--:--:--" gives 274, "00:00:00" 492.
std::uint32_t tray_text_width(std::string_view text);

}  // namespace pellwick::tray
