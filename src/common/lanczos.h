#pragma once
// Lanczos3 resampling of RGBA images (a Lanczos window of radius 3), separable: a vertical pass
// into a float buffer, then a horizontal pass rounded and clamped to 8 bits. When shrinking, the
// kernel is stretched by the scale factor so that every source pixel contributes.
//
// Channels are filtered independently on straight (not premultiplied) alpha. A constant image
// stays exactly constant; overshoot at sharp edges is clamped to 0..255.

#include <cstdint>

#include "platform/image.h"

namespace pellwick {

// The image scaled to exactly `width` x `height`. A source or target of zero width or height
// gives an empty image of the requested size. Pure function; any thread.
RgbaImage resize_lanczos3(const RgbaImage& source, std::uint32_t width, std::uint32_t height);

}  // namespace pellwick
