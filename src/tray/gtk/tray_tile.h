#pragma once
// The square that tray hosts show. The tray picture is the logo tile with today's time beside
// it, 64 pixels high and three to four times as wide; every panel squeezes an item into a
// square of 16 to 32 pixels, which turns that picture into an unreadable smear. Hosts are given
// the picture's logo tile instead, at the sizes panels use, while the time goes to the item's
// label and hover text. No GTK; any thread.

#include <array>
#include <cstdint>
#include <vector>

#include "common/image.h"

namespace pellwick::tray::gtk {

// The sizes written for hosts to choose from: panel icons of 16 to 32 pixels, and the larger
// ones that menus and settings dialogs show.
inline constexpr std::array<std::uint32_t, 6> kTrayIconSizes = {16, 22, 24, 32, 48, 64};

// The picture's left square (side: the smaller of its width and height), whose right corners
// are cut as its left ones are: each pixel of a right corner square takes the smaller alpha of
// itself and its mirror image, and a pixel cut away entirely becomes transparent black, as the
// picture's own corners are. Empty for an empty picture.
RgbaImage tray_tile(const RgbaImage& picture);

// `tile` scaled (Lanczos3) to each of kTrayIconSizes, in that order. Fully transparent pixels
// count as transparent white while scaling, so that cut corners leave no dark rim.
std::vector<RgbaImage> tray_icon_sizes(const RgbaImage& tile);

}  // namespace pellwick::tray::gtk
