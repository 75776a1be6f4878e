#pragma once
// The tray icon drawn from scratch at every call, as before the incremental drawing (for
// comparison in benchmarks). Same picture as tray::generate_tray_icon.

#include <string_view>

#include "common/image.h"

namespace pellwick::reference {

RgbaImage reference_tray_icon(std::string_view text);

}  // namespace pellwick::reference
