#pragma once
// Lanczos3 resampling of RGBA images (a Lanczos window of radius 3), separable: a vertical pass
// into a float buffer, then a horizontal pass rounded and clamped to 8 bits. When shrinking, the
// kernel is stretched by the scale factor so that every source pixel contributes.
//
// Channels are filtered independently on straight (not premultiplied) alpha. A constant image
// stays exactly constant; overshoot at sharp edges is clamped to 0..255.
//
// The two passes are also offered over a range of columns, for callers that redraw only part of
// a picture: a column of the vertical pass depends only on the same source column, and an output
// column of the horizontal pass only on the source columns of its taps. Computing a range gives
// bit for bit what `resize_lanczos3` gives for those columns.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/image.h"

namespace pellwick {

// The image scaled to exactly `width` x `height`. A source or target of zero width or height
// gives an empty image of the requested size. Pure function; any thread. Large pictures are
// computed in bands of rows on up to four short-lived threads; the result does not depend on
// how many, nor on the vector instructions the processor offers (AVX2 or only SSE2).
RgbaImage resize_lanczos3(const RgbaImage& source, std::uint32_t width, std::uint32_t height);

// The filter of one output coordinate: the first source index and the normalised weights of
// the source coordinates from there on.
struct LanczosTaps {
  std::size_t first = 0;
  std::vector<float> weights;
};

// The taps of every output coordinate for scaling `src_len` to `dst_len` (both non-zero).
std::vector<LanczosTaps> lanczos3_taps(std::uint32_t src_len, std::uint32_t dst_len);

// Vertical pass for source columns [x0, x1): `mid` (rows.size() rows of `width` RGBA floats)
// receives, for those columns only, the filtered values of `source` (rows of `width` RGBA
// bytes). Other columns of `mid` are left alone.
void lanczos3_vertical_pass(const std::uint8_t* source, std::size_t width,
                            const std::vector<LanczosTaps>& rows, std::size_t x0, std::size_t x1,
                            float* mid);

// Horizontal pass for output columns [x0, x1) of every row: reads `mid` (rows of `mid_width`
// RGBA floats) through `cols`, writes bytes into `out` (rows of `out_width` RGBA pixels).
void lanczos3_horizontal_pass(const float* mid, std::size_t mid_width, std::size_t rows,
                              const std::vector<LanczosTaps>& cols, std::size_t x0, std::size_t x1,
                              std::uint8_t* out, std::size_t out_width);

}  // namespace pellwick
