#pragma once
// The default window icon: 32 x 32 RGBA, a #171717 square with soft corners and a white mark.

#include "common/image.h"

namespace pellwick::config {

RgbaImage default_window_icon();

}  // namespace pellwick::config
