#pragma once
// Pictures to put on the screen before a capture is measured, as 32-bit X pixels (0x00RRGGBB,
// rows top to bottom, no padding), ready for XPutImage on a 24-bit TrueColor visual.

#include <cstdint>
#include <vector>

namespace pellwick::bench {

// A desktop drawn with Pango and Cairo: a wallpaper, a top panel, a code editor and a browser
// window of antialiased text, a photograph-like picture and a dock. What an encoder meets on a
// real working screen: large flat areas, sharp text edges, one smooth textured region.
std::vector<std::uint32_t> rendered_desktop(int width, int height);

// Gradients, checks and rows of pixel noise: a hard case for the encoder, not a desktop.
std::vector<std::uint32_t> busy_synthetic(int width, int height);

}  // namespace pellwick::bench
