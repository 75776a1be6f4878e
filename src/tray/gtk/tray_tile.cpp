/*
 * Makes the square image that tray hosts show. tray_tile copies the left square of the picture and
 * cuts its right corners to match the left ones. tray_icon_sizes then turns fully transparent
 * pixels white and resamples the tile to each of kTrayIconSizes.
 */
#include "tray/gtk/tray_tile.h"

#include <algorithm>
#include <cstddef>

#include "common/lanczos.h"

namespace pellwick::tray::gtk {
namespace {

constexpr std::uint32_t kCornerSquare = 8;  // the picture's corner squares, 8 x 8 pixels

}  // namespace

RgbaImage tray_tile(const RgbaImage& picture) {
  // For a 256 x 64 picture, side is 64, so the tile is the leftmost 64 x 64 pixels.
  const std::uint32_t side = std::min(picture.width, picture.height);
  // A mismatched pixel count or a zero side yields an empty image, not a read past the buffer.
  if (side == 0 || picture.pixels.size() != std::size_t{picture.width} * picture.height * 4) {
    return {};
  }
  RgbaImage tile{side, side, std::vector<std::uint8_t>(std::size_t{side} * side * 4)};
  for (std::uint32_t y = 0; y < side; ++y) {
    const std::uint8_t* row = &picture.pixels[std::size_t{y} * picture.width * 4];
    std::copy(row, row + std::size_t{side} * 4, &tile.pixels[std::size_t{y} * side * 4]);
  }
  // Capped at half the side, so the mirrored columns read only the untouched left half. For side
  // 64, rows 0-7 and 56-63 at columns 56-63 mirror columns 7-0.
  const std::uint32_t corner = std::min(kCornerSquare, side / 2);
  for (std::uint32_t y = 0; y < side; ++y) {
    if (y >= corner && y < side - corner) continue;
    std::uint8_t* row = &tile.pixels[std::size_t{y} * side * 4];
    for (std::uint32_t x = side - corner; x < side; ++x) {
      std::uint8_t* px = row + std::size_t{x} * 4;
      const std::uint8_t mirror_alpha = row[std::size_t{side - 1 - x} * 4 + 3];
      if (mirror_alpha == 0) {
        std::fill(px, px + 4, std::uint8_t{0});
      } else {
        px[3] = std::min(px[3], mirror_alpha);
      }
    }
  }
  return tile;
}

std::vector<RgbaImage> tray_icon_sizes(const RgbaImage& tile) {
  RgbaImage source = tile;
  for (std::size_t i = 0; i + 3 < source.pixels.size(); i += 4) {
    // Only the colour channels are set; alpha stays 0, so the pixel remains fully transparent.
    if (source.pixels[i + 3] == 0) std::fill_n(&source.pixels[i], 3, std::uint8_t{255});
  }
  std::vector<RgbaImage> sizes;
  for (const std::uint32_t size : kTrayIconSizes) {
    // A size equal to the tile's own side is copied unscaled instead of being resampled.
    sizes.push_back(size == source.width && size == source.height
                        ? source
                        : resize_lanczos3(source, size, size));
  }
  return sizes;
}

}  // namespace pellwick::tray::gtk
