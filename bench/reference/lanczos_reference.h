#pragma once
// The Lanczos3 resize before vectorisation and row bands (for comparison in benchmarks).

#include <cstdint>

#include "common/image.h"

namespace pellwick::reference {

RgbaImage reference_resize_lanczos3(const RgbaImage& source, std::uint32_t width,
                                    std::uint32_t height);

}  // namespace pellwick::reference
